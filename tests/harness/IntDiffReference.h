// The reference of the filter's values in a harness scenario: what the engine's element of the
// same order makes of the same values, fresh from Init, called the way the filter calls it
// (input in the pieces the source delivered, output into samples of the sizes that were
// delivered; the element's sums are computed per call, so the cut is part of the result).
#pragma once

#include "tests/harness/OvxGraphHarness.h"
#include "tests/support/ComAssertions.h"

#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaIntDiffAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace Orvanta::Testing
{
template <class TIn, class TOut>
std::vector<TOut> Reference(int nOrder, double dFs, const std::vector<std::vector<TIn>>& pieces,
                            const std::vector<size_t>& chunks)
{
    CIntDiff* pRaw = nullptr;
    EXPECT_HR(S_OK, (CIntDiffAllocator::Allocate<TIn, TOut>(&nOrder, &pRaw)));
    std::unique_ptr<CIntDiff> element(pRaw);
    if (!element)
        return {};
    EXPECT_HR(S_OK, element->Init(dFs));
    size_t nTotal = 0;
    for (size_t n : chunks)
        nTotal += n;
    std::vector<TOut> out(nTotal);
    size_t c = 0, nFilled = 0, nWritten = 0;
    for (const std::vector<TIn>& piece : pieces)
    {
        size_t nConsumed = 0;
        while (nConsumed < piece.size() && c < chunks.size())
        {
            UINT nIn = 0, nOut = 0;
            EXPECT_HR(S_OK, element->Filter(piece.data() + nConsumed, static_cast<int>(piece.size() - nConsumed),
                                            out.data() + nWritten, static_cast<int>(chunks[c] - nFilled), &nIn,
                                            &nOut));
            nConsumed += nIn;
            nFilled += nOut;
            nWritten += nOut;
            if (nFilled == chunks[c])
            {
                ++c;
                nFilled = 0;
            }
            if (nIn == 0 && nOut == 0)
                break;
        }
    }
    out.resize(nWritten);
    return out;
}

// The source cuts every pushed block into samples of at most n values.
template <class TIn>
void AppendPieces(std::vector<std::vector<TIn>>& pieces, const std::vector<TIn>& block, size_t n)
{
    for (size_t i = 0; i < block.size(); i += n)
        pieces.emplace_back(block.begin() + i, block.begin() + std::min(block.size(), i + n));
}

// The sizes of the delivered data samples, in values.
template <class TOut>
std::vector<size_t> ChunkSizes(const std::vector<RecordedSample>& records)
{
    std::vector<size_t> chunks;
    for (const RecordedSample& r : records)
        if (r.IsSample() && r.record.lActualDataLength > 0)
            chunks.push_back(static_cast<size_t>(r.record.lActualDataLength) / sizeof(TOut));
    return chunks;
}
}
