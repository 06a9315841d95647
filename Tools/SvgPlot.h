// The plot of a run, as a self-contained SVG file: the input over time, the output over time
// with its overrange marks, and the first seconds of both enlarged, each panel with its axes,
// ticks, units and labels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace IntDiffTool
{
struct PlotTrace
{
    std::vector<double> times;   // seconds
    std::vector<double> values;
    std::string label;           // "acceleration [m/s²]"
};

struct PlotRequest
{
    std::string title;
    std::string subtitle;
    PlotTrace input;
    PlotTrace output;
    std::vector<uint8_t> outputOverrange;  // per output value
    double dZoomSeconds = 0.0;             // length of the enlarged first stretch
};

// The SVG text.
std::string RenderSvgPlot(const PlotRequest& request);
}
