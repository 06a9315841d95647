#include "Tools/SvgPlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace IntDiffTool
{
namespace
{
// All lengths are in SVG user units. The margins leave 1000 - 92 - 84 = 824 units for the data,
// and the right one has to hold the input's axis in the enlarged panel.
constexpr double Width = 1000.0;
constexpr double Left = 92.0;
constexpr double Right = 84.0;
constexpr double PanelHeight = 200.0;
constexpr const char* InputColour = "#6b6b6b";
constexpr const char* OutputColour = "#1f5fbf";
// Used by the legend; OverrangeMarks spells the same colour out in its format strings, so the two
// have to change together.
constexpr const char* OverrangeColour = "#d62728";

// Makes text fit for element content and quoted attributes. Each source character is handled once,
// so the ampersand of an inserted entity is not escaped again.
std::string Escape(const std::string& text)
{
    std::string s;
    for (char c : text)
        switch (c)
        {
        case '&': s += "&amp;"; break;
        case '<': s += "&lt;"; break;
        case '>': s += "&gt;"; break;
        case '"': s += "&quot;"; break;
        default: s += c;
        }
    return s;
}

// Formats up to four doubles; arguments the format does not use are ignored. The result is cut at
// 255 characters, so callers join titles and labels on separately, which also keeps percent signs
// in them from being read as formats.
std::string Fmt(const char* format, double a, double b = 0.0, double c = 0.0, double d = 0.0)
{
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

// The value span of an axis. The mapping in Panel divides by hi - lo, so the two must differ;
// DataRange sees to that for finite data.
struct Range
{
    double lo, hi;
};

Range DataRange(const std::vector<double>& v, size_t first, size_t last)
{
    // Starts inverted, so the first finite value sets both ends and a stretch without one is
    // recognised below.
    double lo = INFINITY, hi = -INFINITY;
    for (size_t i = first; i < last; ++i)
        if (std::isfinite(v[i]))
        {
            lo = std::min(lo, v[i]);
            hi = std::max(hi, v[i]);
        }
    // Empty or wholly non-finite data still gets an axis, from -1 to 1.
    if (!(lo <= hi))
        return {-1.0, 1.0};
    // A constant signal would give a span of zero, so it is widened by a tenth of its value each
    // way: 5 becomes 4.5 to 5.5. For zero a tenth is nothing, so 1 is added, giving about -1 to 1.
    if (hi - lo < 1e-12 * std::max(1.0, std::fabs(hi)))
        return {lo - std::max(1e-12, std::fabs(lo) * 0.1) - (lo == 0 ? 1 : 0), hi + std::max(1e-12, std::fabs(hi) * 0.1) + (hi == 0 ? 1 : 0)};
    // Leaves 6 percent free at both ends so that peaks do not touch the frame: 0 to 10 becomes
    // -0.6 to 10.6.
    const double pad = 0.06 * (hi - lo);
    return {lo - pad, hi + pad};
}

// Two axes over one panel share their zero line: where both ranges hold zero, the one that
// reaches less far below it (in proportion to how far it reaches above) is extended downwards,
// or the other way round, so that zero sits at the same height on both. Nothing is cut off.
void AlignZeros(Range& a, Range& b)
{
    // With zero outside or on the edge of either range there is no common line to align, and the
    // divisions below need hi above 0.
    if (!(a.lo < 0 && a.hi > 0 && b.lo < 0 && b.hi > 0))
        return;
    // For -1 to 1 the ratio is 1, for -1 to 4 it is 0.25. The larger one, 1, wins and the second
    // range becomes -4 to 4, which puts zero at mid height on both.
    const double below = std::max(-a.lo / a.hi, -b.lo / b.hi);   // depth below zero per height above
    for (Range* r : {&a, &b})
    {
        if (-r->lo / r->hi < below)
            r->lo = -below * r->hi;
    }
}

// A step of 1, 2 or 5 times a power of ten that gives about n ticks over the range.
double NiceStep(double span, int n)
{
    // The span must be positive for the logarithm. A span of 2 with 8 ticks gives 0.25, so p is
    // 0.1, m is 2.5 and the step is 0.2.
    const double raw = span / n;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    const double m = raw / p;
    return (m < 1.5 ? 1.0 : m < 3.5 ? 2.0 : m < 7.5 ? 5.0 : 10.0) * p;
}

// Labels one tick, with the number of decimals taken from the step so that neighbouring labels
// differ and line up.
std::string TickLabel(double v, double step)
{
    // Repeated addition can miss zero by a tiny amount, and rounding up can yield negative zero;
    // both would otherwise print oddly, such as "-0".
    if (std::fabs(v) < step * 1e-6)
        v = 0.0;
    // Taking the step into account keeps the label of zero in fixed notation on an ordinary axis,
    // although zero itself is below the limit.
    const double mag = std::max(std::fabs(v), step);
    if (mag >= 1e5 || mag < 1e-3)
        return Fmt("%.3g", v);
    // A step of 0.2 needs 1 decimal and a step of 20 none. The 1e-9 keeps rounding in the
    // logarithm from turning the 1 decimal of a step of 0.1 into 2.
    const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// Maps the data of one plot to the drawing. The time span must not be zero, since x divides by it.
struct Panel
{
    double top;
    double tLo, tHi;
    Range y;
    double x(double t) const { return Left + (t - tLo) / (tHi - tLo) * (Width - Left - Right); }
    // SVG's y grows downwards, so values are measured up from the bottom edge. The separate range
    // lets a second trace use its own axis in the same panel.
    double yy(double v, const Range& r) const { return top + PanelHeight - (v - r.lo) / (r.hi - r.lo) * PanelHeight; }
    double yy(double v) const { return yy(v, y); }
};

// Draws everything of a panel but its data. It reads the ticks from p.y, so that range must be
// final before the call; traces are added afterwards and lie above the white background and the
// grid.
void Frame(std::string& svg, const Panel& p, const std::string& title, const std::string& yLabel, const char* yColour)
{
    const double right = Width - Right;
    svg += Fmt("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#ffffff\" stroke=\"#333333\" stroke-width=\"1\"/>\n",
               Left, p.top, right - Left, PanelHeight);
    svg += "<text x=\"" + Fmt("%.1f", Left) + "\" y=\"" + Fmt("%.1f", p.top - 8) +
           "\" font-size=\"14\" font-weight=\"bold\">" + Escape(title) + "</text>\n";
    // Time ticks and grid.
    const double tStep = NiceStep(p.tHi - p.tLo, 8);
    // Starts at the first multiple of the step inside the span. The small allowance at the end
    // keeps a last tick that accumulated rounding pushed just past the edge.
    for (double t = std::ceil(p.tLo / tStep) * tStep; t <= p.tHi + tStep * 1e-9; t += tStep)
    {
        const double x = p.x(t);
        svg += Fmt("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#e3e3e3\"/>\n", x, p.top, x, p.top + PanelHeight);
        svg += Fmt("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#333333\"/>\n", x, p.top + PanelHeight, x,
                   p.top + PanelHeight + 5);
        svg += "<text x=\"" + Fmt("%.1f", x) + "\" y=\"" + Fmt("%.1f", p.top + PanelHeight + 19) +
               "\" font-size=\"12\" text-anchor=\"middle\">" + TickLabel(t, tStep) + "</text>\n";
    }
    svg += "<text x=\"" + Fmt("%.1f", (Left + right) / 2) + "\" y=\"" + Fmt("%.1f", p.top + PanelHeight + 36) +
           "\" font-size=\"12\" text-anchor=\"middle\">time [s]</text>\n";
    // Value ticks and grid.
    const double yStep = NiceStep(p.y.hi - p.y.lo, 5);
    // For -0.6 to 10.6 the step is 2 and the ticks are 0, 2, 4, 6, 8 and 10.
    for (double v = std::ceil(p.y.lo / yStep) * yStep; v <= p.y.hi + yStep * 1e-9; v += yStep)
    {
        const double y = p.yy(v);
        svg += Fmt("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#e3e3e3\"/>\n", Left, y, right, y);
        svg += Fmt("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#333333\"/>\n", Left - 5, y, Left, y);
        svg += "<text x=\"" + Fmt("%.1f", Left - 8) + "\" y=\"" + Fmt("%.1f", y + 4) +
               "\" font-size=\"12\" text-anchor=\"end\" fill=\"" + yColour + "\">" + TickLabel(v, yStep) + "</text>\n";
    }
    svg += "<text transform=\"translate(" + Fmt("%.1f,%.1f", 18.0, p.top + PanelHeight / 2) +
           ") rotate(-90)\" font-size=\"12\" text-anchor=\"middle\" fill=\"" + yColour + "\">" + Escape(yLabel) + "</text>\n";
}

// The trace as a polyline; dense stretches become their envelope per pixel column, so that
// peaks stay visible and the file stays small.
void Trace(std::string& svg, const Panel& p, const Range& r, const PlotTrace& trace, const char* colour,
           const char* extra)
{
    const std::vector<double>& t = trace.times;
    const std::vector<double>& v = trace.values;
    std::string points;
    const double columns = Width - Left - Right;
    // Restricts the work to the panel's time window, both ends included. The indices are used for
    // the values too, so both vectors need the same length.
    size_t first = std::lower_bound(t.begin(), t.end(), p.tLo) - t.begin();
    size_t last = std::upper_bound(t.begin(), t.end(), p.tHi) - t.begin();
    auto add = [&](double x, double y) { points += Fmt("%.1f,%.1f ", x, y); };
    // Up to two points per column, 1648 over the 824 units, every value is drawn as it is.
    if (last - first <= 2 * columns)
        for (size_t i = first; i < last; ++i)
            add(p.x(t[i]), p.yy(v[i], r));
    else
    {
        size_t i = first;
        while (i < last)
        {
            // Cutting off the fraction gives the column. The times start at p.tLo, so the number
            // is not negative.
            const int column = static_cast<int>(p.x(t[i]) - Left);
            double lo = v[i], hi = v[i];
            size_t iLo = i, iHi = i;
            size_t j = i;
            // The value at i matches its own column, so j moves on by at least one and the outer
            // loop ends.
            while (j < last && static_cast<int>(p.x(t[j]) - Left) == column)
            {
                if (v[j] < lo) lo = v[j], iLo = j;
                if (v[j] > hi) hi = v[j], iHi = j;
                ++j;
            }
            const double x = Left + column + 0.5;
            // The two extremes are drawn in the order they occurred, so the line enters and leaves
            // the column in the signal's direction.
            if (iLo <= iHi)
                add(x, p.yy(lo, r)), add(x, p.yy(hi, r));
            else
                add(x, p.yy(hi, r)), add(x, p.yy(lo, r));
            i = j;
        }
    }
    svg += std::string("<polyline fill=\"none\" stroke=\"") + colour + "\" stroke-width=\"1.3\" stroke-linejoin=\"round\" " +
           extra + " points=\"" + points + "\"/>\n";
}

// Draws one band over the panel's height and a solid bar at its top for each run of marked values,
// so a long overrange costs two rectangles and not two per sample.
void OverrangeMarks(std::string& svg, const Panel& p, const PlotTrace& trace, const std::vector<uint8_t>& marks)
{
    size_t i = 0;
    const size_t n = std::min(marks.size(), trace.times.size());
    // Half the sample interval, taken from the first two times and applied to all, which assumes
    // even spacing.
    const double half = n > 1 ? 0.5 * (trace.times[1] - trace.times[0]) : 0.0;
    while (i < n)
    {
        if (!marks[i])
        {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && marks[j])
            ++j;
        // Each value covers half an interval to both sides. At 1000 samples/s from 0, marks on
        // values 3 to 5 span 0.0025 to 0.0055 s, cut to the panel's window.
        const double t0 = std::max(p.tLo, trace.times[i] - half), t1 = std::min(p.tHi, trace.times[j - 1] + half);
        // False for a run that lies wholly outside the window, as happens in the enlarged panel.
        if (t1 >= t0)
        {
            // A single marked sample in a long recording would be thinner than a pixel; the
            // minimum width keeps it visible.
            const double x0 = p.x(t0), x1 = std::max(p.x(t1), x0 + 1.5);
            svg += Fmt("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#d62728\" fill-opacity=\"0.18\"/>\n", x0,
                       p.top, x1 - x0, PanelHeight);
            svg += Fmt("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"6\" fill=\"#d62728\"/>\n", x0, p.top, x1 - x0);
        }
        i = j;
    }
}

void Legend(std::string& svg, double x, double y, const std::vector<std::pair<std::string, const char*>>& entries)
{
    for (const auto& [label, colour] : entries)
    {
        svg += Fmt("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke-width=\"3\" ", x, y, x + 22, y) +
               "stroke=\"" + colour + "\"/>\n";
        svg += "<text x=\"" + Fmt("%.1f", x + 28) + "\" y=\"" + Fmt("%.1f", y + 4) + "\" font-size=\"12\">" + Escape(label) +
               "</text>\n";
        // The text's width is not known here, so 7 units per byte are allowed: the 18 characters
        // of "output (left axis)" move the next entry 166 to the right.
        x += 40 + 7.0 * static_cast<double>(label.size());
    }
}

// The earliest start or, with bLast, the latest end of both traces. An empty trace is left out,
// and 0 results when both are empty.
double TraceEnd(const PlotTrace& a, const PlotTrace& b, bool bLast)
{
    double v = bLast ? -INFINITY : INFINITY;
    for (const PlotTrace* t : {&a, &b})
        if (!t->times.empty())
            v = bLast ? std::max(v, t->times.back()) : std::min(v, t->times.front());
    return std::isfinite(v) ? v : 0.0;
}

// The first position whose time is not below x, or the size when there is none.
size_t Index(const std::vector<double>& t, double x)
{
    return static_cast<size_t>(std::lower_bound(t.begin(), t.end(), x) - t.begin());
}
}

std::string RenderSvgPlot(const PlotRequest& r)
{
    const double tLo = TraceEnd(r.input, r.output, false);
    double tHi = TraceEnd(r.input, r.output, true);
    if (!(tHi > tLo))
        tHi = tLo + 1.0;
    const double zoomEnd = std::min(tHi, tLo + std::max(r.dZoomSeconds, (tHi - tLo) * 1e-4));
    const double height = 110 + 3 * (PanelHeight + 80) + 20;

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += Fmt("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" ", Width, height,
               Width, height) +
           "font-family=\"DejaVu Sans, Arial, Helvetica, sans-serif\">\n";
    svg += Fmt("<rect width=\"%.0f\" height=\"%.0f\" fill=\"#fafafa\"/>\n", Width, height);
    svg += "<text x=\"" + Fmt("%.1f", Left) + "\" y=\"30\" font-size=\"18\" font-weight=\"bold\">" + Escape(r.title) + "</text>\n";
    svg += "<text x=\"" + Fmt("%.1f", Left) + "\" y=\"52\" font-size=\"12\" fill=\"#444444\">" + Escape(r.subtitle) + "</text>\n";

    const bool bOverrange = std::any_of(r.outputOverrange.begin(), r.outputOverrange.end(), [](uint8_t m) { return m != 0; });

    double top = 110;
    {
        Panel p{top, tLo, tHi, DataRange(r.input.values, 0, r.input.values.size())};
        Frame(svg, p, "Input: " + r.input.label, r.input.label, "#000000");
        Trace(svg, p, p.y, r.input, InputColour, "");
    }
    top += PanelHeight + 80;
    {
        Panel p{top, tLo, tHi, DataRange(r.output.values, 0, r.output.values.size())};
        Frame(svg, p, "Output: " + r.output.label, r.output.label, "#000000");
        if (bOverrange)
            OverrangeMarks(svg, p, r.output, r.outputOverrange);
        Trace(svg, p, p.y, r.output, OutputColour, "");
        if (bOverrange)
            Legend(svg, Width - Right - 170, top - 12, {{"overrange", OverrangeColour}});
    }
    top += PanelHeight + 80;
    {
        const size_t oFirst = Index(r.output.times, tLo), oLast = Index(r.output.times, zoomEnd + 1e-12);
        const size_t iFirst = Index(r.input.times, tLo), iLast = Index(r.input.times, zoomEnd + 1e-12);
        Panel p{top, tLo, zoomEnd, DataRange(r.output.values, oFirst, std::max(oFirst, std::min(oLast, r.output.values.size())))};
        Range inRange = DataRange(r.input.values, iFirst, std::max(iFirst, std::min(iLast, r.input.values.size())));
        AlignZeros(p.y, inRange);
        Frame(svg, p, "First " + TickLabel(zoomEnd - tLo, NiceStep(zoomEnd - tLo, 8) / 10) + " s enlarged", r.output.label,
              OutputColour);
        // The input on its own axis at the right.
        const double yStep = NiceStep(inRange.hi - inRange.lo, 5);
        for (double v = std::ceil(inRange.lo / yStep) * yStep; v <= inRange.hi + yStep * 1e-9; v += yStep)
        {
            const double y = p.yy(v, inRange);
            svg += Fmt("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#333333\"/>\n", Width - Right, y,
                       Width - Right + 5, y);
            svg += "<text x=\"" + Fmt("%.1f", Width - Right + 8) + "\" y=\"" + Fmt("%.1f", y + 4) +
                   "\" font-size=\"12\" fill=\"" + InputColour + "\">" + TickLabel(v, yStep) + "</text>\n";
        }
        svg += "<text transform=\"translate(" + Fmt("%.1f,%.1f", Width - 14, top + PanelHeight / 2) +
               ") rotate(90)\" font-size=\"12\" text-anchor=\"middle\" fill=\"" + InputColour + "\">" +
               Escape(r.input.label) + "</text>\n";
        if (bOverrange)
            OverrangeMarks(svg, p, r.output, r.outputOverrange);
        Trace(svg, p, inRange, r.input, InputColour, "stroke-dasharray=\"5,3\"");
        Trace(svg, p, p.y, r.output, OutputColour, "");
        Legend(svg, Width - Right - 330, top - 12, {{"output (left axis)", OutputColour}, {"input (right axis)", InputColour}});
    }
    svg += "</svg>\n";
    return svg;
}

void CPlotTraceCollector::Add(double t, double v, bool bOverrange)
{
    if (!m_bHeadDone)
    {
        if (m_head.size() < HeadPoints && (m_head.empty() || t < m_head.front().t + m_dHeadSeconds))
        {
            m_head.push_back({t, v, bOverrange});
            return;
        }
        m_bHeadDone = true;
    }
    if (m_nBucket == 1)
    {
        m_tail.push_back({t, v, bOverrange});
        if (m_tail.size() == TailPoints)
            Halve();
        return;
    }
    if (m_nOpen == 0)
        m_lo = m_hi = {t, v, bOverrange};
    else
    {
        if (v < m_lo.v)
            m_lo = {t, v, m_lo.bOverrange};
        if (v > m_hi.v)
            m_hi = {t, v, m_hi.bOverrange};
        m_lo.bOverrange = m_hi.bOverrange = m_lo.bOverrange || m_hi.bOverrange || bOverrange;
    }
    if (++m_nOpen == m_nBucket)
        PushBucket();
}

void CPlotTraceCollector::PushBucket()
{
    if (m_lo.t <= m_hi.t)
        m_tail.push_back(m_lo), m_tail.push_back(m_hi);
    else
        m_tail.push_back(m_hi), m_tail.push_back(m_lo);
    m_nOpen = 0;
    if (m_tail.size() == TailPoints)
        Halve();
}

// Groups of four points become the smallest and the largest of them: buckets twice as wide
// (raw points become buckets of four).
void CPlotTraceCollector::Halve()
{
    size_t out = 0;
    for (size_t i = 0; i + 4 <= m_tail.size(); i += 4)
    {
        const Point* p = &m_tail[i];
        const Point* lo = p;
        const Point* hi = p;
        bool bOverrange = false;
        for (int k = 0; k < 4; ++k)
        {
            if (p[k].v < lo->v)
                lo = p + k;
            if (p[k].v > hi->v)
                hi = p + k;
            bOverrange = bOverrange || p[k].bOverrange;
        }
        Point a = lo->t <= hi->t ? *lo : *hi, b = lo->t <= hi->t ? *hi : *lo;
        a.bOverrange = b.bOverrange = bOverrange;
        m_tail[out++] = a;
        m_tail[out++] = b;
    }
    m_tail.resize(out);
    m_nBucket = m_nBucket == 1 ? 4 : m_nBucket * 2;
}

void CPlotTraceCollector::Take(PlotTrace& trace, std::vector<uint8_t>* pOverrange)
{
    if (m_nOpen > 0)
        PushBucket();
    trace.times.clear();
    trace.values.clear();
    if (pOverrange)
        pOverrange->clear();
    for (const std::vector<Point>* part : {&m_head, &m_tail})
        for (const Point& p : *part)
        {
            trace.times.push_back(p.t);
            trace.values.push_back(p.v);
            if (pOverrange)
                pOverrange->push_back(p.bOverrange ? 1 : 0);
        }
}
}
