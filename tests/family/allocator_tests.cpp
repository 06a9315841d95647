// The framework allocator and its media samples: the allocator is recognised by IOvxAllocator,
// its samples carry every per-sample property as a stored value, the property block moves all
// of them at once, and a reused sample starts from the defaults.
#include "FamilyTestSupport.h"

#include <strmif.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Drives the allocator through the platform's own interface and checks what its samples store. The
// fixture commits a fresh allocator for each test, and Sample() takes a buffer from it and returns
// the property interface of that buffer's sample. FillAll writes a recognisable set of values
// derived from one base number, ExpectAll recomputes the same set to compare, and ExpectDefaults
// describes a sample nobody has written to. There are two buffers, so a test can hold two samples
// at once; a further GetBuffer would wait until one is released.
class FrameworkAllocator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_spAllocator = CreateFromRegistry<IMemAllocator>(CLSID_OvxMemAllocator);
        ASSERT_NE(m_spAllocator.Get(), nullptr);
        ALLOCATOR_PROPERTIES request{2, 256, 1, 0}, actual{};
        ASSERT_HR(S_OK, m_spAllocator->SetProperties(&request, &actual));
        ASSERT_HR(S_OK, m_spAllocator->Commit());
    }
    void TearDown() override
    {
        // googletest runs TearDown even after a fatal failure in SetUp, so the pointer may still
        // be null here.
        if (m_spAllocator)
            m_spAllocator->Decommit();
        m_spAllocator.Reset();
    }

    // Uses EXPECT rather than ASSERT because a fatal assertion can only stand in a function
    // returning void. On failure the result is a null pointer, so callers check it or go straight
    // on to use it. The optional argument also hands out the platform interface of the same
    // sample, which adds a second reference to it.
    ComPtr<IOvxMediaSamplePropOut> Sample(ComPtr<IMediaSample>* pspSample = nullptr)
    {
        ComPtr<IMediaSample> spSample;
        EXPECT_HR(S_OK, m_spAllocator->GetBuffer(&spSample, nullptr, nullptr, 0));
        ComPtr<IOvxMediaSamplePropOut> spProps;
        if (spSample)
        {
            EXPECT_HR(S_OK, spSample.As(&spProps));
        }
        if (pspSample)
            *pspSample = spSample;
        return spProps;
    }

    ComPtr<IMemAllocator> m_spAllocator;
};

TEST_F(FrameworkAllocator, SamplesOfferThePlatformAndThePropertyInterfaces)
{
    ComPtr<IMediaSample> spSample;
    ComPtr<IOvxMediaSamplePropOut> spOut = Sample(&spSample);
    ASSERT_NE(spOut.Get(), nullptr);
    ComPtr<IOvxMediaSampleProp> spProp;
    ASSERT_HR(S_OK, spSample.As(&spProp));
    ComPtr<IMediaSample2> spSample2;
    ASSERT_HR(S_OK, spSample.As(&spSample2));
    ComPtr<IUnknown> spId1, spId2;
    ASSERT_HR(S_OK, spOut.As(&spId1));
    ASSERT_HR(S_OK, spSample2.As(&spId2));
    // COM identity: whatever interface the query starts from, asking one object for IUnknown must
    // give the same pointer. Equal pointers show that the property interface and the platform
    // interface belong to one object.
    EXPECT_EQ(spId1.Get(), spId2.Get());
    EXPECT_EQ(spSample->GetSize(), 256);

    ComPtr<IOvxAllocator> spMarker;
    EXPECT_HR(S_OK, m_spAllocator.As(&spMarker));
}

// One boolean flag of the sample: its accessors and its bit in the mask.
struct FlagCase
{
    const char* name;
    // Pointers to interface members, called as (p->*c.get)(...). The call still goes through the
    // vtable, so one test body can serve all the flags.
    HRESULT (STDMETHODCALLTYPE IOvxMediaSampleProp::*get)(BOOL*);
    HRESULT (STDMETHODCALLTYPE IOvxMediaSampleProp::*put)(BOOL);
    DWORD bit;
};

// googletest finds this by argument lookup and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

