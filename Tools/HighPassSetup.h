// The high-pass filter as the tool uses it ("--highpass HZ[,ORDER]"): "Orvanta High-pass" from
// OvxFamily.dll, created by its class identifier and configured before it joins the graph, in
// front of every Int / Diff of the chain.
#pragma once

#include <strmif.h>
#include <wrl/client.h>

#include <optional>
#include <string>

namespace IntDiffTool
{
struct HighPassSettings
{
    double dCutoffHz = 1.0;
    unsigned nOrder = 4;
};

// "HZ" or "HZ,ORDER" (order 1 to 8, default 4); a usage error names what is wrong.
HighPassSettings ParseHighPass(const std::string& text);

Microsoft::WRL::ComPtr<IBaseFilter> CreateHighPassFilter(const HighPassSettings& settings);

// "Orvanta High-pass, Butterworth order 4, cut-off 1 Hz", for headers and the summary.
std::string HighPassText(const HighPassSettings& settings);
}
