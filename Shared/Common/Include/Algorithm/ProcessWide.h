// The one instance in the process (per module: the library is linked statically into each) of a
// record that holds shared state together with the mutex that guards it:
//
//     struct ModuleList
//     {
//         std::mutex lock;
//         std::vector<HMODULE> modules;
//     };
//     ModuleList& list = ProcessWide<ModuleList>();
//     std::lock_guard guard(list.lock);
//
// Made on first use (thread-safe), never destroyed: error reports and the unload work may use it
// while the module's other static objects are being destroyed. The record type names the
// instance, so every record needs a type of its own. Creating it is safe from any thread; what
// is safe afterwards is up to the record's own lock.
#pragma once

namespace Orvanta
{
template <class TRecord>
TRecord& ProcessWide()
{
    static TRecord* const pRecord = new TRecord;
    return *pRecord;
}
}
