// intdiff process: reads or generates the input, runs it through the filter graph, corrects
// the time column, writes CSV or WAV with a header, the plot and the summary.
#include "Tools/Commands.h"

#include "Tools/BatchRunner.h"
#include "Tools/ChannelSpill.h"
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
// The paragraph on times restates in words what HalfSampleShift returns, and the text on edges,
// defaults and exit code repeats behaviour coded elsewhere; a change there has to be carried over
// here by hand.
constexpr const char* ProcessDetails =
    "Input and output are chosen by extension. The input streams through Orvanta Signal\n"
    "Source -> Orvanta Int / Diff -> recorder to the output as it is read, in bounded memory;\n"
    "a WAV input (RIFF, RF64 or RIFX; PCM in 8/16/24/32-bit containers, float 32/64) is\n"
    "converted as the Orvanta Signal Adapter converts it, or with --via-parser runs through\n"
    "File Source (Async) -> WAVE Parser -> Orvanta Signal Adapter. The filter computes in\n"
    "float64; NaN or infinite input fails a run unless --allow-nonfinite. The output replaces\n"
    "its target only once it is complete; a run that fails or is interrupted (exit code 130)\n"
    "leaves the target as it was. A CSV output\n"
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

// The command has a single option list for its one-file form and for --out-dir, so the batch
// options are appended here. ReadCommandLine then refuses those that make no sense for a single
// file.
std::vector<OptionSpec> WithBatchOptions(std::vector<OptionSpec> options)
{
    options.insert(options.end(), BatchOptions().begin(), BatchOptions().end());
    return options;
}

const std::vector<OptionSpec>& ProcessOptions()
{
    // The defaults named in these texts are not read from here: they are repeated in the value_or
    // calls of ReadCommandLine and OpenGenerator, for instance 1000 for the generator's rate. Both
    // places have to change together.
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
        {"channel", "N", "WAV: the channel to process, from 0 (required for multi-channel files);\n"
                         "a list like 0,2 or all processes each through a chain of its own and\n"
                         "writes them together (a column each, or a multi-channel WAV)"},
        {"column", "C", "CSV: the value column by header name or index from 0\n"
                        "(default: the first column that is not the time); a list like x,z or\n"
                        "all, as --channel"},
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

// Raises instead of returning, so the checks below can go on as if their condition held.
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
    // The value is for one filter; CProcessRun multiplies it by the number of filters. Two
    // integrators in series shift by 2 x 0.5 = 1 sample, two first derivatives by -1.
    return nOrder == 1 ? 0.5 : nOrder == -1 ? -0.5 : 0.0;
}

// The digits are significant ones, not decimals, and large values change to an exponent: with 6
// digits 44100 stays "44100" and 1000000 becomes "1e+06". Callers pass 10 where a rate, scale or
// time must not be rounded that far.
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
    // With orders from -2 to 1 and one or two filters the total is 2, 1, 0, -1, -2 or -4, which is
    // why -3 has no case; the line after the switch catches any other value.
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

