// Fuzzing the filter's persisted-state loader (IPersistStream::Load of the registered filter)
// from records the filter saved itself: truncation at every length, a read failure at every
// offset, every byte value at every position, then random mutations (bit flips, byte values,
// inserted and removed bytes, random and huge version texts, endless streams, garbage).
//
// A reference reader works out what each stream must give: the HRESULT and, on success, the
// three values. After every call the filter must hold exactly those values (bit for bit), or
// the ones it had when the call failed; every failure comes with error information carrying
// the same code; the loader never reads more than 12 code units of version text, and a stream
// is handed back with its references balanced.
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/ComAssertions.h"

#include "Contracts/OvxInterfaces.h"

#include <gtest/gtest.h>

#include <dshow.h>
#include <wrl/client.h>

#include <cmath>
#include <cstdio>
#include <map>

using Microsoft::WRL::ComPtr;
using OrvaFuzz::CRandom;
using OrvaFuzz::CScriptedStream;

namespace
{
// Expected result when the stream ends inside the record: the read succeeds but delivers fewer
// bytes than the field has. An end inside the version text gives VFW_E_INVALID_FILE_FORMAT
// instead.
constexpr HRESULT StreamAssertion = static_cast<HRESULT>(0x80434343);

struct Values
{
    int nOrder = 0;
    double dLevel = 110.0;
    double dRatio = 0.0;

    // Compares the doubles by their bytes, not with ==: a NaN equals the same NaN, and -0.0
    // differs from 0.0. The seeds contain both, so a loader that normalised either one would be
    // noticed.
    bool operator==(const Values& o) const
    {
        return nOrder == o.nOrder && std::memcmp(&dLevel, &o.dLevel, sizeof dLevel) == 0 &&
               std::memcmp(&dRatio, &o.dRatio, sizeof dRatio) == 0;
    }
};

std::ostream& operator<<(std::ostream& os, const Values& v)
{
    return os << "{" << v.nOrder << ", " << v.dLevel << ", " << v.dRatio << "}";
}

// What a load must leave behind: its result, and the values the filter then holds, which are the
// earlier ones when hr is a failure.
struct Outcome
{
    HRESULT hr = S_OK;
    Values values;
};

// What a load of these bytes must give, read as the filter's frame and record are defined: the
// version text (at most 12 code units: an optional leading '-', digits, one terminator), then
// order, level and ratio, a level above 0.
Outcome Reference(const std::vector<BYTE>& bytes, uint64_t nFailAt, bool bEndless, const Values& current)
{
    uint64_t nPos = 0;
    bool bFailed = false;
    auto Read = [&](void* pv, ULONG cb) -> ULONG {
        // A request that would reach past nFailAt fails as a whole and delivers nothing; one that
        // ends exactly there still succeeds. With nFailAt 24 the twelfth code unit (bytes 22 and
        // 23) is read, and the order after it fails because 24 + 4 > 24.
        if (nFailAt != CScriptedStream::NoFailure && nPos + cb > nFailAt)
        {
            bFailed = true;
            return 0;
        }
        ULONG n = cb;
        // An endless stream repeats its bytes through the modulo below. An empty one has nothing
        // to repeat and takes the finite path, where n becomes 0 and the modulo is never
        // evaluated.
        if (!bEndless || bytes.empty())
        {
            const uint64_t nLeft = nPos < bytes.size() ? bytes.size() - nPos : 0;
            n = static_cast<ULONG>(nLeft < cb ? nLeft : cb);
        }
        for (ULONG i = 0; i < n; ++i)
            static_cast<BYTE*>(pv)[i] = bytes[(nPos + i) % bytes.size()];
        nPos += n;
        return n;
    };
    Outcome o;
    // Set before the first read, so every early return below reports the values from before the
    // load.
    o.values = current;
    for (int i = 0;; ++i)
    {
        // Tested before the read, so a thirteenth code unit is never requested. Eleven digits and
        // a terminator make 12 units and pass; twelve digits reach i == 12 and are refused,
        // whatever follows them.
        if (i == 12)
        {
            o.hr = VFW_E_INVALID_FILE_FORMAT;
            return o;
        }
        WCHAR ch = 0;
        const ULONG n = Read(&ch, sizeof ch);
        // Must come before the count check: a failed read also returns 0 and would otherwise look
        // like the end of the data.
        if (bFailed)
        {
            o.hr = STG_E_READFAULT;
            return o;
        }
        if (n != sizeof ch)
        {
            o.hr = VFW_E_INVALID_FILE_FORMAT;
            return o;
        }
        // Only the form of the text matters here, not its number: a minus is accepted in first
        // place only, and a terminator may follow directly, even with no digit before it.
        if ((i == 0 && ch == L'-') || (ch >= L'0' && ch <= L'9'))
            continue;
        if (ch == L' ' || ch == L'\t' || ch == L'\r' || ch == L'\n' || ch == 0)
            break;
        o.hr = VFW_E_INVALID_FILE_FORMAT;
        return o;
    }
    Values v;
    // The fields follow each other without padding, 4 + 8 + 8 = 20 bytes. They go into a separate
    // v, so a record that breaks off after the order changes nothing in the outcome.
    for (auto field : {std::pair<void*, ULONG>{&v.nOrder, 4}, {&v.dLevel, 8}, {&v.dRatio, 8}})
    {
        const ULONG n = Read(field.first, field.second);
        if (bFailed)
        {
            o.hr = STG_E_READFAULT;
            return o;
        }
        if (n != field.second)
        {
            o.hr = StreamAssertion;
            return o;
        }
    }
    // Written as a negated comparison so that a NaN level is refused along with zero and negative
    // ones; infinity passes. Order and ratio may hold any bit pattern.
    if (!(v.dLevel > 0.0))
    {
        o.hr = VFW_E_INVALID_FILE_FORMAT;
        return o;
    }
    o.values = v;
    return o;
}

std::vector<BYTE> Text(const wchar_t* psz)
{
    // Two bytes per code unit, as wchar_t has on Windows. The closing null is not copied, so a
    // caller that wants the text terminated must put the terminator into the string.
    std::vector<BYTE> bytes(wcslen(psz) * 2);
    std::memcpy(bytes.data(), psz, bytes.size());
    return bytes;
}

// Drives one filter instance through a whole series of loads. m_current follows what the filter
// holds, because a refused load must leave exactly that; each check therefore builds on the state
// the previous one left.
class CLoaderFuzz
{
public:
    // When the filter cannot be created or lacks an interface, Ready() gives false. The tests
    // assert it first, since the other methods use the pointers without checking them.
    CLoaderFuzz()
    {
        EXPECT_HR(S_OK, CoCreateInstance(CLSID_OvxIntDiff, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&m_spFilter)));
        if (!m_spFilter)
            return;
        m_spFilter.As(&m_spPersist);
        m_spFilter.As(&m_spParams);
        m_current = Read();
    }

