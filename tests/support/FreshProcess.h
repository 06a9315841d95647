// Tests of what a process does once (the common library's start-up, a module's first load)
// need a process of their own. Such a test begins with ORVA_IN_FRESH_PROCESS(): run alone (as
// CTest runs every test) its body runs here; run with others, the test program starts itself
// for this one test, the body runs there, and this test passes or fails with it.
#pragma once

#include <gtest/gtest.h>

namespace OrvaTest
{
// True when the caller is the only test of this process and runs its body; otherwise runs the
// test in a child process, records its outcome and returns false.
bool InFreshProcess();
}

#define ORVA_IN_FRESH_PROCESS()            \
    if (!::OrvaTest::InFreshProcess())     \
        return