namespace
{
// What the command line asks for, checked in full before anything is read.
struct ProcessPlan
{
    // Set for a generated signal, and then inPath and inExt are empty. Code that names the input
    // in a message has to look here first.
    std::optional<std::string> generate;
    std::wstring inPath, outPath, inExt, outExt;
    std::optional<std::wstring> plotPath;
    GraphRequest request;
    FilterParameters parameters;  // as the filter will have them (a state file may bring some)
    std::string edgesName;
    std::optional<int> bits;
    // In seconds as typed. ResolveRange turns the two range ends into value indices once the
    // sample rate is known.
    std::optional<double> zoom, rangeFrom, rangeTo;
    // bRange implies bViaParser when the command line has been read. OpenWav may clear bViaParser
    // later for a file the parser cannot deliver, but refuses a range on such a file.
    bool bAllowNonFinite = false, bQuiet = false, bViaParser = false, bRange = false;
    int nFilters = 1;
};

// Checks the options against each other and fills the plan, without opening the input for its
// data. The tests on the arguments come first; the state file and the file system are looked at
// after most of them. A --timeout starts the deadline here, and since StartRunDeadline obeys its
// first call only, the default that OpenInput asks for later is then ignored.
ProcessPlan ReadCommandLine(const CArguments& args)
{
    ProcessPlan plan;
    // RunProcess has already sent a command with --out-dir to RunBatch, so these two have nothing
    // to act on here.
    for (const char* o : {"out-ext", "jobs"})
        if (args.Has(o))
            Usage("--" + std::string(o) + " belongs to --out-dir");
    plan.generate = args.Choice("generate", {"sine", "chirp", "sum"});
    const bool bGenerate = plan.generate.has_value();
    if (args.Positional().size() != (bGenerate ? 1u : 2u))
        Usage(bGenerate ? "give one output file after --generate" : "give an input file and an output file");
    plan.inPath = bGenerate ? std::wstring() : args.Positional()[0];
    plan.outPath = args.Positional().back();
    // An empty path has an empty extension. For a generated signal the tests below against .csv
    // and .wav therefore fail by themselves, and --column or --channel together with --generate is
    // refused.
    plan.inExt = Extension(plan.inPath);
    plan.outExt = Extension(plan.outPath);
    const std::wstring& inExt = plan.inExt;
    if (!bGenerate && inExt != L".wav" && inExt != L".csv")
        Usage("the input must be a .wav or .csv file");
    if (plan.outExt != L".csv" && plan.outExt != L".wav")
        Usage("the output must be a .csv or .wav file");
    plan.plotPath = args.Text("plot");
    if (plan.plotPath && Extension(*plan.plotPath) != L".svg")
        Usage("--plot needs a file ending in .svg");
    for (const char* o : {"amplitude", "frequency", "frequency2", "length"})
        if (args.Has(o) && !bGenerate)
            Usage("--" + std::string(o) + " belongs to --generate");
    for (const char* o : {"column", "time-column", "time-unit"})
        if (args.Has(o) && inExt != L".csv")
            Usage("--" + std::string(o) + " belongs to a CSV input");
    if (args.Has("channel") && inExt != L".wav")
        Usage("--channel belongs to a WAV input");
    if (args.Has("bits") && plan.outExt != L".wav")
        Usage("--bits belongs to a WAV output");
    // The signal adapter's samples carry the scale value 1: for a WAV input the full scale is
    // one filter output unit, that is S in the output quantity's unit.
    if (args.Has("full-scale") && inExt == L".wav")
        Usage("--full-scale belongs to CSV and generated input; for a WAV input the full scale is the input scale S");

    GraphRequest& request = plan.request;
    request.filter.statePath = args.Text("state");
    request.filter.order = args.Integer("order", -2, 1);
    // Integration is the default only without a state file. With one the order stays unset, so
    // that the saved order is used and not silently replaced by 1.
    if (!request.filter.order && !request.filter.statePath)
        request.filter.order = 1;
    request.filter.ratio = args.Number("ratio", 1e-9, 0.5);
    request.filter.overrangeLevel = args.Number("overrange", 1e-9, 1e9);
    request.bTwice = args.Has("twice");
    plan.nFilters = request.bTwice ? 2 : 1;
    plan.edgesName = args.Choice("edges", {"repeat", "reflect", "zero"}).value_or("reflect");
    // Choice and the fallback above leave three possible names, so the last branch stands for
    // "repeat".
    request.eEdges = plan.edgesName == "reflect" ? Orvanta::Family::EEdgeMode::Reflect
                     : plan.edgesName == "zero"  ? Orvanta::Family::EEdgeMode::Zero
                                                 : Orvanta::Family::EEdgeMode::Repeat;
    if (const auto highPass = args.Utf8("highpass"))
        request.highPass = ParseHighPass(*highPass);
    request.nDownstreamPreroll = static_cast<UINT>(args.Integer("preroll", 0, 1000000).value_or(0));
    request.dScale = args.Number("scale", -1e300, 1e300).value_or(1.0);
    // The output values are multiplied by the scale, so 0 would wipe out the signal. A negative
    // scale is accepted and turns the sign.
    if (request.dScale == 0.0)
        Usage("--scale must not be 0");
    request.dFullScale = args.Number("full-scale", 1e-300, 1e300).value_or(1.0);
    plan.bQuiet = args.Has("quiet");
    request.bProgress = !plan.bQuiet;
    // The clock runs for the whole run: reading the header and connecting the graph too.
    if (const auto timeout = args.Number("timeout", 1e-3, 1e7))
        StartRunDeadline(*timeout);
    const auto quantityName = args.Utf8("quantity");
    request.nQuantity = quantityName ? FindQuantity(*quantityName) : 0;
    plan.bits = args.Integer("bits", 32, 64);
    // The range given to Integer still lets values such as 48 through, so the two widths are
    // tested by name.
    if (plan.bits && *plan.bits != 32 && *plan.bits != 64)
        Usage("--bits must be 32 or 64");
    plan.zoom = args.Number("zoom", 1e-9, 1e9);
    plan.bAllowNonFinite = args.Has("allow-nonfinite");

    // Merges the state file with the options, so the two checks below also catch what a state file
    // brings: an order out of range, or a derivative saved without a ratio.
    plan.parameters = ResolveParameters(request.filter);
    if (plan.parameters.nOrder < -2 || plan.parameters.nOrder > 1)
        Usage("the order of integration must be 1, 0, -1 or -2, the state file gives " +
              std::to_string(plan.parameters.nOrder));
    // Written as a negated comparison so that a NaN ratio is refused as well as 0 or a negative
    // one.
    if (plan.parameters.nOrder < 0 && !(plan.parameters.dRatio > 0.0))
        Usage("differentiation (order " + std::to_string(plan.parameters.nOrder) +
              ") needs --ratio R: the filter divides the sample rate by it for its output scale factor");

    // The output folder first: a run that cannot finish is refused before anything is processed.
    CheckOutputFolder(plan.outPath);
    // The plot is written at the end of the run, so a missing folder would otherwise show only
    // after the whole signal had been processed.
    if (plan.plotPath)
        CheckOutputFolder(*plan.plotPath);
    // The output replaces its target at the end: one that names the input would destroy it.
    if (!bGenerate && SameFile(plan.inPath, plan.outPath))
        Usage("the output " + DisplayName(plan.outPath) + " is the input file: choose another output");
    plan.rangeFrom = args.Number("from", 0.0, 1e9);
    plan.rangeTo = args.Number("to", 0.0, 1e9);
    // Asks whether the options are present, not whether they are nonzero: --from 0 alone counts as
    // a range and selects the parser's path.
    plan.bRange = plan.rangeFrom || plan.rangeTo;
    if (plan.bRange && inExt != L".wav")
        Usage("--from and --to belong to a WAV input: they seek the platform's WAVE Parser");
    // Equal times are refused too, since the main data ends before --to and would be empty.
    if (plan.rangeFrom && plan.rangeTo && !(*plan.rangeFrom < *plan.rangeTo))
        Usage("--from must lie before --to");
    // Has to follow bRange: a range is reached by seeking the WAVE Parser, so it switches that
    // path on without --via-parser.
    plan.bViaParser = args.Has("via-parser") || plan.bRange;
    if (plan.bViaParser && inExt != L".wav")
        Usage("--via-parser belongs to a WAV input");
    return plan;
}

// The input with its header read, and the part of it that is the main data.
struct OpenedInput
{
    std::unique_ptr<CSignalReader> reader;      // the first (or only) channel
    std::vector<std::unique_ptr<CSignalReader>> more;  // the other channels of --channel/--column lists
    // Left empty for a single channel. With several, the order is that of reader followed by more,
    // and StreamChannels pairs names and readers by index.
    std::vector<std::string> channelNames;      // of every channel, when there are several
    std::string description;                    // of the input as a whole
    // Set for a WAV input only; later code uses it to tell whether the range below means anything.
    std::optional<WavFormat> wav;
    unsigned nChannel = 0;
    // Half open: nRangeEnd is one past the last main value. For CSV and generated input both stay
    // 0, which means no limit and not an empty range.
    size_t nRangeFirst = 0, nRangeEnd = 0;  // value indices of the main data (WAV)
    // The time of value nRangeFirst, which may lie a little after the --from that was typed.
    double dRangeStart = 0.0;               // seconds from the file's start
};

std::unique_ptr<CSignalReader> OpenGenerator(const CArguments& args, const std::string& kind)
{
    GeneratorSettings generator;
    generator.eWaveform = kind == "sine" ? Waveform::Sine : kind == "chirp" ? Waveform::Chirp : Waveform::Sum;
    generator.dAmplitude = args.Number("amplitude", -1e300, 1e300).value_or(1.0);
    generator.dFrequency = args.Number("frequency", 0.0, 1e9).value_or(10.0);
    // 0 stands for not given. The 4 F of the help text is put in below for the check; the settings
    // themselves still carry the 0.
    generator.dFrequency2 = args.Number("frequency2", 0.0, 1e9).value_or(0.0);
    generator.dRate = args.Number("rate", 1e-6, 1e9).value_or(1000.0);
    generator.dLength = args.Number("length", 1e-9, 1e7).value_or(2.0);
    // Above half the rate a sine is not that sine any more, but its alias.
    const double dSecond = generator.dFrequency2 > 0.0 ? generator.dFrequency2 : 4.0 * generator.dFrequency;
    // The larger of the two frequencies counts, because a chirp may also fall. At the default rate
    // of 1000 Hz a sine of 150 Hz passes, while a chirp from 150 Hz without --frequency2 is taken
    // to end at 600 Hz and is refused, as the limit is 500 Hz.
    const double dHighest =
        generator.eWaveform == Waveform::Sine ? generator.dFrequency : std::max(generator.dFrequency, dSecond);
    if (dHighest >= generator.dRate / 2.0)
        Usage("--generate " + kind + " reaches " + Number(dHighest) + " Hz, at or above half the sample rate (" +
              Number(generator.dRate / 2.0) + " Hz): raise --rate or lower the frequency");
    auto reader = std::make_unique<CGeneratedReader>(generator);
    // A rate of 1000 Hz with a length of 0.001 s leaves about one value, too few for a signal with
    // a slope or an interval.
    if (reader->ExpectedValues() < 2)
        Usage("--length and --rate give fewer than 2 values");
    return reader;
}

// The items of a list option ("0,2"), or every one of the choices for "all".
std::vector<std::string> ListedItems(const std::string& text, const std::vector<std::string>& all)
{
    if (text == "all")
        return all;
    std::vector<std::string> items;
    // Runs up to and including the text's size, so that an empty last item is kept for the caller
    // to refuse: "0,2" gives "0" and "2", while "0," gives "0" and "".
    for (size_t start = 0; start <= text.size();)
    {
        const size_t end = std::min(text.find(',', start), text.size());
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// Opens one reader for one column, or one reader per column for a list. Whether a text with a
// comma is a list or a column's own name depends on the file, so the header may be read once more
// to find out.
void OpenCsv(const CArguments& args, const ProcessPlan& plan, OpenedInput& in)
{
    CsvInputOptions csv;
    csv.timeColumn = args.Utf8("time-column");
    csv.dRate = args.Number("rate", 1e-9, 1e12);
    if (const auto unit = args.Choice("time-unit", {"s", "ms", "us"}))
        csv.timeUnit = *unit;
    csv.bAllowNonFinite = plan.bAllowNonFinite;
    const auto column = args.Utf8("column");
    csv.valueColumn = column;
    // A list of columns ("a,b", "all"), unless the text names one column as it stands.
    std::vector<std::string> columns;
    if (column && (*column == "all" || column->find(',') != std::string::npos))
    {
        // The probe opens the file without a value column, because the list as a whole may not be
        // a name the reader could find. If the header does have a column called "x,z" or "all",
        // columns stays empty and the text is used as that one name.
        CsvInputOptions probe = csv;
        probe.valueColumn.reset();
        const CCsvReader first(plan.inPath, probe);
        const std::vector<std::string>& valueColumns = first.ValueColumns();
        if (std::find(valueColumns.begin(), valueColumns.end(), *column) == valueColumns.end())
            columns = ListedItems(*column, valueColumns);
    }
    // Covers three cases: no list at all, a list text that is itself a column name, and "all" in a
    // file with a single value column. The last leaves one item, which replaces the word "all" as
    // the column.
    if (columns.size() < 2)
    {
        if (!columns.empty())
            csv.valueColumn = columns.front();
        in.reader = std::make_unique<CCsvReader>(plan.inPath, csv);
        in.description = in.reader->Format().strDescription;
        return;
    }
    for (const std::string& c : columns)
    {
        csv.valueColumn = c;
        // A reader of its own over the same file for each column, since each chain pulls its
        // values at its own pace. The first goes to in.reader, the others to in.more, and the
        // names follow in that order.
        auto reader = std::make_unique<CCsvReader>(plan.inPath, csv);
        if (in.reader)
            in.more.push_back(std::move(reader));
        else
            in.reader = std::move(reader);
        in.channelNames.push_back(c);
    }
    // "CSV column "a"" becomes "CSV columns "a", "b"" in the description.
    std::string joined;
    for (const std::string& c : columns)
        joined += (joined.empty() ? "" : ", ") + std::string("\"") + QuotedText(c) + "\"";
    in.description = in.reader->Format().strDescription;
    const size_t at = in.description.find("CSV column ");
    if (at != std::string::npos)
    {
        const size_t end = in.description.find(", ", at);
        in.description.replace(at, end - at, "CSV columns " + joined);
    }
}

// Reads the header, settles which channels to process and opens a reader for each. The plan is not
// const here: bViaParser is cleared when the platform's parser cannot handle the file.
void OpenWav(const CArguments& args, ProcessPlan& plan, OpenedInput& in)
{
    const std::wstring& inPath = plan.inPath;
    in.wav = ReadWavFormat(inPath);
    const WavFormat& wav = *in.wav;
    // A file cut short (a recording that stopped, a copy that did not finish): what is there is
    // read, and the user is told.
    if (wav.nPromisedFrames > wav.nFrames)
    {
        const std::string warning = "intdiff: warning: " + DisplayName(inPath) + " is truncated: its header promises " +
                                    std::to_string(wav.nPromisedFrames) + " frames, the file holds " +
                                    std::to_string(wav.nFrames) + "; processing those\n";
        std::fwrite(warning.data(), 1, warning.size(), stderr);
    }
    const auto channelText = args.Utf8("channel");
    // A file with several channels is not reduced to the first one without a word: the user has to
    // choose.
    if (wav.nChannels > 1 && !channelText)
        Usage(DisplayName(inPath) + " has " + std::to_string(wav.nChannels) +
              " channels: choose one with --channel N (0 to " + std::to_string(wav.nChannels - 1) +
              "), several with --channel N,M or every one with --channel all");
    std::vector<std::string> all;
    for (unsigned c = 0; c < wav.nChannels; ++c)
        all.push_back(std::to_string(c));
    std::vector<unsigned> channels;
    // Without --channel the file has at most one channel at this point, so "0" is the one meant.
    for (const std::string& item : ListedItems(channelText.value_or("0"), all))
    {
        // Digits alone keep out signs and blanks, which stoul would accept. Five digits at most
        // keep stoul from running over, and are enough for the 16-bit channel count of a WAV
        // header.
        const bool bNumber = !item.empty() && item.size() < 6 &&
                             std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!bNumber)
            Usage("--channel takes a channel number, a list like 0,2, or all; not \"" + QuotedText(item) + "\"");
        const unsigned c = static_cast<unsigned>(std::stoul(item));
        if (c >= wav.nChannels)
            Usage("--channel " + item + " is out of range: " + DisplayName(inPath) + " has " +
                  std::to_string(wav.nChannels) + " channel" + (wav.nChannels == 1 ? "" : "s"));
        // Compares the numbers and not the texts, so "0,00" is found as a repeat as well.
        if (std::find(channels.begin(), channels.end(), c) != channels.end())
            Usage("--channel names channel " + item + " twice");
        channels.push_back(c);
    }
    // The first channel in the list, not the lowest: for "2,0" the main reader takes channel 2,
    // and channel 0 goes to in.more.
    in.nChannel = channels.front();
    in.reader = std::make_unique<CWavReader>(inPath, in.nChannel);
    in.description = in.reader->Format().strDescription;
    if (channels.size() > 1)
    {
        if (plan.bViaParser)
            Usage("several channels go through the tool's own reader, one chain each: --via-parser, --from and "
                  "--to take one channel");
        std::string joined;
        for (unsigned c : channels)
        {
            joined += (joined.empty() ? "" : ", ") + std::to_string(c);
            in.channelNames.push_back(std::to_string(c));
            // The first listed channel already has its reader. As repeats were refused above, the
            // others are added once each, in the order of channelNames.
            if (c != in.nChannel)
                in.more.push_back(std::make_unique<CWavReader>(inPath, c));
        }
        // Replaces the description of the first reader, which speaks for one channel, with one
        // that covers the whole list.
        in.description = DisplayName(inPath) + " (" + wav.Describe() + ", channels " + joined + ")";
    }
    // What the platform's parser cannot deliver goes through the tool's own reader (measured
    // under Wine: its GStreamer-based parser offers no type for more than two channels without a
    // channel mask, and does not read RF64 or RIFX).
    const char* pszParserCannot = wav.container != "RIFF" ? wav.container.c_str()
                                  : wav.wFormatTag != WAVE_FORMAT_EXTENSIBLE && wav.nChannels > 2
                                      ? "more than two channels under a plain WAV header"
                                      : nullptr;
    // A range cannot fall back to the tool's own reader, because it is reached by seeking the
    // parser; so this is an error, while a plain --via-parser just changes its path below.
    if (plan.bRange && pszParserCannot)
        Usage("--from and --to seek through the WAVE Parser, which cannot deliver " + std::string(pszParserCannot));
    if (plan.bViaParser && pszParserCannot)
    {
        in.reader->AddNote(std::string("read by the tool's own reader: the WAVE Parser cannot deliver ") + pszParserCannot);
        // Fetched again because the copy above was made before the note was added.
        in.description = in.reader->Format().strDescription;
        // Stream looks at this flag, so from here the file goes through StreamThroughGraph.
        plan.bViaParser = false;
    }
}

// The range as value indices: from the first value at or after --from to the last before --to.
void ResolveRange(ProcessPlan& plan, OpenedInput& in)
{
    const double fs = in.reader->Format().dSampleRate;
    // Without a range the main data of a WAV file is the whole file. Other inputs get 0, and
    // TakePlotInput knows not to use it for them.
    in.nRangeEnd = in.wav ? in.wav->nFrames : 0;
    if (plan.bRange)
    {
        // Times are held in units of 100 ns, as DirectShow counts them, so 0.1 s is 1000000. The
        // indices are then computed in whole numbers, free of the rounding of a product of
        // doubles.
        const LONGLONG tFrom = std::llround(plan.rangeFrom.value_or(0.0) * 1e7);
        // Without --to the end is placed just past the last value, so that the rounding up below
        // cannot lose it; the min further down cuts the index back to the file's length.
        const LONGLONG tTo = plan.rangeTo ? std::llround(*plan.rangeTo * 1e7)
                                          : static_cast<LONGLONG>(std::ceil(in.nRangeEnd * 1e7 / fs)) + 1;
        const LONGLONG fsWhole = static_cast<LONGLONG>(fs);
        // Adding 9999999 before the division rounds up. At 44100 Hz a time of 100 units (10 µs)
        // gives (4410000 + 9999999) / 10000000 = 1, the first value at or after it, and 1000000
        // units give exactly 4410.
        auto ceilIndex = [fsWhole](LONGLONG t) { return static_cast<size_t>((t * fsWhole + 9999999) / 10000000); };
        in.nRangeFirst = std::min(ceilIndex(tFrom), in.nRangeEnd);
        // The same rounding up gives an exclusive end: for --to 0.1 at 44100 Hz it is 4410, so the
        // last main value is 4409 and the one exactly at 0.1 s is left out.
        in.nRangeEnd = std::min(ceilIndex(tTo), in.nRangeEnd);
        // Adds 2 on the right instead of subtracting on the left, since both are unsigned and the
        // end may lie before the start after the clamping.
        if (in.nRangeEnd < in.nRangeFirst + 2)
            Usage("--from " + Number(plan.rangeFrom.value_or(0.0)) + " --to " + Number(plan.rangeTo.value_or(0.0)) +
                  " leaves " + std::to_string(in.nRangeEnd - std::min(in.nRangeEnd, in.nRangeFirst)) + " values of " +
                  DisplayName(plan.inPath) + " (" + std::to_string(in.wav->nFrames) +
                  " values): the range needs at least 2");
        // The graph gets the times and not the indices, because it seeks by time.
        plan.request.mainRange = std::make_pair(tFrom, tTo);
    }
    // Computed from the index, so the time axis starts at a real value: with --from 0.00001 at
    // 44100 Hz it is 1/44100 s.
    in.dRangeStart = static_cast<double>(in.nRangeFirst) / fs;
}

// Opens the input and finishes the checks that need its header: the range, the cut-off against the
// sample rate, and a whole rate for a WAV output. The plan can change on the way, so CProcessRun
// has to be built after this call.
OpenedInput OpenInput(const CArguments& args, ProcessPlan& plan)
{
    OpenedInput in;
    if (plan.generate)
    {
        in.reader = OpenGenerator(args, *plan.generate);
        in.description = in.reader->Format().strDescription;
    }
    else if (plan.inExt == L".csv")
        OpenCsv(args, plan, in);
    else
        OpenWav(args, plan, in);
    // The readers of a list must agree on the edge mode, or the channels would differ in their
    // preroll.
    in.reader->SetEdges(plan.request.eEdges);
    for (auto& reader : in.more)
        reader->SetEdges(plan.request.eEdges);
    if (!in.more.empty() && plan.plotPath)
        Usage("--plot shows one channel: leave it out, or choose one channel");
    ResolveRange(plan, in);
    const InputFormat& input = in.reader->Format();
    // The high-pass filter asks for its settling as preroll at both ends of the block.
    double dPrerollValues = 0.0;
    if (plan.request.highPass)
    {
        const auto& hp = *plan.request.highPass;
        // Tested before the design call below, which gets a cut-off under half the sample rate.
        // The negated form also refuses a rate that is not a number.
        if (!(hp.dCutoffHz < input.dSampleRate / 2.0))
            Usage("the --highpass cut-off (" + Number(hp.dCutoffHz) + " Hz) must lie below half the sample rate (" +
                  Number(input.dSampleRate / 2.0) + " Hz)");
        // Counts the settling at both ends for each high-pass, and --twice has two of them: 2 x 2
        // settling lengths. It goes into the time allowed below. Without a high-pass, 1000000
        // values get 20 + 1000000 / 20000 = 70 s; the variable part stops at 3600 s.
        dPrerollValues = 2.0 * plan.nFilters *
                         Orvanta::Dsp::SettlingValueCount(
                             Orvanta::Dsp::DesignButterworthHighPass(hp.nOrder, hp.dCutoffHz, input.dSampleRate), 1u << 30);
    }
    // Generous: the filter streams millions of values per second; a run that falls far behind
    // that is stuck, not slow.
    StartRunDeadline(20.0 + std::min((static_cast<double>(in.reader->ExpectedValues()) + dPrerollValues) / 20000.0, 3600.0));
    // The WAV header stores the rate as a whole number, and OpenWriter casts it to a DWORD; a
    // fraction would be cut off there and the file would play at another speed.
    if (plan.outExt == L".wav" && input.dSampleRate != std::floor(input.dSampleRate))
        Usage("a WAV output needs a whole sample rate; this input has " + Number(input.dSampleRate, 10) + " samples/s");
    return in;
}

// One run of the command: the input streams through the graph into the writers and the plot.
class CProcessRun
{
public:
    // Members are set in the order of their declaration, and several depend on earlier ones: the
    // axis needs m_fs and the shift, and PlotZoom reads m_plan, m_input and m_fs. For a single
    // integration at 1000 Hz the shift is 0.5 sample, so the axis gets 0.0005 s. The output files
    // are created here, so a place that cannot be written to fails before any streaming.
    CProcessRun(ProcessPlan& plan, OpenedInput& in)
        : m_plan(plan), m_in(in), m_input(in.reader->Format()), m_inQuantity(DescribeQuantity(plan.request.nQuantity)),
          m_fs(m_input.dSampleRate), m_dShiftSamples(HalfSampleShift(plan.parameters.nOrder) * plan.nFilters),
          m_axis{m_input.dStartTime + in.dRangeStart, m_fs, m_dShiftSamples / m_fs},
          // The filter works and delivers in float64; a float32 WAV output is rounded once, at the end.
          m_nWavBits(static_cast<WORD>(plan.bits.value_or(m_input.nBytesPerValue > 4 ? 64 : 32))),
          m_filterText(FilterText(plan)), m_outFile(plan.outPath),
          m_plotFile(plan.plotPath ? std::make_unique<COutputFile>(*plan.plotPath) : nullptr),
          m_plotInput(PlotZoom()), m_plotOutput(PlotZoom())
    {
    }

    // Runs the graph to its end. OpenWriter is the prepare callback and creates m_writer from what
    // the connected graph reports; the output callback then relies on it. FinishOutput has to
    // follow, as nothing is checked for NaN here.
    StreamCounts Stream()
    {
        StreamCallbacks callbacks;
        callbacks.prepare = [this](const StreamFacts& f) { OpenWriter(f); };
        callbacks.output = [this](const OutputChunk& chunk) { TakeOutput(chunk); };
        // Left unset without a plot, so that the input values are not copied out for nobody.
        if (m_plan.plotPath)
            callbacks.input = [this](const BYTE* pValues, size_t n) { TakePlotInput(pValues, n); };
        // OpenInput has refused --plot together with several channels, so the plot's input
        // callback is not needed on this path.
        if (!m_in.more.empty())
            return StreamChannels(callbacks);
        const StreamCounts counts =
            m_plan.bViaParser ? StreamWavThroughParser(m_plan.inPath, m_in.nChannel, m_input, m_in.nRangeEnd - m_in.nRangeFirst,
                                                       m_plan.request, callbacks)
                              : StreamThroughGraph(*m_in.reader, m_plan.request, callbacks);
        // The platform's path reads the file itself: the plot's input and the count of
        // non-finite values come from a read of the tool's own.
        if (m_plan.bViaParser && (m_plan.plotPath || m_input.wFormatTag == WAVE_FORMAT_IEEE_FLOAT))
        {
            // The values are read even without a plot, for the reader's count of non-finite ones
            // that FinishOutput asks for. Integer samples cannot be NaN or infinite, hence the
            // test for float above.
            std::vector<BYTE> chunk(65536 * m_input.nBytesPerValue);
            for (size_t n; (n = m_in.reader->Read(chunk.data(), 65536)) > 0;)
                if (m_plan.plotPath)
                    TakePlotInput(chunk.data(), n);
        }
        return counts;
    }

    // NaN and infinities spread through every later integral value: refused unless asked for,
    // and then counted where the output says what it holds. Completes the output.
    std::string FinishOutput(const StreamCounts& counts)
    {
        // Adds up the channels and keeps the smallest index. While the count is 0, nFirst means
        // nothing and is replaced, not compared: no hits, then 2 from value 50, then 1 from value
        // 10 gives 3 from value 10.
        NonFiniteCount in = m_in.reader->NonFinite();
        for (const auto& reader : m_in.more)
            if (reader->NonFinite().nCount)
                in = {in.nCount + reader->NonFinite().nCount,
                      in.nCount ? std::min(in.nFirst, reader->NonFinite().nFirst) : reader->NonFinite().nFirst};
        const bool bAllow = m_plan.bAllowNonFinite;
        // Checked before the output, because a NaN in the input also spoils the output and the
        // message should name the cause. Fail raises before Commit, so the targets stay as they
        // were.
        if (!bAllow && in.nCount)
            Fail("reading " + m_in.description, HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                 std::to_string(in.nCount) + " input value" + (in.nCount == 1 ? " is" : "s are") +
                     " NaN or infinite, the first at t = " + Number(m_input.dStartTime + in.nFirst / m_fs, 10) +
                     " s (value " + std::to_string(in.nFirst) + "): --allow-nonfinite processes them as they are");
        if (!bAllow && counts.nNonFiniteOut)
            Fail("processing " + m_in.description, HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW),
                 std::to_string(counts.nNonFiniteOut) + " output value" + (counts.nNonFiniteOut == 1 ? "" : "s") +
                     " overflowed to infinity or NaN, the first at t = " +
                     Number(m_axis.At(counts.dFirstNonFiniteBlockTime, 0), 10) +
                     " s: lower --scale, or --allow-nonfinite writes them as they are");
        const bool bCsv = m_plan.outExt == L".csv";
        // The casts here and below rest on OpenWriter choosing the writer's class by the same
        // extension. CSV text holds the full double, so nothing can overflow in narrowing.
        const size_t nNarrowed = bCsv ? 0 : static_cast<CFloatWavWriter&>(*m_writer).Overflowed();
        if (!bAllow && nNarrowed)
            Fail("writing " + DisplayName(m_plan.outPath), HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW),
                 std::to_string(nNarrowed) + " output value" + (nNarrowed == 1 ? " is" : "s are") +
                     " beyond float32's range: write --bits 64, or --allow-nonfinite writes them as infinities");
        const std::string text = std::to_string(in.nCount) + " input value" + (in.nCount == 1 ? "" : "s") +
                                 " NaN or infinite, " + std::to_string(counts.nNonFiniteOut) + " output value" +
                                 (counts.nNonFiniteOut == 1 ? "" : "s");
        // Header puts the placeholder in under the same bAllow condition, so the line is there to
        // be replaced. Two counts of 20 digits make a text of 85 characters, which fits the 100
        // blanks kept for it.
        if (bAllow && bCsv)
            static_cast<CCsvWriter&>(*m_writer).RewriteHeaderLine(NonFinitePlaceholder, "non-finite: " + text);
        m_writer->Finish();
        return text;
    }