    bool Ready() const { return m_spPersist && m_spParams; }

    // A record saved by the filter itself after the setters took these values.
    std::vector<BYTE> Saved(int nOrder, double dLevel, double dRatio)
    {
        EXPECT_HR(S_OK, m_spParams->SetOrderOfIntegration(nOrder));
        EXPECT_HR(S_OK, m_spParams->SetOverrangeLevel(dLevel));
        EXPECT_HR(S_OK, m_spParams->SetBwToSampleFreq(dRatio));
        // The setters have changed the filter, so the expectation for a later refused load has to
        // follow.
        m_current = Read();
        ComPtr<IStream> spStream;
        EXPECT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &spStream));
        EXPECT_HR(S_OK, m_spPersist->Save(spStream.Get(), FALSE));
        STATSTG stat{};
        spStream->Stat(&stat, STATFLAG_NONAME);
        std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
        LARGE_INTEGER zero{};
        // Save leaves the stream position behind the record; without the rewind the read below
        // would deliver nothing.
        spStream->Seek(zero, STREAM_SEEK_SET, nullptr);
        ULONG n = 0;
        spStream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &n);
        // 24 bytes of version text (12 code units), 4 of order, 8 of level and 8 of ratio. The
        // tests rely on this layout when they cut at offset 24 or overwrite the doubles at 28 and
        // 36.
        EXPECT_EQ(44u, n);
        return bytes;
    }

    // One load, checked against the reference; false (with a failure recorded) when it differs.
    bool Check(const std::vector<BYTE>& bytes, uint64_t nFailAt = CScriptedStream::NoFailure,
               bool bEndless = false)
    {
        // Worked out before the load, from the values the filter holds now.
        const Outcome expected = Reference(bytes, nFailAt, bEndless, m_current);
        CScriptedStream stream(bytes, nFailAt, bEndless);
        // Clears this thread's error object, so that one left by an earlier load cannot pass for
        // the error information of this one.
        SetErrorInfo(0, nullptr);
        const HRESULT hr = m_spPersist->Load(&stream);
        ++m_nExecutions;
        ++m_outcomes[hr];
        const Values after = Read();
        // The stream is a local object that starts with one reference, so any other count means
        // the loader kept or over-released it. The most reads a load may make are 12 for the
        // version text and one for each of the three fields.
        bool bOk = hr == expected.hr && after == expected.values && stream.References() == 1 &&
                   stream.Reads() <= 12 + 3;
        DWORD dwHelp = 0;
        if (FAILED(hr))
        {
            IErrorInfo* pInfo = nullptr;
            // GetErrorInfo hands the object over together with its reference, hence the Release
            // below. The failure code is expected in its help context.
            const bool bInfo = GetErrorInfo(0, &pInfo) == S_OK && pInfo != nullptr;
            if (bInfo)
            {
                pInfo->GetHelpContext(&dwHelp);
                pInfo->Release();
            }
            bOk = bOk && bInfo && dwHelp == static_cast<DWORD>(hr);
        }
        if (!bOk)
        {
            ADD_FAILURE() << "load of " << bytes.size() << " bytes (fail at " << static_cast<long long>(nFailAt)
                          << (bEndless ? ", endless" : "") << "): hr 0x" << std::hex << hr << " expected 0x"
                          << expected.hr << std::dec << ", values " << after << " expected " << expected.values
                          << ", reads " << stream.Reads() << ", references " << stream.References()
                          << ", help context 0x" << std::hex << dwHelp << std::dec << "\n"
                          << Dump(bytes);
            // Continues from what the filter really holds, so that one wrong load is not reported
            // again by the checks after it.
            m_current = after;
            return false;
        }
        m_current = after;
        return true;
    }

    // While not stopped, no load changes anything.
    bool CheckRefusedWhilePaused(const std::vector<BYTE>& bytes)
    {
        if (FAILED(m_spFilter->Pause()))
            return false;
        CScriptedStream stream(bytes);
        const HRESULT hr = m_spPersist->Load(&stream);
        ++m_nExecutions;
        ++m_outcomes[hr];
        const Values after = Read();
        // Stops the filter before anything is judged, because the next Check needs it stopped for
        // its load to be accepted.
        m_spFilter->Stop();
        EXPECT_HR(VFW_E_WRONG_STATE, hr);
        EXPECT_EQ(m_current, after);
        return hr == VFW_E_WRONG_STATE && after == m_current;
    }

    uint64_t Executions() const { return m_nExecutions; }

    // Prints how often each result occurred, which shows whether a run reached the successful path
    // as well as the different refusals.
    void Report(const char* pszName) const
    {
        std::printf("[fuzz] %s: %llu loads;", pszName, static_cast<unsigned long long>(m_nExecutions));
        for (const auto& [hr, n] : m_outcomes)
            std::printf(" 0x%08lx x %llu;", static_cast<unsigned long>(hr), static_cast<unsigned long long>(n));
        std::printf("\n");
    }

