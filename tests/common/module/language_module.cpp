// A module built on the common library, as the system's COM servers are: it activates a
// language on request, counts objects of its own, and answers DllCanUnloadNow through the
// library like them. The tests load and free it to see where the unload work runs.
#include "Shared/Common/System/Language.h"
#include "Shared/Common/System/Library.h"

#include <windows.h>

namespace
{
LONG g_nObjects = 0;
}

extern "C" __declspec(dllexport) void WINAPI ActivateLanguage(LANGID language)
{
    Orvanta::Language::Activate(language);
}

extern "C" __declspec(dllexport) void WINAPI HoldObject(BOOL bHold)
{
    if (bHold)
        InterlockedIncrement(&g_nObjects);
    else
        InterlockedDecrement(&g_nObjects);
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow()
{
    return Orvanta::Library::CanUnloadNow(g_nObjects == 0 ? S_OK : S_FALSE);
}