    // Needs m_facts and m_outQuantity from OpenWriter and the traces gathered while streaming, so
    // it can run only after Stream. It fills the plot's temporary file; Commit puts it in place.
    void WritePlot(const StreamCounts& counts)
    {
        if (!m_plotFile)
            return;
        const std::wstring& inPath = m_plan.inPath;
        PlotRequest plot;
        plot.title = m_outQuantity.name + " by " + OrderName(m_facts.parameters.nOrder) +
                     (m_plan.request.bTwice ? " (twice)" : "") + " of " +
                     (m_plan.generate ? "a generated " + *m_plan.generate : BaseName(inPath));
        std::string source = m_in.description;
        // rfind from position 0 tests whether the description starts with the path. If so, the
        // folder is cut off, which keeps the subtitle short.
        if (!m_plan.generate && source.rfind(DisplayName(inPath), 0) == 0)
            source = BaseName(inPath) + source.substr(DisplayName(inPath).size());
        plot.subtitle = source + "; " + m_filterText;
        plot.input.label =
            m_inQuantity.name == "none" ? "input [" + DerivedUnit(m_inQuantity.unit, 0) + "]" : m_inQuantity.Label();
        m_plotInput.Take(plot.input, nullptr);
        plot.output.label = m_outQuantity.Label();
        m_plotOutput.Take(plot.output, &plot.outputOverrange);
        // Uses the number of values that really came in, whereas PlotZoom had to go by the
        // announced one. 2000 values at 1000 Hz last 2 s and give 0.5 s; from 4 s on the default
        // stays at 1 s.
        plot.dZoomSeconds = m_plan.zoom.value_or(std::min(1.0, static_cast<double>(counts.nValuesIn) / m_fs / 4.0));
        m_plotFile->Write(RenderSvgPlot(plot));
    }

