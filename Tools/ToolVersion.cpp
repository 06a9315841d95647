/*
 * Returns the version text that a macro supplies at compile time.
 */
#include "Tools/Commands.h"

namespace IntDiffTool
{
const char* ToolVersion()
{
    return INTDIFF_TOOL_VERSION;
}
}
