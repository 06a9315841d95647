// The modules loaded in the process, and their file names.
//
// The list is kept per process for the string search and refreshed on demand; the enumeration
// runs outside the list's lock, so two threads may enumerate at once and the later one wins.
//
// Threads: every call is safe from several threads at once; the list's process-wide lock is held
// only to copy or replace the list, never across the snapshot or a call into another module.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Orvanta::Module
{
// The handles of all modules of the process, in snapshot order.
std::vector<HMODULE> GetCurrentModuleHandles();
// A copy of the module list; enumerated afresh with bRefresh or while the list is empty.
std::vector<HMODULE> GetLoadedModules(bool bRefresh);
// The loaded modules that take part in a string search of the scope (1: MFC modules, other
// nonzero values: every module) and hold a string table.
std::vector<HMODULE> GetStringModules(int nScope, bool bRefresh);

// A handle of a library mapped only as a data file or image resource (LoadLibraryEx flags).
inline bool IsResourceOnly(HMODULE hModule)
{
    return (reinterpret_cast<ULONG_PTR>(hModule) & 3) != 0;
}
// The full path of a loaded module; empty for a module that is no longer loaded.
std::wstring GetModuleFilename(HMODULE hModule);
}