    void Commit()
    {
        // The last look at Ctrl-C and the deadline. Raised here, it still leaves both targets
        // untouched, since the temporary files have not been moved yet.
        CheckInterrupted();
        m_outFile.Commit();
        if (m_plotFile)
            m_plotFile->Commit();
    }

    // Puts the text for standard error together from the graph's counts and the facts it reported.
    // It changes nothing, so it can be left out with --quiet.
    std::string Summary(const StreamCounts& counts, double dWholeSeconds, const std::string& nonFiniteText) const
    {
        const size_t nMain = counts.nMainOut;
        std::string s = "intdiff: " + m_in.description + "\n";
        s += "  filter: " + m_filterText + ", ratio " + Number(m_facts.parameters.dRatio) + ", overrange level " +
             Number(m_facts.parameters.dOverrangeLevel) + " %\n";
        s += "  values in: " + std::to_string(counts.nValuesIn) + ", out: " + std::to_string(counts.nValuesOut) + " (" +
             std::to_string(nMain) + " main, " + std::to_string(counts.nValuesOut - nMain) + " preroll) in " +
             std::to_string(counts.nMediaSamples) + " media samples, " + std::to_string(counts.nBlocks) + " block" +
             (counts.nBlocks == 1 ? "" : "s") + "\n";
        s += "  preroll asked upstream: " + std::to_string(m_facts.nUpstreamPreroll) + " values (output preroll " +
             std::to_string(m_plan.request.nDownstreamPreroll) + ")\n";
        s += "  output: " + m_outQuantity.Label() + ", scale factor " + Number(m_facts.dScaleFactor, 10) +
             " (as the filter reports it)\n";
        s += "  overrange: " + std::to_string(counts.nOverrangeSamples) + " media samples marked\n";
        s += "  time correction: " + Number(m_dShiftSamples) + " sample\n";
        if (m_plan.bAllowNonFinite)
            s += "  non-finite: " + nonFiniteText + "\n";
        const double nIn = static_cast<double>(counts.nValuesIn);
        // The lower limit of 1e-9 keeps a time measured as 0 from dividing by zero.
        s += "  elapsed: " + Number(dWholeSeconds, 3) + " s in all (reading, graph, writing), " +
             Number(nIn / std::max(dWholeSeconds, 1e-9), 3) + " values/s; the graph " + Number(counts.dGraphSeconds, 3) +
             " s, " + Number(nIn / std::max(counts.dGraphSeconds, 1e-9), 3) + " values/s\n";
        s += "  wrote: " + DisplayName(m_plan.outPath) +
             (m_plan.plotPath ? ", " + DisplayName(*m_plan.plotPath) : std::string()) + "\n";
        return s;
    }

private:
    // Several channels: each chain's output is kept aside as it streams (the chains run on their
    // own threads), then written together, row by row.
    StreamCounts StreamChannels(const StreamCallbacks& first)
    {
        // Readers, spills, callbacks and counts share one index per channel, and channelNames has
        // the same order; the first is always the main reader.
        std::vector<CSignalReader*> readers{m_in.reader.get()};
        for (const auto& reader : m_in.more)
            readers.push_back(reader.get());
        std::vector<CChannelSpill> spills;
        for (size_t c = 0; c < readers.size(); ++c)
            spills.emplace_back("keeping the output of channel " + m_in.channelNames[c]);
        std::vector<StreamCallbacks> callbacks(readers.size());
        for (size_t c = 0; c < readers.size(); ++c)
        {
            // The pointers are taken in a second loop, after the vector has its final size,
            // because growing it would move the spills and leave earlier pointers dangling.
            CChannelSpill* pSpill = &spills[c];
            // The chains share one output file, so the first one alone opens the writer; for the
            // others there is nothing to prepare.
            callbacks[c].prepare = c == 0 ? first.prepare : [](const StreamFacts&) {};
            callbacks[c].output = [pSpill](const OutputChunk& chunk) { pSpill->Add(chunk); };
        }
        const std::vector<StreamCounts> counts = StreamChannelsThroughGraph(readers, m_plan.request, callbacks);
        // Reached once the graph call has returned, so the writer is used by this thread alone and
        // the spills no longer grow.
        WriteSpilledChannels(spills, *m_writer);
        // The summary counts the values of one channel (all have as many); what is marked or not
        // finite, of all of them.
        StreamCounts all = counts.front();
        for (size_t c = 1; c < counts.size(); ++c)
        {
            // Marks are added up over the channels: 3 marked samples in one and 2 in the other are
            // reported as 5, next to the value count of a single channel.
            all.nOverrangeSamples += counts[c].nOverrangeSamples;
            if (counts[c].nNonFiniteOut && !all.nNonFiniteOut)
                all.dFirstNonFiniteBlockTime = counts[c].dFirstNonFiniteBlockTime;
            all.nNonFiniteOut += counts[c].nNonFiniteOut;
        }
        return all;
    }

