/*
 * Stores a filter's state as a version text followed by the subclass's record, and reads it back
 * in the same order. Save and Load share WriteInt and ReadInt for the text, and an error in either
 * part ends the call before the dirty flag is cleared.
 */
#include "Platform/DirectShowBase/DsPersistStream.h"

#include <cwchar>

CPersistStream::CPersistStream(IUnknown*, HRESULT*) {}

STDMETHODIMP CPersistStream::IsDirty() { return mPS_fDirty ? S_OK : S_FALSE; }

HRESULT CPersistStream::WriteInt(IStream* pStream, int n)
{
    CheckPointer(pStream, E_POINTER);
    WCHAR text[16];
    // The width of 11 counts the sign, so the length never varies: 7 becomes "00000000007 " and -7
    // becomes "-0000000007 ", both 12 code units. Even the smallest int, -2147483648, fills
    // exactly 11.
    int cch = swprintf(text, 16, L"%011d ", n);
    if (cch < 0)
        return E_UNEXPECTED;
    ULONG cb = ULONG(cch) * sizeof(WCHAR);
    ULONG written = 0;
    HRESULT hr = pStream->Write(text, cb, &written);
    if (SUCCEEDED(hr) && written != cb)
        hr = STG_E_MEDIUMFULL;
    return hr;
}

int CPersistStream::ReadInt(IStream* pStream, HRESULT& hr)
{
    hr = S_OK;
    if (!pStream) {
        hr = E_POINTER;
        return 0;
    }
    int sign = 1;
    unsigned value = 0;   // 32-bit arithmetic that wraps instead of overflowing
    bool first = true;
    // The saved text is 12 code units, terminator included: a longer one is not ours, and a
    // stream that supplies digits for ever must not keep the reader for ever.
    for (ULONG nRead = 0;; ++nRead) {
        if (nRead == kVersionTextChars) {
            hr = VFW_E_INVALID_FILE_FORMAT;
            return 0;
        }
        WCHAR ch = 0;
        ULONG read = 0;
        hr = pStream->Read(&ch, sizeof(ch), &read);
        if (FAILED(hr))
            return 0;
        if (read != sizeof(ch)) {
            // The stream ended inside the text: there is no record behind it either.
            hr = VFW_E_INVALID_FILE_FORMAT;
            return 0;
        }
        hr = S_OK;
        if (first && ch == L'-') {
            sign = -1;
        } else if (ch >= L'0' && ch <= L'9') {
            value = value * 10u + unsigned(ch - L'0');
        } else if (ch == L' ' || ch == L'\t' || ch == L'\r' || ch == L'\n' || ch == 0) {
            break;
        } else {
            hr = VFW_E_INVALID_FILE_FORMAT;
            return 0;
        }
        first = false;
    }
    // Negating in unsigned arithmetic keeps the smallest int intact: 2147483648 subtracted from 0u
    // wraps to the bit pattern of -2147483648.
    return int(sign < 0 ? 0u - value : value);
}

STDMETHODIMP CPersistStream::Load(LPSTREAM pStm)
{
    CheckPointer(pStm, E_POINTER);
    HRESULT hr = S_OK;
    int version = ReadInt(pStm, hr);
    if (FAILED(hr)) {
        mPS_dwFileVersion = 0;
        return hr;
    }
    // Stored before the record is read, so that ReadFromStream can call GetFileVersion to choose
    // the layout it expects.
    mPS_dwFileVersion = DWORD(version);
    hr = ReadFromStream(pStm);
    if (SUCCEEDED(hr))
        mPS_fDirty = FALSE;
    return hr;
}

STDMETHODIMP CPersistStream::Save(LPSTREAM pStm, BOOL fClearDirty)
{
    CheckPointer(pStm, E_POINTER);
    HRESULT hr = WriteInt(pStm, int(GetSoftwareVersion()));
    if (FAILED(hr))
        return hr;
    hr = WriteToStream(pStm);
    if (FAILED(hr))
        return hr;
    if (fClearDirty)
        mPS_fDirty = FALSE;
    return S_OK;
}

STDMETHODIMP CPersistStream::GetSizeMax(ULARGE_INTEGER* pcbSize)
{
    CheckPointer(pcbSize, E_POINTER);
    int cb = SizeMax();
    // A negative SizeMax counts as 0; converted to unsigned as it stands, it would distort the
    // total.
    pcbSize->QuadPart = kVersionTextBytes + ULONGLONG(cb > 0 ? cb : 0);
    return S_OK;
}
