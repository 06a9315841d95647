// Fuzzing media type negotiation of the registered filter in a real graph: types offered by the
// family's source and by the filter itself, mutated field by field (kind, subtype and format
// identifiers, format size, tag, channels, rate, bits, compression, any bytes), through the
// input pin's QueryAccept and ReceiveConnection and through the output pin's connection to the
// family's recorder.
//
// A reference model of the input rules decides each input case exactly: QueryAccept and
// ReceiveConnection must agree with it, and a connection made must be undone cleanly. On the
// output, a connection that succeeds must have a type the output rules admit, and every
// attempt, failed or not, must leave the input's connection and the offered output types as
// they were.
#include "tests/fuzz/FuzzSupport.h"
#include "tests/harness/OvxGraphHarness.h"
#include "tests/support/ComAssertions.h"

#include "Contracts/OvxInterfaces.h"
#include "Contracts/OvxSignalFormats.h"

#include <gtest/gtest.h>

#include <mmreg.h>

#include <cmath>
#include <cstdio>

using Microsoft::WRL::ComPtr;
using OrvaFuzz::CRandom;
using namespace Orvanta::Testing;

namespace
{
// An owned copy of a media type with its own format block.
struct OwnedType
{
    // After Fix, mt.pbFormat points into the vector below, not at task memory, so this type must
    // not be handed to code that frees the format block.
    AM_MEDIA_TYPE mt{};
    std::vector<BYTE> format;

