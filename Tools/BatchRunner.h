// intdiff process IN... --out-dir DIR: many files in one call. Every input is one run of the
// tool of its own (a child process with the same options and the output named from the input),
// so that each output equals what a single run writes and a failing file cannot take the others
// with it; --jobs of them run at once. One line per file as each ends, then a total; the exit
// code is 1 when any file failed.
#pragma once

#include "Tools/CommandLine.h"

namespace IntDiffTool
{
// The options that belong to the batch itself, not to each run.
const std::vector<OptionSpec>& BatchOptions();

int RunBatch(const CArguments& args);
}
