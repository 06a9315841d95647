/*
 * Copies, compares and frees AM_MEDIA_TYPE structures, whose format block comes from the COM task
 * allocator and whose pUnk holds a reference. The free functions do the work on plain structures,
 * and CMediaType wraps them so that construction, assignment and destruction keep that ownership
 * right. CopyMediaType overwrites its target without freeing it, so whatever the target owned must
 * be released first, as Set does. Throughout, pbFormat and cbFormat have to change together.
 */
#include "Platform/DirectShowBase/DsMediaType.h"

#include <cstring>

// Pointers are nulled after release, so a second call on the same structure does nothing.
void FreeMediaType(AM_MEDIA_TYPE& mt)
{
    if (mt.pbFormat) {
        CoTaskMemFree(mt.pbFormat);
        mt.pbFormat = nullptr;
    }
    mt.cbFormat = 0;
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt)
{
    if (pmt) {
        FreeMediaType(*pmt);
        CoTaskMemFree(pmt);
    }
}

// Makes a deep copy: the structure is copied bitwise first, then the format block is duplicated
// and pUnk gets its own reference.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource)
{
    CheckPointer(pmtTarget, E_POINTER);
    CheckPointer(pmtSource, E_POINTER);
    *pmtTarget = *pmtSource;
    if (pmtSource->cbFormat && pmtSource->pbFormat) {
        pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
        // The bitwise copy brought over pUnk without a reference. It is nulled here, or a later
        // FreeMediaType would release one that was never taken.
        if (!pmtTarget->pbFormat) {
            pmtTarget->cbFormat = 0;
            pmtTarget->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
    } else {
        pmtTarget->pbFormat = nullptr;
        pmtTarget->cbFormat = 0;
    }
    if (pmtTarget->pUnk)
        pmtTarget->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc)
{
    auto p = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!p)
        return nullptr;
    // A null pSrc also ends here, since CopyMediaType answers E_POINTER. Only the outer structure
    // needs freeing, as a failed copy owns nothing.
    if (FAILED(CopyMediaType(p, pSrc))) {
        CoTaskMemFree(p);
        return nullptr;
    }
    return p;
}

bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b)
{
    if (a.majortype != b.majortype || a.subtype != b.subtype || a.formattype != b.formattype)
        return false;
    if (a.cbFormat != b.cbFormat)
        return false;
    if (a.cbFormat == 0)
        return true;
    // Lengths agree and are not zero, but a block may be absent; two absent blocks count as equal,
    // one absent block as different.
    if (!a.pbFormat || !b.pbFormat)
        return a.pbFormat == b.pbFormat;
    return memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

void CMediaType::InitEmpty()
{
    // Zeroing makes pbFormat and pUnk null, so the destructor can run on an empty type. The
    // default is fixed-size samples of one byte.
    memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
    bFixedSizeSamples = TRUE;
    lSampleSize = 1;
}

CMediaType::CMediaType() { InitEmpty(); }

CMediaType::CMediaType(const GUID* pMajorType)
{
    InitEmpty();
    if (pMajorType)
        majortype = *pMajorType;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& mt, HRESULT* phr)
{
    InitEmpty();
    HRESULT hr = CopyMediaType(this, &mt);
    // phr is touched only on failure. The GUIDs and flags are copied even then; just the format
    // block and pUnk are missing.
    if (phr && FAILED(hr))
        *phr = hr;
}

CMediaType::CMediaType(const CMediaType& mt, HRESULT* phr)
    : CMediaType(static_cast<const AM_MEDIA_TYPE&>(mt), phr)
{
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& mt)
{
    // Without this test the free below would destroy the source before it is copied.
    if (&mt == this)
        return S_OK;
    FreeMediaType(*this);
    return CopyMediaType(this, &mt);
}

HRESULT CMediaType::Set(const CMediaType& mt) { return Set(static_cast<const AM_MEDIA_TYPE&>(mt)); }

// The result of Set is dropped, so callers that must notice a failed allocation should call Set.
CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& mt)
{
    Set(mt);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& mt)
{
    Set(mt);
    return *this;
}

bool CMediaType::operator==(const CMediaType& mt) const { return MediaTypesEqual(*this, mt); }

void CMediaType::SetSampleSize(ULONG sz)
{
    if (sz == 0) {
        // Zero stands for variable size. lSampleSize keeps its old value, but GetSampleSize then
        // returns 0.
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = sz;
    }
}

BOOL CMediaType::SetFormat(const BYTE* pFormat, ULONG cb)
{
    if (cb == 0) {
        ResetFormatBuffer();
        return TRUE;
    }
    BYTE* p = static_cast<BYTE*>(CoTaskMemAlloc(cb));
    if (!p)
        return FALSE;
    // A null pFormat asks for a zeroed block. The old block is freed only after this copy, so
    // pFormat may point into it, and a failed allocation leaves the format as it was.
    if (pFormat)
        memcpy(p, pFormat, cb);
    else
        memset(p, 0, cb);
    if (pbFormat)
        CoTaskMemFree(pbFormat);
    pbFormat = p;
    cbFormat = cb;
    return TRUE;
}

// Growing from 40 to 48 bytes keeps the 40 and zeroes the last 8; shrinking to 16 keeps the first
// 16. An equal length returns the present block untouched. Null is also the normal result for cb
// 0, and when memory runs out the old block stays.
BYTE* CMediaType::AllocFormatBuffer(ULONG cb)
{
    if (cb == cbFormat && pbFormat)
        return pbFormat;
    if (cb == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    BYTE* p = static_cast<BYTE*>(CoTaskMemAlloc(cb));
    if (!p)
        return nullptr;
    memset(p, 0, cb);
    if (pbFormat) {
        memcpy(p, pbFormat, cb < cbFormat ? cb : cbFormat);
        CoTaskMemFree(pbFormat);
    }
    pbFormat = p;
    cbFormat = cb;
    return p;
}

void CMediaType::ResetFormatBuffer()
{
    if (pbFormat)
        CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

BOOL CMediaType::IsPartiallySpecified() const
{
    // A null subtype is a real choice (audio without a subtype), so only the major type and the
    // format type decide.
    return majortype == GUID_NULL || formattype == GUID_NULL;
}

BOOL CMediaType::MatchesPartial(const CMediaType* pPartial) const
{
    if (pPartial->majortype != GUID_NULL && pPartial->majortype != majortype)
        return FALSE;
    if (pPartial->subtype != GUID_NULL && pPartial->subtype != subtype)
        return FALSE;
    // The format block is compared only when the partial type names a format type; a partial type
    // with just a major type matches whatever format this one has.
    if (pPartial->formattype != GUID_NULL) {
        if (pPartial->formattype != formattype || pPartial->cbFormat != cbFormat)
            return FALSE;
        if (cbFormat && memcmp(pPartial->pbFormat, pbFormat, cbFormat) != 0)
            return FALSE;
    }
    return TRUE;
}
