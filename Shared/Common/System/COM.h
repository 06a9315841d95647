// COM initialisation on the calling thread.
//
//     auto com = Orvanta::COM::InitCOM(COINIT_MULTITHREADED, false);
//     ... // COM is initialised until com ends
#pragma once

#include <windows.h>
#include <objbase.h>

namespace Orvanta::COM
{
// Whether COM is initialised on the calling thread (in any apartment).
bool IsInitialized();

// The result of InitCOM: undoes the initialisation at its end when it made one.
class CComGuard
{
public:
    explicit CComGuard(bool bUninitialize) : m_bUninitialize(bUninitialize) {}
    CComGuard(CComGuard&& other) noexcept : m_bUninitialize(other.m_bUninitialize) { other.m_bUninitialize = false; }
    CComGuard(const CComGuard&) = delete;
    CComGuard& operator=(const CComGuard&) = delete;
    CComGuard& operator=(CComGuard&&) = delete;
    ~CComGuard() { End(); }

    void End() noexcept
    {
        if (m_bUninitialize)
        {
            m_bUninitialize = false;
            CoUninitialize();
        }
    }
    bool WillUninitialize() const { return m_bUninitialize; }

private:
    bool m_bUninitialize;
};

// Initialises COM (COINIT_DISABLE_OLE1DDE added). With bOnlyIfNotInitialized a thread that
// already has COM is left alone. When the thread is in the other apartment and the machine-wide
// setting IgnoreCoInitializeExError is on, its initialisation is undone once and repeated.
// Failures raise.
CComGuard InitCOM(DWORD dwCoInit, bool bOnlyIfNotInitialized);

// The machine-wide setting, read once per process.
bool IgnoreCoInitializeExError();
}
