// intdiff: integrates or differentiates a recording through "Orvanta Int / Diff" in a real
// filter graph, and tells what a host learns about the filter.
//
// The entry point only picks the subcommand, joins COM and turns what a command raises into
// the exit code: 0 success, 2 usage error, 1 failure (one line on standard error each).
#include "Tools/Commands.h"
#include "Tools/Interrupt.h"
#include "Tools/ModuleRegistration.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <objbase.h>

#include <cstdio>

using namespace IntDiffTool;

namespace
{
// The spec is built on the first call and returned by reference. Its option list is empty and its
// last member null because this spec is only ever printed through HelpText and never used to parse
// arguments.
const CommandSpec& ToolSpec()
{
    static const CommandSpec spec{
        "",
        "COMMAND [ARGUMENTS] [OPTIONS]",
        "Integrates or differentiates a recording (WAV or CSV) through the DirectShow filter\n"
        "\"Orvanta Int / Diff\" in the platform's filter graph manager, and writes the result as\n"
        "CSV or float WAV, with an SVG plot.\n\n"
        "Commands:\n"
        "  process IN OUT      integrate or differentiate IN (.wav or .csv) into OUT (.csv or .wav)\n"
        "  process --generate sine|chirp|sum OUT\n"
        "                      the same for a generated test signal\n"
        "  info                what the registry and the filter tell a host about the filter\n"
        "  state save FILE     save filter settings (the filter's 44-byte IPersistStream record)\n"
        "  state load FILE     load saved settings into a filter and show them\n\n"
        "Run \"intdiff COMMAND --help\" for a command's options. Exit codes: 0 success,\n"
        "1 failure, 2 usage error.",
        {},
        nullptr};
    return spec;
}

// Writes by length instead of through a format string, so a percent sign in a path or message
// comes out as it stands.
void Print(FILE* f, const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), f);
}

// Returns the exit code of the chosen command. A wrong command name leaves as CUsageError, which
// wmain turns into code 2, so no branch here prints an error line itself.
int Dispatch(const std::vector<std::wstring>& args)
{
    // A call without arguments is a usage error: the same help text goes to standard error with
    // code 2, while a help request further down goes to standard output with code 0.
    if (args.empty())
    {
        Print(stderr, HelpText(ToolSpec()));
        return 2;
    }
    const std::wstring& command = args[0];
    std::vector<std::wstring> rest(args.begin() + 1, args.end());
    if (command == L"--help" || command == L"-h" || command == L"help")
    {
        if (!rest.empty())
            return Dispatch({rest[0], L"--help"});
        Print(stdout, HelpText(ToolSpec()));
        return 0;
    }
    if (command == L"--version")
    {
        Print(stdout, std::string("intdiff ") + ToolVersion() + "\n");
        return 0;
    }
    // Shared path of the subcommands: the arguments are parsed against the spec first, because the
    // wish for help is read from the parsed result, and only then does the command run.
    auto run = [&](const CommandSpec& spec, int (*pfn)(const CArguments&), const std::vector<std::wstring>& a) {
        const CArguments parsed(spec, a);
        if (parsed.WantsHelp())
        {
            Print(stdout, HelpText(spec));
            return 0;
        }
        return pfn(parsed);
    };
    if (command == L"process")
        return run(ProcessCommandSpec(), RunProcess, rest);
    if (command == L"info")
        return run(InfoCommandSpec(), RunInfo, rest);
    if (command == L"state")
    {
        // "state" has a second level, so its own help is settled here before rest[0] is taken as a
        // subcommand. This test also guarantees that rest[0] exists below.
        if (rest.empty() || rest[0] == L"--help" || rest[0] == L"-h")
        {
            Print(rest.empty() ? stderr : stdout, HelpText(StateCommandSpec()));
            return rest.empty() ? 2 : 0;
        }
        std::vector<std::wstring> tail(rest.begin() + 1, rest.end());
        if (rest[0] == L"save")
            return run(StateSaveCommandSpec(), RunStateSave, tail);
        if (rest[0] == L"load")
            return run(StateLoadCommandSpec(), RunStateLoad, tail);
        throw CUsageError("unknown state command \"" + ToUtf8(rest[0]) + "\": use save or load (see: intdiff state --help)");
    }
    throw CUsageError("unknown command \"" + ToUtf8(command) + "\" (see: intdiff --help)");
}
}

int wmain(int argc, wchar_t** argv)
{
    // First of all: until the tool has its own handler, a Ctrl-C meets Wine's default one, which
    // ends the process with exit code 0 (and is not safe while a process starts up).
    InstallInterruptHandler();
    // Binary streams: the texts are UTF-8 and line ends stay LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const std::vector<std::wstring> args(argv + 1, argv + argc);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
    {
        std::fputs("intdiff: joining COM failed\n", stderr);
        return 1;
    }
    int code = 1;
    try
    {
        EnsureModulesRegistered();
        code = Dispatch(args);
    }
    catch (const CInterrupted&)
    {
        Print(stderr, "intdiff: interrupted\n");
        code = 130;
    }
    catch (const CUsageError& e)
    {
        Print(stderr, std::string("intdiff: ") + e.what() + "\n");
        code = 2;
    }
    catch (const CToolFailure& e)
    {
        Print(stderr, "intdiff: " + e.GetLine() + "\n");
        code = 1;
    }
    catch (const std::exception& e)
    {
        Print(stderr, std::string("intdiff: unexpected failure: ") + e.what() + "\n");
        code = 1;
    }
    CoUninitialize();
    return code;
}