    OwnedType() = default;
    // The vector copies cbFormat bytes from the source block, so the caller may free its own block
    // as soon as the constructor returns.
    explicit OwnedType(const AM_MEDIA_TYPE& other) : mt(other), format(other.pbFormat, other.pbFormat + other.cbFormat)
    {
        // No reference is taken on the other type's pUnk, so the copy must not carry the pointer
        // on.
        mt.pUnk = nullptr;
        Fix();
    }
    // Copying mt alone would leave pbFormat aimed at the other object's vector. Fix turns it to
    // this one's, which also matters when a vector of seeds grows and copies its elements.
    OwnedType(const OwnedType& o) : mt(o.mt), format(o.format) { Fix(); }
    OwnedType& operator=(const OwnedType& o)
    {
        mt = o.mt;
        format = o.format;
        Fix();
        return *this;
    }
    // Must follow each change to the vector's size or storage, because a resize can move the
    // bytes. An empty vector gives a null pointer and size 0, which KindOf reads as no block.
    void Fix()
    {
        mt.pbFormat = format.empty() ? nullptr : format.data();
        mt.cbFormat = static_cast<ULONG>(format.size());
    }
    // Reads a field by byte offset through memcpy, so alignment doesn't matter. A field that does
    // not fit whole reads as zero: in a 15-byte block, a WORD at offset 14 would need 16 bytes and
    // comes back as 0.
    template <class T>
    T Field(size_t offset) const
    {
        T v{};
        if (offset + sizeof v <= format.size())
            std::memcpy(&v, format.data() + offset, sizeof v);
        return v;
    }
};

enum class Kind { None, Audio, IntRate, DoubleRate, Extended };

// The kinds as the accessors tell them: identifiers and a block of at least the kind's size.
Kind KindOf(const AM_MEDIA_TYPE& mt)
{
    const bool bBlock = mt.pbFormat != nullptr;
    // The audio subtype is not looked at, so a mutated subtype leaves an audio type audio. The
    // block may stop just before cbSize: 16 bytes are enough, 15 are not.
    if (mt.majortype == MEDIATYPE_Audio && mt.formattype == FORMAT_WaveFormatEx && bBlock &&
        mt.cbFormat >= offsetof(WAVEFORMATEX, cbSize))
        return Kind::Audio;
    // The signal kinds do depend on the subtype, so this test has to come after the audio one.
    if (mt.subtype != MEDIASUBTYPE_Signal || !bBlock)
        return Kind::None;
    // As with audio, the trailing cbSize may be absent here, while the two kinds below need their
    // whole structure.
    if (mt.majortype == MEDIATYPE_SignalIntRate && mt.formattype == FORMAT_SignalIntRate &&
        mt.cbFormat >= offsetof(SignalIntRateFormat, cbSize))
        return Kind::IntRate;
    if (mt.majortype == MEDIATYPE_SignalDoubleRate && mt.formattype == FORMAT_SignalDoubleRate &&
        mt.cbFormat >= sizeof(SignalDoubleRateFormat))
        return Kind::DoubleRate;
    if (mt.majortype == MEDIATYPE_SignalExtended && mt.formattype == FORMAT_SignalExtended &&
        mt.cbFormat >= sizeof(SignalExtendedFormat))
        return Kind::Extended;
    return Kind::None;
}

// The bit count sits at a different offset in each layout. IntRate and None are read with the
// WAVEFORMATEX layout, and a block too short for the field gives 0.
WORD BitsOf(const OwnedType& t, Kind kind)
{
    switch (kind)
    {
    case Kind::DoubleRate: return t.Field<WORD>(offsetof(SignalDoubleRateFormat, wBitsPerSample));
    case Kind::Extended: return t.Field<WORD>(offsetof(SignalExtendedFormat, wBitsPerSample));
    default: return t.Field<WORD>(offsetof(WAVEFORMATEX, wBitsPerSample));
    }
}

double RateOf(const OwnedType& t, Kind kind)
{
    if (kind == Kind::DoubleRate)
        return t.Field<double>(offsetof(SignalDoubleRateFormat, dSamplesPerSec));
    // A double holds any DWORD exactly, so the comparison with 2^31 in InputAccepts loses nothing.
    return static_cast<double>(t.Field<DWORD>(offsetof(WAVEFORMATEX, nSamplesPerSec)));
}

// The input rules: one channel of int16 PCM, 8/16/32-bit integers of the family's tag or 32/64-
// bit floats, as audio or fractional-rate signal, that can stream (a channel, a rate in
// (0, 2^31), no compression).
bool InputAccepts(const OwnedType& t)
{
    // Settling the kind first guarantees a block long enough for the fields read below, so a zero
    // there is a real zero and not Field's fallback.
    const Kind kind = KindOf(t.mt);
    if (kind != Kind::Audio && kind != Kind::DoubleRate)
        return false;
    const WORD wTag = t.Field<WORD>(0);
    const WORD nChannels = t.Field<WORD>(2);
    const WORD wBits = BitsOf(t, kind);
    // More than one channel is refused here; zero channels is refused by the last line.
    if (nChannels > 1)
        return false;
    // The allowed widths depend on the tag: 8 bits pass with 0xB370 but not with PCM, and 32 bits
    // pass with 0xB370 or float. A tag outside the three leaves this false.
    bool bSampleType = false;
    if (wTag == WAVE_FORMAT_PCM)
        bSampleType = wBits == 16;
    else if (wTag == 0xB370)
        bSampleType = wBits == 8 || wBits == 16 || wBits == 32;
    else if (wTag == WAVE_FORMAT_IEEE_FLOAT)
        bSampleType = wBits == 32 || wBits == 64;
    if (!bSampleType)
        return false;
    // NaN fails both comparisons and so is refused, as are 0 and infinity. 2147483647 passes and
    // 2147483648 does not.
    const double dRate = RateOf(t, kind);
    return !t.mt.bTemporalCompression && nChannels != 0 && dRate > 0.0 && dRate < 2147483648.0;
}

// The output rules a connected output type must meet: floating point of the kind's tag.
bool OutputAdmits(const OwnedType& t)
{
    const Kind kind = KindOf(t.mt);
    if (t.mt.bTemporalCompression)
        return false;
    // The kind picks the one tag allowed: IEEE float for audio and DoubleRate, 0xB381 for IntRate.
    // None and Extended are never admitted.
    WORD wTag = 0;
    if (kind == Kind::Audio || kind == Kind::DoubleRate)
        wTag = WAVE_FORMAT_IEEE_FLOAT;
    else if (kind == Kind::IntRate)
        wTag = 0xB381;
    else
        return false;
    const WORD wBits = BitsOf(t, kind);
    return t.Field<WORD>(0) == wTag && (wBits == 32 || wBits == 64);
}

// Builds a consistent one-channel type as a starting point for mutation. A kind other than
// DoubleRate or IntRate comes out as audio.
OwnedType Built(Kind kind, WORD wTag, WORD wBits, double dRate)
{
    OwnedType t;
    if (kind == Kind::DoubleRate)
    {
        SignalDoubleRateFormat f{};
        f.wFormatTag = wTag;
        f.nChannels = 1;
        f.dSamplesPerSec = dRate;
        // With one channel a block is one sample: 64 bits give 8 bytes, and at a rate of 0.25 the
        // average is 2 bytes per second.
        f.nBlockAlign = static_cast<WORD>(wBits / 8);
        f.dAvgBytesPerSec = dRate * f.nBlockAlign;
        f.wBitsPerSample = wBits;
        t.format.assign(reinterpret_cast<BYTE*>(&f), reinterpret_cast<BYTE*>(&f) + sizeof f);
        t.mt.majortype = MEDIATYPE_SignalDoubleRate;
        t.mt.subtype = MEDIASUBTYPE_Signal;
        t.mt.formattype = FORMAT_SignalDoubleRate;
    }
    else
    {
        WAVEFORMATEX f{};
        f.wFormatTag = wTag;
        f.nChannels = 1;
        // The cast drops the fraction, so a rate of 0.25 would become 0 here; fractional rates
        // need the DoubleRate kind.
        f.nSamplesPerSec = static_cast<DWORD>(dRate);
        f.nBlockAlign = static_cast<WORD>(wBits / 8);
        f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
        f.wBitsPerSample = wBits;
        // The bytes are copied out of the local structure, and Fix below then points mt at the
        // copy.
        t.format.assign(reinterpret_cast<BYTE*>(&f), reinterpret_cast<BYTE*>(&f) + sizeof f);
        t.mt.majortype = kind == Kind::IntRate ? MEDIATYPE_SignalIntRate : MEDIATYPE_Audio;
        t.mt.subtype = kind == Kind::IntRate ? MEDIASUBTYPE_Signal : MEDIASUBTYPE_NULL;
        t.mt.formattype = kind == Kind::IntRate ? FORMAT_SignalIntRate : FORMAT_WaveFormatEx;
    }
    t.mt.bFixedSizeSamples = TRUE;
    t.mt.lSampleSize = wBits / 8;
    t.Fix();
    return t;
}

void Mutate(OwnedType& t, CRandom& random)
{
    static const GUID Majors[] = {MEDIATYPE_Audio, MEDIATYPE_SignalIntRate, MEDIATYPE_SignalDoubleRate,
                                  MEDIATYPE_SignalExtended, MEDIATYPE_Video, GUID_NULL};
    static const GUID Formats[] = {FORMAT_WaveFormatEx, FORMAT_SignalIntRate, FORMAT_SignalDoubleRate,
                                   FORMAT_SignalExtended, FORMAT_None, GUID_NULL};
    static const WORD Tags[] = {0, 1, 3, 0xB370, 0xB380, 0xB381, 0xFFFE, 0xFFFF};
    static const WORD Bits[] = {0, 1, 7, 8, 16, 24, 32, 40, 48, 64, 96, 0xFFFF};
    static const double Rates[] = {0.0, -1.0, 0.5, 1.0, 1000.0, 48000.0, 2147483647.0, 2147483648.0,
                                   4294967295.0, 1e300, INFINITY, -INFINITY, NAN};
    // Taken once, before the edits. If the first edit changes the major type, later ones still use
    // the offsets of the original layout, which yields blocks whose contents and identifiers
    // disagree.
    const Kind kind = KindOf(t.mt);
    // One to three edits per case; the same field may be picked twice.
    for (uint64_t k = 1 + random.Below(3); k > 0; --k)
    {
        // Below(11) yields 0 to 10, and 10 lands in the default. A new case needs this bound
        // raised as well.
        switch (random.Below(11))
        {
        case 0: t.mt.majortype = Majors[random.Below(std::size(Majors))]; break;
        case 1: t.mt.formattype = Formats[random.Below(std::size(Formats))]; break;
        case 2: t.mt.subtype = random.OneIn(2) ? MEDIASUBTYPE_Signal : MEDIASUBTYPE_NULL; break;
        // The new size runs from 0 to the old size plus 7, so an 18-byte block becomes 0 to 25
        // bytes long; added bytes are zero. The cases that write into the block check its size
        // because of this.
        case 3: t.format.resize(random.Below(t.format.size() + 8)); break;
        case 4: if (t.format.size() >= 2) { WORD w = Tags[random.Below(std::size(Tags))]; std::memcpy(t.format.data(), &w, 2); } break;
        case 5: if (t.format.size() >= 4) { WORD w = static_cast<WORD>(random.Below(4)); std::memcpy(t.format.data() + 2, &w, 2); } break;
        case 6:
        {
            const double d = Rates[random.Below(std::size(Rates))];
            // The double fills bytes 4 to 11, hence the 12. A DoubleRate block cut to between 8
            // and 11 bytes takes the DWORD branch instead.
            if (kind == Kind::DoubleRate && t.format.size() >= 12)
                std::memcpy(t.format.data() + 4, &d, 8);
            else if (t.format.size() >= 8)
            {
                // Converting a double outside the DWORD range is undefined, so negative, infinite,
                // NaN and huge rates are replaced by a random DWORD. 0.5 is in range and becomes
                // 0.
                const DWORD dw = std::isfinite(d) && d >= 0 && d < 4294967296.0 ? static_cast<DWORD>(d)
                                                                                  : static_cast<DWORD>(random.Next());
                std::memcpy(t.format.data() + 4, &dw, 4);
            }
            break;
        }
        case 7:
        {
            const WORD w = Bits[random.Below(std::size(Bits))];
            const size_t offset = kind == Kind::DoubleRate ? offsetof(SignalDoubleRateFormat, wBitsPerSample)
                                                           : offsetof(WAVEFORMATEX, wBitsPerSample);
            if (offset + 2 <= t.format.size())
                std::memcpy(t.format.data() + offset, &w, 2);
            break;
        }
        case 8: t.mt.bTemporalCompression = !t.mt.bTemporalCompression; break;
        // Below(0) returns 0, which would index an empty vector, hence the check.
        case 9: if (!t.format.empty()) t.format[random.Below(t.format.size())] = random.Byte(); break;
        // InputAccepts does not read the sample size, so this edit alone must not change the input
        // pin's answer.
        default: t.mt.lSampleSize = static_cast<ULONG>(random.Next()); break;
        }
    }
    // Edits may have resized the vector, leaving mt.pbFormat and cbFormat stale until this call.
    t.Fix();
}

// The kind prints as its enum value, 0 for None up to 4 for Extended. Fields missing from a short
// block print as 0, so read them together with cb.
std::string Describe(const OwnedType& t)
{
    char sz[160];
    std::snprintf(sz, sizeof sz, "kind %d cb %lu tag 0x%x ch %u bits %u rate %g compressed %d",
                  static_cast<int>(KindOf(t.mt)), static_cast<unsigned long>(t.mt.cbFormat), t.Field<WORD>(0),
                  t.Field<WORD>(2), BitsOf(t, KindOf(t.mt)), RateOf(t, KindOf(t.mt)),
                  static_cast<int>(t.mt.bTemporalCompression));
    return sz;
}

// The model accepts the first five. The IntRate type is refused as an input, so the refusing side
// has a well-formed seed too.
std::vector<OwnedType> InputSeeds()
{
    return {Built(Kind::Audio, 1, 16, 1000.0),         Built(Kind::Audio, 3, 32, 48000.0),
            Built(Kind::Audio, 0xB370, 8, 8000.0),     Built(Kind::DoubleRate, 3, 64, 0.25),
            Built(Kind::DoubleRate, 0xB370, 32, 1e6),  Built(Kind::IntRate, 0xB381, 32, 1000.0)};
}

// Each test stops after this many failing cases, so one broken rule does not flood the log.
constexpr int MaxFailures = 5;
}

