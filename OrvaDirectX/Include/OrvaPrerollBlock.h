// The block cursor: where the preroll filter's sample path stands in a block, as plain values.
//
// A block is P leading preroll values, the main data and P trailing preroll values. The cursor
// keeps the delivered count of each phase, the main limit (open until the input says where the
// main data ends), the input count of the block, the time origins and the flags that wait for
// the next output sample. It knows nothing of media samples or pins: the filter reads an input
// sample's properties into InputProperties, hands them to OnInput, asks for the size of the next
// output sample and, when one is full, for its properties (ForDataSample) or for those of the end
// marker (ForEndMarker). Built for the Windows filter and natively for its table tests, on the
// engine's platform header.
//
// Threads: none of its own; the filter calls it on the streaming thread under its receive lock
// (and from Stop and EndFlush under the same lock).
#pragma once

#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaEnginePlatform.h"

#include <cstdint>
#include <limits>

namespace Orvanta::Preroll
{
enum EPhase : UINT
{
    LeadingPreroll = 0,
    MainData = 1,
    TrailingPreroll = 2,
};

inline constexpr std::int64_t OpenMainLimit = std::numeric_limits<std::int64_t>::max();

// What the negotiation and the preroll counts fix for the times and sizes of a block.
struct BlockShape
{
    UINT nInputPreroll = 0;  // D
    UINT nOutputPreroll = 0; // P
    UINT nDecimate = 1;      // k
    double dInputSamplesPerSec = 0.0;
};

// What the block reads of one input sample. The secondary start and the stream start are read
// only for a time reset or a discontinuity; the block time start is the one GetBlockTime gave.
struct InputProperties
{
    bool bBlockStart = false;
    bool bTimeReset = false;
    bool bDiscontinuity = false;
    bool bLastBlock = false;
    bool bStreamEnd = false;
    bool bOverrange = false;
    bool bCondition = false;
    bool bPreroll = false;
    bool bBlockTimeValid = false;
    double dBlockTimeStart = 0.0;
    std::int64_t rtStreamStart = 0;
    double dSecondaryStart = 0.0;
    double dFactor = 1.0;
    int nValues = 0;
};

// The flags an output sample carries.
struct OutputFlags
{
    bool bTimeReset = false;
    bool bStreamEnd = false;
    bool bBlockStart = false;
    bool bLastBlock = false;
    bool bDiscontinuity = false;
    bool bOverrange = false;
    bool bCondition = false;
};

// Output times of one position: block, secondary and stream time.
struct OutputTimes
{
    double dBlock = 0.0;
    double dSecondary = 0.0;
    std::int64_t rtStream = 0;
};

// Everything the filter writes to one output sample besides its values.
struct OutputProperties
{
    OutputFlags flags;
    bool bPreroll = false;
    UINT nCount = 0;
    double dFactor = 1.0;
    OutputTimes t0;
    OutputTimes t1;
};

// The flags of the input samples, pending until the next output sample takes them. A block
// start, a time reset or a discontinuity drops the overrange and condition flags gathered so
// far: they belonged to values before it.
class PendingFlags
{
public:
    void OnInput(const InputProperties& in);
    // A data sample carries every flag but the two that only the end marker carries, and takes
    // them: only those two stay pending.
    OutputFlags ForData() const;
    OutputFlags TakeForData();
    // The end marker carries the end flags and the origin flags; overrange and condition are the
    // data's, so it carries neither. Taking them leaves nothing pending.
    OutputFlags ForEndMarker() const;
    OutputFlags TakeForEndMarker();
    void Reset() { m_flags = OutputFlags{}; }
    // An input carried the stream-end or the last-block flag: an end marker is due.
    bool IsEndMarkerDue() const { return m_flags.bStreamEnd || m_flags.bLastBlock; }
    const OutputFlags& Peek() const { return m_flags; }

private:
    OutputFlags m_flags;
};

// Input sample count to output sample count at an integer decimation factor; never negative.
std::int64_t ToOutputCount(std::int64_t nInput, UINT nDecimate);

class BlockCursor
{
public:
    // Takes an input sample: its flags, the time origins it sets, a block start's fresh counts
    // and the main-limit rules. toOutputCount converts input counts to output counts.
    template <class FToOutputCount>
    void OnInput(const InputProperties& in, const BlockShape& shape, FToOutputCount toOutputCount)
    {
        const double dStart = TakeOrigins(in);
        if (m_counts.nMainLimit == OpenMainLimit)
        {
            if (shape.nInputPreroll == 0 && in.bLastBlock)
                m_counts.nMainLimit = toOutputCount(m_counts.nInputReceived + in.nValues);
            else if (in.bPreroll && dStart > kBlockTimeEpsilon)
                m_counts.nMainLimit =
                    toOutputCount(m_counts.nInputReceived - static_cast<std::int64_t>(shape.nInputPreroll));
            ClampMainLimit();
        }
        m_counts.nInputReceived += in.nValues;
    }
    void OnInput(const InputProperties& in, const BlockShape& shape)
    {
        OnInput(in, shape, [&](std::int64_t n) { return ToOutputCount(n, shape.nDecimate); });
    }

    // Sets the phase of the output sample being filled; returns how many values it may hold
    // (nCapacity: the values its buffer has room for).
    UINT GetOutputChunkSize(const BlockShape& shape, std::int64_t nCapacity);
    // The block is complete: both preroll phases delivered and the main data at its limit.
    bool IsBlockComplete(const BlockShape& shape) const;
    // Output times at the present delivered counts.
    OutputTimes TimesAt(const BlockShape& shape) const;

    // A full (or short) data sample of nCount values in the present phase goes out: its counts
    // are added; the properties carry the pending flags, which the caller takes once they are
    // written (a failed write leaves them pending).
    OutputProperties ForDataSample(UINT nCount, double dFactor, const BlockShape& shape);
    OutputProperties ForEndMarker(double dFactor, const BlockShape& shape) const;

    // Ends the block where it is: the counts of a new filter (no main data until a block start)
    // and no pending flags. The time origins stay until an input sets new ones.
    void Reset();

    EPhase Phase() const { return m_ePhase; }
    PendingFlags& Pending() { return m_pending; }
    const PendingFlags& Pending() const { return m_pending; }

private:
    static constexpr double kBlockTimeEpsilon = 2.220446049250313e-16;

    struct Counts
    {
        UINT nLeadingDelivered = 0;
        UINT nTrailingDelivered = 0;
        std::int64_t nMainDelivered = 0;
        // 0 until the first block start: no main data before it.
        std::int64_t nMainLimit = 0;
        std::int64_t nInputReceived = 0;
    };
    struct TimeOrigins
    {
        double dBlock = 0.0;
        std::int64_t rtStream = 0;
        double dSecondary = 0.0;
    };

    // Flags, origins and a block start's counts; returns the block time start the main-limit
    // rule reads.
    double TakeOrigins(const InputProperties& in);
    void ClampMainLimit();

    EPhase m_ePhase = LeadingPreroll;
    Counts m_counts;
    TimeOrigins m_origins;
    PendingFlags m_pending;
};
}
