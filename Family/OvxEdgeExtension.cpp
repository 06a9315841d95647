#include "Family/OvxEdgeExtension.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace Orvanta::Family
{
namespace
{
template <class T>
T Load(const BYTE* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
T Reflect(T edge, T inner)
{
    if constexpr (std::is_floating_point_v<T>) {
        // Finite values stay finite: a reflection beyond the type's range saturates as the
        // integers' does (a wider type holds every step).
        const long double v = 2.0L * edge - inner;
        if (!std::isfinite(edge) || !std::isfinite(inner))
            return static_cast<T>(v);
        const long double top = std::numeric_limits<T>::max();
        return static_cast<T>(std::clamp(v, -top, top));
    } else {
        const long long v = 2LL * edge - inner;
        return static_cast<T>(std::clamp<long long>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    }
}

template <class T>
void Extend(EEdgeMode eMode, const BYTE* pValues, size_t nValues, bool bBefore, size_t nCount, BYTE* pOut)
{
    // The value k steps inside the edge (k = 0: the edge value).
    auto inside = [&](size_t k) {
        const size_t i = std::min(k, nValues - 1);
        return Load<T>(pValues + (bBefore ? i : nValues - 1 - i) * sizeof(T));
    };
    const T edge = inside(0);
    for (size_t j = 0; j < nCount; ++j) {
        // Steps outside the edge: the farthest first before the block, the nearest first after.
        const size_t k = bBefore ? nCount - j : j + 1;
        T v{};
        if (eMode == EEdgeMode::Repeat)
            v = edge;
        else if (eMode == EEdgeMode::Reflect)
            v = Reflect(edge, inside(k));
        std::memcpy(pOut + j * sizeof(T), &v, sizeof v);
    }
}
}

void ExtendEdge(EEdgeMode eMode, bool bFloat, WORD cbValue, const BYTE* pValues, size_t nValues, bool bBefore,
                size_t nCount, BYTE* pOut)
{
    if (nCount == 0 || nValues == 0)
        return;
    if (bFloat)
        cbValue == 4 ? Extend<float>(eMode, pValues, nValues, bBefore, nCount, pOut)
                     : Extend<double>(eMode, pValues, nValues, bBefore, nCount, pOut);
    else if (cbValue == 1)
        Extend<INT8>(eMode, pValues, nValues, bBefore, nCount, pOut);
    else if (cbValue == 2)
        Extend<INT16>(eMode, pValues, nValues, bBefore, nCount, pOut);
    else
        Extend<INT32>(eMode, pValues, nValues, bBefore, nCount, pOut);
}
}
