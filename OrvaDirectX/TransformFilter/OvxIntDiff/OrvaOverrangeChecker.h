// Overrange test of an output block before the filter delivers it.
//
// The limit is the overrange level (percent of full scale) over the output's scale value,
// converted to the output type with the engine's one conversion rule; a value at or above the
// limit, or below its negative, marks the block. A limit that does not fit the output type wraps
// like every other conversion, which is what the family's other filters do with the same
// settings. The checker only reads the block.
#pragma once

#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaEnginePlatform.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaSampleTypes.h"

class COverrangeChecker
{
public:
    virtual ~COverrangeChecker() = default;
    // pData holds nValues values of the output type of the checker's pair; *pbOverrange
    // becomes 1 if one of them is overrange, else 0. Always S_OK.
    virtual HRESULT Check(UINT* pbOverrange, const void* pData, UINT nValues, double dLevel,
                          double dScale) = 0;
};

// The test depends only on TOut; TIn names the element's pair.
template <typename TIn, typename TOut>
class CDefaultOverrangeChecker : public COverrangeChecker
{
public:
    HRESULT Check(UINT* pbOverrange, const void* pData, UINT nValues, double dLevel,
                  double dScale) override
    {
        return Check(pbOverrange, static_cast<const TOut*>(pData), nValues, dLevel, dScale);
    }

    HRESULT Check(UINT* pbOverrange, const TOut* pData, UINT nValues, double dLevel, double dScale)
    {
        using namespace Orvanta::Engine;
        *pbOverrange = 0;
        const TOut limit = ConvertSample<TOut>(((1.0 / dScale) * 0.01) * dLevel);
        const TOut negativeLimit = NegateWrapping(limit);
        for (UINT i = 0; i < nValues; ++i)
        {
            const TOut v = pData[i];
            if (v >= limit || v < negativeLimit)
            {
                *pbOverrange = 1;
                break;
            }
        }
        return S_OK;
    }
};
