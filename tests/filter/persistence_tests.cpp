// The filter's persisted record: 44 bytes written, read back field by field, and what a bad
// stream does to it.
#include "tests/filter/FilterTestSupport.h"

#include <cstring>
#include <vector>

#include <ostream>

using namespace FilterTest;

namespace
{
struct Persisted
{
    ComPtr<IBaseFilter> spFilter;
    ComPtr<IPersistStream> spPersist;
    ComPtr<IOvxIntDiff2> spParams;

    Persisted()
    {
        spFilter = CreateRegisteredFilter();
        if (spFilter)
        {
            spFilter.As(&spPersist);
            spFilter.As(&spParams);
        }
    }

    void Values(int* pnOrder, double* pdLevel, double* pdRatio) const
    {
        spParams->GetOrderOfIntegration(pnOrder);
        spParams->GetOverrangeLevel(pdLevel);
        spParams->GetBwToSampleFreq(pdRatio);
    }
};

std::vector<BYTE> Save(IPersistStream* pPersist)
{
    ComPtr<IStream> spStream;
    EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &spStream));
    EXPECT_EQ(S_OK, pPersist->Save(spStream.Get(), TRUE));
    STATSTG stat{};
    EXPECT_EQ(S_OK, spStream->Stat(&stat, STATFLAG_NONAME));
    std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    spStream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG nRead = 0;
    if (!bytes.empty())
    {
        EXPECT_EQ(S_OK, spStream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &nRead));
    }
    return bytes;
}

ComPtr<IStream> StreamOf(const std::vector<BYTE>& bytes)
{
    ComPtr<IStream> spStream;
    EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &spStream));
    ULONG nWritten = 0;
    if (!bytes.empty())
        spStream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &nWritten);
    LARGE_INTEGER zero{};
    spStream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return spStream;
}

std::vector<BYTE> VersionText(const wchar_t* psz)
{
    std::vector<BYTE> bytes(wcslen(psz) * 2);
    std::memcpy(bytes.data(), psz, bytes.size());
    return bytes;
}

template <class T>
void Append(std::vector<BYTE>& bytes, T value)
{
    const BYTE* p = reinterpret_cast<const BYTE*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof value);
}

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
    const std::vector<BYTE> expected = {
        '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, ' ', 0,
        0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x5B, 0x40,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(expected, Save(f.spPersist.Get()));
    ULARGE_INTEGER cb{};
    EXPECT_EQ(S_OK, f.spPersist->GetSizeMax(&cb));
    EXPECT_EQ(44u, cb.QuadPart);
}

TEST(Persistence, RecordHoldsTheThreeParametersInOrder)
{
    Persisted f;
    ASSERT_TRUE(f.spParams);
    ASSERT_EQ(S_OK, f.spParams->SetOrderOfIntegration(-2));
    ASSERT_EQ(S_OK, f.spParams->SetOverrangeLevel(50.0));
    ASSERT_EQ(S_OK, f.spParams->SetBwToSampleFreq(0.25));
    const std::vector<BYTE> bytes = Save(f.spPersist.Get());
    ASSERT_EQ(44u, bytes.size());
    const std::vector<BYTE> record(bytes.begin() + 24, bytes.end());
    const std::vector<BYTE> expected = {0xFE, 0xFF, 0xFF, 0xFF,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x49, 0x40,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0x3F};
    EXPECT_EQ(expected, record);

    // A fresh filter loads it back to the same three values.
    Persisted g;
    ASSERT_TRUE(g.spPersist);
    ASSERT_EQ(S_OK, g.spPersist->Load(StreamOf(bytes).Get()));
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
    int nOrder;
    double dLevel;
    double dRatio;
};

inline void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class PersistenceLoad : public testing::TestWithParam<LoadCase>
{
};

// The filter starts at order 1, level 80, ratio 0.5: what a load leaves shows field by field
// what it replaced.
TEST_P(PersistenceLoad, ReplacesFieldByFieldInStreamOrder)
{
    const LoadCase& c = GetParam();
    Persisted f;
    ASSERT_TRUE(f.spParams);
    ASSERT_EQ(S_OK, f.spParams->SetOrderOfIntegration(1));
    ASSERT_EQ(S_OK, f.spParams->SetOverrangeLevel(80.0));
    ASSERT_EQ(S_OK, f.spParams->SetBwToSampleFreq(0.5));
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
std::vector<BYTE> Truncated(std::vector<BYTE> bytes, size_t n)
{
    bytes.resize(n);
    return bytes;
}
}

INSTANTIATE_TEST_SUITE_P(Table, PersistenceLoad, testing::Values(
    LoadCase{"AnyVersionIsIgnored", Record(L"7 ", -1, 90.0, 0.125), S_OK, -1, 90.0, 0.125},
    LoadCase{"NegativeVersion", Record(L"-12\t", 3, 60.0, 2.0), S_OK, 3, 60.0, 2.0},
    LoadCase{"LevelIsNotValidated", Record(L"00000000000 ", 0, -5.0, 0.0), S_OK, 0, -5.0, 0.0},
    LoadCase{"EndsInsideTheLevel", Truncated(Record(L"00000000000 ", -2, 50.0, 0.25), 30),
             static_cast<HRESULT>(0x80434343), -2, 80.0, 0.5},
    LoadCase{"EndsInsideTheRatio", Truncated(Record(L"00000000000 ", -2, 50.0, 0.25), 40),
             static_cast<HRESULT>(0x80434343), -2, 50.0, 0.5},
    LoadCase{"LetterInTheVersion", Record(L"00x ", -2, 50.0, 0.25), VFW_E_INVALID_FILE_FORMAT, 1, 80.0, 0.5},
    LoadCase{"EndsInsideTheVersion", VersionText(L"0000"), VFW_E_INVALID_FILE_FORMAT, 1, 80.0, 0.5},
    LoadCase{"EmptyStream", {}, VFW_E_INVALID_FILE_FORMAT, 1, 80.0, 0.5}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST(Persistence, ShortRecordIsTheStreamAssertion)
{
    Persisted f;
    ASSERT_TRUE(f.spPersist);
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(static_cast<HRESULT>(0x80434343),
              f.spPersist->Load(StreamOf(Truncated(Record(L"0 ", 1, 1.0, 1.0), 10)).Get()));
    const ErrorInfoTexts info = TakeErrorInfo();
    ASSERT_TRUE(info.bPresent);
    EXPECT_NE(std::wstring::npos, info.description.find(L"sizeRead == sizeToRead")) << info.description;
}