TEST(MediaTypeFuzz, InputPinAgreesWithTheInputRules)
{
    CGraphHarness h;
    ASSERT_HR(S_OK, h.Status());
    ComPtr<IBaseFilter> spFilter;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_OvxIntDiff, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spFilter)));
    ASSERT_HR(S_OK, h.Graph()->AddFilter(spFilter.Get(), L"Int / Diff"));
    const ComPtr<IPin> spInput = FindFreePin(spFilter.Get(), PINDIR_INPUT);
    ASSERT_TRUE(spInput);

    const std::vector<OwnedType> seeds = InputSeeds();
    CRandom random(OrvaFuzz::Seed());
    const uint64_t nIterations = OrvaFuzz::Iterations(3000);
    uint64_t nAccepted = 0;
    int nFailures = 0;
    for (uint64_t it = 0; it < nIterations && nFailures < MaxFailures; ++it)
    {
        OwnedType t = seeds[random.Below(seeds.size())];
        // The first six cases go in unmutated. They are still drawn at random, so a seed may
        // repeat or be left out among them.
        if (it >= seeds.size())
            Mutate(t, random);
        const bool bExpected = InputAccepts(t);
        const HRESULT hrQuery = spInput->QueryAccept(&t.mt);
        const HRESULT hrReceive = spInput->ReceiveConnection(h.SourcePin(), &t.mt);
        // QueryAccept must answer with exactly S_OK or S_FALSE, so an error code counts as a
        // disagreement. ReceiveConnection may refuse with any failure code.
        bool bOk = hrQuery == (bExpected ? S_OK : S_FALSE) && (bExpected ? hrReceive == S_OK : FAILED(hrReceive));
        if (hrReceive == S_OK)
        {
            ++nAccepted;
            // Zeroed, so that the free below gets a null pointer when an earlier mismatch skips
            // the ConnectionMediaType call.
            AM_MEDIA_TYPE agreed{};
            // The pin must report the block it was offered, byte for byte. Sizes are compared
            // first to keep memcmp inside both blocks.
            bOk = bOk && spInput->ConnectionMediaType(&agreed) == S_OK && agreed.cbFormat == t.mt.cbFormat &&
                  std::memcmp(agreed.pbFormat, t.mt.pbFormat, t.mt.cbFormat) == 0;
            CoTaskMemFree(agreed.pbFormat);
            bOk = bOk && spInput->Disconnect() == S_OK;
        }
        // Checked after refusals as well: a refused type must leave the pin free, or the next case
        // would start from a connected pin.
        ComPtr<IPin> spPeer;
        bOk = bOk && spInput->ConnectedTo(&spPeer) == VFW_E_NOT_CONNECTED;
        if (!bOk)
        {
            ++nFailures;
            // This is a non-fatal failure, so the loop goes on. std::hex comes after the iteration
            // number, which therefore stays decimal for replaying.
            ADD_FAILURE() << "iteration " << it << ": " << Describe(t) << ": expected "
                          << (bExpected ? "accepted" : "refused") << ", QueryAccept 0x" << std::hex << hrQuery
                          << ", ReceiveConnection 0x" << hrReceive;
        }
    }
    std::printf("[fuzz] input types: %llu cases, %llu accepted\n", static_cast<unsigned long long>(nIterations),
                static_cast<unsigned long long>(nAccepted));
}