private:
    Values Read() const
    {
        Values v;
        m_spParams->GetOrderOfIntegration(&v.nOrder);
        m_spParams->GetOverrangeLevel(&v.dLevel);
        m_spParams->GetBwToSampleFreq(&v.dRatio);
        return v;
    }

    // Shows at most the first 96 bytes, enough for a whole saved record. Each takes two hex digits
    // and a space, which with the closing null fills sz exactly.
    static std::string Dump(const std::vector<BYTE>& bytes)
    {
        std::string s;
        char sz[4];
        for (size_t i = 0; i < bytes.size() && i < 96; ++i)
        {
            std::snprintf(sz, sizeof sz, "%02X ", bytes[i]);
            s += sz;
        }
        return s;
    }

    ComPtr<IBaseFilter> m_spFilter;
    ComPtr<IPersistStream> m_spPersist;
    ComPtr<IOvxIntDiff2> m_spParams;
    Values m_current;
    uint64_t m_nExecutions = 0;
    std::map<HRESULT, uint64_t> m_outcomes;
};

// Records with ordinary and extreme values: a NaN ratio, an infinite level, a negative zero, a
// subnormal level and the smallest int. Every level is above 0, so each unchanged seed must load.
// The list is evaluated in order, so the filter ends up holding the last seed's values.
std::vector<std::vector<BYTE>> Seeds(CLoaderFuzz& fuzz)
{
    return {
        fuzz.Saved(0, 110.0, 0.0),
        fuzz.Saved(-2, 50.0, 0.25),
        fuzz.Saved(-1, 1e-300, std::nan("")),
        fuzz.Saved(1, INFINITY, -0.0),
        fuzz.Saved(7, 100.000000001, 1e300),
        fuzz.Saved(-2147483647 - 1, 4.9e-324, -1.0),
    };
}

