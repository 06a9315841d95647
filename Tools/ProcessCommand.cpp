// intdiff process: reads or generates the input, runs it through the filter graph, corrects
// the time column, writes CSV or WAV with a header, the plot and the summary.
#include "Tools/Commands.h"

#include "Tools/BatchRunner.h"
#include "Tools/CsvTable.h"
#include "Dsp/OrvaHighPass.h"
#include "Tools/FileBytes.h"
#include "Tools/Interrupt.h"
#include "Tools/OutputFile.h"
#include "Tools/ProcessingGraph.h"
#include "Tools/Quantities.h"
#include "Tools/SignalGenerator.h"
#include "Tools/SvgPlot.h"
#include "Tools/WavFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

namespace IntDiffTool
{
namespace
{
constexpr const char* ProcessDetails =
    "Input and output are chosen by extension. The input streams through Orvanta Signal\n"
    "Source -> Orvanta Int / Diff -> recorder to the output as it is read, in bounded memory;\n"
    "a WAV input (RIFF, RF64 or RIFX; PCM in 8/16/24/32-bit containers, float 32/64) is\n"
    "converted as the Orvanta Signal Adapter converts it, or with --via-parser runs through\n"
    "File Source (Async) -> WAVE Parser -> Orvanta Signal Adapter. The filter computes in\n"
    "float64; NaN or infinite input fails a run unless --allow-nonfinite. The output replaces its target only once it is complete; a run\n"
    "that fails or is interrupted (exit code 130) leaves the target as it was. A CSV output\n"
    "holds comment lines (input, order, output quantity and scale factor, tool version) and\n"
    "the columns time, value, phase (pre, main, post) and overrange (0/1);\n"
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

std::vector<OptionSpec> WithBatchOptions(std::vector<OptionSpec> options)
{
    options.insert(options.end(), BatchOptions().begin(), BatchOptions().end());
    return options;
}

const std::vector<OptionSpec>& ProcessOptions()
{
    static const std::vector<OptionSpec> options = WithBatchOptions({
        {"order", "N", "1 integrate (default), 0 copy, -1 first derivative, -2 second derivative"},
        {"ratio", "R", "bandwidth / sample frequency, (0, 0.5]; required for orders -1 and -2\n"
                       "(the filter's output scale factor divides by it)"},
        {"twice", nullptr, "two filters in series: double integration or differentiation"},
        {"highpass", "HZ[,ORDER]", "remove drift first: a Butterworth high-pass (\"Orvanta High-pass\") of\n"
                                   "ORDER 1 to 8 (default 4) with its cut-off at HZ, in front of every\n"
                                   "Int / Diff (with --twice also between the two)"},
        {"overrange", "LEVEL", "mark output samples beyond LEVEL percent of the full scale\n"
                               "(default 110: off; the check runs below 100)"},
        {"full-scale", "F", "the output's full scale in its unit, for --overrange (default 1;\n"
                            "a WAV input's full scale is its scale S)"},
        {"preroll", "P", "preroll values before and after the main data of the output (default 0)"},
        {"edges", "MODE", "how a recording continues beyond its ends for the filters' preroll:\n"
                          "repeat (its edge value), reflect (point-symmetric about the edge value,\n"
                          "2 x[0] - x[k]: the slope goes on, the default) or zero (a generated\n"
                          "signal continues exactly)"},
        {"quantity", "NAME", "the input's physical quantity, e.g. acceleration (default none)"},
        {"scale", "S", "the input's quantity units per value, e.g. 0.001 (default 1)"},
        {"state", "FILE", "load filter settings saved with \"intdiff state save\" first;\n"
                          "--order, --ratio and --overrange override them"},
        {"channel", "N", "WAV: the channel to process, from 0 (required for multi-channel files)"},
        {"column", "C", "CSV: the value column by header name or index from 0\n"
                        "(default: the first column that is not the time)"},
        {"time-column", "C", "CSV: the time column (default: a column named t or time...)"},
        {"time-unit", "s|ms|us", "CSV: the time column's unit (default: the unit its name gives,\n"
                                 "as in \"time [ms]\" or \"t_us\"; seconds for a name without one)"},
        {"allow-nonfinite", nullptr, "process NaN and infinite input values as they are (counted in the\n"
                                     "summary); without it a run with any of them fails, as one whose\n"
                                     "output overflows does"},
        {"rate", "HZ", "CSV: the sample rate, required without a time column;\n"
                       "generator: the sample rate (default 1000)"},
        {"generate", "KIND", "sine, chirp or sum instead of an input file"},
        {"amplitude", "A", "generator: amplitude (default 1)"},
        {"frequency", "F", "generator: frequency in Hz (default 10; chirp: start)"},
        {"frequency2", "F2", "generator: chirp end / second sine of sum (default 4 F)"},
        {"length", "SECONDS", "generator: length (default 2)"},
        {"bits", "32|64", "WAV output: float width (default 32, 64 for a 64-bit float input);\n"
                          "the filter computes in float64 either way"},
        {"plot", "FILE.svg", "write a plot of input and output"},
        {"zoom", "SECONDS", "length of the plot's enlarged first stretch (default: a quarter, at most 1 s)"},
        {"timeout", "SECONDS", "give up when the run has not finished after this time, counted from\n"
                               "its start (default: 20 s plus 1 s per 20000 values)"},
        {"quiet", nullptr, "no summary and no progress line on standard error"},
        {"verbose", nullptr, "let the platform's own diagnostics (Wine, GStreamer) through to standard\n"
                             "error; scripts/intdiff leaves them out otherwise"},
        {"from", "SECONDS", "WAV: the main data starts at this time of the file (default 0); the\n"
                            "graph seeks the WAVE Parser there, and the preroll comes from the values\n"
                            "just before it (implies --via-parser)"},
        {"to", "SECONDS", "WAV: the main data ends before this time (default: the end); the preroll\n"
                          "comes from the values just after it"},
        {"via-parser", nullptr, "WAV: read through File Source (Async) -> WAVE Parser -> Orvanta Signal\n"
                                "Adapter, the platform's path as hosts build it (slower than the tool's\n"
                                "own reader, which feeds the family's signal source in larger samples)"},
    });
    return options;
}

// The CSV header's line for the count of non-finite values, filled in at the end.
const std::string NonFinitePlaceholder = "non-finite: " + std::string(100, ' ');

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
    return nOrder == 1 ? 0.5 : nOrder == -1 ? -0.5 : 0.0;
}

std::string Number(double v, int digits = 6)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return text;
}

