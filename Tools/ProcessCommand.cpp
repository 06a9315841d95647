// intdiff process: reads or generates the input, runs it through the filter graph, corrects
// the time column, writes CSV or WAV with a header, the plot and the summary.
#include "Tools/Commands.h"

#include "Tools/CsvTable.h"
#include "Tools/FileBytes.h"
#include "Tools/ProcessingGraph.h"
#include "Tools/Quantities.h"
#include "Tools/SignalGenerator.h"
#include "Tools/SvgPlot.h"
#include "Tools/WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace IntDiffTool
{
namespace
{
constexpr const char* ProcessDetails =
    "Input and output are chosen by extension. A WAV input (PCM 8/16/24/32 bits, float 32/64)\n"
    "runs through File Source (Async) -> WAVE Parser -> Orvanta Signal Adapter -> Orvanta\n"
    "Int / Diff -> recorder; a CSV input or a generated signal is fed by the family's signal\n"
    "source. A CSV output holds comment lines (input, order, output quantity and scale factor,\n"
    "tool version) and the columns time, value, phase (pre, main, post) and overrange (0/1);\n"
    "a WAV output (mono float) holds the main data and the same header in its LIST/INFO chunk.\n\n"
    "Values: the filter's output times the input scale S, in the output quantity's unit.\n"
    "Times: the instant each value describes. The filter's integral describes the instant half a\n"
    "sample after its block time, its first derivative the instant half a sample before (orders 0\n"
    "and -2 are centred); the time column is corrected for it, so that outputs of different orders\n"
    "line up in phase.\n\n"
    "Examples:\n"
    "  intdiff process accel.wav velocity.csv --quantity acceleration --plot velocity.svg\n"
    "  intdiff process data.csv slope.csv --column 1 --rate 2000 --order -1 --ratio 0.4\n"
    "  intdiff process --generate sine --frequency 5 --amplitude 2 sine-integral.csv";

// The names are the keys by which RunProcess asks for values, so renaming one here means renaming
// it there. An entry with a null value name is a plain switch, such as "twice". The defaults in
// the texts are only descriptions; the values themselves are set in RunProcess and the functions
// it calls.
const std::vector<OptionSpec>& ProcessOptions()
{
    static const std::vector<OptionSpec> options{
        {"order", "N", "1 integrate (default), 0 copy, -1 first derivative, -2 second derivative"},
        {"ratio", "R", "bandwidth / sample frequency, (0, 0.5]; required for orders -1 and -2\n"
                       "(the filter's output scale factor divides by it)"},
        {"twice", nullptr, "two filters in series: double integration or differentiation"},
        {"overrange", "LEVEL", "mark output samples beyond LEVEL percent of the full scale\n"
                               "(default 110: off; the check runs below 100)"},
        {"full-scale", "F", "the output's full scale in its unit, for --overrange (default 1;\n"
                            "a WAV input's full scale is its scale S)"},
        {"preroll", "P", "preroll values before and after the main data of the output (default 0)"},
        {"quantity", "NAME", "the input's physical quantity, e.g. acceleration (default none)"},
        {"scale", "S", "the input's quantity units per value, e.g. 0.001 (default 1)"},
        {"state", "FILE", "load filter settings saved with \"intdiff state save\" first;\n"
                          "--order, --ratio and --overrange override them"},
        {"channel", "N", "WAV: the channel to process, from 0 (required for multi-channel files)"},
        {"column", "C", "CSV: the value column by header name or index from 0\n"
                        "(default: the first column that is not the time)"},
        {"time-column", "C", "CSV: the time column (default: a column named t or time...)"},
        {"rate", "HZ", "CSV: the sample rate, required without a time column;\n"
                       "generator: the sample rate (default 1000)"},
        {"generate", "KIND", "sine, chirp or sum instead of an input file"},
        {"amplitude", "A", "generator: amplitude (default 1)"},
        {"frequency", "F", "generator: frequency in Hz (default 10; chirp: start)"},
        {"frequency2", "F2", "generator: chirp end / second sine of sum (default 4 F)"},
        {"length", "SECONDS", "generator: length (default 2)"},
        {"bits", "32|64", "WAV output: float width (default: the filter's output width)"},
        {"plot", "FILE.svg", "write a plot of input and output"},
        {"zoom", "SECONDS", "length of the plot's enlarged first stretch (default: a quarter, at most 1 s)"},
        {"timeout", "SECONDS", "give up when the graph has not finished after this time\n"
                               "(default: 20 s plus 1 s per 20000 values)"},
        {"quiet", nullptr, "no summary and no progress line on standard error"},
    };
    return options;
}

// Never returns, so the code after a failed check may rely on the checked condition. The exception
// ends as exit code 2.
[[noreturn]] void Usage(const std::string& text)
{
    throw CUsageError(text + " (see: intdiff process --help)");
}

// How far the instant an output value describes lies from its block time, in samples, for
// one filter. Measured on sines of every frequency: the integral's value at block time t is the
// integral up to t + 1/(2 fs) (its running sum takes the whole interval of the newest value),
// the first derivative's is the slope at t - 1/(2 fs) (a difference reaching back by one value);
// orders 0 and -2 are centred. The block and stream times do not show it.
double HalfSampleShift(int nOrder)
{
    // Valid for a single filter; RunProcess multiplies it by the number of filters in series.
    return nOrder == 1 ? 0.5 : nOrder == -1 ? -0.5 : 0.0;
}

// The digits are significant digits, not decimals: 1234567 becomes "1.23457e+06" with the default
// 6. Callers pass 10 where such a loss would mislead, as for scales and sample rates.
std::string Number(double v, int digits = 6)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return text;
}

// The unit of an output without a known quantity: the input's unit times seconds to a power.
std::string DerivedUnit(const std::string& inputUnit, int nTotalOrder)
{
    // The total order counts both filters of a double run, so the orders 1, 0, -1 and -2 lead to
    // 2, 0, -2 and -4 as well. An input in "m" gives "m·s" for order 1 and "m/s⁴" for order -2 run
    // twice. An empty unit becomes "units", so the label is never blank.
    const std::string base = inputUnit.empty() ? "units" : inputUnit;
    switch (nTotalOrder)
    {
    case 0:
        return base;
    case 1:
        return base + "·s";
    case 2:
        return base + "·s²";
    case -1:
        return base + "/s";
    case -2:
        return base + "/s²";
    case -4:
        return base + "/s⁴";
    }
    return base + "·s^" + std::to_string(nTotalOrder);
}
}

