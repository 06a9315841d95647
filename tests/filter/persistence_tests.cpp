// The filter's persisted record: 44 bytes written, read back whole, and what a bad stream or a
// bad record does to it (nothing).
#include "tests/filter/FilterTestSupport.h"
#include "tests/support/StreamStub.h"
#include "tests/support/ComAssertions.h"

#include <cstring>
#include <limits>
#include <vector>

#include <ostream>

using namespace FilterTest;

namespace
{
// Saves and loads the filter through streams in memory and reads the outcome back with the
// parameter getters. Persisted holds one filter with two further interfaces of the same object, so
// a change made by Load through spPersist is visible through spParams. Test records are put
// together by Record, cut or extended by Truncated and Bytes, and wrapped by StreamOf with the
// position at the start. A record is a version text ending in white space, then the order as 4
// bytes and the level and the ratio as 8 bytes each. Load must replace all three values or none.
struct Persisted
{
    ComPtr<IBaseFilter> spFilter;
    ComPtr<IPersistStream> spPersist;
    ComPtr<IOvxIntDiff2> spParams;

    // If the filter can't be created, all three pointers stay empty; each test asserts one of them
    // before using the others.
    Persisted()
    {
        spFilter = CreateRegisteredFilter();
        if (spFilter)
        {
            spFilter.As(&spPersist);
            spFilter.As(&spParams);
        }
    }

    // Ignores the results of the getters, so callers initialise their variables and compare the
    // values afterwards.
    void Values(int* pnOrder, double* pdLevel, double* pdRatio) const
    {
        spParams->GetOrderOfIntegration(pnOrder);
        spParams->GetOverrangeLevel(pdLevel);
        spParams->GetBwToSampleFreq(pdRatio);
    }
};

// Uses EXPECT throughout because the ASSERT macros return without a value and don't compile in a
// function that returns a vector.
std::vector<BYTE> Save(IPersistStream* pPersist)
{
    ComPtr<IStream> spStream;
    EXPECT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &spStream));
    EXPECT_HR(S_OK, pPersist->Save(spStream.Get(), TRUE));
    STATSTG stat{};
    // The stream began empty, so its size is the number of bytes the filter wrote. STATFLAG_NONAME
    // keeps Stat from allocating a name that would have to be freed.
    EXPECT_HR(S_OK, spStream->Stat(&stat, STATFLAG_NONAME));
    std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    // Saving leaves the position behind the last byte; without going back, the Read below would
    // find nothing.
    spStream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG nRead = 0;
    if (!bytes.empty())
    {
        EXPECT_HR(S_OK, spStream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &nRead));
    }
    return bytes;
}

// An empty vector gives a valid stream of length zero, which the table uses as a case of its own.
// The stream owns its memory and frees it with the last reference.
ComPtr<IStream> StreamOf(const std::vector<BYTE>& bytes)
{
    ComPtr<IStream> spStream;
    EXPECT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &spStream));
    ULONG nWritten = 0;
    if (!bytes.empty())
        spStream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &nWritten);
    LARGE_INTEGER zero{};
    // Load reads from the current position, so the stream has to be handed over at its start.
    spStream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return spStream;
}

std::vector<BYTE> VersionText(const wchar_t* psz)
{
    // A wchar_t takes 2 bytes on Windows, so "00000000000 " with its twelve characters gives 24
    // bytes. The terminating zero isn't copied: in the record, the blank ends the text.
    std::vector<BYTE> bytes(wcslen(psz) * 2);
    std::memcpy(bytes.data(), psz, bytes.size());
    return bytes;
}

// Copies the value's bytes as they lie in memory, so T must be a plain type such as int or double.
// Appending one value at a time avoids the padding a struct would have between the int and the
// first double.
template <class T>
void Append(std::vector<BYTE>& bytes, T value)
{
    const BYTE* p = reinterpret_cast<const BYTE*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof value);
}

