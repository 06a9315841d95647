/*
 * Turns the text of --highpass into settings, and settings into a configured COM filter or a line
 * of text for people. ParseHighPass refuses bad text with a usage error before any COM object
 * exists. CreateHighPassFilter needs COM joined on the calling thread, and passes each HRESULT to
 * Check with the step it belongs to.
 */
#include "Tools/HighPassSetup.h"

#include "Family/OvxFamilyFilters.h"
#include "Tools/ToolFailure.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace IntDiffTool
{
HighPassSettings ParseHighPass(const std::string& text)
{
    const std::string usage = "--highpass takes HZ or HZ,ORDER (a cut-off above 0 Hz, an order from 1 to 8), not \"" +
                              text + "\" (see: intdiff process --help)";
    HighPassSettings s;
    const size_t comma = text.find(',');
    const std::string hz = text.substr(0, comma);
    char* pEnd = nullptr;
    s.dCutoffHz = std::strtod(hz.c_str(), &pEnd);
    // The number must use up the whole text: "5Hz" stops at "H" and is refused. strtod also reads
    // "inf" and "nan", which isfinite turns away.
    if (hz.empty() || *pEnd != '\0' || !std::isfinite(s.dCutoffHz) || s.dCutoffHz <= 0.0)
        throw CUsageError(usage);
    if (comma != std::string::npos) {
        const std::string order = text.substr(comma + 1);
        const long n = std::strtol(order.c_str(), &pEnd, 10);
        // "5," gives an empty order and "5,2,1" stops at the second comma; both are refused.
        if (order.empty() || *pEnd != '\0' || n < 1 || n > 8)
            throw CUsageError(usage);
        s.nOrder = static_cast<unsigned>(n);
    }
    return s;
}

Microsoft::WRL::ComPtr<IBaseFilter> CreateHighPassFilter(const HighPassSettings& settings)
{
    Microsoft::WRL::ComPtr<IBaseFilter> spFilter;
    Check(CoCreateInstance(CLSID_OvxHighPass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spFilter)),
          "creating \"Orvanta High-pass\" (is OvxFamily.dll registered?)");
    Microsoft::WRL::ComPtr<IOvxHighPass> spSettings;
    Check(spFilter.As(&spSettings), "asking the high-pass filter for IOvxHighPass");
    Check(spSettings->SetOrder(settings.nOrder), "setting the high-pass filter's order");
    Check(spSettings->SetCutoffFrequency(settings.dCutoffHz), "setting the high-pass filter's cut-off frequency");
    return spFilter;
}

std::string HighPassText(const HighPassSettings& settings)
{
    char text[96];
    std::snprintf(text, sizeof text, "Orvanta High-pass, Butterworth order %u, cut-off %g Hz", settings.nOrder,
                  settings.dCutoffHz);
    return text;
}
}