TEST(MediaTypeFuzz, OutputConnectionsKeepTheRulesAndTheInput)
{
    CGraphHarness h;
    ASSERT_HR(S_OK, h.Status());
    ASSERT_HR(S_OK, h.SetFormat(Float32Signal(1000.0)));
    ComPtr<IBaseFilter> spFilter;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_OvxIntDiff, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spFilter)));
    ASSERT_HR(S_OK, h.Graph()->AddFilter(spFilter.Get(), L"Int / Diff"));
    const ComPtr<IPin> spInput = FindFreePin(spFilter.Get(), PINDIR_INPUT);
    const ComPtr<IPin> spOutput = FindFreePin(spFilter.Get(), PINDIR_OUTPUT);
    ASSERT_TRUE(spInput && spOutput);
    // A null type leaves the choice to the two pins. This connection then stays in place for the
    // whole loop.
    ASSERT_HR(S_OK, h.Graph()->ConnectDirect(h.SourcePin(), spInput.Get(), nullptr));

    AM_MEDIA_TYPE inputType{};
    ASSERT_HR(S_OK, spInput->ConnectionMediaType(&inputType));
    // Keeps its own bytes, so the pin's copy can be freed at once and later iterations can compare
    // against this one.
    const OwnedType input(inputType);
    CoTaskMemFree(inputType.pbFormat);

    // The filter's own offered types are the seeds, beside built ones of every kind.
    std::vector<OwnedType> seeds = {Built(Kind::Audio, 3, 32, 1000.0), Built(Kind::IntRate, 0xB381, 64, 1000.0),
                                    Built(Kind::DoubleRate, 3, 64, 1000.0)};
    {
        ComPtr<IEnumMediaTypes> spEnum;
        ASSERT_HR(S_OK, spOutput->EnumMediaTypes(&spEnum));
        AM_MEDIA_TYPE* pmt = nullptr;
        // Each fetched type belongs to the caller: its block, its pUnk reference and the structure
        // itself are released after the copy into seeds.
        while (spEnum->Next(1, &pmt, nullptr) == S_OK)
        {
            seeds.emplace_back(*pmt);
            CoTaskMemFree(pmt->pbFormat);
            if (pmt->pUnk)
                pmt->pUnk->Release();
            CoTaskMemFree(pmt);
        }
    }
    // Three built types plus at least two offered ones. It also guards the index below.
    ASSERT_GE(seeds.size(), 5u);
    // The built types fill indices 0 to 2, so index 3 is the first type the output pin offered.
    const OwnedType offered = seeds[3];

    // The offset gives this test a different random sequence from the input test under the same
    // seed.
    CRandom random(OrvaFuzz::Seed() + 1);
    const uint64_t nIterations = OrvaFuzz::Iterations(1500);
    uint64_t nConnected = 0;
    int nFailures = 0;
    for (uint64_t it = 0; it < nIterations && nFailures < MaxFailures; ++it)
    {
        OwnedType t = seeds[random.Below(seeds.size())];
        if (it >= seeds.size())
            Mutate(t, random);
        const HRESULT hr = h.Graph()->ConnectDirect(spOutput.Get(), h.RecorderPin(), &t.mt);
        // A refused connection is not a failure in itself, since no model predicts the outcome
        // here; only a bad agreed type or disturbed state is.
        bool bOk = true;
        if (SUCCEEDED(hr))
        {
            // A partial type (null identifiers) lets the pins pick a full one: the agreed type is
            // the one to hold to the rules.
            ++nConnected;
            AM_MEDIA_TYPE agreed{};
            bOk = spOutput->ConnectionMediaType(&agreed) == S_OK && OutputAdmits(OwnedType(agreed));
            CoTaskMemFree(agreed.pbFormat);
            if (agreed.pUnk)
                agreed.pUnk->Release();
            // The graph's Disconnect breaks one end only, so both pins are disconnected before the
            // next attempt can use them.
            bOk = bOk && h.Graph()->Disconnect(spOutput.Get()) == S_OK &&
                  h.Graph()->Disconnect(h.RecorderPin()) == S_OK;
        }
        // The input keeps its connection and type, and the output offers what it offered.
        AM_MEDIA_TYPE now{};
        // Compared with the copy taken before the loop, so a change made by an earlier attempt
        // cannot become the new reference.
        bOk = bOk && spInput->ConnectionMediaType(&now) == S_OK && now.cbFormat == input.mt.cbFormat &&
              std::memcmp(now.pbFormat, input.mt.pbFormat, now.cbFormat) == 0;
        CoTaskMemFree(now.pbFormat);
        ComPtr<IEnumMediaTypes> spEnum;
        AM_MEDIA_TYPE* pmt = nullptr;
        // A fresh enumerator is asked in each iteration, and its first type must match the first
        // one offered before the loop in size and bytes.
        bOk = bOk && spOutput->EnumMediaTypes(&spEnum) == S_OK && spEnum->Next(1, &pmt, nullptr) == S_OK &&
              pmt->cbFormat == offered.mt.cbFormat && std::memcmp(pmt->pbFormat, offered.mt.pbFormat, pmt->cbFormat) == 0;
        if (pmt)
        {
            CoTaskMemFree(pmt->pbFormat);
            CoTaskMemFree(pmt);
        }
        if (!bOk)
        {
            ++nFailures;
            // A success code here means that the connection was made and one of the later checks
            // failed.
            ADD_FAILURE() << "iteration " << it << ": " << Describe(t) << ": ConnectDirect 0x" << std::hex << hr;
        }
    }
    // The connected count shows how many cases reached the agreed-type check rather than being
    // refused outright.
    std::printf("[fuzz] output types: %llu cases, %llu connected\n", static_cast<unsigned long long>(nIterations),
                static_cast<unsigned long long>(nConnected));
}
