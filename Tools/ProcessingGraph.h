// The filter graphs the tool builds in the platform's filter graph manager, and streaming a run
// through them from the input file to the output file.
//
//   a reader of the tool's (WAV, CSV, generator):
//       Orvanta Signal Source -> chain -> Orvanta Signal Recorder
//   a WAV file the platform's way, as hosts read it:
//       File Source (Async) -> WAVE Parser -> Orvanta Signal Adapter -> chain -> Orvanta Signal Recorder
//   where the chain is [Orvanta High-pass ->] Orvanta Int / Diff, and with --twice
//       [Orvanta High-pass ->] Orvanta Int / Diff [-> Orvanta High-pass] -> Orvanta Int / Diff
//
// Nothing holds the recording. A feeding thread reads the input and queues it on the signal
// source in media samples of 4096 values, the queue bounded to a few samples; the recorder hands
// every sample to the tool's handler on the streaming thread, which passes the values on to the
// output writers. The recorder asks upstream for the preroll the user wants around the main
// data; the first filter adds its own and asks its upstream for the sum, which the feeding
// thread (or the adapter) delivers. A failure on either thread, an interrupt or the run's
// deadline (Tools/Interrupt.h) stops the graph and is raised on the calling thread.
#pragma once

#include "Tools/FilterSetup.h"
#include "Tools/HighPassSetup.h"
#include "Tools/Signal.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace IntDiffTool
{
struct GraphRequest
{
    FilterSettings filter;
    bool bTwice = false;          // two filters in series
    std::optional<HighPassSettings> highPass;  // a high-pass filter in front of every Int / Diff
    // How the adapter continues a WAV beyond its edges (--via-parser; the tool's readers are
    // told themselves).
    Orvanta::Family::EEdgeMode eEdges = Orvanta::Family::EEdgeMode::Repeat;
    // --from/--to (WAV through the parser): the main data's media times, 100 ns units, from the
    // start to before the stop; the graph is seeked to a little before and stopped a little after
    // it, and the adapter takes the preroll from the values around it.
    std::optional<std::pair<LONGLONG, LONGLONG>> mainRange;
    UINT nDownstreamPreroll = 0;  // preroll values around the main data of the output
    UINT nQuantity = 0;           // the input's physical quantity
    double dScale = 1.0;          // the input's quantity units per value
    double dFullScale = 1.0;      // the output's full scale in its quantity units (overrange)
    bool bProgress = true;        // a progress line on standard error (when it is a terminal)
};

// What the graph tells once it is connected, before it streams: the output's headers.
struct StreamFacts
{
    FilterParameters parameters;  // of the first filter, as streamed
    WORD nBitsPerValue = 0;       // of the output: 32 or 64 (float)
    UINT nQuantity = 0;           // output quantity as the last filter reports it
    double dScaleFactor = 0.0;    // output scale factor as the last filter reports it
    UINT nUpstreamPreroll = 0;    // preroll count the first filter asked its upstream for
    double dSampleRate = 0.0;
};

struct StreamCounts
{
    size_t nValuesIn = 0;         // main data read
    size_t nValuesOut = 0;
    size_t nMainOut = 0;
    size_t nMediaSamples = 0;
    size_t nBlocks = 0;
    size_t nOverrangeSamples = 0;
    double dGraphSeconds = 0.0;   // from Run to the end of the stream
    size_t nNonFiniteOut = 0;     // output values that are NaN or infinite
    double dFirstNonFiniteBlockTime = 0.0;  // the block time of the first of them
};

struct StreamCallbacks
{
    // After connection: opens the writers.
    std::function<void(const StreamFacts&)> prepare;
    // Every output media sample, on the streaming thread.
    std::function<void(const OutputChunk&)> output;
    // Every piece of main input data, on the feeding thread (for the plot).
    std::function<void(const BYTE* pValues, size_t nValues)> input;
};

StreamCounts StreamThroughGraph(CSignalReader& reader, const GraphRequest& request, const StreamCallbacks& callbacks);
// Every reader (a channel of a file) through a chain of its own in one graph, each chain on its
// own streaming thread; callbacks and counts per reader, in order.
std::vector<StreamCounts> StreamChannelsThroughGraph(const std::vector<CSignalReader*>& readers,
                                                     const GraphRequest& request,
                                                     const std::vector<StreamCallbacks>& callbacks);
// The header as the tool read it (expected) is checked against the type the parser connects with.
StreamCounts StreamWavThroughParser(const std::wstring& path, unsigned nChannel, const InputFormat& expected,
                                    size_t nFrames, const GraphRequest& request, const StreamCallbacks& callbacks);
}
