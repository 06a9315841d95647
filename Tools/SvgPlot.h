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

// Collects one trace of a run of any length in bounded memory: the first dHeadSeconds (at most
// HeadPoints values) at full resolution for the enlarged panel; the rest at full resolution
// while it is short, and once it is not as the smallest and the largest value (in their order)
// of each bucket of 4, 8, 16 ... values, which the overview's envelope per pixel column draws
// alike. Overrange marks are kept per point (a bucket's for both of its points).
class CPlotTraceCollector
{
public:
    static constexpr size_t HeadPoints = 1 << 17;
    static constexpr size_t TailPoints = 1 << 16;

    explicit CPlotTraceCollector(double dHeadSeconds) : m_dHeadSeconds(dHeadSeconds) {}
    void Add(double t, double v, bool bOverrange);
    // The trace so far; the marks go to pOverrange when given.
    void Take(PlotTrace& trace, std::vector<uint8_t>* pOverrange);

private:
    struct Point
    {
        double t, v;
        bool bOverrange;
    };
    void PushBucket();
    void Halve();

    double m_dHeadSeconds;
    std::vector<Point> m_head;
    bool m_bHeadDone = false;
    std::vector<Point> m_tail;   // points, or two per complete bucket once m_nBucket > 1
    size_t m_nBucket = 1;        // values per bucket
    Point m_lo{}, m_hi{};        // of the open bucket
    size_t m_nOpen = 0;
};
}
