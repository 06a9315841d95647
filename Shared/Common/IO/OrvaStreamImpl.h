// Moving one block of bytes to or from a COM stream, exactly or not at all.
//
// A value is stored as its bytes in memory order, with no header or length of its own. Every
// shortfall is an exception; the stream is left where the failed call left it (no re-read, no
// seek back), so the caller's boundary reports the failure and the load or save is abandoned.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstddef>

namespace Orvanta::IO::Detail
{
void ReadStreamBuffer(IStream* stream, void* buffer, size_t sizeToRead);
void WriteStreamBuffer(IStream* stream, const void* buffer, size_t sizeWrite);
}