    // Static, because the constructor calls it while members are still being set; it may use
    // nothing but the plan. With a high-pass the text reads in the order of the signal, "... ->
    // Orvanta Int / Diff, order 1 (...)".
    static std::string FilterText(const ProcessPlan& plan)
    {
        const auto& request = plan.request;
        return (request.highPass ? HighPassText(*request.highPass) + " -> " : std::string()) +
               "Orvanta Int / Diff, order " + std::to_string(plan.parameters.nOrder) + " (" +
               OrderName(plan.parameters.nOrder) + ")" +
               (request.bTwice ? request.highPass ? ", twice (high-pass and Int / Diff twice in series)"
                                                  : ", twice (two filters in series)"
                               : "");
    }

    double PlotZoom() const
    {
        // An input that does not announce its length is taken as 4 s long, which gives the longest
        // default, 1 s.
        const double duration = m_input.nValues ? static_cast<double>(*m_input.nValues) / m_fs : 4.0;
        return m_plan.zoom.value_or(std::min(1.0, duration / 4.0));
    }

    // The meaning follows the maths: the named quantity the table has that many steps away (the
    // filter reports the input's own where the table has none), else the input's unit times
    // seconds to that power.
    QuantityName OutputQuantity(const StreamFacts& f) const
    {
        // Two filters of order -1 make a second derivative, so the quantity and unit are looked up
        // for -2 and not for -1.
        const int nTotalOrder = f.parameters.nOrder * m_plan.nFilters;
        const UINT nInput = m_plan.request.nQuantity;
        // At total order 0 the quantity the filter reports is used. Otherwise the table is asked,
        // if the input has a quantity at all; a 0 from it leads to the derived unit on the next
        // line.
        const UINT nNamed = nTotalOrder == 0 ? f.nQuantity : nInput ? IntegratedQuantity(nInput, nTotalOrder) : 0;
        return nNamed ? DescribeQuantity(nNamed) : QuantityName{"output", DerivedUnit(m_inQuantity.unit, nTotalOrder)};
    }

