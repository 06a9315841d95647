/*
 * Hands a procedure and its parameter to the Windows thread pool and wraps its run in per-task
 * set-up and clean-up. schedule puts both into a heap-allocated Task, RunPoolTask takes that over
 * on the pool thread, and RunTask does the wrapped call. One scheduler object, held in a
 * process-wide slot, is shared by its users.
 */
#include "Shared/Common/System/Scheduler.h"
#include "Shared/Common/Include/Algorithm/ProcessWide.h"

#include "Shared/Common/Diagnostics/OrvaAssert.h"
#include "Shared/Common/Diagnostics/OrvaException.h"
#include "Shared/Common/Include/Algorithm/ScopeGuard.h"
#include "Shared/Common/System/COM.h"
#include "Shared/Common/System/Library.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace Orvanta
{
namespace
{
struct Task
{
    ComAndLanguageScheduler::Procedure procedure;
    void* pParameter;
};

void CALLBACK RunPoolTask(PTP_CALLBACK_INSTANCE, void* pContext)
{
    std::unique_ptr<Task> task(static_cast<Task*>(pContext));
    ComAndLanguageScheduler::RunTask(task->procedure, task->pParameter);
}

// The thread's own list of preferred UI languages, as a double-null-terminated list of names.
std::vector<wchar_t> ThreadLanguages()
{
    ULONG nLanguages = 0;
    ULONG cchBuffer = 0;
    // The first call only asks for the size in characters. A failure at either call gives an empty
    // list, which RunTask treats as a reset.
    if (!GetThreadPreferredUILanguages(MUI_LANGUAGE_NAME | MUI_THREAD_LANGUAGES, &nLanguages, nullptr, &cchBuffer) ||
        cchBuffer == 0)
        return {};
    std::vector<wchar_t> languages(cchBuffer, L'\0');
    if (!GetThreadPreferredUILanguages(MUI_LANGUAGE_NAME | MUI_THREAD_LANGUAGES, &nLanguages, languages.data(),
                                       &cchBuffer))
        return {};
    return languages;
}

struct AmbientSlot
{
    std::mutex lock;
    std::shared_ptr<ComAndLanguageScheduler> scheduler;
};

AmbientSlot& Ambient() { return ProcessWide<AmbientSlot>(); }
}

void ComAndLanguageScheduler::schedule(Procedure procedure, void* pParameter)
{
    auto task = std::make_unique<Task>(Task{procedure, pParameter});
    if (!TrySubmitThreadpoolCallback(RunPoolTask, task.get(), nullptr))
        COrvaException(GetLastErrorSticky(FALSE), nullptr)
            .SetLocation(ORVA_LOCATION("Orvanta::ComAndLanguageScheduler::schedule"))
            .Throw();
    // Ownership passes to the callback only once the pool has accepted the task; before that, a
    // raise still frees it. The callback may already have deleted the task by now, so it must not
    // be touched here, only let go.
    task.release();
}

void ComAndLanguageScheduler::RunTask(Procedure procedure, void* pParameter) noexcept
{
    try
    {
        COM::CComGuard com = COM::InitCOM(COINIT_MULTITHREADED, false);
        const std::vector<wchar_t> languages = ThreadLanguages();
        // Declared after com and languages, so it runs before either is destroyed; the lambda
        // refers to languages by reference.
        auto restore = MakeScopeGuard([&languages] {
            // An empty list resets the thread to the process's languages.
            SetThreadPreferredUILanguages(MUI_LANGUAGE_NAME, languages.empty() ? nullptr : languages.data(), nullptr);
        });
        procedure(pParameter);
    }
    catch (...)
    {
        IgnoreError::OnError();
    }
}

void InstallAmbientScheduler()
{
    AmbientSlot& slot = Ambient();
    std::lock_guard lock(slot.lock);
    if (!slot.scheduler)
        slot.scheduler = std::make_shared<ComAndLanguageScheduler>();
}

std::shared_ptr<ComAndLanguageScheduler> GetAmbientScheduler()
{
    // This must stay ahead of the lock: start-up installs the scheduler through the same
    // non-recursive mutex and would block on it.
    Library::EnsureStarted();
    AmbientSlot& slot = Ambient();
    std::lock_guard lock(slot.lock);
    if (!slot.scheduler)
        slot.scheduler = std::make_shared<ComAndLanguageScheduler>();
    return slot.scheduler;
}
}
