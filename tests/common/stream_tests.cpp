// Moving blocks of bytes to and from COM streams.
#include "test_support.h"
#include "tests/support/StreamStub.h"
#include "tests/support/ComAssertions.h"

#include "Shared/Common/Diagnostics/OrvaNativeException.h"
#include "Shared/Common/IO/OrvaStreamImpl.h"

#include <boost/numeric/conversion/cast.hpp>

#include <objbase.h>

#include <cstdint>

using Orvanta::COrvaException;
using namespace Orvanta::IO::Detail;

namespace
{
// A stream that counts its calls and answers Read and Write as it is told.
class CScriptedStream : public OrvaTest::CStreamStub
{
public:
    // By default the stream reports success with 0 bytes moved; a test sets both fields to script
    // the answer.
    HRESULT hrResult = S_OK;
    ULONG nTransferred = 0;
    int nCalls = 0;

    STDMETHODIMP Read(void*, ULONG, ULONG* pcb) override { return Answer(pcb); }
    STDMETHODIMP Write(const void*, ULONG, ULONG* pcb) override { return Answer(pcb); }

private:
    // The buffer and the requested size are ignored, so a test can report any count, even one that
    // contradicts the request. The count pointer may be null, as the COM stream interface allows.
    HRESULT Answer(ULONG* pcb)
    {
        ++nCalls;
        if (pcb != nullptr)
            *pcb = nTransferred;
        return hrResult;
    }
};

std::wstring ArgumentOf(const COrvaException& e)
{
    return e.GetArguments();
}
}

TEST(StreamBuffer, ValuesRoundTripAsTheirBytes)
{
    IStream* pStream = nullptr;
    ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &pStream));
    const int nOrder = -2;
    const double dLevel = 110.0;
    WriteStreamBuffer(pStream, &nOrder, sizeof(nOrder));
    WriteStreamBuffer(pStream, &dLevel, sizeof(dLevel));
    LARGE_INTEGER zero = {};
    pStream->Seek(zero, STREAM_SEEK_SET, nullptr);
    int nRead = 0;
    double dRead = 0;
    ReadStreamBuffer(pStream, &nRead, sizeof(nRead));
    ReadStreamBuffer(pStream, &dRead, sizeof(dRead));
    EXPECT_EQ(nRead, -2);
    EXPECT_EQ(dRead, 110.0);
    // The stream holds nothing more; a further read is short.
    COrvaException e = OrvaTest::Caught([&] { ReadStreamBuffer(pStream, &nRead, sizeof(nRead)); });
    EXPECT_EQ(e.GetArguments(), L"\nArg1: 'sizeRead == sizeToRead'");
    pStream->Release();
}

TEST(StreamBuffer, ChecksComeInTheirOrder)
{
    char buffer[8] = {};
    struct Case
    {
        bool bStream;
        bool bBuffer;
        size_t size;
        const wchar_t* readArgument;  // null: nothing raised
        const wchar_t* writeArgument;
    };
    const Case cases[] = {
        {false, false, 0, L"stream", L"stream"},       // the stream before the size
        {false, true, 8, L"stream", L"stream"},
        {true, false, 0, nullptr, nullptr},            // nothing to move: the buffer is not looked at
        {true, false, 8, L"buffer", L"buffer"},
        {true, true, 8, L"sizeRead == sizeToRead", L"sizeWritten == sizeWrite"}, // 4 of 8 moved
    };
    for (const Case& c : cases)
    {
        CScriptedStream stream;
        stream.nTransferred = 4;
        IStream* pStream = c.bStream ? &stream : nullptr;
        void* pBuffer = c.bBuffer ? buffer : nullptr;
        if (c.readArgument == nullptr)
        {
            EXPECT_NO_THROW(ReadStreamBuffer(pStream, pBuffer, c.size));
            EXPECT_NO_THROW(WriteStreamBuffer(pStream, pBuffer, c.size));
            EXPECT_EQ(stream.nCalls, 0);
            continue;
        }
        COrvaException read = OrvaTest::Caught([&] { ReadStreamBuffer(pStream, pBuffer, c.size); });
        COrvaException write = OrvaTest::Caught([&] { WriteStreamBuffer(pStream, pBuffer, c.size); });
        EXPECT_HR(E_ORVA_ASSERTION, read.GetHResult());
        EXPECT_EQ(ArgumentOf(read), L"\nArg1: '" + std::wstring(c.readArgument) + L"'");
        EXPECT_EQ(ArgumentOf(write), L"\nArg1: '" + std::wstring(c.writeArgument) + L"'");
        EXPECT_NE(read.GetSource().find(L"'Orvanta::IO::Detail::ReadStreamBuffer()'"), std::wstring::npos);
        EXPECT_NE(write.GetSource().find(L"'Orvanta::IO::Detail::WriteStreamBuffer()'"), std::wstring::npos);
    }
}

TEST(StreamBuffer, FailedCallsRaiseTheStreamsCode)
{
    char buffer[4] = {};
    CScriptedStream stream;
    stream.hrResult = STG_E_MEDIUMFULL;
    COrvaException write = OrvaTest::Caught([&] { WriteStreamBuffer(&stream, buffer, 4); });
    EXPECT_HR(STG_E_MEDIUMFULL, write.GetHResult());
    EXPECT_EQ(write.GetMessageText(false), Orvanta::NativeException::MessageFromHResult(STG_E_MEDIUMFULL));
    EXPECT_TRUE(write.HasSource());
    EXPECT_EQ(stream.nCalls, 1);

    // S_FALSE at the end of a stream is a short read, not a failed call.
    stream.hrResult = S_FALSE;
    stream.nTransferred = 2;
    COrvaException read = OrvaTest::Caught([&] { ReadStreamBuffer(&stream, buffer, 4); });
    EXPECT_HR(E_ORVA_ASSERTION, read.GetHResult());
}

TEST(StreamBuffer, SizesBeyondThirtyTwoBitsOverflowBeforeTheStreamIsCalled)
{
    CScriptedStream stream;
    char buffer[1] = {};
    // One more than 4294967295, the largest ULONG a stream call can take. A plain cast would turn
    // it into 0, and the request would look like one with nothing to move.
    const size_t size = 4294967296ull;
    // The one-byte buffer is never touched, because the size is converted before the call. The
    // exception is Boost's own and not a COrvaException, so handlers for that type do not see it.
    EXPECT_THROW(ReadStreamBuffer(&stream, buffer, size), boost::numeric::positive_overflow);
    EXPECT_THROW(WriteStreamBuffer(&stream, buffer, size), boost::numeric::positive_overflow);
    EXPECT_EQ(stream.nCalls, 0);
    try
    {
        ReadStreamBuffer(&stream, buffer, size);
    }
    catch (const std::exception& e)
    {
        // Caught as std::exception, the overflow carries only Boost's fixed text, without the
        // location or arguments of this library's exceptions.
        EXPECT_STREQ(e.what(), "bad numeric conversion: positive overflow");
    }
}
