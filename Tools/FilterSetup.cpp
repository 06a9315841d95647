/*
 * Creates the filter through COM, applies a saved state and individual settings to it, and reads
 * its parameters back. The parameter functions go through IOvxIntDiff2, while the state functions
 * use IPersistStream with a memory stream between the filter and the file. COM must be initialized
 * on the calling thread before a filter is created. Failed calls raise through Check or Fail, and
 * ComPtr releases the interfaces on the way out.
 */
#include "Tools/FilterSetup.h"

#include "Contracts/OvxInterfaces.h"
#include "Tools/FileBytes.h"
#include "Tools/ToolFailure.h"

#include <cstring>

namespace IntDiffTool
{
ComPtr<IBaseFilter> CreateIntDiffFilter()
{
    ComPtr<IBaseFilter> spFilter;
    Check(CoCreateInstance(CLSID_OvxIntDiff, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spFilter)),
          "creating \"Orvanta Int / Diff\" (is OvxIntDiff.ax registered?)");
    return spFilter;
}

void ConfigureFilter(IBaseFilter* pFilter, const FilterSettings& settings)
{
    // The state comes first because loading it sets the filter's parameters and would overwrite
    // explicit settings made before. A failure further down leaves the earlier settings applied.
    if (settings.statePath)
        LoadFilterState(pFilter, *settings.statePath);
    ComPtr<IOvxIntDiff2> spParameters;
    Check(pFilter->QueryInterface(IID_PPV_ARGS(&spParameters)), "asking the filter for IOvxIntDiff2");
    if (settings.order)
        Check(spParameters->SetOrderOfIntegration(*settings.order), "setting the order of integration");
    if (settings.overrangeLevel)
        Check(spParameters->SetOverrangeLevel(*settings.overrangeLevel), "setting the overrange level");
    if (settings.ratio)
        Check(spParameters->SetBwToSampleFreq(*settings.ratio), "setting the bandwidth-to-sample-frequency ratio");
}

FilterParameters ReadParameters(IBaseFilter* pFilter)
{
    ComPtr<IOvxIntDiff2> spParameters;
    Check(pFilter->QueryInterface(IID_PPV_ARGS(&spParameters)), "asking the filter for IOvxIntDiff2");
    FilterParameters p;
    Check(spParameters->GetOrderOfIntegration(&p.nOrder), "reading the order of integration");
    Check(spParameters->GetOverrangeLevel(&p.dOverrangeLevel), "reading the overrange level");
    Check(spParameters->GetBwToSampleFreq(&p.dRatio), "reading the bandwidth-to-sample-frequency ratio");
    return p;
}

// Uses a temporary filter, so the filter itself interprets the state file and the tool needs no
// knowledge of the record's layout.
FilterParameters ResolveParameters(const FilterSettings& settings)
{
    const ComPtr<IBaseFilter> spFilter = CreateIntDiffFilter();
    ConfigureFilter(spFilter.Get(), settings);
    return ReadParameters(spFilter.Get());
}

void SaveFilterState(IBaseFilter* pFilter, const std::wstring& path)
{
    const std::string what = "saving the filter's state";
    ComPtr<IPersistStream> spPersist;
    Check(pFilter->QueryInterface(IID_PPV_ARGS(&spPersist)), what + " (IPersistStream)");
    ComPtr<IStream> spStream;
    // TRUE makes the stream own its memory and free it on the last release, so the handle fetched
    // below must not be freed here.
    Check(CreateStreamOnHGlobal(nullptr, TRUE, &spStream), what);
    Check(spPersist->Save(spStream.Get(), TRUE), what);
    HGLOBAL hGlobal = nullptr;
    Check(GetHGlobalFromStream(spStream.Get(), &hGlobal), what);
    STATSTG stat{};
    // The length comes from Stat because the memory block can be larger than the data written to
    // it. STATFLAG_NONAME leaves no name string to free.
    Check(spStream->Stat(&stat, STATFLAG_NONAME), what);
    const void* p = GlobalLock(hGlobal);
    std::string bytes(static_cast<const char*>(p), static_cast<size_t>(stat.cbSize.QuadPart));
    GlobalUnlock(hGlobal);
    WriteFileBytes(path, bytes);
}

void LoadFilterState(IBaseFilter* pFilter, const std::wstring& path)
{
    const std::string bytes = ReadFileBytes(path);
    const std::string what = "loading the filter's state from " + DisplayName(path);
    ComPtr<IPersistStream> spPersist;
    Check(pFilter->QueryInterface(IID_PPV_ARGS(&spPersist)), what + " (IPersistStream)");
    // An empty file still gets one byte, since a movable block of size zero is created discarded
    // and cannot be locked to a usable pointer.
    HGLOBAL hGlobal = GlobalAlloc(GMEM_MOVEABLE, bytes.size() ? bytes.size() : 1);
    if (!hGlobal)
        FailWithLastError(what);
    std::memcpy(GlobalLock(hGlobal), bytes.data(), bytes.size());
    GlobalUnlock(hGlobal);
    ComPtr<IStream> spStream;
    if (FAILED(CreateStreamOnHGlobal(hGlobal, TRUE, &spStream)))
    {
        // Ownership passes to the stream only on success; until then the block has to be freed
        // here.
        GlobalFree(hGlobal);
        Fail(what, E_OUTOFMEMORY);
    }
    ULARGE_INTEGER size;
    size.QuadPart = bytes.size();
    // The stream starts out with the block's allocated size, which may be rounded up. This cuts it
    // back to the file's length, to 0 for an empty file, so that Load does not read padding as
    // state.
    Check(spStream->SetSize(size), what);
    Check(spPersist->Load(spStream.Get()), what);
}

// GetSizeMax reports an upper bound on what Save needs, without saving anything.
ULONG FilterStateSize(IBaseFilter* pFilter)
{
    ComPtr<IPersistStream> spPersist;
    Check(pFilter->QueryInterface(IID_PPV_ARGS(&spPersist)), "asking the filter for IPersistStream");
    ULARGE_INTEGER size{};
    Check(spPersist->GetSizeMax(&size), "asking the filter for its state size");
    return static_cast<ULONG>(size.QuadPart);
}

const char* OrderName(int nOrder)
{
    switch (nOrder)
    {
    case 1:
        return "integration";
    case 0:
        return "pass-through";
    case -1:
        return "first derivative";
    case -2:
        return "second derivative";
    }
    // Reached for values such as 2 or -3.
    return "pass-through (order outside 1 to -2)";
}
}
