// COM on the current thread for the lifetime of the object (multithreaded apartment), for tests
// of programs that do not take the process-wide COM environment (orva_test_com).
#pragma once

#include <objbase.h>

namespace OrvaTest
{
struct CComThread
{
    CComThread() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~CComThread() { CoUninitialize(); }
    CComThread(const CComThread&) = delete;
    CComThread& operator=(const CComThread&) = delete;
};
}
