// CMediaType: an AM_MEDIA_TYPE that owns its format block and its pUnk reference.
//
// Two types are equal when major type, subtype and format type agree and the format blocks have
// the same length and bytes; sample size and the fixed-size/temporal-compression flags do not
// take part. Copies that cannot allocate the format block leave the type without a format
// (cbFormat 0) and report E_OUTOFMEMORY through the functions that return HRESULTs.
#pragma once

#include "Platform/DirectShowBase/DsCommon.h"

// Free-standing helpers over plain AM_MEDIA_TYPE structures.
void FreeMediaType(AM_MEDIA_TYPE& mt);                 // frees format block and pUnk, keeps mt
void DeleteMediaType(AM_MEDIA_TYPE* pmt);              // FreeMediaType, then CoTaskMemFree(pmt)
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc); // CoTaskMemAlloc copy, null on OOM
bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);

class CMediaType : public AM_MEDIA_TYPE
{
public:
    CMediaType();
    explicit CMediaType(const GUID* pMajorType);
    CMediaType(const AM_MEDIA_TYPE& mt, HRESULT* phr = nullptr);
    CMediaType(const CMediaType& mt, HRESULT* phr = nullptr);
    ~CMediaType();

    CMediaType& operator=(const AM_MEDIA_TYPE& mt);
    CMediaType& operator=(const CMediaType& mt);
    bool operator==(const CMediaType& mt) const;
    bool operator!=(const CMediaType& mt) const { return !(*this == mt); }

    HRESULT Set(const CMediaType& mt);
    HRESULT Set(const AM_MEDIA_TYPE& mt);
    bool IsValid() const { return majortype != GUID_NULL; }

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* p) { majortype = *p; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* p) { subtype = *p; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* p) { formattype = *p; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const { return bFixedSizeSamples ? lSampleSize : 0; }
    void SetSampleSize(ULONG sz);
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    void SetTemporalCompression(BOOL b) { bTemporalCompression = b; }

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Replaces the format block by a copy of pFormat (cb bytes); FALSE without memory.
    BOOL SetFormat(const BYTE* pFormat, ULONG cb);
    // Resizes the format block (contents kept as far as they fit, new bytes zero); null on OOM.
    BYTE* AllocFormatBuffer(ULONG cb);
    BYTE* ReallocFormatBuffer(ULONG cb) { return AllocFormatBuffer(cb); }
    void ResetFormatBuffer();

    // A partial type leaves the major type or the format type open.
    BOOL IsPartiallySpecified() const;
    // True when this type is matched by the partial type pPartial (GUID_NULL fields match all).
    BOOL MatchesPartial(const CMediaType* pPartial) const;

private:
    void InitEmpty();
};