// Serves both as the list of test parameters and as the list of flags that must stay unset while
// another is set, so a new row widens both checks. The names become test name suffixes and must be
// unique and free of spaces.
const FlagCase kFlags[] = {
    {"Overrange", &IOvxMediaSampleProp::GetOverrange, &IOvxMediaSampleProp::PutOverrange, OVX_SAMPLE_FLAG_OVERRANGE},
    {"Condition", &IOvxMediaSampleProp::GetConditionFlag, &IOvxMediaSampleProp::PutConditionFlag, OVX_SAMPLE_FLAG_CONDITION},
    {"Trigger", &IOvxMediaSampleProp::GetTriggerFlag, &IOvxMediaSampleProp::PutTriggerFlag, OVX_SAMPLE_FLAG_TRIGGER},
    {"Gap", &IOvxMediaSampleProp::GetGapFlag, &IOvxMediaSampleProp::PutGapFlag, OVX_SAMPLE_FLAG_GAP},
    {"Calibration", &IOvxMediaSampleProp::GetCalibrationFlag, &IOvxMediaSampleProp::PutCalibrationFlag,
     OVX_SAMPLE_FLAG_CALIBRATION},
    {"BlockStart", &IOvxMediaSampleProp::GetBlockStart, &IOvxMediaSampleProp::PutBlockStart, OVX_SAMPLE_FLAG_BLOCKSTART},
    {"LastBlock", &IOvxMediaSampleProp::GetLastBlock, &IOvxMediaSampleProp::PutLastBlock, OVX_SAMPLE_FLAG_LASTBLOCK},
    {"TimeReset", &IOvxMediaSampleProp::GetTimeReset, &IOvxMediaSampleProp::PutTimeReset, OVX_SAMPLE_FLAG_TIMERESET},
    {"StreamEnd", &IOvxMediaSampleProp::GetStreamEnd, &IOvxMediaSampleProp::PutStreamEnd, OVX_SAMPLE_FLAG_STREAMEND},
};

class SampleFlag : public FrameworkAllocator, public ::testing::WithParamInterface<FlagCase>
{
};

TEST_P(SampleFlag, IsStoredOnItsOwnAndSeenInTheMask)
{
    const FlagCase& c = GetParam();
    ComPtr<IOvxMediaSamplePropOut> sp = Sample();
    ASSERT_NE(sp.Get(), nullptr);
    IOvxMediaSampleProp* p = sp.Get();
    // Any nonzero BOOL sets the flag; it reads back as TRUE.
    ASSERT_HR(S_OK, (p->*c.put)(-1));
    // Reads all the flags after setting just one, which catches two accessors that share a bit or
    // are wired to each other's storage.
    for (const FlagCase& other : kFlags)
    {
        // 2 is neither TRUE nor FALSE, so a getter that returns S_OK without writing its result
        // fails in both cases.
        BOOL b = 2;
        ASSERT_HR(S_OK, (p->*other.get)(&b));
        EXPECT_EQ(b, other.bit == c.bit ? TRUE : FALSE) << other.name;
    }
    DWORD mask = 0;
    ASSERT_HR(S_OK, p->GetFlags(&mask));
    // Compares the whole mask, not one bit. This relies on the sample arriving with no flags set.
    EXPECT_EQ(mask, c.bit);

    // Cleared through the mask, set again through the mask.
    ASSERT_HR(S_OK, p->PutFlags(OVX_SAMPLE_FLAG_ALL & ~c.bit));
    // Starts from the opposite of the expected value, so an unwritten result cannot pass.
    BOOL b = TRUE;
    ASSERT_HR(S_OK, (p->*c.get)(&b));
    EXPECT_EQ(b, FALSE);
    ASSERT_HR(S_OK, (p->*c.put)(TRUE));
    ASSERT_HR(S_OK, p->GetFlags(&mask));
    // Only the missing bit was put back, so reaching the full mask shows that the setter left the
    // other bits as they were.
    EXPECT_EQ(mask, DWORD(OVX_SAMPLE_FLAG_ALL));
    ASSERT_HR(S_OK, (p->*c.put)(FALSE));
    ASSERT_HR(S_OK, p->GetFlags(&mask));
    EXPECT_EQ(mask, OVX_SAMPLE_FLAG_ALL & ~c.bit);
    EXPECT_HR(E_POINTER, (p->*c.get)(nullptr));
}

