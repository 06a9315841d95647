// Shared helpers of the filter tests: media types of the four kinds, the filter made from the
// registry or as an object of this process, and the thread's error information.
#pragma once

#include "Contracts/OvxInterfaces.h"
#include "Contracts/OvxSignalFormats.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OvxIntDiff.h"
#include "Platform/DirectShowBase/DirectShowBase.h"
#include "tests/support/ComAssertions.h"

#include <gtest/gtest.h>

#include <dshow.h>
#include <mmreg.h>
#include <wrl/client.h>

#include <string>

using Microsoft::WRL::ComPtr;

namespace FilterTest
{
enum class TypeKind
{
    Audio,
    IntRate,
    DoubleRate,
    Extended,
};

// Extended is handled by the default branch, so a value outside the enumeration would also read as
// "extended".
inline const char* KindName(TypeKind k)
{
    switch (k)
    {
    case TypeKind::Audio: return "audio";
    case TypeKind::IntRate: return "int-rate";
    case TypeKind::DoubleRate: return "double-rate";
    default: return "extended";
    }
}

// A one-record media type of the kind with the given format fields.
inline CMediaType MakeType(TypeKind kind, WORD wTag, WORD wBits, WORD nChannels = 1, double dRate = 1000.0)
{
    CMediaType mt;
    // Bytes of one value across all channels: 2 channels of 24 bits give 6. The division drops a
    // remainder, so bit counts should be multiples of 8.
    const WORD nAlign = static_cast<WORD>(nChannels * wBits / 8);
    switch (kind)
    {
    case TypeKind::Audio:
    {
        mt.SetType(&MEDIATYPE_Audio);
        mt.SetSubtype(&MEDIASUBTYPE_NULL);
        mt.SetFormatType(&FORMAT_WaveFormatEx);
        WAVEFORMATEX wfx{};
        wfx.wFormatTag = wTag;
        wfx.nChannels = nChannels;
        // This field is an integer, so a fraction of the rate is lost: 1000.5 becomes 1000, and
        // the byte rate below is worked out from the shortened value.
        wfx.nSamplesPerSec = static_cast<DWORD>(dRate);
        wfx.nBlockAlign = nAlign;
        wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * nAlign;
        wfx.wBitsPerSample = wBits;
        // SetFormat copies the bytes into the media type's own block, so the local structure may
        // go out of scope afterwards.
        mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
        break;
    }
    case TypeKind::IntRate:
    {
        mt.SetType(&MEDIATYPE_SignalIntRate);
        mt.SetSubtype(&MEDIASUBTYPE_Signal);
        mt.SetFormatType(&FORMAT_SignalIntRate);
        SignalIntRateFormat f{};
        f.wFormatTag = wTag;
        f.nChannels = nChannels;
        f.nSamplesPerSec = static_cast<DWORD>(dRate);
        f.nBlockAlign = nAlign;
        f.nAvgBytesPerSec = f.nSamplesPerSec * nAlign;
        f.wBitsPerSample = wBits;
        mt.SetFormat(reinterpret_cast<const BYTE*>(&f), sizeof f);
        break;
    }
    case TypeKind::DoubleRate:
    {
        mt.SetType(&MEDIATYPE_SignalDoubleRate);
        mt.SetSubtype(&MEDIASUBTYPE_Signal);
        mt.SetFormatType(&FORMAT_SignalDoubleRate);
        SignalDoubleRateFormat f{};
        f.wFormatTag = wTag;
        f.nChannels = nChannels;
        // The rate keeps its fraction in this kind: 1000.5 with an alignment of 2 gives 2001 bytes
        // per second.
        f.dSamplesPerSec = dRate;
        f.nBlockAlign = nAlign;
        f.dAvgBytesPerSec = dRate * nAlign;
        f.wBitsPerSample = wBits;
        mt.SetFormat(reinterpret_cast<const BYTE*>(&f), sizeof f);
        break;
    }
    case TypeKind::Extended:
    {
        mt.SetType(&MEDIATYPE_SignalExtended);
        mt.SetSubtype(&MEDIASUBTYPE_Signal);
        mt.SetFormatType(&FORMAT_SignalExtended);
        SignalExtendedFormat f{};
        f.wFormatTag = wTag;
        f.nChannels = nChannels;
        // The header size is that of the structure itself. Rate and alignment are not written for
        // this kind, so dRate has no effect on it.
        f.cbHeader = sizeof f;
        f.wBitsPerSample = wBits;
        mt.SetFormat(reinterpret_cast<const BYTE*>(&f), sizeof f);
        break;
    }
    }
    return mt;
}

// The filter as an object of this process, for the hooks that only the framework calls. The
// returned pointer stays valid while the holder keeps its reference.
struct LocalFilter
{
    ComPtr<IBaseFilter> spFilter;
    COvxIntDiff* p = nullptr;

    LocalFilter()
    {
        HRESULT hr = S_OK;
        CUnknown* pUnknown = COvxIntDiff::CreateInstance(nullptr, &hr);
        EXPECT_HR(S_OK, hr);
        // A failed creation leaves p null, so tests check p before they use it.
        p = dynamic_cast<COvxIntDiff*>(pUnknown);
        if (p)
        {
            // Following the base classes' convention, a new object starts without a counted
            // reference. This query takes the first one, and spFilter releases it at the end; p is
            // only borrowed.
            EXPECT_HR(S_OK, p->NonDelegatingQueryInterface(IID_PPV_ARGS(&spFilter)));
        }
    }
    // No reference is added, so the result must not outlive this holder or be released by the
    // caller.
    IOvxIntDiff2* Params() const { return static_cast<IOvxIntDiff2*>(p); }
};

inline ComPtr<IBaseFilter> CreateRegisteredFilter()
{
    ComPtr<IBaseFilter> spFilter;
    // A failure is recorded without ending the test, and the returned pointer is then empty.
    // Callers have to check it.
    EXPECT_HR(S_OK, CoCreateInstance(CLSID_OvxIntDiff, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spFilter)));
    return spFilter;
}

struct ErrorInfoTexts
{
    // Tells missing error information apart from information whose texts are empty.
    bool bPresent = false;
    std::wstring description;
    std::wstring source;
    DWORD helpContext = 0;
};

// Takes (and so clears) the thread's error information.
inline ErrorInfoTexts TakeErrorInfo()
{
    ErrorInfoTexts texts;
    IErrorInfo* pInfo = nullptr;
    // With nothing set the call returns S_FALSE, which counts as success, so the result is
    // compared with S_OK itself.
    if (GetErrorInfo(0, &pInfo) != S_OK || pInfo == nullptr)
        return texts;
    texts.bPresent = true;
    BSTR b = nullptr;
    if (SUCCEEDED(pInfo->GetDescription(&b)) && b)
        texts.description = b;
    // SysFreeString accepts null, so no check is needed when the call gave no text.
    SysFreeString(b);
    // Without this reset, a failing GetSource could leave the freed description in b, and it would
    // be freed twice.
    b = nullptr;
    if (SUCCEEDED(pInfo->GetSource(&b)) && b)
        texts.source = b;
    SysFreeString(b);
    pInfo->GetHelpContext(&texts.helpContext);
    pInfo->Release();
    return texts;
}
}
