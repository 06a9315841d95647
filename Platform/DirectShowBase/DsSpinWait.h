// SpinUntil: waits briefly for a condition by spinning, before a thread goes to sleep on a lock
// or a condition variable.
//
// Between the threads of a pipelined graph a sample changes hands every few microseconds. On
// the virtual machines this is built and run on, waking a sleeping thread takes 25-30 us (one
// way, futex or not; a wait on a kernel object under Wine costs a round trip to the server on
// top), which would cost more than the work it hands over. So a thread that finds nothing to do
// looks again for tens of microseconds first; it sleeps only when its peer is really idle.
#pragma once

#include <windows.h>

// Calls ready() until it returns true or 2048 pauses have passed (tens of microseconds: a pause
// takes some 40-140 cycles on current x86 cores); returns the last answer. ready() runs without any lock held, so
// it may only read what it can read racily (an atomic count); the caller checks again under its
// lock.
template <typename Ready>
bool SpinUntil(Ready ready)
{
    for (int i = 0; i < 2048; ++i) {
        if (ready())
            return true;
        YieldProcessor();
    }
    return ready();
}
