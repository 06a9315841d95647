// The values that go into the filter and what comes out of it, as the tool's layers hand them
// to each other: file readers and the generator fill an input signal, the graph fills an
// output signal, and the writers and the plot read both.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace IntDiffTool
{
struct InputSignal
{
    std::vector<double> values;       // in sample units (counts for PCM), before the scale
    double dSampleRate = 0.0;         // samples per second
    double dStartTime = 0.0;          // the instant of the first value, seconds
    std::string strDescription;       // where the values came from, for headers and the summary
    // Values that continue the signal before its first and after its last value (the preroll
    // the filter asks for); a generator knows them, a recording does not (empty).
    std::vector<double> leading;
    std::vector<double> trailing;
};

// Where an output value stands in its block.
enum class BlockPhase : uint8_t
{
    LeadingPreroll,
    Main,
    TrailingPreroll,
};

struct OutputSignal
{
    std::vector<double> values;       // as the filter delivered them
    std::vector<double> times;        // block time of each value, seconds (main data from 0)
    std::vector<BlockPhase> phases;
    std::vector<uint8_t> overrange;   // 1 where the value's media sample was marked overrange
    double dSampleRate = 0.0;
    WORD nBitsPerValue = 0;           // 32 or 64
    UINT nQuantity = 0;               // output quantity as the last filter reports it
    double dScaleFactor = 0.0;        // output scale factor as the last filter reports it
    UINT nUpstreamPreroll = 0;        // preroll count the first filter asked its upstream for
    size_t nMediaSamples = 0;
    size_t nBlocks = 0;
    size_t nOverrangeSamples = 0;

    size_t MainCount() const;
};
}
