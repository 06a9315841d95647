#include "Shared/Common/System/Library.h"

#include "Shared/Common/Diagnostics/OrvaComBoundary.h"
#include "Shared/Common/Diagnostics/OrvaException.h"
#include "Shared/Common/System/Language.h"
#include "Shared/Common/System/Module.h"
#include "Shared/Common/System/Scheduler.h"
#include "Shared/Common/Text/OrvaText.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace Orvanta::Library
{
namespace
{
std::atomic<bool> g_bStarted{false};
thread_local bool t_bStarting = false;

std::mutex& StartLock()
{
    static std::mutex* pLock = new std::mutex;
    return *pLock;
}

template <typename F>
void Step(F step) noexcept
{
    try
    {
        step();
    }
    catch (...)
    {
        ForgetFailure();
    }
}

// What may still go when the module's static objects go: memory only. That runs under the
// loader lock (process exit or library unload), where no registry or COM call is safe.
struct CFreeAtExit
{
    ~CFreeAtExit() { Detail::FreeMemoryReserve(); }
} g_freeAtExit;
}

void EnsureStarted() noexcept
{
    if (g_bStarted.load(std::memory_order_acquire) || t_bStarting)
        return;
    try
    {
        std::lock_guard lock(StartLock());
        if (g_bStarted.load())
            return;
        t_bStarting = true;
        Step([] { Module::GetLoadedModules(true); });
        Step([] { Text::FindStringResource(0, std::wstring(), 0, 0); });
        Detail::AllocateMemoryReserve();
        Step([] { InstallAmbientScheduler(); });
        Step([] { Language::Activate(0); });
        t_bStarting = false;
        g_bStarted.store(true, std::memory_order_release);
    }
    catch (...)
    {
        t_bStarting = false;
        ForgetFailure();
    }
}

void Shutdown() noexcept
{
    // Runs at every safe point that asks for it: the guard is taken once, and a language
    // activated explicitly after it arms it again for the next one.
    Language::Detail::RunUnloadGuard();
}

HRESULT CanUnloadNow(HRESULT hrModule) noexcept
{
    if (hrModule == S_OK)
        Shutdown();
    return hrModule;
}
}
