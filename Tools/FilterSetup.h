// The filter as the tool configures it: created from the registry by its class identifier,
// given a saved state (the 44-byte IPersistStream record in a file of its own) and then the
// parameters of the command line.
#pragma once

#include <strmif.h>
#include <wrl/client.h>

#include <optional>
#include <string>

namespace IntDiffTool
{
using Microsoft::WRL::ComPtr;

struct FilterParameters
{
    int nOrder = 0;
    double dOverrangeLevel = 110.0;
    double dRatio = 0.0;
};

// What the command line asks for; unset values keep the state's (or the filter's defaults).
struct FilterSettings
{
    std::optional<std::wstring> statePath;
    std::optional<int> order;
    std::optional<double> overrangeLevel;
    std::optional<double> ratio;
};

ComPtr<IBaseFilter> CreateIntDiffFilter();
void ConfigureFilter(IBaseFilter* pFilter, const FilterSettings& settings);
FilterParameters ReadParameters(IBaseFilter* pFilter);
// The parameters a filter would get from these settings (the state file read through a filter).
FilterParameters ResolveParameters(const FilterSettings& settings);

void SaveFilterState(IBaseFilter* pFilter, const std::wstring& path);
void LoadFilterState(IBaseFilter* pFilter, const std::wstring& path);
ULONG FilterStateSize(IBaseFilter* pFilter);

// "integration", "first derivative", ...
const char* OrderName(int nOrder);
}
