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
// The unload work removes the stored language again when this module activated one explicitly,
// and frees the memory reserve. It runs when the module's static objects are destroyed (process
// exit or library unload), or earlier through Shutdown; it runs once.
#pragma once

namespace Orvanta::Library
{
void EnsureStarted() noexcept;
void Shutdown() noexcept;
}