const CommandSpec& ProcessCommandSpec()
{
    static const CommandSpec spec{"process",
                                  "process IN OUT [OPTIONS]\n       intdiff process --generate sine|chirp|sum OUT [OPTIONS]",
                                  "Integrates or differentiates IN through \"Orvanta Int / Diff\" in a real filter graph\n"
                                  "and writes OUT; a summary goes to standard error.",
                                  ProcessOptions(), ProcessDetails};
    return spec;
}

// Runs in fixed stages: check the options, settle the filter settings, read or generate the input,
// run the graph, convert times and values, then write the data, the plot and the summary. Files
// are written only after the graph has succeeded, so a refused option or a failed run does not
// touch the output. Errors leave as exceptions; the only return value is 0.
int RunProcess(const CArguments& args)
{
    // The command line, checked in full before anything runs.
    const auto generate = args.Choice("generate", {"sine", "chirp", "sum"});
    // A generated signal replaces the input file, which leaves the output as the only positional
    // argument. The output is last in both forms, so back() finds it once the count has been
    // checked.
    const size_t nPositional = generate ? 1 : 2;
    if (args.Positional().size() != nPositional)
        Usage(generate ? "give one output file after --generate" : "give an input file and an output file");
    const std::wstring inPath = generate ? std::wstring() : args.Positional()[0];
    const std::wstring outPath = args.Positional().back();
    const std::wstring inExt = Extension(inPath), outExt = Extension(outPath);
    if (!generate && inExt != L".wav" && inExt != L".csv")
        Usage("the input must be a .wav or .csv file");
    if (outExt != L".csv" && outExt != L".wav")
        Usage("the output must be a .csv or .wav file");
    const auto plotPath = args.Text("plot");
    if (plotPath && Extension(*plotPath) != L".svg")
        Usage("--plot needs a file ending in .svg");
    // Options that do not fit the kind of input are refused instead of ignored, so that a mistaken
    // command line does not quietly yield a result with other settings.
    for (const char* o : {"amplitude", "frequency", "frequency2", "length"})
        if (args.Has(o) && !generate)
            Usage("--" + std::string(o) + " belongs to --generate");
    for (const char* o : {"column", "time-column"})
        if (args.Has(o) && inExt != L".csv")
            Usage("--" + std::string(o) + " belongs to a CSV input");
    if (args.Has("channel") && inExt != L".wav")
        Usage("--channel belongs to a WAV input");
    if (args.Has("bits") && outExt != L".wav")
        Usage("--bits belongs to a WAV output");
    // The signal adapter's samples carry the scale value 1: for a WAV input the full scale is
    // one filter output unit, that is S in the output quantity's unit.
    if (args.Has("full-scale") && inExt == L".wav")
        Usage("--full-scale belongs to CSV and generated input; for a WAV input the full scale is the input scale S");

    GraphRequest request;
    request.filter.statePath = args.Text("state");
    request.filter.order = args.Integer("order", -2, 1);
    // The default order applies only when no state file is given. With a state file and no --order
    // the order stays empty here, so that the file's own order can take effect instead of being
    // overridden by 1.
    if (!request.filter.order && !request.filter.statePath)
        request.filter.order = 1;
    // The lower limit keeps out zero, because the filter's output scale factor divides by the
    // ratio. A missing option stays empty here, so that a state file can supply the value.
    request.filter.ratio = args.Number("ratio", 1e-9, 0.5);
    request.filter.overrangeLevel = args.Number("overrange", 1e-9, 1e9);
    request.bTwice = args.Has("twice");
    request.nDownstreamPreroll = static_cast<UINT>(args.Integer("preroll", 0, 1000000).value_or(0));
    request.dScale = args.Number("scale", -1e300, 1e300).value_or(1.0);
    // A scale of 0 would turn each output value into 0. Negative scales are allowed and flip the
    // sign.
    if (request.dScale == 0.0)
        Usage("--scale must not be 0");
    request.dFullScale = args.Number("full-scale", 1e-300, 1e300).value_or(1.0);
    request.bProgress = !args.Has("quiet");
    request.timeoutSeconds = args.Number("timeout", 1e-3, 1e7);
    const auto quantityName = args.Utf8("quantity");
    request.nQuantity = quantityName ? FindQuantity(*quantityName) : 0;
    const auto bits = args.Integer("bits", 32, 64);
    // The range check above lets through 33 to 63, so the two valid widths are tested by
    // themselves.
    if (bits && *bits != 32 && *bits != 64)
        Usage("--bits must be 32 or 64");
    const auto zoom = args.Number("zoom", 1e-9, 1e9);

    // The settings as the filter will have them (a state file may bring the order and ratio).
    const FilterParameters parameters = ResolveParameters(request.filter);
    // The limits on --order and --ratio cover only the command line. A state file can bring an
    // order outside -2 to 1, or a differentiating order without a usable ratio, so the merged
    // settings are checked again before any input is read.
    if (parameters.nOrder < -2 || parameters.nOrder > 1)
        Usage("the order of integration must be 1, 0, -1 or -2, the state file gives " + std::to_string(parameters.nOrder));
    // Written as "not greater than zero" so that a NaN is refused as well.
    if (parameters.nOrder < 0 && !(parameters.dRatio > 0.0))
        Usage("differentiation (order " + std::to_string(parameters.nOrder) +
              ") needs --ratio R: the filter divides the sample rate by it for its output scale factor");

    // The input.
    InputSignal input;
    // Declared outside the generator branch because the graph run below needs the same settings
    // again: its callback passes them to ExtendGenerated when the signal has to be lengthened,
    // while CSV data goes through RepeatEdges.
    GeneratorSettings generator;
    GraphResult result;
    // Filled only for a WAV input, and later tested as the sign that the input is one: it selects
    // the graph and the meaning of the full scale.
    std::optional<WavFormat> wavFormat;
    unsigned nChannel = 0;
    if (generate)
    {
        generator.eWaveform = *generate == "sine" ? Waveform::Sine : *generate == "chirp" ? Waveform::Chirp : Waveform::Sum;
        generator.dAmplitude = args.Number("amplitude", -1e300, 1e300).value_or(1.0);
        generator.dFrequency = args.Number("frequency", 0.0, 1e9).value_or(10.0);
        generator.dFrequency2 = args.Number("frequency2", 0.0, 1e9).value_or(0.0);
        generator.dRate = args.Number("rate", 1e-6, 1e9).value_or(1000.0);
        generator.dLength = args.Number("length", 1e-9, 1e7).value_or(2.0);
        input = GenerateSignal(generator);
        // Too few values count as a usage error here, because the command line alone decides the
        // length. For a CSV the same condition is a failure of the file and ends with exit code 1.
        if (input.values.size() < 2)
            Usage("--length and --rate give fewer than 2 values");
    }
    else if (inExt == L".csv")
    {
        CsvInputOptions csv;
        csv.valueColumn = args.Utf8("column");
        csv.timeColumn = args.Utf8("time-column");
        csv.dRate = args.Number("rate", 1e-9, 1e12);
        input = ReadCsvSignal(inPath, csv);
        if (input.values.size() < 2)
            Fail("reading " + DisplayName(inPath), HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "the file holds fewer than 2 values");
    }
    else
    {
        // The format is read before the samples because the channel choice depends on the channel
        // count. A mono file falls back to channel 0; a stereo file without --channel is refused
        // with the hint "0 to 1".
        wavFormat = ReadWavFormat(inPath);
        const auto channel = args.Integer("channel", 0, 65535);
        if (wavFormat->nChannels > 1 && !channel)
            Usage(DisplayName(inPath) + " has " + std::to_string(wavFormat->nChannels) +
                  " channels: choose one with --channel N (0 to " + std::to_string(wavFormat->nChannels - 1) + ")");
        if (channel && *channel >= wavFormat->nChannels)
            Usage("--channel " + std::to_string(*channel) + " is out of range: " + DisplayName(inPath) + " has " +
                  std::to_string(wavFormat->nChannels) + " channel" + (wavFormat->nChannels == 1 ? "" : "s"));
        nChannel = static_cast<unsigned>(channel.value_or(0));
        // These values serve the description, the sample rate, the plot and the summary. The graph
        // does not take them: it gets the path and reads the file itself.
        input = ReadWavChannel(inPath, nChannel);
    }
    // The WAV header stores the rate as an integer, so 44100.5 would be cut to 44100 and stretch
    // the time axis. The check comes before the graph, so no run is wasted on it.
    if (outExt == L".wav" && input.dSampleRate != std::floor(input.dSampleRate))
        Usage("a WAV output needs a whole sample rate; this input has " + Number(input.dSampleRate, 10) + " samples/s");

    // Through the graph.
    if (wavFormat)
        result = ProcessWavFile(FullPath(inPath), nChannel, wavFormat->nFrames, request);
    else if (generate)
        result = ProcessValues(input, request, [&](size_t n, InputSignal& s) { ExtendGenerated(generator, n, s); });
    else
        result = ProcessValues(input, request, RepeatEdges);
    const OutputSignal& out = result.output;
    // Taken from the result and not from the request, whose order may be empty when a state file
    // supplied it.
    const int nOrder = result.parameters.nOrder;
    const int nFilters = request.bTwice ? 2 : 1;
    // Filters in series add their orders: order -2 twice is a fourth derivative, -4.
    const int nTotalOrder = nOrder * nFilters;

    // What the values mean.
    const QuantityName inQuantity = DescribeQuantity(request.nQuantity);
    QuantityName outQuantity = DescribeQuantity(out.nQuantity);
    // The derived unit is used when the filter names no quantity, and also when the input had none
    // but the order changes it, since a physical name would then have no basis. An input without a
    // unit gives "units·s" for order 1.
    if (out.nQuantity == 0 || (request.nQuantity == 0 && nTotalOrder != 0))
        outQuantity = {"output", DerivedUnit(inQuantity.unit, nTotalOrder)};
    const double fs = input.dSampleRate;
    // One filter output unit is S for a WAV input, so its full scale follows from the scale and is
    // not an option of its own.
    const double dFullScale = wavFormat ? request.dScale : request.dFullScale;
    // Two integrating filters shift by 2 * 0.5 = 1 sample, which is 1 ms at 1000 samples/s; a
    // single first derivative shifts by -0.5 sample, or -0.5 ms.
    const double dShiftSamples = HalfSampleShift(nOrder) * nFilters;
    std::vector<double> times(out.values.size()), values(out.values.size());
    for (size_t i = 0; i < out.values.size(); ++i)
    {
        // The graph's times count from the start of the signal, so the input's own start time is
        // added back. With a start of 0, 1000 samples/s and order 1, a block time of 0.010 s
        // becomes 0.0105 s.
        times[i] = input.dStartTime + out.times[i] + dShiftSamples / fs;
        // Integration and differentiation are linear, so scaling the output gives the same result
        // as scaling the input would have. The scale factor that the filter reports is not
        // applied; it only appears in the header and the summary.
        values[i] = out.values[i] * request.dScale;
    }

    std::string filterText = "Orvanta Int / Diff, order " + std::to_string(nOrder) + " (" + OrderName(nOrder) + ")" +
                             (request.bTwice ? ", twice (two filters in series)" : "");
    // The order of these lines matters: the first one names the tool and is left out of the WAV
    // comment below. New lines belong after it.
    std::vector<std::string> header{
        std::string("intdiff ") + ToolVersion() + ": " + filterText,
        "input: " + input.strDescription,
        "input quantity: " + inQuantity.Label() + ", scale " + Number(request.dScale, 10) + " per value",
        "filter: overrange level " + Number(result.parameters.dOverrangeLevel) + " %" +
            (result.parameters.dOverrangeLevel < 100.000000001 ? " of full scale " + Number(dFullScale) : " (off)") +
            ", bandwidth/sample frequency " + Number(result.parameters.dRatio) +
            (request.filter.statePath ? ", settings from " + DisplayName(*request.filter.statePath) : ""),
        "output quantity: " + outQuantity.Label() + "; scale factor as the filter reports it: " +
            Number(out.dScaleFactor, 10),
        "value: the filter's output times the input scale " + Number(request.dScale, 10) + ", in " +
            (outQuantity.unit.empty() ? "the output's unit" : outQuantity.unit),
        "time: the instant each value describes, s; shifted by " + Number(dShiftSamples) + " sample (" +
            Number(dShiftSamples / fs) + " s) from the block times: an integral's value describes the instant half a sample after its "
            "block time, a first derivative's the instant half a sample before",
    };

    if (outExt == L".csv")
    {
        // The line about phase and overrange explains columns that only the CSV has, so it goes
        // into a copy and not into the shared header.
        std::vector<std::string> csvHeader = header;
        csvHeader.push_back("phase: pre/post = leading/trailing preroll, main = main data; overrange: 1 where the "
                            "output sample was marked overrange");
        // 9 significant digits are enough to restore any 32-bit float and 17 any 64-bit one, so
        // the text loses nothing of the filter's precision. The columns are passed as pointers and
        // have to stay alive during the call.
        WriteCsvOutput(outPath, csvHeader,
                       {&times, &values, &out.phases, &out.overrange, out.nBitsPerValue == 64 ? 17 : 9});
    }
    else
    {
        // A WAV file has no column for phase or time. The preroll is therefore left out, and the
        // corrected time of the first main value is kept for the comment, because it is the only
        // record of where the data starts.
        std::vector<double> main;
        double tFirst = 0.0;
        for (size_t i = 0; i < values.size(); ++i)
            if (out.phases[i] == BlockPhase::Main)
            {
                if (main.empty())
                    tFirst = times[i];
                main.push_back(values[i]);
            }
        std::string comment;
        // Starts at 1 because the tool's name and version have their own ISFT entry.
        for (size_t i = 1; i < header.size(); ++i)
            comment += header[i] + "\n";
        comment += "data: the main data only; the first value describes t = " + Number(tFirst, 10) + " s";
        // The cast of the rate drops no fraction, since a rate that is not whole was refused
        // earlier. Without --bits the file keeps the width that the filter put out.
        WriteFloatWav(outPath, main, static_cast<DWORD>(fs), static_cast<WORD>(bits.value_or(out.nBitsPerValue)),
                      {{"ISFT", std::string("intdiff ") + ToolVersion()},
                       {"ISRC", input.strDescription},
                       {"INAM", outQuantity.Label() + " from " + filterText},
                       {"ICMT", comment}});
    }

    if (plotPath)
    {
        // The plot comes after the data file, so an error while drawing or writing it leaves the
        // finished output in place.
        PlotRequest plot;
        plot.title = outQuantity.name + " by " + OrderName(nOrder) + (request.bTwice ? " (twice)" : "") + " of " +
                     (generate ? std::string("a generated ") + *generate : BaseName(inPath));
        std::string source = input.strDescription;
        // A search limited to position 0 is a prefix test. Where the description starts with the
        // full path, only the file name is kept, so "C:\rec\accel.wav, mono" becomes "accel.wav,
        // mono" and fits under the title.
        if (!generate && source.rfind(DisplayName(inPath), 0) == 0)
            source = BaseName(inPath) + source.substr(DisplayName(inPath).size());
        plot.subtitle = source + "; " + filterText;
        // Without a quantity the label shows the bare input unit, which order 0 of DerivedUnit
        // returns unchanged, or "units" where it is empty.
        plot.input.label = inQuantity.name == "none" ? "input [" + DerivedUnit(inQuantity.unit, 0) + "]" : inQuantity.Label();
        for (size_t i = 0; i < input.values.size(); ++i)
        {
            // The input gets no half-sample shift, since its values describe their own instants.
            // Together with the corrected output times this makes both curves line up in phase.
            plot.input.times.push_back(input.dStartTime + static_cast<double>(i) / fs);
            plot.input.values.push_back(input.values[i] * request.dScale);
        }
        plot.output.label = outQuantity.Label();
        for (size_t i = 0; i < values.size(); ++i)
            if (out.phases[i] == BlockPhase::Main)
            {
                plot.output.times.push_back(times[i]);
                plot.output.values.push_back(values[i]);
                plot.outputOverrange.push_back(out.overrange[i]);
            }
        const double duration = static_cast<double>(input.values.size()) / fs;
        // The enlarged stretch is a quarter of the signal but at most 1 s: 2 s of input give 0.5
        // s, and 20 s give 1 s.
        plot.dZoomSeconds = zoom.value_or(std::min(1.0, duration / 4.0));
        WriteFileBytes(*plotPath, RenderSvgPlot(plot));
    }

    // The summary shares standard error with the progress line, and --quiet silences both: it also
    // cleared bProgress in the request.
    if (!args.Has("quiet"))
    {
        // The preroll count is what remains after the main data: of 2040 values with 2000 main
        // ones, 40 are preroll.
        const size_t nMain = out.MainCount();
        std::string s = "intdiff: " + input.strDescription + "\n";
        s += "  filter: " + filterText + ", ratio " + Number(result.parameters.dRatio) + ", overrange level " +
             Number(result.parameters.dOverrangeLevel) + " %\n";
        s += "  values in: " + std::to_string(input.values.size()) + ", out: " + std::to_string(out.values.size()) +
             " (" + std::to_string(nMain) + " main, " + std::to_string(out.values.size() - nMain) + " preroll) in " +
             std::to_string(out.nMediaSamples) + " media samples, " + std::to_string(out.nBlocks) + " block" +
             (out.nBlocks == 1 ? "" : "s") + "\n";
        s += "  preroll asked upstream: " + std::to_string(out.nUpstreamPreroll) + " values (output preroll " +
             std::to_string(request.nDownstreamPreroll) + ")\n";
        s += "  output: " + outQuantity.Label() + ", scale factor " + Number(out.dScaleFactor, 10) +
             " (as the filter reports it)\n";
        s += "  overrange: " + std::to_string(out.nOverrangeSamples) + " media samples marked\n";
        s += "  time correction: " + Number(dShiftSamples) + " sample\n";
        // The lower limit on the elapsed time avoids a division by zero when a short run measures
        // as 0 s.
        s += "  elapsed: " + Number(result.dElapsedSeconds, 3) + " s, " +
             Number(static_cast<double>(input.values.size()) / std::max(result.dElapsedSeconds, 1e-9), 3) +
             " values/s\n";
        s += "  wrote: " + DisplayName(outPath) + (plotPath ? ", " + DisplayName(*plotPath) : std::string()) + "\n";
        // The text is built completely and then written in one call by length, so percent signs in
        // it need no escaping.
        std::fwrite(s.data(), 1, s.size(), stderr);
    }
    return 0;
}
}