// With a version of twelve characters the record has 24 + 4 + 8 + 8 = 44 bytes. A shorter version
// moves everything behind it forward: "0 " gives only 24 bytes in all.
std::vector<BYTE> Record(const wchar_t* pszVersion, int nOrder, double dLevel, double dRatio)
{
    std::vector<BYTE> bytes = VersionText(pszVersion);
    Append(bytes, nOrder);
    Append(bytes, dLevel);
    Append(bytes, dRatio);
    return bytes;
}
}

TEST(Persistence, NewFilterSavesTheFortyFourBytesOfItsDefaults)
{
    Persisted f;
    ASSERT_TRUE(f.spPersist);
    // Eleven zeros and a blank as 16-bit characters, the order 0, the level 110.0
    // (0x405B800000000000, lowest byte first) and the ratio 0.0. A change to any default or to the
    // layout shows up here.
    const std::vector<BYTE> expected = {
        '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, ' ', 0,
        0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x5B, 0x40,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(expected, Save(f.spPersist.Get()));
    ULARGE_INTEGER cb{};
    EXPECT_HR(S_OK, f.spPersist->GetSizeMax(&cb));
    EXPECT_EQ(44u, cb.QuadPart);
}

TEST(Persistence, RecordHoldsTheThreeParametersInOrder)
{
    Persisted f;
    ASSERT_TRUE(f.spParams);
    ASSERT_HR(S_OK, f.spParams->SetOrderOfIntegration(-2));
    ASSERT_HR(S_OK, f.spParams->SetOverrangeLevel(50.0));
    ASSERT_HR(S_OK, f.spParams->SetBwToSampleFreq(0.25));
    const std::vector<BYTE> bytes = Save(f.spPersist.Get());
    ASSERT_EQ(44u, bytes.size());
    // Skips the 24 bytes of the version text. The size check above must come first, or the
    // iterator could point past the end.
    const std::vector<BYTE> record(bytes.begin() + 24, bytes.end());
    // The order -2 is 0xFFFFFFFE, the level 50.0 is 0x4049000000000000 and the ratio 0.25 is
    // 0x3FD0000000000000, each stored with its lowest byte first.
    const std::vector<BYTE> expected = {0xFE, 0xFF, 0xFF, 0xFF,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x49, 0x40,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0x3F};
    EXPECT_EQ(expected, record);

    // A fresh filter loads it back to the same three values.
    Persisted g;
    ASSERT_TRUE(g.spPersist);
    ASSERT_HR(S_OK, g.spPersist->Load(StreamOf(bytes).Get()));
    int nOrder = 0;
    double dLevel = 0.0, dRatio = 0.0;
    g.Values(&nOrder, &dLevel, &dRatio);
    EXPECT_EQ(-2, nOrder);
    EXPECT_EQ(50.0, dLevel);
    EXPECT_EQ(0.25, dRatio);
}

struct LoadCase
{
    const char* name;
    std::vector<BYTE> bytes;
    HRESULT hrExpected;
    // This and the next two fields are the values expected after the load: those of the record if
    // it succeeds, otherwise the starting values 1, 80.0 and 0.5.
    int nOrder;
    double dLevel;
    double dRatio;
};

inline void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class PersistenceLoad : public testing::TestWithParam<LoadCase>
{
};

// The filter starts at order 1, level 80, ratio 0.5: what a load leaves shows what it replaced.
TEST_P(PersistenceLoad, ReplacesAllThreeValuesOrNone)
{
    const LoadCase& c = GetParam();
    Persisted f;
    ASSERT_TRUE(f.spParams);
    ASSERT_HR(S_OK, f.spParams->SetOrderOfIntegration(1));
    ASSERT_HR(S_OK, f.spParams->SetOverrangeLevel(80.0));
    ASSERT_HR(S_OK, f.spParams->SetBwToSampleFreq(0.5));
    EXPECT_EQ(c.hrExpected, f.spPersist->Load(StreamOf(c.bytes).Get()));
    int nOrder = 0;
    double dLevel = 0.0, dRatio = 0.0;
    f.Values(&nOrder, &dLevel, &dRatio);
    EXPECT_EQ(c.nOrder, nOrder);
    EXPECT_EQ(c.dLevel, dLevel);
    EXPECT_EQ(c.dRatio, dRatio);
}

namespace
{
// Works on its own copy of the record. n must not exceed the size, because resize would then
// append zeros. A cut at 30 leaves 2 bytes of the level (24 + 4 + 2), one at 40 leaves 4 bytes of
// the ratio (24 + 4 + 8 + 4).
std::vector<BYTE> Truncated(std::vector<BYTE> bytes, size_t n)
{
    bytes.resize(n);
    return bytes;
}


// Adds single bytes behind a version text, for records that break off at a chosen place with
// chosen contents.
std::vector<BYTE> Bytes(std::vector<BYTE> head, std::initializer_list<BYTE> tail)
{
    head.insert(head.end(), tail);
    return head;
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Expected when the stream ends inside the order, the level or the ratio. A stream that ends
// inside the version text gives VFW_E_INVALID_FILE_FORMAT instead.
const HRESULT StreamAssertion = static_cast<HRESULT>(0x80434343);
}

// A load that fails, wherever it fails, leaves all three values as they were.
INSTANTIATE_TEST_SUITE_P(Table, PersistenceLoad, testing::Values(
    LoadCase{"AnyVersionIsIgnored", Record(L"7 ", -1, 90.0, 0.125), S_OK, -1, 90.0, 0.125},
    LoadCase{"NegativeVersion", Record(L"-12\t", 3, 60.0, 2.0), S_OK, 3, 60.0, 2.0},
    LoadCase{"VersionOfTwelveCodeUnits", Record(L"-0000000001 ", 2, 60.0, 2.0), S_OK, 2, 60.0, 2.0},
    LoadCase{"LevelBelowZero", Record(L"00000000000 ", 0, -5.0, 0.0), VFW_E_INVALID_FILE_FORMAT, 1, 80.0, 0.5},
    LoadCase{"LevelZero", Record(L"00000000000 ", 0, 0.0, 0.0), VFW_E_INVALID_FILE_FORMAT, 1, 80.0, 0.5},
    LoadCase{"LevelNaN", Record(L"00000000000 ", 0, NaN, 0.0), VFW_E_INVALID_FILE_FORMAT, 1, 80.0, 0.5},
    LoadCase{"EndsInsideTheOrder", Bytes(VersionText(L"00000000000 "), {0x01}), StreamAssertion, 1, 80.0, 0.5},
    LoadCase{"EndsInsideTheLevel", Truncated(Record(L"00000000000 ", -2, 50.0, 0.25), 30), StreamAssertion, 1,
             80.0, 0.5},
    LoadCase{"EndsInsideTheLevelWithLowBytes",
             Bytes(VersionText(L"00000000000 "), {0xFE, 0xFF, 0xFF, 0xFF, 0x34, 0x12}), StreamAssertion, 1, 80.0,
             0.5},
    LoadCase{"EndsInsideTheRatio", Truncated(Record(L"00000000000 ", -2, 50.0, 0.25), 40), StreamAssertion, 1,
             80.0, 0.5},
    LoadCase{"LetterInTheVersion", Record(L"00x ", -2, 50.0, 0.25), VFW_E_INVALID_FILE_FORMAT, 1, 80.0, 0.5},
    LoadCase{"VersionLongerThanSaved", Record(L"000000000000 ", -2, 50.0, 0.25), VFW_E_INVALID_FILE_FORMAT, 1,
             80.0, 0.5},
    LoadCase{"EndsInsideTheVersion", VersionText(L"0000"), VFW_E_INVALID_FILE_FORMAT, 1, 80.0, 0.5},
    LoadCase{"EmptyStream", {}, VFW_E_INVALID_FILE_FORMAT, 1, 80.0, 0.5}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

namespace
{
// A stream that supplies the digit '0' for as long as it is read.
class CEndlessDigits : public OrvaTest::CStreamStub
{
public:
    // Counts the calls of Read, not the bytes, so the test can see how soon the reader gave up.
    ULONG nReads = 0;

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        // A reader that never stops would never let the test end either: give up loudly.
        if (++nReads > 100000)
            return E_ABORT;
        BYTE* p = static_cast<BYTE*>(pv);
        // Produces '0' as a 16-bit character, low byte first. The pattern starts afresh with each
        // call, so a reader has to ask for whole characters.
        for (ULONG i = 0; i < cb; ++i)
            p[i] = (i % 2 == 0) ? '0' : 0;
        if (pcbRead)
            *pcbRead = cb;
        // Reports success with the full count each time, so a reader never learns of an end from
        // the stream and must apply its own limit.
        return S_OK;
    }
    STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
};
}

TEST(Persistence, EndlessVersionTextStopsAtTheSavedLength)
{
    Persisted f;
    ASSERT_TRUE(f.spPersist);
    CEndlessDigits stream;
    EXPECT_HR(VFW_E_INVALID_FILE_FORMAT, f.spPersist->Load(&stream));
    // The saved version has twelve characters including the blank. Reading one character per call
    // therefore takes at most twelve calls; larger reads would need fewer.
    EXPECT_LE(stream.nReads, 12u);
    EXPECT_TRUE(TakeErrorInfo().bPresent);
}

TEST(Persistence, InvalidRecordIsReportedWithErrorInformation)
{
    Persisted f;
    ASSERT_TRUE(f.spPersist);
    SetErrorInfo(0, nullptr);
    // The order of -1 and the ratio are acceptable, so only the level of -1.0 can cause the
    // refusal, and the description must name it.
    EXPECT_HR(VFW_E_INVALID_FILE_FORMAT,
              f.spPersist->Load(StreamOf(Record(L"00000000000 ", -1, -1.0, 0.5)).Get()));
    const ErrorInfoTexts info = TakeErrorInfo();
    ASSERT_TRUE(info.bPresent);
    EXPECT_EQ(static_cast<DWORD>(VFW_E_INVALID_FILE_FORMAT), info.helpContext);
    EXPECT_NE(std::wstring::npos, info.description.find(L"overrange level")) << info.description;
}

// Loading is a parameter change like the setters: only a stopped filter takes it.
TEST(Persistence, LoadIsRefusedUnlessStopped)
{
    Persisted f;
    ASSERT_TRUE(f.spPersist);
    ASSERT_HR(S_OK, f.spParams->SetOrderOfIntegration(1));
    ASSERT_HR(S_OK, f.spFilter->Pause());
    SetErrorInfo(0, nullptr);
    // The record itself is good, as the load after Stop shows, so the paused state is the only
    // reason to refuse it.
    EXPECT_HR(VFW_E_WRONG_STATE, f.spPersist->Load(StreamOf(Record(L"0 ", -2, 50.0, 0.25)).Get()));
    EXPECT_TRUE(TakeErrorInfo().bPresent);
    int nOrder = 0;
    double dLevel = 0.0, dRatio = 0.0;
    f.Values(&nOrder, &dLevel, &dRatio);
    EXPECT_EQ(1, nOrder);
    // Level and ratio were never set in this test, so they must still have the defaults of a new
    // filter.
    EXPECT_EQ(110.0, dLevel);
    EXPECT_EQ(0.0, dRatio);
    ASSERT_HR(S_OK, f.spFilter->Stop());
    EXPECT_HR(S_OK, f.spPersist->Load(StreamOf(Record(L"0 ", -2, 50.0, 0.25)).Get()));
    f.Values(&nOrder, &dLevel, &dRatio);
    EXPECT_EQ(-2, nOrder);
}

TEST(Persistence, ShortRecordIsTheStreamAssertion)
{
    Persisted f;
    ASSERT_TRUE(f.spPersist);
    SetErrorInfo(0, nullptr);
    // The version "0 " takes 4 bytes and the order 4 more, so a cut at 10 leaves 2 of the 8 bytes
    // of the level.
    EXPECT_HR(static_cast<HRESULT>(0x80434343),
              f.spPersist->Load(StreamOf(Truncated(Record(L"0 ", 1, 1.0, 1.0), 10)).Get()));
    const ErrorInfoTexts info = TakeErrorInfo();
    ASSERT_TRUE(info.bPresent);
    // The description quotes the condition that failed, so the names in it are part of what this
    // test fixes.
    EXPECT_NE(std::wstring::npos, info.description.find(L"sizeRead == sizeToRead")) << info.description;
}