    // Builds the lines that CSV and WAV outputs have in common. It reads m_outQuantity, so
    // OpenWriter has to set that first. The first line must stay the one with version and filter,
    // because the WAV branch leaves out index 0.
    std::vector<std::string> Header(const StreamFacts& f) const
    {
        const ProcessPlan& plan = m_plan;
        // For a WAV input one filter unit is the scale S, and --full-scale was refused on the
        // command line, so its default of 1 must not be shown.
        const double dFullScale = m_in.wav ? plan.request.dScale : plan.request.dFullScale;
        std::vector<std::string> header{
            std::string("intdiff ") + ToolVersion() + ": " + m_filterText,
            "input: " + m_in.description,
            "input quantity: " + m_inQuantity.Label() + ", scale " + Number(plan.request.dScale, 10) + " per value",
            "filter: overrange level " + Number(f.parameters.dOverrangeLevel) + " %" +
                (f.parameters.dOverrangeLevel < 100.000000001 ? " of full scale " + Number(dFullScale) : " (off)") +
                ", bandwidth/sample frequency " + Number(f.parameters.dRatio) +
                (plan.request.filter.statePath ? ", settings from " + DisplayName(*plan.request.filter.statePath) : ""),
            "output quantity: " + m_outQuantity.Label() + "; scale factor as the filter reports it: " +
                Number(f.dScaleFactor, 10),
            "value: the filter's output times the input scale " + Number(plan.request.dScale, 10) + ", in " +
                (m_outQuantity.unit.empty() ? "the output's unit" : m_outQuantity.unit),
            std::string("precision: the filter computes and delivers float64; ") +
                (plan.outExt == L".csv" ? "written in the shortest form that reads back the same double"
                                        : "written as " + std::to_string(m_nWavBits) + "-bit float"),
            "time: the instant each value describes, s; shifted by " + Number(m_dShiftSamples) + " sample (" +
                Number(m_dShiftSamples / m_fs) +
                " s) from the block times: an integral's value describes the instant half a sample after its "
                "block time, a first derivative's the instant half a sample before",
        };
        const std::string& edges = plan.edgesName;
        // A generated signal is continued by its own formula, so no edge mode is reported for it.
        if (!plan.generate)
            header.push_back("edges: the recording continues beyond its ends as " + edges +
                             (edges == "repeat"    ? " (its edge value)"
                              : edges == "reflect" ? " (2 x[0] - x[k], point-symmetric about the edge value)"
                                                   : " (0)") +
                             " for the filters' preroll");
        if (plan.bRange)
            header.push_back("range: the main data is values " + std::to_string(m_in.nRangeFirst) + " to " +
                             std::to_string(m_in.nRangeEnd - 1) + " of the file (from " + Number(m_in.dRangeStart, 10) +
                             " s), reached by seeking the graph; the preroll comes from the values around them");
        if (plan.request.highPass)
            header.push_back("high-pass: " + HighPassText(*plan.request.highPass) + " in front of " +
                             (plan.request.bTwice ? "each Int / Diff" : "Int / Diff") +
                             ", removing drift below the cut-off; its transient settles in the preroll it asks for");
        // The count is not known until the stream has ended. This line of fixed length keeps the
        // place that FinishOutput fills in a CSV file.
        if (plan.bAllowNonFinite)
            header.push_back(NonFinitePlaceholder);
        return header;
    }

