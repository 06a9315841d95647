// CPersistStream: the version text before the record, its reading rule, and streams that are
// malformed, short or failing.
#include <gtest/gtest.h>

#include "tests/directshowbase/TestFilters.h"
#include "tests/support/StreamStub.h"
#include "tests/support/ComAssertions.h"

#include <ostream>
#include <string>

namespace {

// A persistent object with a 4-byte record.
class CRecord : public CPersistStream
{
public:
    CRecord() : CPersistStream(nullptr, nullptr) {}

    // Offers no interfaces; the tests call the CRecord methods directly, but the out pointer is
    // still cleared, as COM requires on failure.
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts, because the tests create these objects on the stack and a Release must never
    // delete one.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetClassID(CLSID* p) override
    {
        *p = CLSID_DsTestSink;
        return S_OK;
    }

    // The number Save writes as text ahead of the record. Load reports what it read through
    // GetFileVersion instead, so the two can differ.
    DWORD GetSoftwareVersion() override { return m_version; }
    // Covers the record alone; GetSizeMax adds the 24 bytes of version text, giving 28.
    int SizeMax() override { return 4; }
    HRESULT WriteToStream(IStream* pStream) override { return pStream->Write(&m_value, 4, nullptr); }
    HRESULT ReadFromStream(IStream* pStream) override
    {
        // Counted before the read, so zero proves that Load gave up before it reached the record.
        ++m_nReads;
        ULONG got = 0;
        HRESULT hr = pStream->Read(&m_value, 4, &got);
        // A stream may report success and still deliver fewer bytes than asked, so a short record
        // has to be caught by its count.
        return FAILED(hr) ? hr : (got == 4 ? S_OK : E_FAIL);
    }

    // Plants a version beforehand, so a test can tell that Load replaced it rather than left it
    // alone.
    void SetFileVersion(DWORD v) { mPS_dwFileVersion = v; }

    DWORD m_version = 0;
    int m_value = 0;
    int m_nReads = 0;
};

// Builds a memory stream that frees its own storage on the last release. With cb of 0 nothing is
// written and p may be null.
ComPtr<IStream> StreamWith(const void* p, size_t cb)
{
    ComPtr<IStream> s;
    EXPECT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &s));
    if (cb) {
        EXPECT_HR(S_OK, s->Write(p, ULONG(cb), nullptr));
    }
    // Writing leaves the position at the end; without the rewind a Load would find no data.
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    return s;
}

// Returns the whole stream whatever its current position, and leaves the position at the end, so a
// caller must seek back before loading from it.
std::vector<BYTE> Contents(IStream* s)
{
    STATSTG st{};
    s->Stat(&st, STATFLAG_NONAME);
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::vector<BYTE> v(size_t(st.cbSize.QuadPart));
    ULONG got = 0;
    s->Read(v.data(), ULONG(v.size()), &got);
    v.resize(got);
    return v;
}

TEST(PersistStreamTest, SaveWritesTheVersionTextThenTheRecordAndLoadReadsBoth)
{
    for (DWORD version : {DWORD(0), DWORD(7), DWORD(123456789), DWORD(-5)}) {
        SCOPED_TRACE(version);
        CRecord out;
        out.m_version = version;
        out.m_value = 0x11223344;
        out.SetDirty(TRUE);
        ComPtr<IStream> s = StreamWith(nullptr, 0);
        ASSERT_HR(S_OK, out.Save(s.Get(), TRUE));
        EXPECT_HR(S_FALSE, out.IsDirty());

        wchar_t expected[16];
        // The width of 11 includes the minus sign, so -5 becomes "-0000000005" and 7 becomes
        // "00000000007". With the space that is always 12 code units, or 24 bytes, and the 4-byte
        // record makes 28.
        swprintf(expected, 16, L"%011d ", int(version));
        std::vector<BYTE> bytes = Contents(s.Get());
        ASSERT_EQ(28u, bytes.size());
        EXPECT_EQ(0, memcmp(bytes.data(), expected, 24));
        // The record follows the text directly, and its lowest byte comes first in little-endian
        // order.
        EXPECT_EQ(0x44, bytes[24]);

        ULARGE_INTEGER max{};
        ASSERT_HR(S_OK, out.GetSizeMax(&max));
        EXPECT_EQ(28u, max.QuadPart);

        CRecord in;
        // Made dirty first, so the later S_FALSE shows that Load cleared the flag.
        in.SetDirty(TRUE);
        LARGE_INTEGER zero{};
        s->Seek(zero, STREAM_SEEK_SET, nullptr);
        ASSERT_HR(S_OK, in.Load(s.Get()));
        EXPECT_EQ(version, in.GetFileVersion());
        EXPECT_EQ(0x11223344, in.m_value);
        EXPECT_HR(S_FALSE, in.IsDirty());
    }
    // With FALSE as the second argument, a successful save must leave the dirty flag set.
    CRecord keepDirty;
    keepDirty.SetDirty(TRUE);
    ComPtr<IStream> s = StreamWith(nullptr, 0);
    ASSERT_HR(S_OK, keepDirty.Save(s.Get(), FALSE));
    EXPECT_HR(S_OK, keepDirty.IsDirty());
}

