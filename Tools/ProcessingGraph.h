// The filter graphs the tool builds in the platform's filter graph manager, and running them.
//
//   values the tool holds (CSV, generator):
//       Orvanta Signal Source -> Orvanta Int / Diff [-> Orvanta Int / Diff] -> Orvanta Signal Recorder
//   a WAV file:
//       File Source (Async) -> WAVE Parser -> Orvanta Signal Adapter -> Orvanta Int / Diff
//       [-> Orvanta Int / Diff] -> Orvanta Signal Recorder
//
// The recorder asks upstream for the preroll the user wants around the main data; the first
// filter adds its own and asks its upstream for the sum, which the signal source (or the
// adapter) delivers. A graph that does not complete within a time derived from the number of
// values is stopped and reported as a failure.
#pragma once

#include "Tools/FilterSetup.h"
#include "Tools/Signal.h"

#include <functional>
#include <optional>
#include <string>

namespace IntDiffTool
{
struct GraphRequest
{
    FilterSettings filter;
    bool bTwice = false;          // two filters in series
    UINT nDownstreamPreroll = 0;  // preroll values around the main data of the output
    UINT nQuantity = 0;           // the input's physical quantity
    double dScale = 1.0;          // the input's quantity units per value
    double dFullScale = 1.0;      // the output's full scale in its quantity units (overrange)
    bool bProgress = true;        // a progress line on standard error for long runs
    std::optional<double> timeoutSeconds;  // instead of the time derived from the input's length
};

struct GraphResult
{
    OutputSignal output;
    FilterParameters parameters;  // of the first filter, as streamed
    double dElapsedSeconds = 0.0;
};

// Fills the leading and trailing preroll for the count the filter asked for.
using PrerollSupplier = std::function<void(size_t nPreroll, InputSignal& signal)>;

GraphResult ProcessValues(InputSignal& input, const GraphRequest& request, const PrerollSupplier& supplyPreroll);
GraphResult ProcessWavFile(const std::wstring& path, unsigned nChannel, size_t nFrames, const GraphRequest& request);

// Preroll for a recording: copies of its first and last value, as the signal adapter delivers
// them for a WAV file, so that the same values give the same result on either path.
void RepeatEdges(size_t nPreroll, InputSignal& signal);
}
