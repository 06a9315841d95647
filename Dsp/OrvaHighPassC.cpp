// A C interface to the high-pass arithmetic for the native tests, which load it from Python and
// compare it with SciPy. Sections are written as SciPy's sos rows: b0 b1 b2 1 a1 a2.
#include "Dsp/OrvaHighPass.h"

#include <algorithm>

using namespace Orvanta::Dsp;

extern "C"
{
// The number of sections written (at most nMaxSections), 0 for an invalid design.
unsigned orva_highpass_design(unsigned nOrder, double dCutoffHz, double dSampleRate, double* pSos,
                              unsigned nMaxSections)
{
    const auto sections = DesignButterworthHighPass(nOrder, dCutoffHz, dSampleRate);
    if (sections.size() > nMaxSections)
        return 0;
    for (size_t i = 0; i < sections.size(); ++i) {
        const SecondOrderSection& s = sections[i];
        const double row[6] = {s.b0, s.b1, s.b2, 1.0, s.a1, s.a2};
        std::copy(row, row + 6, pSos + 6 * i);
    }
    return static_cast<unsigned>(sections.size());
}

unsigned orva_highpass_settling(unsigned nOrder, double dCutoffHz, double dSampleRate, unsigned nLimit)
{
    return SettlingValueCount(DesignButterworthHighPass(nOrder, dCutoffHz, dSampleRate), nLimit);
}

// Filters n values from a restarted state, handing them to the cascade nChunk at a time (the
// state must carry over between calls exactly). 0 for an invalid design.
int orva_highpass_filter(unsigned nOrder, double dCutoffHz, double dSampleRate, const double* pIn, double* pOut,
                         size_t n, size_t nChunk)
{
    auto sections = DesignButterworthHighPass(nOrder, dCutoffHz, dSampleRate);
    if (sections.empty() || nChunk == 0)
        return 0;
    CHighPassCascade cascade(std::move(sections));
    for (size_t i = 0; i < n; i += nChunk)
        cascade.Filter(pIn + i, pOut + i, std::min(nChunk, n - i));
    return 1;
}
}
