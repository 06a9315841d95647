#include "Dsp/OrvaHighPass.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace Orvanta::Dsp
{
namespace
{
using Complex = std::complex<double>;
}

bool IsValidHighPass(unsigned nOrder, double dCutoffHz, double dSampleRate)
{
    return nOrder >= kMinHighPassOrder && nOrder <= kMaxHighPassOrder && std::isfinite(dCutoffHz) &&
           std::isfinite(dSampleRate) && dSampleRate > 0.0 && dCutoffHz > 0.0 && dCutoffHz < dSampleRate / 2.0;
}

std::vector<SecondOrderSection> DesignButterworthHighPass(unsigned nOrder, double dCutoffHz, double dSampleRate)
{
    if (!IsValidHighPass(nOrder, dCutoffHz, dSampleRate))
        return {};
    const double pi = std::numbers::pi;
    const int n = static_cast<int>(nOrder);
    // Frequencies normalised to a sample rate of 2 (Nyquist = 1), as SciPy does; the bilinear
    // transformation then uses 2 x 2 = 4.
    const double wn = dCutoffHz / (dSampleRate / 2.0);
    const double warped = 4.0 * std::tan(pi * wn / 2.0);
    const double fs2 = 4.0;

    // Analog prototype poles -exp(j pi m / 2N), m = -N+1, -N+3, ..., N-1; the upper half-plane
    // member of each pair (m < 0 gives Im > 0) and, for an odd order, the real pole (m = 0).
    std::vector<Complex> poles;
    for (int m = -n + 1; m <= 0; m += 2)
        poles.push_back(-std::exp(Complex(0.0, pi * m / (2.0 * n))));

    // High-pass at the warped cut-off, then bilinear: p -> warped / p -> (fs2 + p) / (fs2 - p).
    // The gain is fs2^N / prod(fs2 - p) over all N poles (the zeros of the high-pass lie at 0).
    struct Pole
    {
        Complex z;
        bool bReal;
    };
    std::vector<Pole> digital;
    Complex gain(1.0, 0.0);
    for (const Complex& p : poles) {
        const bool bReal = p.imag() == 0.0 || std::abs(p.imag()) < 1e-300;
        const Complex php = warped / (bReal ? Complex(p.real(), 0.0) : p);
        digital.push_back({(fs2 + php) / (fs2 - php), bReal});
        gain *= fs2 / (fs2 - php);
        if (!bReal)
            gain *= fs2 / (fs2 - std::conj(php));
    }
    std::stable_sort(digital.begin(), digital.end(),
                     [](const Pole& a, const Pole& b) { return std::abs(a.z) < std::abs(b.z); });

    // An odd order leaves one zero at 1 without a partner; like SciPy's nearest pairing, the
    // section takes z = 0 beside it that is nearer to 0 than to 1, looked for from the pole
    // nearest the unit circle on, and the real pole's section when no pair is.
    std::vector<SecondOrderSection> sections;
    bool bOriginPending = n % 2 == 1;
    for (auto it = digital.rbegin(); it != digital.rend(); ++it) {
        const Complex z = it->z;
        const bool bOrigin = bOriginPending && (it->bReal || std::abs(z) <= std::abs(z - 1.0));
        if (bOrigin)
            bOriginPending = false;
        const double a1 = it->bReal ? -z.real() : -2.0 * z.real();
        const double a2 = it->bReal ? 0.0 : std::norm(z);
        sections.insert(sections.begin(),
                        bOrigin ? SecondOrderSection{1.0, -1.0, 0.0, a1, a2} : SecondOrderSection{1.0, -2.0, 1.0, a1, a2});
    }
    const double k = gain.real();
    sections.front().b0 *= k;
    sections.front().b1 *= k;
    sections.front().b2 *= k;
    return sections;
}

unsigned SettlingValueCount(const std::vector<SecondOrderSection>& sections, unsigned nLimit)
{
    double rMax = 0.0;
    for (const SecondOrderSection& s : sections) {
        // Poles of 1 + a1 z^-1 + a2 z^-2: a complex pair has radius sqrt(a2), real poles their
        // own magnitudes.
        const double disc = s.a1 * s.a1 - 4.0 * s.a2;
        if (disc < 0.0)
            rMax = std::max(rMax, std::sqrt(s.a2));
        else {
            const double root = std::sqrt(disc);
            rMax = std::max({rMax, std::abs((-s.a1 + root) / 2.0), std::abs((-s.a1 - root) / 2.0)});
        }
    }
    if (rMax <= 0.0)
        return 0;
    if (rMax >= 1.0)
        return nLimit;
    const double n = std::ceil(std::log(1e-6) / std::log(rMax));
    return n >= static_cast<double>(nLimit) ? nLimit : static_cast<unsigned>(n);
}

CHighPassCascade::CHighPassCascade(std::vector<SecondOrderSection> sections)
    : m_sections(std::move(sections)), m_state(2 * m_sections.size(), 0.0)
{
}

void CHighPassCascade::Restart()
{
    std::fill(m_state.begin(), m_state.end(), 0.0);
}

void CHighPassCascade::Filter(const double* pIn, double* pOut, size_t n)
{
    const size_t nSections = m_sections.size();
    if (nSections == 0) {
        if (pOut != pIn)
            std::copy(pIn, pIn + n, pOut);
        return;
    }
    double* z = m_state.data();
    const SecondOrderSection* s = m_sections.data();
    for (size_t i = 0; i < n; ++i) {
        double x = pIn[i];
        for (size_t k = 0; k < nSections; ++k) {
            const double y = s[k].b0 * x + z[2 * k];
            z[2 * k] = s[k].b1 * x - s[k].a1 * y + z[2 * k + 1];
            z[2 * k + 1] = s[k].b2 * x - s[k].a2 * y;
            x = y;
        }
        pOut[i] = x;
    }
}
}