    // Once the graph is connected: the writer, with the header the connection tells.
    void OpenWriter(const StreamFacts& f)
    {
        // The order matters: OutputQuantity gives m_outQuantity, and Header puts it into its
        // lines. Summary and WritePlot read both members later on.
        m_facts = f;
        m_outQuantity = OutputQuantity(f);
        std::vector<std::string> header = Header(f);
        if (m_plan.outExt == L".csv")
        {
            header.push_back("phase: pre/post = leading/trailing preroll, main = main data; overrange: 1 where the "
                             "output sample was marked overrange");
            // channelNames is empty for a single channel and holds one name per value column
            // otherwise.
            m_writer = std::make_unique<CCsvWriter>(m_outFile, header, m_axis, m_in.channelNames);
            return;
        }
        // The main data's block times start at 0.
        std::string comment;
        // Starts at 1 because the version and the filter, the first header line, go into the ISFT
        // and INAM entries.
        for (size_t i = 1; i < header.size(); ++i)
            comment += header[i] + "\n";
        comment += "data: the main data only; the first value describes t = " + Number(m_axis.At(0.0, 0), 10) + " s";
        // The cast loses nothing, since OpenInput has refused a fractional rate for a WAV output.
        // The channel count is the main reader plus those in more.
        m_writer = std::make_unique<CFloatWavWriter>(m_outFile, static_cast<DWORD>(m_fs), m_nWavBits,
                                                     WavInfo{{"ISFT", std::string("intdiff ") + ToolVersion()},
                                                             {"ISRC", m_in.description},
                                                             {"INAM", m_outQuantity.Label() + " from " + m_filterText},
                                                             {"ICMT", comment}},
                                                     static_cast<WORD>(1 + m_in.more.size()));
    }