INSTANTIATE_TEST_SUITE_P(Flags, SampleFlag, ::testing::ValuesIn(kFlags),
                         [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

TEST_F(FrameworkAllocator, MaskWithUnknownBitsIsRefused)
{
    ComPtr<IOvxMediaSamplePropOut> sp = Sample();
    ASSERT_HR(S_OK, sp->PutFlags(OVX_SAMPLE_FLAG_GAP));
    // The mask combines a known bit with one that is not accepted. The call must refuse it as a
    // whole: the trigger bit is not taken over either, and the mask still holds just the gap bit
    // set before.
    EXPECT_HR(E_INVALIDARG, sp->PutFlags(0x80000000u | OVX_SAMPLE_FLAG_TRIGGER));
    DWORD mask = 0;
    ASSERT_HR(S_OK, sp->GetFlags(&mask));
    EXPECT_EQ(mask, DWORD(OVX_SAMPLE_FLAG_GAP));
}

// Writes a distinct value into every property of the sample.
void FillAll(IOvxMediaSamplePropOut* p, double base)
{
    EXPECT_HR(S_OK, p->PutFlags(OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_OVERRANGE | OVX_SAMPLE_FLAG_STREAMEND));
    EXPECT_HR(S_OK, p->PutBlockNumber(static_cast<ULONG>(base) + 1));
    EXPECT_HR(S_OK, p->PutChannelNumber(static_cast<UINT>(base) + 2));
    // With base 10 this is 10,000,000,003, which does not fit into 32 bits, so a truncated
    // sequence number would be noticed.
    EXPECT_HR(S_OK, p->PutSequenceNumber(static_cast<LONGLONG>(base) * 1000000000LL + 3));
    EXPECT_HR(S_OK, p->PutTriggerTime(base + 0.4));
    // The validity is TRUE because FALSE is the default and would not show whether it had been
    // stored.
    EXPECT_HR(S_OK, p->PutBlockTime(base + 0.5, base + 0.6, TRUE));
    EXPECT_HR(S_OK, p->PutSecondaryTime(base + 0.7, base + 0.8));
    EXPECT_HR(S_OK, p->PutScaleValue(base + 0.9));
    EXPECT_HR(S_OK, p->PutFactor(base + 1.1));
    EXPECT_HR(S_OK, p->PutSourceFactor(base + 1.2));
}

// Must be kept in step with FillAll. The doubles can be compared exactly because both functions
// evaluate the same expression, such as base + 0.4, and the sample only has to store the result.
void ExpectAll(IOvxMediaSamplePropOut* p, double base)
{
    DWORD mask = 0;
    EXPECT_HR(S_OK, p->GetFlags(&mask));
    EXPECT_EQ(mask, DWORD(OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_OVERRANGE | OVX_SAMPLE_FLAG_STREAMEND));
    ULONG nBlock = 0;
    UINT nChannel = 0;
    LONGLONG nSequence = 0;
    double d = 0, d2 = 0;
    BOOL valid = FALSE;
    EXPECT_HR(S_OK, p->GetBlockNumber(&nBlock));
    EXPECT_EQ(nBlock, static_cast<ULONG>(base) + 1);
    EXPECT_HR(S_OK, p->GetChannelNumber(&nChannel));
    EXPECT_EQ(nChannel, static_cast<UINT>(base) + 2);
    EXPECT_HR(S_OK, p->GetSequenceNumber(&nSequence));
    EXPECT_EQ(nSequence, static_cast<LONGLONG>(base) * 1000000000LL + 3);
    // The variable d is reused from here on. Consecutive expected values differ, so a getter that
    // leaves it alone fails on the value of the step before.
    EXPECT_HR(S_OK, p->GetTriggerTime(&d));
    EXPECT_EQ(d, base + 0.4);
    EXPECT_HR(S_OK, p->GetBlockTime(&d, &d2, &valid));
    EXPECT_EQ(d, base + 0.5);
    EXPECT_EQ(d2, base + 0.6);
    EXPECT_EQ(valid, TRUE);
    EXPECT_HR(S_OK, p->GetSecondaryTime(&d, &d2));
    EXPECT_EQ(d, base + 0.7);
    EXPECT_EQ(d2, base + 0.8);
    EXPECT_HR(S_OK, p->GetScaleValue(&d));
    EXPECT_EQ(d, base + 0.9);
    EXPECT_HR(S_OK, p->GetFactor(&d));
    EXPECT_EQ(d, base + 1.1);
    EXPECT_HR(S_OK, p->GetSourceFactor(&d));
    EXPECT_EQ(d, base + 1.2);
}

void ExpectDefaults(IOvxMediaSamplePropOut* p)
{
    // The results start from values other than the defaults, here and below, so that a getter has
    // to write them to pass.
    DWORD mask = 1;
    EXPECT_HR(S_OK, p->GetFlags(&mask));
    EXPECT_EQ(mask, 0u);
    double start = 1, stop = 1, d = 0;
    BOOL valid = TRUE;
    EXPECT_HR(S_OK, p->GetBlockTime(&start, &stop, &valid));
    EXPECT_EQ(start, 0.0);
    EXPECT_EQ(stop, 0.0);
    EXPECT_EQ(valid, FALSE);
    EXPECT_HR(S_OK, p->GetSecondaryTime(&start, &stop));
    EXPECT_EQ(start, 0.0);
    EXPECT_EQ(stop, 0.0);
    // The three factors default to 1.0, the neutral value of a multiplication, and not to zero
    // like the other values checked here.
    for (auto get : {&IOvxMediaSampleProp::GetScaleValue, &IOvxMediaSampleProp::GetFactor,
                     &IOvxMediaSampleProp::GetSourceFactor})
    {
        EXPECT_HR(S_OK, (p->*get)(&d));
        EXPECT_EQ(d, 1.0);
    }
    LONGLONG nSequence = 1;
    EXPECT_HR(S_OK, p->GetSequenceNumber(&nSequence));
    EXPECT_EQ(nSequence, 0);
}

TEST_F(FrameworkAllocator, ValuesAreStoredPerSample)
{
    ComPtr<IOvxMediaSamplePropOut> spA = Sample();
    ComPtr<IOvxMediaSamplePropOut> spB = Sample();
    ASSERT_NE(spA.Get(), nullptr);
    ASSERT_NE(spB.Get(), nullptr);
    ExpectDefaults(spA.Get());
    FillAll(spA.Get(), 10.0);
    // Both samples are filled before either is checked. If they shared storage, the first would
    // now show values based on 20.
    FillAll(spB.Get(), 20.0);
    ExpectAll(spA.Get(), 10.0);
    ExpectAll(spB.Get(), 20.0);
    // The block time's validity is a property of its own.
    ASSERT_HR(S_OK, spA->PutBlockTime(1.0, 2.0, FALSE));
    double start = 0, stop = 0;
    BOOL valid = TRUE;
    ASSERT_HR(S_OK, spA->GetBlockTime(&start, &stop, &valid));
    EXPECT_EQ(valid, FALSE);
    // The times are stored and returned even when they are marked as not valid.
    EXPECT_EQ(start, 1.0);
    // One null among several result pointers is enough for the call to be refused.
    EXPECT_HR(E_POINTER, spA->GetBlockTime(&start, nullptr, &valid));
    EXPECT_HR(E_POINTER, spA->GetSecondaryTime(nullptr, &stop));
}

TEST_F(FrameworkAllocator, PropertyBlockCopiesEveryPropertyAtOnce)
{
    ComPtr<IOvxMediaSamplePropOut> spIn = Sample();
    ComPtr<IOvxMediaSamplePropOut> spOut = Sample();
    FillAll(spIn.Get(), 30.0);
    ULONG cb = 0;
    BYTE* pBlock = nullptr;
    ASSERT_HR(S_OK, spIn->GetPropertyBlock(&cb, &pBlock));
    ASSERT_NE(pBlock, nullptr);
    EXPECT_GT(cb, 0u);
    ASSERT_HR(S_OK, spOut->SetPropertyBlock(cb, pBlock));
    // The block is allocated for the caller, who frees it with CoTaskMemFree. Freeing it before
    // the comparison also shows that the second sample keeps no pointer into it.
    CoTaskMemFree(pBlock);
    ExpectAll(spOut.Get(), 30.0);

    // The output is a copy: changing the input afterwards leaves it alone.
    ASSERT_HR(S_OK, spIn->PutScaleValue(-5.0));
    double d = 0;
    ASSERT_HR(S_OK, spOut->GetScaleValue(&d));
    EXPECT_EQ(d, 30.9);
}

TEST_F(FrameworkAllocator, ForeignOrDamagedBlocksAreRefusedAndChangeNothing)
{
    ComPtr<IOvxMediaSamplePropOut> spIn = Sample();
    ComPtr<IOvxMediaSamplePropOut> spOut = Sample();
    FillAll(spIn.Get(), 1.0);
    FillAll(spOut.Get(), 2.0);
    ULONG cb = 0;
    BYTE* pBlock = nullptr;
    ASSERT_HR(S_OK, spIn->GetPropertyBlock(&cb, &pBlock));
    // Keeps an intact copy, so that each case below damages a fresh block and the damages do not
    // add up.
    std::vector<BYTE> good(pBlock, pBlock + cb);
    CoTaskMemFree(pBlock);

    struct Damage
    {
        const char* what;
        std::function<void(std::vector<BYTE>&)> apply;
        // The length told to the call, which may differ from what the block itself says.
        ULONG cbPassed;
    };
    // The first case leaves the bytes alone and only understates the length; the second really
    // appends a byte, so the stated length is backed by memory. The others pass the right length
    // and alter the contents: byte 11 is the top byte of a little-endian DWORD at offset 8, so
    // 0x80 there is the bit 0x80000000 of that DWORD.
    const Damage damages[] = {
        {"shorter", [](std::vector<BYTE>&) {}, cb - 1},
        {"longer", [](std::vector<BYTE>& b) { b.push_back(0); }, cb + 1},
        {"size field", [](std::vector<BYTE>& b) { b[0] ^= 0x40; }, cb},
        {"version", [](std::vector<BYTE>& b) { b[4] ^= 0x01; }, cb},
        {"unknown flag", [](std::vector<BYTE>& b) { b[11] = 0x80; }, cb},
    };
    for (const Damage& d : damages)
    {
        std::vector<BYTE> block = good;
        d.apply(block);
        EXPECT_HR(E_INVALIDARG, spOut->SetPropertyBlock(d.cbPassed, block.data())) << d.what;
        // The block came from a sample filled with base 1, while this one holds base 2. Values
        // applied before the refusal would therefore show up here.
        ExpectAll(spOut.Get(), 2.0);
    }
    EXPECT_HR(E_POINTER, spOut->SetPropertyBlock(cb, nullptr));
    EXPECT_HR(E_POINTER, spOut->GetPropertyBlock(nullptr, &pBlock));
    EXPECT_HR(E_POINTER, spOut->GetPropertyBlock(&cb, nullptr));
}

TEST_F(FrameworkAllocator, ClearPropertiesRestoresTheDefaults)
{
    ComPtr<IOvxMediaSamplePropOut> sp = Sample();
    FillAll(sp.Get(), 3.0);
    ASSERT_HR(S_OK, sp->ClearProperties());
    ExpectDefaults(sp.Get());
}

TEST_F(FrameworkAllocator, AReusedSampleStartsWithDefaultProperties)
{
    // With one buffer the second GetBuffer must hand out the very same sample again.
    ASSERT_HR(S_OK, m_spAllocator->Decommit());
    ALLOCATOR_PROPERTIES request{1, 64, 1, 0}, actual{};
    ASSERT_HR(S_OK, m_spAllocator->SetProperties(&request, &actual));
    ASSERT_HR(S_OK, m_spAllocator->Commit());

    ComPtr<IMediaSample> spFirst;
    ComPtr<IOvxMediaSamplePropOut> sp = Sample(&spFirst);
    FillAll(sp.Get(), 4.0);
    // Kept only to compare addresses later; it holds no reference and is not used to call the
    // sample.
    IMediaSample* pFirst = spFirst.Get();
    // Both references have to go before the next GetBuffer. While either is held the only buffer
    // stays in use, and the call would wait for it without end.
    sp.Reset();
    spFirst.Reset();

    ComPtr<IMediaSample> spSecond;
    sp = Sample(&spSecond);
    ASSERT_EQ(spSecond.Get(), pFirst);
    ExpectDefaults(sp.Get());
}

TEST_F(FrameworkAllocator, PlatformSamplePropertiesStillWork)
{
    ComPtr<IMediaSample> spSample;
    ComPtr<IOvxMediaSamplePropOut> sp = Sample(&spSample);
    REFERENCE_TIME start = 100, stop = 200;
    ASSERT_HR(S_OK, spSample->SetTime(&start, &stop));
    ASSERT_HR(S_OK, spSample->SetDiscontinuity(TRUE));
    // Set between the platform's own properties and their check, so the two kinds of property are
    // in use on the same sample.
    ASSERT_HR(S_OK, sp->PutBlockStart(TRUE));
    ComPtr<IMediaSample2> sp2;
    ASSERT_HR(S_OK, spSample.As(&sp2));
    AM_SAMPLE2_PROPERTIES props{};
    ASSERT_HR(S_OK, sp2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)));
    EXPECT_EQ(props.tStart, 100);
    EXPECT_EQ(props.tStop, 200);
    // Tests the single bit instead of the whole value, because SetTime raises flags of its own in
    // the same field.
    EXPECT_NE(props.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY, 0u);
}
}
