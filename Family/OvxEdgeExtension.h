// How a block is continued beyond its edges for the preroll that the filters downstream ask
// for, shared by the signal adapter and the host tool's readers.
//
//   repeat   the edge value (the recording continued as constant), the platform default;
//   reflect  point-symmetric about the edge value, 2 x[0] - x[k] for the value k steps outside
//            (the recording's slope continued, so that a derivative or an integral starts on
//            the signal and not on a step in its slope);
//   zero     0 (the signal switched on at the edge).
//
// Reflection needs as many values inside the block as it reaches outside; a shorter block
// repeats its farthest value's reflection. Finite values saturate at their type's range.
#pragma once

#include <windows.h>

#include <cstddef>

namespace Orvanta::Family
{
enum class EEdgeMode : UINT
{
    Repeat = 0,
    Reflect = 1,
    Zero = 2,
};

inline bool IsEdgeMode(UINT n) { return n <= static_cast<UINT>(EEdgeMode::Zero); }

// nCount values, in time order, that continue a block before its first value (bBefore) or after
// its last, into pOut. pValues holds the nValues (at least 1) values of the block nearest that
// edge, in time order (the first ones for bBefore, the last ones otherwise). Values are signed
// integers of 1, 2 or 4 bytes or IEEE floats (bFloat) of 4 or 8 bytes (cbValue).
void ExtendEdge(EEdgeMode eMode, bool bFloat, WORD cbValue, const BYTE* pValues, size_t nValues, bool bBefore,
                size_t nCount, BYTE* pOut);
}