    // Runs for each chunk of a single-channel run. The writer gets preroll and main data alike and
    // sorts them by phase; the plot takes the main data only, at the corrected times of m_axis.
    void TakeOutput(const OutputChunk& chunk)
    {
        m_writer->Write(chunk);
        if (m_plotFile && chunk.ePhase == BlockPhase::Main)
            for (size_t k = 0; k < chunk.nValues; ++k)
                m_plotOutput.Add(m_axis.At(chunk.dBlockStart, k), chunk.pValues[k], chunk.bOverrange);
    }

    // May be called many times with pieces of any size, so m_nPlotInput carries the position in
    // the input from call to call.
    void TakePlotInput(const BYTE* pValues, size_t n)
    {
        // The upper limit is for WAV alone, because nRangeEnd is 0 for other inputs and would hide
        // every value. The times are not shifted: an input value describes its own instant, while
        // the output is moved to line up with it.
        for (size_t k = 0; k < n; ++k, ++m_nPlotInput)
            if (m_nPlotInput >= m_in.nRangeFirst && (!m_in.wav || m_nPlotInput < m_in.nRangeEnd))
                m_plotInput.Add(m_input.dStartTime + static_cast<double>(m_nPlotInput) / m_fs,
                                ValueAt(m_input, pValues, k) * m_plan.request.dScale, false);
    }

    // References into objects of RunProcess, which declares them before the run, so they outlive
    // it.
    const ProcessPlan& m_plan;
    OpenedInput& m_in;
    // Points into the format held by m_in.reader, so that reader must not be replaced during the
    // run.
    const InputFormat& m_input;
    const QuantityName m_inQuantity;
    const double m_fs;
    // The shift of the whole chain, in samples; the header and the summary show this number.
    const double m_dShiftSamples;
    const TimeAxis m_axis;
    const WORD m_nWavBits;
    const std::string m_filterText;
    // The outputs, written as the graph delivers; they replace their targets only at the end.
    COutputFile m_outFile;
    // Null without --plot, and tested for that wherever it is used.
    std::unique_ptr<COutputFile> m_plotFile;
    // Null until OpenWriter has run. Declared after m_outFile, which it writes into, and therefore
    // destroyed before it.
    std::unique_ptr<COutputWriter> m_writer;
    QuantityName m_outQuantity;
    StreamFacts m_facts;
    CPlotTraceCollector m_plotInput, m_plotOutput;
    size_t m_nPlotInput = 0;
};
}

int RunProcess(const CArguments& args)
{
    // Taken first, so that the elapsed time in the summary includes reading the options and
    // connecting the graph.
    const auto runStart = std::chrono::steady_clock::now();
    // Has to come before ReadCommandLine, which refuses the batch options and expects exactly one
    // input.
    if (args.Has("out-dir"))
        return RunBatch(args);
    // The steps depend on each other: OpenInput may change the plan, the run is built from both,
    // and Commit comes last so that a failure in any earlier step leaves the targets alone. An
    // exception passes through here; the run's destructor then deletes the temporary files, and
    // the caller picks the exit code.
    ProcessPlan plan = ReadCommandLine(args);
    OpenedInput input = OpenInput(args, plan);
    CProcessRun run(plan, input);
    const StreamCounts counts = run.Stream();
    const std::string nonFiniteText = run.FinishOutput(counts);
    run.WritePlot(counts);
    run.Commit();
    const double dWholeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
    // Printed after Commit, so that its "wrote" line is true when it appears.
    if (!plan.bQuiet)
    {
        const std::string summary = run.Summary(counts, dWholeSeconds, nonFiniteText);
        std::fwrite(summary.data(), 1, summary.size(), stderr);
    }
    return 0;
}
}
