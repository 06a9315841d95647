// Tasks on the Windows thread pool with COM and the user-interface languages set up.
//
// A pool thread runs tasks for anyone in the process, so a task must not inherit the apartment
// or language list that an earlier task left behind, nor leave its own. Every task therefore
// initialises the multithreaded apartment for itself, and the thread's preferred user-interface
// languages are saved before and restored after it, also when it throws. A task that throws is
// converted and dropped (like a clean-up action): a pool thread has nobody to report to.
//
//     Orvanta::GetAmbientScheduler()->schedule(&Work, pContext);
//
// Threads: schedule, RunTask and GetAmbientScheduler are safe from several threads; the ambient
// scheduler's slot has a process-wide lock, held only to read or replace the slot.
// InstallAmbientScheduler is called once, by the library's start-up.
#pragma once

#include <memory>

namespace Orvanta
{
class ComAndLanguageScheduler
{
public:
    using Procedure = void (*)(void* pParameter);

    // Queues procedure(parameter) on the default thread pool. Raises when the pool refuses it.
    void schedule(Procedure procedure, void* pParameter);

    // The wrapped steps of one task, on the calling thread.
    static void RunTask(Procedure procedure, void* pParameter) noexcept;
};

// Created by the library's start-up; the scheduler every component of the process uses.
void InstallAmbientScheduler();
std::shared_ptr<ComAndLanguageScheduler> GetAmbientScheduler();
}
