// The tool's subcommands. Each has its table of options (for parsing and for its --help) and
// a Run function that returns the exit code or raises a usage error or a failure.
#pragma once

#include "Tools/CommandLine.h"

#include <string>
#include <vector>

namespace IntDiffTool
{
const CommandSpec& ProcessCommandSpec();
const CommandSpec& InfoCommandSpec();
const CommandSpec& StateCommandSpec();
const CommandSpec& StateSaveCommandSpec();
const CommandSpec& StateLoadCommandSpec();

int RunProcess(const CArguments& args);
int RunInfo(const CArguments& args);
int RunStateSave(const CArguments& args);
int RunStateLoad(const CArguments& args);

const char* ToolVersion();
}
