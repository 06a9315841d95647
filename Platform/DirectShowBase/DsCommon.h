// Common ground of our DirectShow base classes: the platform headers in the one order that
// compiles with mingw-w64, and the locks every filter, pin and allocator shares.
//
// The filter lock is re-entrant (a state change calls back into pins that take it again), so it
// is a critical section, not a mutex. CCritSec remembers its owner so that code can assert the
// lock order (filter lock before receive lock) where it matters.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <new>

#include <windows.h>
#include <ole2.h>
#include <olectl.h>
#include <ocidl.h>
#include <dshow.h>
#include <strmif.h>
#include <uuids.h>
#include <amvideo.h>

class CCritSec
{
public:
    CCritSec() { InitializeCriticalSection(&m_cs); }
    ~CCritSec() { DeleteCriticalSection(&m_cs); }
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock()
    {
        EnterCriticalSection(&m_cs);
        if (m_nDepth++ == 0)
            m_dwOwner = GetCurrentThreadId();
    }
    void Unlock()
    {
        const bool bOutermost = --m_nDepth == 0;
        if (bOutermost)
            m_dwOwner = 0;
        LeaveCriticalSection(&m_cs);
        if (bOutermost && m_pfnReleased)
            m_pfnReleased(m_pReleasedContext);
    }
    // True when the calling thread holds the lock (any depth).
    bool IsLockedByMe() const { return m_dwOwner == GetCurrentThreadId(); }

    // Releases the lock (held once by the caller), sleeps on the condition until woken, and
    // takes the lock again. Condition variables wait in user space (on a futex under Wine), so
    // a wake costs no round trip to the server as a wait on a kernel object would.
    void Sleep(CONDITION_VARIABLE* pCondition)
    {
        m_nDepth = 0;
        m_dwOwner = 0;
        SleepConditionVariableCS(pCondition, &m_cs, INFINITE);
        m_nDepth = 1;
        m_dwOwner = GetCurrentThreadId();
    }

    // Called on the releasing thread after its outermost Unlock, once the lock is free: work
    // queued while the lock was held that must not run under it (a message sent to a window
    // of another thread, which may itself be waiting for this lock). Set it before the lock
    // is shared with other threads.
    void SetReleaseHook(void (*pfnReleased)(void*), void* pContext)
    {
        m_pfnReleased = pfnReleased;
        m_pReleasedContext = pContext;
    }

private:
    CRITICAL_SECTION m_cs;
    volatile DWORD m_dwOwner = 0;
    LONG m_nDepth = 0;
    void (*m_pfnReleased)(void*) = nullptr;
    void* m_pReleasedContext = nullptr;
};

// Holds a CCritSec for the lifetime of a scope.
class CAutoLock
{
public:
    explicit CAutoLock(CCritSec* pLock) : m_pLock(pLock) { m_pLock->Lock(); }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* m_pLock;
};

// Answers E_POINTER for a null out-pointer argument.
#define CheckPointer(p, ret) \
    do { if ((p) == nullptr) return (ret); } while (0)

// Copies a wide string into a CoTaskMemAlloc block; null when no memory is left.
LPWSTR DsCoTaskStrDup(LPCWSTR psz);

// The module instance handle: recorded at load by DllEntryPoint; until then (and in an
// executable) the module that contains this code.
extern HINSTANCE g_hInst;
HINSTANCE DsModuleInstance();