// The unit of an output without a known quantity: the input's unit times seconds to a power.
std::string DerivedUnit(const std::string& inputUnit, int nTotalOrder)
{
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
                                  "process IN OUT [OPTIONS]\n       intdiff process --generate sine|chirp|sum OUT [OPTIONS]\n"
                                  "       intdiff process IN... --out-dir DIR [--out-ext csv|wav] [--jobs N] [OPTIONS]",
                                  "Integrates or differentiates IN through \"Orvanta Int / Diff\" in a real filter graph\n"
                                  "and writes OUT; a summary goes to standard error.",
                                  ProcessOptions(), ProcessDetails};
    return spec;
}

int RunProcess(const CArguments& args)
{
    const auto runStart = std::chrono::steady_clock::now();
    if (args.Has("out-dir"))
        return RunBatch(args);
    for (const char* o : {"out-ext", "jobs"})
        if (args.Has(o))
            Usage("--" + std::string(o) + " belongs to --out-dir");
    // The command line, checked in full before anything runs.
    const auto generate = args.Choice("generate", {"sine", "chirp", "sum"});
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
    for (const char* o : {"amplitude", "frequency", "frequency2", "length"})
        if (args.Has(o) && !generate)
            Usage("--" + std::string(o) + " belongs to --generate");
    for (const char* o : {"column", "time-column", "time-unit"})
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
    if (!request.filter.order && !request.filter.statePath)
        request.filter.order = 1;
    request.filter.ratio = args.Number("ratio", 1e-9, 0.5);
    request.filter.overrangeLevel = args.Number("overrange", 1e-9, 1e9);
    request.bTwice = args.Has("twice");
    const std::string edgesName = args.Choice("edges", {"repeat", "reflect", "zero"}).value_or("reflect");
    request.eEdges = edgesName == "reflect" ? Orvanta::Family::EEdgeMode::Reflect
                     : edgesName == "zero"  ? Orvanta::Family::EEdgeMode::Zero
                                            : Orvanta::Family::EEdgeMode::Repeat;
    if (const auto highPass = args.Utf8("highpass"))
        request.highPass = ParseHighPass(*highPass);
    request.nDownstreamPreroll = static_cast<UINT>(args.Integer("preroll", 0, 1000000).value_or(0));
    request.dScale = args.Number("scale", -1e300, 1e300).value_or(1.0);
    if (request.dScale == 0.0)
        Usage("--scale must not be 0");
    request.dFullScale = args.Number("full-scale", 1e-300, 1e300).value_or(1.0);
    request.bProgress = !args.Has("quiet");
    // The clock runs for the whole run: reading the header and connecting the graph too.
    const auto timeout = args.Number("timeout", 1e-3, 1e7);
    if (timeout)
        StartRunDeadline(*timeout);
    const auto quantityName = args.Utf8("quantity");
    request.nQuantity = quantityName ? FindQuantity(*quantityName) : 0;
    const auto bits = args.Integer("bits", 32, 64);
    if (bits && *bits != 32 && *bits != 64)
        Usage("--bits must be 32 or 64");
    const auto zoom = args.Number("zoom", 1e-9, 1e9);
    const bool bAllowNonFinite = args.Has("allow-nonfinite");

    // The settings as the filter will have them (a state file may bring the order and ratio).
    const FilterParameters parameters = ResolveParameters(request.filter);
    if (parameters.nOrder < -2 || parameters.nOrder > 1)
        Usage("the order of integration must be 1, 0, -1 or -2, the state file gives " + std::to_string(parameters.nOrder));
    if (parameters.nOrder < 0 && !(parameters.dRatio > 0.0))
        Usage("differentiation (order " + std::to_string(parameters.nOrder) +
              ") needs --ratio R: the filter divides the sample rate by it for its output scale factor");

    // The output folder and the input's header first: a run that cannot finish is refused
    // before anything is processed.
    CheckOutputFolder(outPath);
    if (plotPath)
        CheckOutputFolder(*plotPath);
    // The output replaces its target at the end: one that names the input would destroy it.
    if (!generate && SameFile(inPath, outPath))
        Usage("the output " + DisplayName(outPath) + " is the input file: choose another output");
    bool bViaParser = args.Has("via-parser");
    const auto rangeFrom = args.Number("from", 0.0, 1e9), rangeTo = args.Number("to", 0.0, 1e9);
    const bool bRange = rangeFrom || rangeTo;
    if (bRange && inExt != L".wav")
        Usage("--from and --to belong to a WAV input: they seek the platform's WAVE Parser");
    if (rangeFrom && rangeTo && !(*rangeFrom < *rangeTo))
        Usage("--from must lie before --to");
    bViaParser = bViaParser || bRange;
    if (bViaParser && inExt != L".wav")
        Usage("--via-parser belongs to a WAV input");
    std::unique_ptr<CSignalReader> reader;
    std::optional<WavFormat> wavFormat;
    unsigned nChannel = 0;
    GeneratorSettings generator;
    if (generate)
    {
        generator.eWaveform = *generate == "sine" ? Waveform::Sine : *generate == "chirp" ? Waveform::Chirp : Waveform::Sum;
        generator.dAmplitude = args.Number("amplitude", -1e300, 1e300).value_or(1.0);
        generator.dFrequency = args.Number("frequency", 0.0, 1e9).value_or(10.0);
        generator.dFrequency2 = args.Number("frequency2", 0.0, 1e9).value_or(0.0);
        generator.dRate = args.Number("rate", 1e-6, 1e9).value_or(1000.0);
        generator.dLength = args.Number("length", 1e-9, 1e7).value_or(2.0);
        // Above half the rate a sine is not that sine any more, but its alias.
        const double dSecond = generator.dFrequency2 > 0.0 ? generator.dFrequency2 : 4.0 * generator.dFrequency;
        const double dHighest =
            generator.eWaveform == Waveform::Sine ? generator.dFrequency : std::max(generator.dFrequency, dSecond);
        if (dHighest >= generator.dRate / 2.0)
            Usage("--generate " + *generate + " reaches " + Number(dHighest) + " Hz, at or above half the sample rate (" +
                  Number(generator.dRate / 2.0) + " Hz): raise --rate or lower the frequency");
        reader = std::make_unique<CGeneratedReader>(generator);
        if (reader->ExpectedValues() < 2)
            Usage("--length and --rate give fewer than 2 values");
    }
    else if (inExt == L".csv")
    {
        CsvInputOptions csv;
        csv.valueColumn = args.Utf8("column");
        csv.timeColumn = args.Utf8("time-column");
        csv.dRate = args.Number("rate", 1e-9, 1e12);
        if (const auto unit = args.Choice("time-unit", {"s", "ms", "us"}))
            csv.timeUnit = *unit;
        csv.bAllowNonFinite = args.Has("allow-nonfinite");
        reader = std::make_unique<CCsvReader>(inPath, csv);
    }
    else
    {
        wavFormat = ReadWavFormat(inPath);
        // A file cut short (a recording that stopped, a copy that did not finish): what is there
        // is read, and the user is told.
        if (wavFormat->nPromisedFrames > wavFormat->nFrames)
        {
            const std::string warning = "intdiff: warning: " + DisplayName(inPath) + " is truncated: its header promises " +
                                        std::to_string(wavFormat->nPromisedFrames) + " frames, the file holds " +
                                        std::to_string(wavFormat->nFrames) + "; processing those\n";
            std::fwrite(warning.data(), 1, warning.size(), stderr);
        }
        const auto channel = args.Integer("channel", 0, 65535);
        if (wavFormat->nChannels > 1 && !channel)
            Usage(DisplayName(inPath) + " has " + std::to_string(wavFormat->nChannels) +
                  " channels: choose one with --channel N (0 to " + std::to_string(wavFormat->nChannels - 1) + ")");
        if (channel && *channel >= wavFormat->nChannels)
            Usage("--channel " + std::to_string(*channel) + " is out of range: " + DisplayName(inPath) + " has " +
                  std::to_string(wavFormat->nChannels) + " channel" + (wavFormat->nChannels == 1 ? "" : "s"));
        nChannel = static_cast<unsigned>(channel.value_or(0));
        reader = std::make_unique<CWavReader>(inPath, nChannel);
        // What the platform's parser cannot deliver goes through the tool's own reader (measured
        // under Wine: its GStreamer-based parser offers no type for more than two channels
        // without a channel mask, and does not read RF64 or RIFX).
        const char* pszParserCannot = wavFormat->container != "RIFF" ? wavFormat->container.c_str()
                                      : wavFormat->wFormatTag != WAVE_FORMAT_EXTENSIBLE && wavFormat->nChannels > 2
                                          ? "more than two channels under a plain WAV header"
                                          : nullptr;
        if (bRange && pszParserCannot)
            Usage("--from and --to seek through the WAVE Parser, which cannot deliver " + std::string(pszParserCannot));
        if (bViaParser && pszParserCannot)
        {
            reader->AddNote(std::string("read by the tool's own reader: the WAVE Parser cannot deliver ") + pszParserCannot);
            bViaParser = false;
        }
    }
    reader->SetEdges(request.eEdges);
    const InputFormat& input = reader->Format();
    // The range as value indices: from the first value at or after --from to the last before --to.
    size_t nRangeFirst = 0, nRangeEnd = wavFormat ? wavFormat->nFrames : 0;
    if (bRange)
    {
        const LONGLONG tFrom = std::llround(rangeFrom.value_or(0.0) * 1e7);
        const LONGLONG tTo = rangeTo ? std::llround(*rangeTo * 1e7)
                                     : static_cast<LONGLONG>(std::ceil(nRangeEnd * 1e7 / input.dSampleRate)) + 1;
        const LONGLONG fsWhole = static_cast<LONGLONG>(input.dSampleRate);
        auto ceilIndex = [fsWhole](LONGLONG t) { return static_cast<size_t>((t * fsWhole + 9999999) / 10000000); };
        nRangeFirst = std::min(ceilIndex(tFrom), nRangeEnd);
        nRangeEnd = std::min(ceilIndex(tTo), nRangeEnd);
        if (nRangeEnd < nRangeFirst + 2)
            Usage("--from " + Number(rangeFrom.value_or(0.0)) + " --to " + Number(rangeTo.value_or(0.0)) + " leaves " +
                  std::to_string(nRangeEnd - std::min(nRangeEnd, nRangeFirst)) + " values of " + DisplayName(inPath) +
                  " (" + std::to_string(wavFormat->nFrames) + " values): the range needs at least 2");
        request.mainRange = std::make_pair(tFrom, tTo);
    }
    const double dRangeStart = static_cast<double>(nRangeFirst) / input.dSampleRate;
    // Generous: the filter streams millions of values per second; a run that falls far behind
    // that is stuck, not slow.
    // The high-pass filter asks for its settling as preroll at both ends of the block.
    const int nFilters = request.bTwice ? 2 : 1;
    double dPrerollValues = 0.0;
    if (request.highPass)
    {
        const auto& hp = *request.highPass;
        const double fsIn = reader->Format().dSampleRate;
        if (!(hp.dCutoffHz < fsIn / 2.0))
            Usage("the --highpass cut-off (" + Number(hp.dCutoffHz) + " Hz) must lie below half the sample rate (" +
                  Number(fsIn / 2.0) + " Hz)");
        dPrerollValues = 2.0 * nFilters *
                         Orvanta::Dsp::SettlingValueCount(
                             Orvanta::Dsp::DesignButterworthHighPass(hp.nOrder, hp.dCutoffHz, fsIn), 1u << 30);
    }
    StartRunDeadline(20.0 + std::min((static_cast<double>(reader->ExpectedValues()) + dPrerollValues) / 20000.0, 3600.0));
    if (outExt == L".wav" && input.dSampleRate != std::floor(input.dSampleRate))
        Usage("a WAV output needs a whole sample rate; this input has " + Number(input.dSampleRate, 10) + " samples/s");

    // What the values mean, as far as the command line tells.
    const QuantityName inQuantity = DescribeQuantity(request.nQuantity);
    const double fs = input.dSampleRate;
    const double dFullScale = wavFormat ? request.dScale : request.dFullScale;
    const double dShiftSamples = HalfSampleShift(parameters.nOrder) * nFilters;
    const TimeAxis axis{input.dStartTime + dRangeStart, fs, dShiftSamples / fs};
    // The filter works and delivers in float64; a float32 WAV output is rounded once, at the end.
    const WORD nNaturalBits = input.nBytesPerValue > 4 ? 64 : 32;
    const WORD nWavBits = static_cast<WORD>(bits.value_or(nNaturalBits));
    const std::string filterText = (request.highPass ? HighPassText(*request.highPass) + " -> " : std::string()) +
                                   "Orvanta Int / Diff, order " + std::to_string(parameters.nOrder) + " (" +
                                   OrderName(parameters.nOrder) + ")" +
                                   (request.bTwice ? request.highPass ? ", twice (high-pass and Int / Diff twice in series)"
                                                                      : ", twice (two filters in series)"
                                                   : "");

    // The outputs, written as the graph delivers; they replace their targets only at the end.
    COutputFile outFile(outPath);
    std::unique_ptr<COutputFile> plotFile = plotPath ? std::make_unique<COutputFile>(*plotPath) : nullptr;
    std::unique_ptr<COutputWriter> writer;
    QuantityName outQuantity;
    StreamFacts facts;
    const double duration = input.nValues ? static_cast<double>(*input.nValues) / fs : 4.0;
    const double dZoom = zoom.value_or(std::min(1.0, duration / 4.0));
    CPlotTraceCollector plotInput(dZoom), plotOutput(dZoom);

    StreamCallbacks callbacks;
    callbacks.prepare = [&](const StreamFacts& f) {
        facts = f;
        const int nOrder = f.parameters.nOrder;
        const int nTotalOrder = nOrder * nFilters;
        // The meaning follows the maths: the named quantity the table has nTotalOrder steps away
        // (the filter reports the input's own where the table has none), else the input's unit
        // times seconds to that power.
        const UINT nNamed = nTotalOrder == 0 ? f.nQuantity
                            : request.nQuantity ? IntegratedQuantity(request.nQuantity, nTotalOrder) : 0;
        outQuantity = nNamed ? DescribeQuantity(nNamed) : QuantityName{"output", DerivedUnit(inQuantity.unit, nTotalOrder)};
        std::vector<std::string> header{
            std::string("intdiff ") + ToolVersion() + ": " + filterText,
            "input: " + input.strDescription,
            "input quantity: " + inQuantity.Label() + ", scale " + Number(request.dScale, 10) + " per value",
            "filter: overrange level " + Number(f.parameters.dOverrangeLevel) + " %" +
                (f.parameters.dOverrangeLevel < 100.000000001 ? " of full scale " + Number(dFullScale) : " (off)") +
                ", bandwidth/sample frequency " + Number(f.parameters.dRatio) +
                (request.filter.statePath ? ", settings from " + DisplayName(*request.filter.statePath) : ""),
            "output quantity: " + outQuantity.Label() + "; scale factor as the filter reports it: " +
                Number(f.dScaleFactor, 10),
            "value: the filter's output times the input scale " + Number(request.dScale, 10) + ", in " +
                (outQuantity.unit.empty() ? "the output's unit" : outQuantity.unit),
            std::string("precision: the filter computes and delivers float64; ") +
                (outExt == L".csv" ? "written in the shortest form that reads back the same double"
                                   : "written as " + std::to_string(nWavBits) + "-bit float"),
            "time: the instant each value describes, s; shifted by " + Number(dShiftSamples) + " sample (" +
                Number(dShiftSamples / fs) + " s) from the block times: an integral's value describes the instant half a sample after its "
                "block time, a first derivative's the instant half a sample before",
        };
        if (!generate)
            header.push_back("edges: the recording continues beyond its ends as " + edgesName +
                             (edgesName == "repeat"    ? " (its edge value)"
                              : edgesName == "reflect" ? " (2 x[0] - x[k], point-symmetric about the edge value)"
                                                       : " (0)") +
                             " for the filters' preroll");
        if (bRange)
            header.push_back("range: the main data is values " + std::to_string(nRangeFirst) + " to " +
                             std::to_string(nRangeEnd - 1) + " of the file (from " + Number(dRangeStart, 10) +
                             " s), reached by seeking the graph; the preroll comes from the values around them");
        if (request.highPass)
            header.push_back("high-pass: " + HighPassText(*request.highPass) + " in front of " +
                             (request.bTwice ? "each Int / Diff" : "Int / Diff") +
                             ", removing drift below the cut-off; its transient settles in the preroll it asks for");
        if (bAllowNonFinite)
            header.push_back(NonFinitePlaceholder);
        if (outExt == L".csv")
        {
            header.push_back("phase: pre/post = leading/trailing preroll, main = main data; overrange: 1 where the "
                             "output sample was marked overrange");
            writer = std::make_unique<CCsvWriter>(outFile, header, axis);
        }
        else
        {
            // The main data's block times start at 0.
            std::string comment;
            for (size_t i = 1; i < header.size(); ++i)
                comment += header[i] + "\n";
            comment += "data: the main data only; the first value describes t = " + Number(axis.At(0.0, 0), 10) + " s";
            writer = std::make_unique<CFloatWavWriter>(outFile, static_cast<DWORD>(fs),
                                                       nWavBits,
                                                       WavInfo{{"ISFT", std::string("intdiff ") + ToolVersion()},
                                                               {"ISRC", input.strDescription},
                                                               {"INAM", outQuantity.Label() + " from " + filterText},
                                                               {"ICMT", comment}});
        }
    };
    callbacks.output = [&](const OutputChunk& chunk) {
        writer->Write(chunk);
        if (plotPath && chunk.ePhase == BlockPhase::Main)
            for (size_t k = 0; k < chunk.nValues; ++k)
                plotOutput.Add(axis.At(chunk.dBlockStart, k), chunk.pValues[k], chunk.bOverrange);
    };
    size_t nPlotInput = 0;
    auto addPlotInput = [&](const BYTE* pValues, size_t n) {
        for (size_t k = 0; k < n; ++k, ++nPlotInput)
            if (nPlotInput >= nRangeFirst && nPlotInput < nRangeEnd)
                plotInput.Add(input.dStartTime + static_cast<double>(nPlotInput) / fs, ValueAt(input, pValues, k) * request.dScale,
                          false);
    };
    if (plotPath)
        callbacks.input = addPlotInput;

    // Through the graph.
    const StreamCounts counts =
        bViaParser ? StreamWavThroughParser(inPath, nChannel, input, nRangeEnd - nRangeFirst, request, callbacks)
                   : StreamThroughGraph(*reader, request, callbacks);
    // The platform's path reads the file itself: the plot's input and the count of non-finite
    // values come from a read of the tool's own.
    if (bViaParser && (plotPath || input.wFormatTag == WAVE_FORMAT_IEEE_FLOAT))
    {
        std::vector<BYTE> chunk(65536 * input.nBytesPerValue);
        for (size_t n; (n = reader->Read(chunk.data(), 65536)) > 0;)
            if (plotPath)
                addPlotInput(chunk.data(), n);
    }
    // NaN and infinities spread through every later integral value: refused unless asked for,
    // and then counted where the output says what it holds.
    const NonFiniteCount& nonFiniteIn = reader->NonFinite();
    if (!bAllowNonFinite && nonFiniteIn.nCount)
        Fail("reading " + input.strDescription, HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
             std::to_string(nonFiniteIn.nCount) + " input value" + (nonFiniteIn.nCount == 1 ? " is" : "s are") +
                 " NaN or infinite, the first at t = " + Number(input.dStartTime + nonFiniteIn.nFirst / fs, 10) +
                 " s (value " + std::to_string(nonFiniteIn.nFirst) +
                 "): --allow-nonfinite processes them as they are");
    if (!bAllowNonFinite && counts.nNonFiniteOut)
        Fail("processing " + input.strDescription, HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW),
             std::to_string(counts.nNonFiniteOut) + " output value" + (counts.nNonFiniteOut == 1 ? "" : "s") +
                 " overflowed to infinity or NaN, the first at t = " +
                 Number(axis.At(counts.dFirstNonFiniteBlockTime, 0), 10) +
                 " s: lower --scale, or --allow-nonfinite writes them as they are");
    const size_t nNarrowed = outExt == L".wav" ? static_cast<CFloatWavWriter&>(*writer).Overflowed() : 0;
    if (!bAllowNonFinite && nNarrowed)
        Fail("writing " + DisplayName(outPath), HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW),
             std::to_string(nNarrowed) + " output value" + (nNarrowed == 1 ? " is" : "s are") +
                 " beyond float32's range: write --bits 64, or --allow-nonfinite writes them as infinities");
    const std::string nonFiniteText = std::to_string(nonFiniteIn.nCount) + " input value" +
                                      (nonFiniteIn.nCount == 1 ? "" : "s") + " NaN or infinite, " +
                                      std::to_string(counts.nNonFiniteOut) + " output value" +
                                      (counts.nNonFiniteOut == 1 ? "" : "s");
    if (bAllowNonFinite && outExt == L".csv")
        static_cast<CCsvWriter&>(*writer).RewriteHeaderLine(NonFinitePlaceholder, "non-finite: " + nonFiniteText);
    writer->Finish();
    const int nOrder = facts.parameters.nOrder;

    if (plotPath)
    {
        PlotRequest plot;
        plot.title = outQuantity.name + " by " + OrderName(nOrder) + (request.bTwice ? " (twice)" : "") + " of " +
                     (generate ? std::string("a generated ") + *generate : BaseName(inPath));
        std::string source = input.strDescription;
        if (!generate && source.rfind(DisplayName(inPath), 0) == 0)
            source = BaseName(inPath) + source.substr(DisplayName(inPath).size());
        plot.subtitle = source + "; " + filterText;
        plot.input.label = inQuantity.name == "none" ? "input [" + DerivedUnit(inQuantity.unit, 0) + "]" : inQuantity.Label();
        plotInput.Take(plot.input, nullptr);
        plot.output.label = outQuantity.Label();
        plotOutput.Take(plot.output, &plot.outputOverrange);
        plot.dZoomSeconds = zoom.value_or(std::min(1.0, static_cast<double>(counts.nValuesIn) / fs / 4.0));
        plotFile->Write(RenderSvgPlot(plot));
    }
    CheckInterrupted();
    outFile.Commit();
    if (plotFile)
        plotFile->Commit();
    const double dWholeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();

    if (!args.Has("quiet"))
    {
        const size_t nMain = counts.nMainOut;
        std::string s = "intdiff: " + input.strDescription + "\n";
        s += "  filter: " + filterText + ", ratio " + Number(facts.parameters.dRatio) + ", overrange level " +
             Number(facts.parameters.dOverrangeLevel) + " %\n";
        s += "  values in: " + std::to_string(counts.nValuesIn) + ", out: " + std::to_string(counts.nValuesOut) + " (" +
             std::to_string(nMain) + " main, " + std::to_string(counts.nValuesOut - nMain) + " preroll) in " +
             std::to_string(counts.nMediaSamples) + " media samples, " + std::to_string(counts.nBlocks) + " block" +
             (counts.nBlocks == 1 ? "" : "s") + "\n";
        s += "  preroll asked upstream: " + std::to_string(facts.nUpstreamPreroll) + " values (output preroll " +
             std::to_string(request.nDownstreamPreroll) + ")\n";
        s += "  output: " + outQuantity.Label() + ", scale factor " + Number(facts.dScaleFactor, 10) +
             " (as the filter reports it)\n";
        s += "  overrange: " + std::to_string(counts.nOverrangeSamples) + " media samples marked\n";
        s += "  time correction: " + Number(dShiftSamples) + " sample\n";
        if (bAllowNonFinite)
            s += "  non-finite: " + nonFiniteText + "\n";
        const double nIn = static_cast<double>(counts.nValuesIn);
        s += "  elapsed: " + Number(dWholeSeconds, 3) + " s in all (reading, graph, writing), " +
             Number(nIn / std::max(dWholeSeconds, 1e-9), 3) + " values/s; the graph " + Number(counts.dGraphSeconds, 3) +
             " s, " + Number(nIn / std::max(counts.dGraphSeconds, 1e-9), 3) + " values/s\n";
        s += "  wrote: " + DisplayName(outPath) + (plotPath ? ", " + DisplayName(*plotPath) : std::string()) + "\n";
        std::fwrite(s.data(), 1, s.size(), stderr);
    }
    return 0;
}
}
