// intdiff state save / load: the filter's settings through its IPersistStream, in a file that
// holds exactly the record the filter writes into a graph's storage.
#include "Tools/Commands.h"

#include "Tools/FileBytes.h"
#include "Tools/FilterSetup.h"

#include <cstdio>

namespace IntDiffTool
{
namespace
{
// Turns the parameters read back from a filter into the lines that both save and load print.
std::string Describe(const FilterParameters& p)
{
    char text[256];
    // The small margin above 100 lets a level of exactly 100 percent, even with rounding error,
    // show as active; 150 is shown with "(check off)".
    std::snprintf(text, sizeof text, "order of integration: %d (%s)\noverrange level: %g %%%s\nbandwidth / sample frequency: %g\n",
                  p.nOrder, OrderName(p.nOrder), p.dOverrangeLevel, p.dOverrangeLevel < 100.000000001 ? "" : " (check off)",
                  p.dRatio);
    return text;
}

// Returns the single positional argument. None or several raise a usage error, and pszCommand only
// completes the help hint in its text.
std::wstring OnePath(const CArguments& args, const char* pszCommand)
{
    if (args.Positional().size() != 1)
        throw CUsageError(std::string("give one state file (see: intdiff state ") + pszCommand + " --help)");
    return args.Positional()[0];
}
}

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// same goes for the two specs below.
const CommandSpec& StateCommandSpec()
{
    static const CommandSpec spec{
        "state", "state save|load FILE [OPTIONS]",
        "Saves filter settings to FILE or loads them from it. The file holds the filter's own\n"
        "persisted state (its IPersistStream record, 44 bytes), so that a configured filter can be\n"
        "reused: \"intdiff process --state FILE\".\n\n"
        "  state save FILE [--order N] [--ratio R] [--overrange LEVEL] [--state FILE]\n"
        "  state load FILE",
        {},
        nullptr};
    return spec;
}

const CommandSpec& StateSaveCommandSpec()
{
    static const CommandSpec spec{
        "state save", "state save FILE [OPTIONS]",
        "Configures a new filter with the options (unset ones keep the filter's defaults or those\n"
        "of --state) and saves its persisted state to FILE.",
        {{"order", "N", "order of integration: 1, 0, -1 or -2"},
         {"ratio", "R", "bandwidth / sample frequency"},
         {"overrange", "LEVEL", "overrange level in percent"},
         {"state", "FILE", "start from settings saved before"}},
        nullptr};
    return spec;
}

const CommandSpec& StateLoadCommandSpec()
{
    static const CommandSpec spec{"state load", "state load FILE",
                                  "Loads FILE into a new filter and shows the settings the filter then reports.", {},
                                  nullptr};
    return spec;
}

// Takes the path and all options from the command line before creating the filter, so a bad
// command line ends the command without a filter or a file. Later failures leave by exception, and
// ComPtr releases the filter on each way out.
int RunStateSave(const CArguments& args)
{
    const std::wstring path = OnePath(args, "save");
    FilterSettings settings;
    settings.statePath = args.Text("state");
    settings.order = args.Integer("order", -2, 1);
    settings.ratio = args.Number("ratio", 1e-9, 0.5);
    settings.overrangeLevel = args.Number("overrange", 1e-9, 1e9);
    const ComPtr<IBaseFilter> spFilter = CreateIntDiffFilter();
    // Configuration has to come before saving, because the file receives the state the filter
    // holds at that moment.
    ConfigureFilter(spFilter.Get(), settings);
    SaveFilterState(spFilter.Get(), path);
    // The settings shown are read back from the filter and not copied from the options, so
    // defaults and values from an earlier state file appear too.
    const std::string text = "saved to " + DisplayName(path) + " (" + std::to_string(FilterStateSize(spFilter.Get())) +
                             " bytes):\n" + Describe(ReadParameters(spFilter.Get()));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

// Nothing but the file is applied to the new filter, so the printed settings are what the filter
// made of that file.
int RunStateLoad(const CArguments& args)
{
    const std::wstring path = OnePath(args, "load");
    const ComPtr<IBaseFilter> spFilter = CreateIntDiffFilter();
    LoadFilterState(spFilter.Get(), path);
    const std::string text = "loaded from " + DisplayName(path) + ":\n" + Describe(ReadParameters(spFilter.Get()));
    // Written by length, so a percent sign in the file name is not taken as a format.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
}
