/*
 * Tracks progress through a block of leading preroll, main data and trailing preroll, and derives
 * the size, times and flags of output samples from delivered counts. An input first merges its
 * flags and moves the time origins; a block start also restarts the counts. After that,
 * GetOutputChunkSize picks the phase and ForDataSample books the values under that phase, so the
 * two must be called in this order. Flags are read with the For methods and cleared separately
 * with the Take methods, so a caller can write them before giving them up.
 */
#include "OrvaDirectX/Include/OrvaPrerollBlock.h"

#include <algorithm>
#include <cmath>

namespace Orvanta::Preroll
{
void PendingFlags::OnInput(const InputProperties& in)
{
    m_flags.bTimeReset |= in.bTimeReset;
    m_flags.bBlockStart |= in.bBlockStart;
    m_flags.bStreamEnd |= in.bStreamEnd;
    m_flags.bLastBlock |= in.bLastBlock;
    m_flags.bDiscontinuity |= in.bDiscontinuity;
    // Clearing comes before the merge below, so an overrange on the block start sample itself
    // survives while one left from earlier values is dropped.
    if (in.bBlockStart || in.bTimeReset || in.bDiscontinuity)
    {
        m_flags.bOverrange = false;
        m_flags.bCondition = false;
    }
    m_flags.bOverrange |= in.bOverrange;
    m_flags.bCondition |= in.bCondition;
}

OutputFlags PendingFlags::ForData() const
{
    OutputFlags flags = m_flags;
    flags.bStreamEnd = flags.bLastBlock = false;
    return flags;
}

OutputFlags PendingFlags::TakeForData()
{
    const OutputFlags taken = ForData();
    // The two end flags stay pending for the end marker; the members not named here fall back to
    // false.
    m_flags = OutputFlags{.bStreamEnd = m_flags.bStreamEnd, .bLastBlock = m_flags.bLastBlock};
    return taken;
}

OutputFlags PendingFlags::ForEndMarker() const
{
    OutputFlags flags = m_flags;
    flags.bOverrange = flags.bCondition = false;
    return flags;
}

OutputFlags PendingFlags::TakeForEndMarker()
{
    const OutputFlags taken = ForEndMarker();
    Reset();
    return taken;
}

// Division truncates, so 10 inputs at a factor of 4 give 2 outputs, and a negative count gives 0.
// The factor must not be zero.
std::int64_t ToOutputCount(std::int64_t nInput, UINT nDecimate)
{
    const std::int64_t n = nInput / static_cast<std::int64_t>(nDecimate);
    return n < 0 ? 0 : n;
}

double BlockCursor::TakeOrigins(const InputProperties& in)
{
    m_pending.OnInput(in);
    if (in.bBlockTimeValid && (in.bBlockStart || in.bTimeReset || in.bDiscontinuity))
        m_origins.dBlock = in.dBlockTimeStart;
    if (in.bTimeReset || in.bDiscontinuity)
    {
        m_origins.rtStream = in.rtStreamStart;
        m_origins.dSecondary = in.dSecondaryStart;
    }
    if (!in.bBlockStart)
        return in.dBlockTimeStart;
    // Opening the limit lets main data flow. With the default limit of 0 the phase would pass from
    // leading straight to trailing preroll.
    m_counts = Counts{.nMainLimit = OpenMainLimit};
    // An invalid block time counts as 0, so OnInput's test for a start above zero cannot close the
    // main data on this sample.
    return in.bBlockTimeValid ? in.dBlockTimeStart : 0.0;
}

// An input that enters its trailing preroll too early would put the end of the main data behind
// what has been delivered already: the main data ends now instead, so that no chunk size turns
// negative.
void BlockCursor::ClampMainLimit()
{
    if (m_counts.nMainLimit != OpenMainLimit && m_counts.nMainLimit < m_counts.nMainDelivered)
        m_counts.nMainLimit = m_counts.nMainDelivered;
}

// Stops each sample at the end of its phase. With P = 100, 60 leading values delivered and room
// for 64, the result is 40. Once all phases are done it falls to the main branch and returns 0.
UINT BlockCursor::GetOutputChunkSize(const BlockShape& shape, std::int64_t nCapacity)
{
    const std::int64_t nP = shape.nOutputPreroll;
    std::int64_t nResult = 0;
    if (m_counts.nLeadingDelivered < shape.nOutputPreroll)
    {
        m_ePhase = LeadingPreroll;
        nResult = std::min<std::int64_t>(nP - m_counts.nLeadingDelivered, nCapacity);
    }
    else if (m_counts.nMainDelivered == m_counts.nMainLimit &&
             m_counts.nTrailingDelivered < shape.nOutputPreroll)
    {
        m_ePhase = TrailingPreroll;
        nResult = std::min<std::int64_t>(nP - m_counts.nTrailingDelivered, nCapacity);
    }
    else
    {
        m_ePhase = MainData;
        nResult = nCapacity;
        if (m_counts.nMainLimit != OpenMainLimit && m_counts.nMainLimit - m_counts.nMainDelivered < nCapacity)
            nResult = m_counts.nMainLimit - m_counts.nMainDelivered;
    }
    // A main limit below the delivered count leaves no room rather than a negative one.
    return nResult > 0 ? static_cast<UINT>(nResult) : 0u;
}

bool BlockCursor::IsBlockComplete(const BlockShape& shape) const
{
    return m_counts.nLeadingDelivered == shape.nOutputPreroll &&
           m_counts.nTrailingDelivered == shape.nOutputPreroll &&
           m_counts.nMainDelivered == m_counts.nMainLimit;
}

// The position is in input samples from the origin. With D = 120, P = 100, k = 1 and 1000 samples
// per second, the first leading value lies at 20 samples or 0.02 s, and the first main value at
// 120 samples or 0.12 s.
OutputTimes BlockCursor::TimesAt(const BlockShape& shape) const
{
    const double dPos =
        static_cast<double>(shape.nInputPreroll) +
        static_cast<double>(shape.nDecimate) *
            (static_cast<double>(m_counts.nLeadingDelivered) - static_cast<double>(shape.nOutputPreroll) +
             static_cast<double>(m_counts.nMainDelivered) + static_cast<double>(m_counts.nTrailingDelivered));
    const double dOffset = dPos / shape.dInputSamplesPerSec;
    OutputTimes t;
    t.dBlock = dOffset + m_origins.dBlock;
    t.dSecondary = dOffset + m_origins.dSecondary;
    // Stream time counts units of 100 ns. The offset is negated here and subtracted below, so 0.02
    // s moves the stream time forward by 200000.
    const double dUnits = dOffset * -10000000.0;
    // Without a rate the offset has no meaning; a stream time outside the 64-bit range could not
    // be converted at all.
    const std::int64_t rtOffset =
        std::isfinite(dUnits) && std::fabs(dUnits) < 9.2e18 ? static_cast<std::int64_t>(dUnits) : 0;
    t.rtStream = m_origins.rtStream - rtOffset;
    return t;
}

OutputProperties BlockCursor::ForDataSample(UINT nCount, double dFactor, const BlockShape& shape)
{
    OutputProperties props;
    props.t0 = TimesAt(shape);
    switch (m_ePhase)
    {
    case MainData: m_counts.nMainDelivered += nCount; break;
    case LeadingPreroll: m_counts.nLeadingDelivered += nCount; break;
    default: m_counts.nTrailingDelivered += nCount; break;
    }
    // Taken after the count has advanced, so this end time equals the next sample's start while
    // shape and origins stay the same.
    props.t1 = TimesAt(shape);
    props.flags = m_pending.ForData();
    props.bPreroll = m_ePhase != MainData;
    props.nCount = nCount;
    props.dFactor = dFactor;
    return props;
}

OutputProperties BlockCursor::ForEndMarker(double dFactor, const BlockShape& shape) const
{
    OutputProperties props;
    props.t0 = TimesAt(shape);
    // The marker holds no values, so it starts and ends at the present position and moves no
    // count.
    props.t1 = props.t0;
    props.flags = m_pending.ForEndMarker();
    props.dFactor = dFactor;
    return props;
}

void BlockCursor::Reset()
{
    m_ePhase = LeadingPreroll;
    // The limit returns to 0, not to open, so OnInput's limit rules stay idle until a block start
    // opens it again.
    m_counts = Counts{};
    m_pending.Reset();
}
}
