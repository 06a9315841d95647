// The arithmetic of the family's high-pass filter: a Butterworth high-pass of order 1 to 8 as a
// cascade of second-order sections, float64 coefficients, state and arithmetic. Plain C++ with
// no platform types, so that the same code runs in the filter and natively beside SciPy.
//
// The design follows the classic route that SciPy's butter(N, Wn, 'high', output='sos') takes:
// the analog prototype's poles on the unit circle, the low-pass to high-pass transformation at
// the pre-warped cut-off, the bilinear transformation; every zero lies at z = 1. A conjugate
// pair of poles makes one section, the real pole of an odd order a first-order section
// (b2 = a2 = 0); the sections are ordered from the pole farthest from the unit circle to the
// nearest, and the overall gain (unity at the Nyquist frequency) sits in the first.
//
// Filtering runs each section in the transposed direct form II with the same steps as SciPy's
// sosfilt (product rounded, then sum rounded), so that sosfilt with the same sections gives the
// same values.
#pragma once

#include <cstddef>
#include <vector>

namespace Orvanta::Dsp
{
struct SecondOrderSection
{
    double b0, b1, b2;   // numerator
    double a1, a2;       // denominator, a0 = 1
};

inline constexpr unsigned kMinHighPassOrder = 1;
inline constexpr unsigned kMaxHighPassOrder = 8;

// Whether the pair describes a filter that can be designed: an order from 1 to 8, a finite
// cut-off above 0 and below half the sample rate.
bool IsValidHighPass(unsigned nOrder, double dCutoffHz, double dSampleRate);

// The sections of the design ((nOrder + 1) / 2 of them); empty for an invalid pair.
std::vector<SecondOrderSection> DesignButterworthHighPass(unsigned nOrder, double dCutoffHz, double dSampleRate);

// Values after which the transient of a restart has decayed below a millionth of its start:
// the decay of the slowest pole (the largest radius r) to r^n <= 1e-6. This is the preroll the
// filter asks its upstream for, so that its output is settled where its downstream's preroll
// begins. Saturates at nLimit.
unsigned SettlingValueCount(const std::vector<SecondOrderSection>& sections, unsigned nLimit);

class CHighPassCascade
{
public:
    CHighPassCascade() = default;
    explicit CHighPassCascade(std::vector<SecondOrderSection> sections);

    const std::vector<SecondOrderSection>& Sections() const { return m_sections; }

    // Sets every section's state to 0, as before the first value.
    void Restart();

    // Filters n values; in and out may be the same array.
    void Filter(const double* pIn, double* pOut, size_t n);

private:
    std::vector<SecondOrderSection> m_sections;
    std::vector<double> m_state;   // two values per section
};
}
