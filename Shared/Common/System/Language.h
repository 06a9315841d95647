// The user-interface language that every component built on this library shares in a process.
//
// The language is stored per user (HKEY_CURRENT_USER\SOFTWARE\Orvanta\Locale, value LCID), so
// one component's choice reaches the others: each applies the stored language when it starts.
// Only the primary language matters; a lookup in German (Austria) is a lookup in German
// (Germany).
//
// Threads: GetLanguage and GetCurrentLanguage are safe from any thread. Activate sets the
// calling thread's UI language and locale but also process-wide state (the stored value, the C
// runtime's locale): activations from several threads at once leave the last one's choice. The
// unload state has a process-wide lock of its own; RunUnloadGuard is safe from any thread.
#pragma once

#include <windows.h>

namespace Orvanta::Language
{
// Activates a language on the calling thread (UI language, thread locale and the C runtime's
// locale except numeric formatting) and, for a nonzero language, stores it for all components.
// 0 applies the stored language, if any.
void Activate(LANGID language);
// The language to use for a lookup: the default locale of the primary language of the request,
// or of the current language for 0 or 0xFFFF.
LANGID GetLanguage(LANGID language);
// The current language; 0 until a language is known.
LANGID GetCurrentLanguage();

namespace Detail
{
// Removes the stored language again when this process stored one; part of the unload work.
void RunUnloadGuard() noexcept;
}
}