// Stops a loop after this many failures: one report per fault is enough to read.
constexpr int MaxFailures = 5;
}

TEST(PersistFuzz, EveryTruncationAndEveryReadFailureOfEachSeed)
{
    CLoaderFuzz fuzz;
    ASSERT_TRUE(fuzz.Ready());
    int nFailures = 0;
    for (const std::vector<BYTE>& seed : Seeds(fuzz))
    {
        // Runs up to and including the full size. At n = 44 the prefix is the complete record and
        // the failure offset lies behind the last read, so both loads must succeed.
        for (size_t n = 0; n <= seed.size() && nFailures < MaxFailures; ++n)
        {
            nFailures += !fuzz.Check(std::vector<BYTE>(seed.begin(), seed.begin() + n));
            nFailures += !fuzz.Check(seed, n);
        }
        // Extra bytes after the record are not read.
        std::vector<BYTE> longer = seed;
        longer.insert(longer.end(), {1, 2, 3});
        nFailures += !fuzz.Check(longer);
    }
    fuzz.Report("truncations and read failures");
}

TEST(PersistFuzz, EveryByteValueAtEveryPosition)
{
    CLoaderFuzz fuzz;
    ASSERT_TRUE(fuzz.Ready());
    const std::vector<std::vector<BYTE>> seeds = Seeds(fuzz);
    int nFailures = 0;
    // Two seeds keep the count bounded: 2 x 44 positions x 256 values are 22528 loads. One value
    // per position is the original byte, so the unchanged record is loaded in between as well.
    for (const std::vector<BYTE>& seed : {seeds[0], seeds[1]})
    {
        for (size_t i = 0; i < seed.size() && nFailures < MaxFailures; ++i)
        {
            for (int value = 0; value < 256; ++value)
            {
                std::vector<BYTE> bytes = seed;
                bytes[i] = static_cast<BYTE>(value);
                nFailures += !fuzz.Check(bytes);
            }
        }
    }
    fuzz.Report("byte values");
}

TEST(PersistFuzz, HugeAndEndlessVersionTexts)
{
    CLoaderFuzz fuzz;
    ASSERT_TRUE(fuzz.Ready());
    const std::vector<BYTE> seed = Seeds(fuzz)[1];
    const std::vector<BYTE> record(seed.begin() + 24, seed.end());
    // The lengths lie on both sides of the limit: 10 and 11 digits leave room for a terminator
    // within 12 code units, 12 and more do not. The long ones show that the loader gives up at the
    // limit and does not read on for the end of the text.
    for (size_t nDigits : {10u, 11u, 12u, 13u, 100u, 100000u})
    {
        for (const wchar_t* pszEnd : {L" ", L"\n", L"x", L""})
        {
            std::vector<BYTE> bytes = Text((std::wstring(nDigits, L'7') + pszEnd).c_str());
            bytes.insert(bytes.end(), record.begin(), record.end());
            fuzz.Check(bytes);
        }
    }
    // Each pattern repeats without end and must be refused: "0", "9" and "123" at the 12-unit
    // limit, "-" at its second unit and "-1" at its third, where a minus is no longer allowed.
    for (const wchar_t* pszPattern : {L"0", L"9", L"-", L"-1", L"123"})
        fuzz.Check(Text(pszPattern), CScriptedStream::NoFailure, true);
    fuzz.Report("version texts");
}

