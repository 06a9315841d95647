// Format blocks of the system's own signal media types (identifiers in OvxInterfaces.h).
//
// The blocks are exchanged between separately built filters, so their layout is fixed byte for
// byte (little-endian, no padding); the static_asserts below hold it. The integer-rate block has
// the standard audio layout so that code written for WAVEFORMATEX reads it unchanged.
#pragma once

#include <windows.h>

#include <cstddef>

#pragma pack(push, 1)

// MEDIATYPE_SignalIntRate / FORMAT_SignalIntRate.
struct SignalIntRateFormat
{
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;      // bytes per sample instant, all channels
    WORD wBitsPerSample;
    WORD cbSize;           // bytes of extra data after the block
};

// MEDIATYPE_SignalDoubleRate / FORMAT_SignalDoubleRate: rates that are not whole numbers.
struct SignalDoubleRateFormat
{
    WORD wFormatTag;
    WORD nChannels;
    double dSamplesPerSec;
    double dAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
};

// MEDIATYPE_SignalExtended / FORMAT_SignalExtended: a signal described by its source rather
// than by a sample rate (event-driven or irregularly sampled acquisition).
struct SignalExtendedFormat
{
    WORD wFormatTag;
    WORD nChannels;
    DWORD cbHeader;          // bytes of this header, sizeof(SignalExtendedFormat)
    GUID guidSource;         // the acquisition component that defines the stream
    LONGLONG llTimeBase;     // 100 ns units per time stamp tick of the source
    DWORD dwSourceFlags;
    WORD wReserved;
    WORD wBitsPerSample;
};

#pragma pack(pop)

static_assert(sizeof(SignalIntRateFormat) == 18);
static_assert(offsetof(SignalIntRateFormat, nSamplesPerSec) == 4);
static_assert(offsetof(SignalIntRateFormat, nBlockAlign) == 12);
static_assert(offsetof(SignalIntRateFormat, wBitsPerSample) == 14);
static_assert(sizeof(SignalDoubleRateFormat) == 24);
static_assert(offsetof(SignalDoubleRateFormat, dSamplesPerSec) == 4);
static_assert(offsetof(SignalDoubleRateFormat, dAvgBytesPerSec) == 12);
static_assert(offsetof(SignalDoubleRateFormat, nBlockAlign) == 20);
static_assert(offsetof(SignalDoubleRateFormat, wBitsPerSample) == 22);
static_assert(sizeof(SignalExtendedFormat) == 40);
static_assert(offsetof(SignalExtendedFormat, wBitsPerSample) == 38);