struct VersionCase
{
    const wchar_t* text;
    // An explicit count, since a length taken from the text would stop short of a NUL that belongs
    // to the input.
    size_t cch;   // code units of text written (a trailing NUL may be one of them)
    HRESULT hr;
    DWORD version;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter. Control
// characters are escaped, so a tab reads as \x9.
void PrintTo(const VersionCase& c, std::ostream* os)
{
    *os << '"';
    for (size_t i = 0; i < c.cch; ++i) {
        wchar_t ch = c.text[i];
        if (ch >= 0x20 && ch < 0x7F)
            *os << char(ch);
        else
            *os << "\\x" << std::hex << int(ch) << std::dec;
    }
    *os << '"';
}

class PersistVersionTextTest : public testing::TestWithParam<VersionCase>
{
};

TEST_P(PersistVersionTextTest, ReadsTheNumberUpToTheTerminator)
{
    const VersionCase& c = GetParam();
    std::vector<BYTE> bytes(c.cch * sizeof(wchar_t));
    memcpy(bytes.data(), c.text, bytes.size());
    const int record = 0x0BADF00D;
    const BYTE* pr = reinterpret_cast<const BYTE*>(&record);
    // Placed right behind the terminator, so reading one code unit too many or too few would
    // garble the record.
    bytes.insert(bytes.end(), pr, pr + 4);
    ComPtr<IStream> s = StreamWith(bytes.data(), bytes.size());

    CRecord in;
    // Differs from every expected version, so a rejected text must actively reset the value to 0.
    in.SetFileVersion(99);
    EXPECT_EQ(c.hr, in.Load(s.Get()));
    EXPECT_EQ(c.version, in.GetFileVersion());
    EXPECT_EQ(SUCCEEDED(c.hr) ? 1 : 0, in.m_nReads) << "a bad version text stops before the record";
    if (SUCCEEDED(c.hr)) {
        EXPECT_EQ(record, in.m_value);
    }
}

// A minus sign counts only in front: "-12" gives 4294967284 as a DWORD, while "1-2" is refused.
// 4294967297 is 2^32 + 1, hence 1.
INSTANTIATE_TEST_SUITE_P(
    Table, PersistVersionTextTest,
    testing::Values(VersionCase{L"00000000007 ", 12, S_OK, 7},
                    VersionCase{L"7 ", 2, S_OK, 7},
                    VersionCase{L"-12\t", 4, S_OK, DWORD(-12)},
                    VersionCase{L"42\r", 3, S_OK, 42},
                    VersionCase{L"42\n", 3, S_OK, 42},
                    VersionCase{L"42", 3, S_OK, 42},   // the NUL terminates
                    VersionCase{L" ", 1, S_OK, 0},      // an immediate terminator is 0
                    VersionCase{L"4294967297 ", 11, S_OK, 1},   // 32-bit arithmetic wraps
                    VersionCase{L"12a ", 4, VFW_E_INVALID_FILE_FORMAT, 0},
                    VersionCase{L"+1 ", 3, VFW_E_INVALID_FILE_FORMAT, 0},
                    VersionCase{L"1-2 ", 4, VFW_E_INVALID_FILE_FORMAT, 0},
                    VersionCase{L"x", 1, VFW_E_INVALID_FILE_FORMAT, 0}));

// At its end a memory stream reports success with too few bytes, so the loop must look at the
// count as well as the result. In the last case the second code unit gets one byte of two.
TEST(PersistStreamTest, AStreamThatEndsInsideTheVersionTextIsInvalidAndDoesNotLoop)
{
    const struct
    {
        const char* what;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"empty", {}},
        {"digits only", {'1', 0, '2', 0}},
        {"half a code unit", {'1', 0, '2'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IStream> s = StreamWith(c.bytes.data(), c.bytes.size());
        CRecord in;
        EXPECT_HR(VFW_E_INVALID_FILE_FORMAT, in.Load(s.Get()));
        EXPECT_EQ(0u, in.GetFileVersion());
        EXPECT_EQ(0, in.m_nReads);
    }
}

// A stream whose reads and writes fail after a number of bytes.
class CFailingStream : public OrvaTest::CStreamStub
{
public:
    // okBytes is a budget shared by reads and writes. A request larger than what remains fails
    // whole and uses up nothing.
    explicit CFailingStream(ULONG okBytes) : m_okBytes(okBytes) {}
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (m_okBytes < cb)
            return STG_E_READFAULT;
        m_okBytes -= cb;
        memset(pv, '1', cb);   // '1' twice per code unit: U+3131, not a digit
        if (pcbRead)
            *pcbRead = cb;
        return S_OK;
    }
    STDMETHODIMP Write(const void*, ULONG cb, ULONG* pcbWritten) override
    {
        if (m_okBytes < cb)
            return STG_E_WRITEFAULT;
        m_okBytes -= cb;
        if (pcbWritten)
            *pcbWritten = cb;
        return S_OK;
    }

private:
    ULONG m_okBytes;
};

TEST(PersistStreamTest, FailingStreamsGiveTheirOwnResult)
{
    CRecord r;
    // No budget, so the very first read fails and its code must come back instead of the invalid
    // format error.
    CFailingStream readFails(0);
    EXPECT_HR(STG_E_READFAULT, r.Load(&readFails));
    EXPECT_EQ(0, r.m_nReads);
    // 10 bytes are fewer than the 24 of the text, so the failure falls there.
    CFailingStream writeFailsInText(10);
    r.SetDirty(TRUE);
    EXPECT_HR(STG_E_WRITEFAULT, r.Save(&writeFailsInText, TRUE));
    // The text uses exactly 24 bytes, leaving none for the record's 4, so this error comes from
    // WriteToStream.
    CFailingStream writeFailsInRecord(24);
    EXPECT_HR(STG_E_WRITEFAULT, r.Save(&writeFailsInRecord, TRUE));
    EXPECT_HR(S_OK, r.IsDirty()) << "a failed save leaves the object dirty";
    EXPECT_HR(E_POINTER, r.Load(nullptr));
    EXPECT_HR(E_POINTER, r.Save(nullptr, TRUE));
}

} // namespace