TEST(PersistFuzz, RandomMutationsOfSavedRecords)
{
    CLoaderFuzz fuzz;
    ASSERT_TRUE(fuzz.Ready());
    const std::vector<std::vector<BYTE>> seeds = Seeds(fuzz);
    CRandom random(OrvaFuzz::Seed());
    const uint64_t nIterations = OrvaFuzz::Iterations(20000);
    static const wchar_t Alphabet[] = L"0123456789-- \t\r\n\0x+.";
    int nFailures = 0;
    for (uint64_t it = 0; it < nIterations && nFailures < MaxFailures; ++it)
    {
        std::vector<BYTE> bytes = seeds[random.Below(seeds.size())];
        uint64_t nFailAt = CScriptedStream::NoFailure;
        bool bEndless = false;
        switch (random.Below(10))
        {
        case 0: bytes.resize(random.Below(bytes.size() + 1)); break;
        case 1: nFailAt = random.Below(bytes.size() + 1); break;
        case 2:
            for (uint64_t k = 1 + random.Below(4); k > 0; --k)
                bytes[random.Below(bytes.size())] ^= static_cast<BYTE>(1u << random.Below(8));
            break;
        case 3:
            for (uint64_t k = 1 + random.Below(3); k > 0; --k)
                bytes[random.Below(bytes.size())] = random.Byte();
            break;
        case 4:
        {
            // A random version text of 0 to 16 code units in front of a record.
            std::vector<BYTE> text;
            for (uint64_t k = random.Below(17); k > 0; --k)
            {
                // One unit in eight is arbitrary, the others come from the alphabet. The -1 leaves
                // out the literal's closing null, but the null written inside it can still be
                // drawn.
                const WCHAR ch = random.OneIn(8) ? static_cast<WCHAR>(random.Next())
                                                 : Alphabet[random.Below(sizeof Alphabet / sizeof Alphabet[0] - 1)];
                text.push_back(static_cast<BYTE>(ch));
                text.push_back(static_cast<BYTE>(ch >> 8));
            }
            // Removes the saved version text; the 20 bytes of order, level and ratio stay behind
            // the new one.
            bytes.erase(bytes.begin(), bytes.begin() + 24);
            bytes.insert(bytes.begin(), text.begin(), text.end());
            break;
        }
        case 5:
        {
            // A long run of digits, sometimes ended.
            std::wstring text(12 + random.Below(2000), L'0' + static_cast<wchar_t>(random.Below(10)));
            // With at least 12 digits in front, the space is the thirteenth unit or later, so the
            // text must be refused with or without it.
            if (random.OneIn(2))
                text += L' ';
            bytes.erase(bytes.begin(), bytes.begin() + 24);
            const std::vector<BYTE> t = Text(text.c_str());
            bytes.insert(bytes.begin(), t.begin(), t.end());
            break;
        }
        case 6:
            bEndless = true;
            // 2 to 12 bytes, an even number, so the repeated text stays aligned to whole code
            // units.
            bytes.resize(2 + 2 * random.Below(6));
            break;
        case 7:
            bytes.resize(random.Below(64));
            for (BYTE& b : bytes)
                b = random.Byte();
            break;
        case 8:
        {
            // i may be the end position, where a byte can be inserted but none erased; that case
            // goes to the insertion. Either way every later field shifts by one byte.
            const size_t i = random.Below(bytes.size() + 1);
            if (random.OneIn(2) && i < bytes.size())
                bytes.erase(bytes.begin() + i);
            else
                bytes.insert(bytes.begin() + i, random.Byte());
            break;
        }
        default:
            // The record's doubles replaced by any bit pattern: NaNs, infinities, subnormals.
            if (random.OneIn(2))
            {
                // The level lies at 24 + 4 = 28. Zero, negative and NaN patterns must be refused.
                const double d = random.AnyDouble();
                std::memcpy(bytes.data() + 28, &d, 8);
            }
            else
            {
                // The ratio lies at 28 + 8 = 36; each pattern must be kept bit for bit.
                const double d = random.AnyDouble();
                std::memcpy(bytes.data() + 36, &d, 8);
            }
            break;
        }
        // Kept rare because it pauses and stops the filter: about five times in 20000 rounds. The
        // failure offset and the endless flag are not passed on, as the state alone must refuse
        // the load.
        if (random.OneIn(4096))
            nFailures += !fuzz.CheckRefusedWhilePaused(bytes);
        else
            nFailures += !fuzz.Check(bytes, nFailAt, bEndless);
    }
    fuzz.Report("random mutations");
}
