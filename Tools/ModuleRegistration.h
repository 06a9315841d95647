// The wrapper script names the build's COM modules in INTDIFF_MODULES (Windows paths, separated
// by ';'); the tool registers each one that is not registered from exactly that file, in
// process (DllRegisterServer), so that a run costs no regsvr32 and finds the modules it was
// built with. A named mutex serialises runs that start side by side.
#pragma once

namespace IntDiffTool
{
void EnsureModulesRegistered();
}
