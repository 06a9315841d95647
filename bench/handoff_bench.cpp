// What it costs under Wine to hand work from one thread to another and back, by each way of
// waiting: a critical section or an SRW lock with a condition variable, WaitOnAddress, and
// auto-reset events (kernel objects), each as a ping-pong of 20000 round trips; and the same
// ping-pong spinning on a shared word (no thread ever sleeps). Prints µs per round trip.
//
//     build/wine-run.sh build/bench/handoff_bench.exe [round trips]
//
// Run it under `strace -f -c` to see which ways go to the Wine server: the events' round trips
// are reads and writes on the server's pipes, the others are futex calls only.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace
{
int g_nRounds = 20000;
CRITICAL_SECTION g_cs;
SRWLOCK g_srw = SRWLOCK_INIT;
CONDITION_VARIABLE g_cv = CONDITION_VARIABLE_INIT;
volatile LONG g_turn = 0;  // 1: the peer's turn, 0: the main thread's
HANDLE g_events[2];

DWORD WINAPI CriticalSectionPeer(LPVOID)
{
    for (int i = 0; i < g_nRounds; ++i) {
        EnterCriticalSection(&g_cs);
        while (g_turn != 1)
            SleepConditionVariableCS(&g_cv, &g_cs, INFINITE);
        g_turn = 0;
        WakeAllConditionVariable(&g_cv);
        LeaveCriticalSection(&g_cs);
    }
    return 0;
}

void CriticalSectionPing()
{
    EnterCriticalSection(&g_cs);
    g_turn = 1;
    WakeAllConditionVariable(&g_cv);
    while (g_turn != 0)
        SleepConditionVariableCS(&g_cv, &g_cs, INFINITE);
    LeaveCriticalSection(&g_cs);
}

DWORD WINAPI SrwPeer(LPVOID)
{
    for (int i = 0; i < g_nRounds; ++i) {
        AcquireSRWLockExclusive(&g_srw);
        while (g_turn != 1)
            SleepConditionVariableSRW(&g_cv, &g_srw, INFINITE, 0);
        g_turn = 0;
        WakeAllConditionVariable(&g_cv);
        ReleaseSRWLockExclusive(&g_srw);
    }
    return 0;
}

void SrwPing()
{
    AcquireSRWLockExclusive(&g_srw);
    g_turn = 1;
    WakeAllConditionVariable(&g_cv);
    while (g_turn != 0)
        SleepConditionVariableSRW(&g_cv, &g_srw, INFINITE, 0);
    ReleaseSRWLockExclusive(&g_srw);
}

void WaitWhile(LONG value)
{
    while (g_turn == value) {
        LONG compare = value;
        WaitOnAddress(const_cast<LONG*>(&g_turn), &compare, sizeof compare, INFINITE);
    }
}

DWORD WINAPI AddressPeer(LPVOID)
{
    for (int i = 0; i < g_nRounds; ++i) {
        WaitWhile(0);
        g_turn = 0;
        WakeByAddressAll(const_cast<LONG*>(&g_turn));
    }
    return 0;
}

void AddressPing()
{
    g_turn = 1;
    WakeByAddressAll(const_cast<LONG*>(&g_turn));
    WaitWhile(1);
}

DWORD WINAPI EventPeer(LPVOID)
{
    for (int i = 0; i < g_nRounds; ++i) {
        WaitForSingleObject(g_events[0], INFINITE);
        SetEvent(g_events[1]);
    }
    return 0;
}

void EventPing()
{
    SetEvent(g_events[0]);
    WaitForSingleObject(g_events[1], INFINITE);
}

DWORD WINAPI SpinPeer(LPVOID)
{
    for (int i = 0; i < g_nRounds; ++i) {
        while (g_turn != 1)
            YieldProcessor();
        InterlockedExchange(&g_turn, 0);
    }
    return 0;
}

void SpinPing()
{
    InterlockedExchange(&g_turn, 1);
    while (g_turn != 0)
        YieldProcessor();
}

void Measure(const char* pszName, LPTHREAD_START_ROUTINE peer, void (*ping)())
{
    g_turn = 0;
    HANDLE hThread = CreateThread(nullptr, 0, peer, nullptr, 0, nullptr);
    if (!hThread)
        return;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < g_nRounds; ++i)
        ping();
    WaitForSingleObject(hThread, INFINITE);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    CloseHandle(hThread);
    std::printf("| %s | %.2f |\n", pszName, elapsed.count() * 1e6 / g_nRounds);
}
}

int main(int argc, char** argv)
{
    if (argc > 1)
        g_nRounds = std::max(1, std::atoi(argv[1]));
    InitializeCriticalSection(&g_cs);
    g_events[0] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_events[1] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::printf("# %d round trips between two threads\n| way of waiting | µs per round trip |\n|---|---|\n",
                g_nRounds);
    Measure("critical section + condition variable", CriticalSectionPeer, CriticalSectionPing);
    Measure("SRW lock + condition variable", SrwPeer, SrwPing);
    Measure("WaitOnAddress", AddressPeer, AddressPing);
    Measure("auto-reset events (kernel objects)", EventPeer, EventPing);
    Measure("spinning on a shared word", SpinPeer, SpinPing);
    return 0;
}
