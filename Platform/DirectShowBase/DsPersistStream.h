// CPersistStream: IPersistStream for filters whose state is a small record behind a version text.
//
// Save writes the software version as the text "%011d " in UTF-16 (24 bytes), then the
// subclass's record (WriteToStream); Load reads that text back (the number is kept as the file
// version) and then the record (ReadFromStream). The version reader takes one code unit at a
// time: a leading '-', decimal digits, and one terminator (space, tab, CR, LF or NUL); any other
// code unit, a stream that ends inside the text, or a text of more than the 12 code units the
// saved form has, gives VFW_E_INVALID_FILE_FORMAT without reading the record. GetSizeMax is the 24 bytes of the text plus SizeMax.
//
// The mixin has no IUnknown of its own: the filter that derives from it answers
// IID_IPersistStream and supplies GetClassID.
#pragma once

#include "Platform/DirectShowBase/DsCommon.h"

class CPersistStream : public IPersistStream
{
public:
    CPersistStream(IUnknown* punk, HRESULT* phr);
    virtual ~CPersistStream() = default;

    // IPersistStream
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(LPSTREAM pStm) override;
    STDMETHODIMP Save(LPSTREAM pStm, BOOL fClearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pcbSize) override;

    // Hooks of the subclass.
    virtual DWORD GetSoftwareVersion() { return 0; }
    virtual int SizeMax() { return 0; }
    virtual HRESULT WriteToStream(IStream*) { return S_OK; }
    virtual HRESULT ReadFromStream(IStream*) { return S_OK; }

    HRESULT SetDirty(BOOL bDirty)
    {
        mPS_fDirty = bDirty;
        return S_OK;
    }
    DWORD GetFileVersion() const { return mPS_dwFileVersion; }

    // The version text on its own, for tests and for records that nest it.
    static HRESULT WriteInt(IStream* pStream, int n);
    static int ReadInt(IStream* pStream, HRESULT& hr);

    static constexpr ULONG kVersionTextChars = 12;
    static constexpr ULONG kVersionTextBytes = kVersionTextChars * sizeof(WCHAR);

protected:
    BOOL mPS_fDirty = FALSE;
    DWORD mPS_dwFileVersion = 0;
};
