/*
 * Transfers a block with a single stream call and then compares the count reported by the stream
 * with the requested size, since success alone doesn't prove a full transfer.
 */
#include "Shared/Common/IO/OrvaStreamImpl.h"

#include "Shared/Common/Diagnostics/OrvaAssert.h"
#include "Shared/Common/Diagnostics/OrvaException.h"

#include <boost/numeric/conversion/cast.hpp>

namespace Orvanta::IO::Detail
{
void ReadStreamBuffer(IStream* stream, void* buffer, size_t sizeToRead)
{
    constexpr const char* Function = "Orvanta::IO::Detail::ReadStreamBuffer";
    ORVA_ASSERT_POINTER(stream, Function);
    // Checked before the buffer, so an empty block may come with a null pointer.
    if (sizeToRead == 0)
        return;
    ORVA_ASSERT_POINTER(buffer, Function);
    // Throws when the size doesn't fit into ULONG, instead of transferring a shortened block.
    const ULONG count = boost::numeric_cast<ULONG>(sizeToRead);
    ULONG sizeRead = 0;
    const HRESULT hr = stream->Read(buffer, count, &sizeRead);
    if (FAILED(hr))
        COrvaException(hr, nullptr).SetLocation(ORVA_LOCATION(Function)).Throw();
    // Read may succeed with fewer bytes at the end of the stream.
    ORVA_ASSERT(sizeRead == sizeToRead, Function);
}

void WriteStreamBuffer(IStream* stream, const void* buffer, size_t sizeWrite)
{
    constexpr const char* Function = "Orvanta::IO::Detail::WriteStreamBuffer";
    ORVA_ASSERT_POINTER(stream, Function);
    if (sizeWrite == 0)
        return;
    ORVA_ASSERT_POINTER(buffer, Function);
    const ULONG count = boost::numeric_cast<ULONG>(sizeWrite);
    ULONG sizeWritten = 0;
    const HRESULT hr = stream->Write(buffer, count, &sizeWritten);
    if (FAILED(hr))
        COrvaException(hr, nullptr).SetLocation(ORVA_LOCATION(Function)).Throw();
    ORVA_ASSERT(sizeWritten == sizeWrite, Function);
}
}
