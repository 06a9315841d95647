// Start-up and unload of the common library in a module.
//
// The library is linked statically into every module of the system. Its start-up work lists the
// process's modules, creates the string cache, allocates the memory reserve for out-of-memory
// reports, installs the task scheduler and applies the stored language (Activate(0)), in that
// order. Module snapshots, registry reads and library loads are not safe while the loader lock
// is held, so none of this runs in DllMain or in static initialisation: it runs once, on the
// first use of a service that depends on it (string lookups, languages, module lists, the
// scheduler, exception conversion). A thread that is itself running the start-up and needs one
// of those services meanwhile gets them without waiting for itself.
//
// The unload work removes the stored language again when this module activated one explicitly.
// That is a registry call, which must not run under the loader lock, so it does not run when the
// module's static objects are destroyed: a module runs it through Shutdown at a safe point, the
// COM servers from DllCanUnloadNow when nothing of them is alive any more (Shutdown after their
// own test said S_OK), a program before it ends. A module that never reaches such a point leaves
// the stored language in place. Only the memory reserve is freed with the static objects.
//
// Threads: EnsureStarted is safe from several threads (one runs the start-up under the start
// lock, the others wait for it); Shutdown is safe from any thread and runs once.
#pragma once

#include <windows.h>

namespace Orvanta::Library
{
void EnsureStarted() noexcept;
// The unload work; safe to call more than once.
void Shutdown() noexcept;
// A COM server's DllCanUnloadNow after its own test: runs the unload work when that test says
// S_OK (nothing of the module is alive, so nothing of it needs the stored language any more)
// and returns the test's result.
HRESULT CanUnloadNow(HRESULT hrModule) noexcept;
}
