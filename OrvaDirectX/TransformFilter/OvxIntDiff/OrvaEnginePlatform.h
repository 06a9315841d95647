// What the engine needs of the platform: a few Windows types and result codes, and the pointer
// assertion. The Windows build takes them from the real headers and the common library; a
// native build (benchmarks beside NumPy, profiling, sanitizers, fuzzing) takes the small
// stand-ins of OrvaEngineNative.h, so that both compile the same engine sources.
#pragma once

#if defined(_WIN32)
#include "Shared/Common/Diagnostics/OrvaAssert.h"
#include "Shared/Common/Diagnostics/OrvaHResults.h"

#include <windows.h>
#else
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaEngineNative.h"
#endif
