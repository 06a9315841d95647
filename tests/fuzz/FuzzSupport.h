// Pieces shared by the fuzz programs: the run's size and seed, a deterministic generator, and a
// memory stream that ends or fails where a case says.
//
// Every program runs a fixed number of iterations, so that a CI run takes seconds and a failure
// can be replayed exactly. ORVA_FUZZ_ITERATIONS raises the count for a long run and
// ORVA_FUZZ_SEED changes the generator's seed:
//
//     ORVA_FUZZ_ITERATIONS=10000000 build/wine-run.sh build/tests/fuzz/fuzz_tests.exe
#pragma once

#include "tests/support/StreamStub.h"

#include <objidl.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace OrvaFuzz
{
// The count of random iterations: the environment's, or the CI default.
inline uint64_t Iterations(uint64_t nDefault)
{
    const char* psz = std::getenv("ORVA_FUZZ_ITERATIONS");
    if (psz == nullptr || *psz == 0)
        return nDefault;
    return std::strtoull(psz, nullptr, 10);
}

inline uint64_t Seed()
{
    const char* psz = std::getenv("ORVA_FUZZ_SEED");
    return psz == nullptr || *psz == 0 ? 20261224u : std::strtoull(psz, nullptr, 10);
}

class CRandom
{
public:
    explicit CRandom(uint64_t nSeed) : m_engine(nSeed) {}
    uint64_t Next() { return m_engine(); }
    // Uniform in [0, n).
    uint64_t Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }
    bool OneIn(uint64_t n) { return Below(n) == 0; }
    BYTE Byte() { return static_cast<BYTE>(Next()); }
    double AnyDouble()
    {
        const uint64_t bits = Next();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

private:
    std::mt19937_64 m_engine;
};

// A read-only stream over bytes that behaves as a memory stream does here (a read past the end
// returns what is left with S_OK), and fails every read that would reach byte nFailAt with
// STG_E_READFAULT. With bEndless, the bytes repeat for ever. Counts its reads.
class CScriptedStream : public OrvaTest::CStreamStub
{
public:
    static constexpr uint64_t NoFailure = ~0ull;

    CScriptedStream(std::vector<BYTE> bytes, uint64_t nFailAt = NoFailure, bool bEndless = false)
        : m_bytes(std::move(bytes)), m_nFailAt(nFailAt), m_bEndless(bEndless)
    {
    }

    ULONG Reads() const { return m_nReads; }
    uint64_t Position() const { return m_nPos; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IStream || riid == IID_ISequentialStream)
        {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the caller's stack; the counts only tell whether references are balanced.
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_cRef)); }
    LONG References() const { return m_cRef; }

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        ++m_nReads;
        if (pcbRead)
            *pcbRead = 0;
        if (m_nFailAt != NoFailure && m_nPos + cb > m_nFailAt)
            return STG_E_READFAULT;
        ULONG n = 0;
        BYTE* p = static_cast<BYTE*>(pv);
        if (m_bEndless && !m_bytes.empty())
        {
            for (; n < cb; ++n)
                p[n] = m_bytes[(m_nPos + n) % m_bytes.size()];
        }
        else
        {
            const uint64_t nLeft = m_nPos < m_bytes.size() ? m_bytes.size() - m_nPos : 0;
            n = static_cast<ULONG>(nLeft < cb ? nLeft : cb);
            if (n > 0)
                std::memcpy(p, m_bytes.data() + m_nPos, n);
        }
        m_nPos += n;
        if (pcbRead)
            *pcbRead = n;
        return S_OK;
    }
    STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }

private:
    std::vector<BYTE> m_bytes;
    uint64_t m_nFailAt;
    bool m_bEndless;
    uint64_t m_nPos = 0;
    ULONG m_nReads = 0;
    LONG m_cRef = 1;
};
}
