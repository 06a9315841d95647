// CMemAllocator and CMediaSample: agreed sizes, commit and decommit, GetBuffer waiting for a
// free sample, lifetime across outstanding samples, the per-sample state, and an allocator
// derived through the sample-creation hook.
#include <gtest/gtest.h>

#include "tests/directshowbase/TestFilters.h"
#include "tests/support/ComAssertions.h"

#include <atomic>
#include <thread>

namespace {

constexpr DWORD kGenerous = 10000;   // ms: only a broken allocator ever waits this long

// Returns an allocator with its sizes agreed but not committed, so callers can test both states.
// An alignment of 1 leaves the size as it is.
ComPtr<IMemAllocator> MakeAllocator(LONG count, LONG size, LONG align = 1, LONG prefix = 0)
{
    HRESULT hr = S_OK;
    auto p = new CMemAllocator(L"test", nullptr, &hr);
    EXPECT_HR(S_OK, hr);
    ComPtr<IMemAllocator> alloc;
    // The object starts with no references; this query adds the one that the returned pointer
    // owns.
    p->NonDelegatingQueryInterface(IID_PPV_ARGS(&alloc));
    ALLOCATOR_PROPERTIES req{count, size, align, prefix}, actual{};
    EXPECT_HR(S_OK, alloc->SetProperties(&req, &actual));
    return alloc;
}

// Runs GetBuffer on its own thread and reports when it returns.
class BufferWaiter
{
public:
    // The event is manual-reset, so Returned can be asked again after it has once said yes. The
    // allocator pointer is not counted: the test must keep the allocator alive longer than the
    // waiter, which declaring it earlier does.
    explicit BufferWaiter(IMemAllocator* pAlloc) : m_done(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        m_thread = std::thread([this, pAlloc]() {
            // Result and sample are stored before the event is set, so a test may read both once
            // Returned is true.
            m_hr = pAlloc->GetBuffer(&m_pSample, nullptr, nullptr, 0);
            SetEvent(m_done);
        });
    }
    ~BufferWaiter()
    {
        // A waiter that never returned has failed its test already; it is left behind rather
        // than hanging the run.
        if (!Returned(kGenerous)) {
            m_thread.detach();
            return;
        }
        // Joining first makes sure that the thread is finished with the members before they are
        // released.
        m_thread.join();
        // Hands the buffer back; otherwise the sample would stay outstanding and keep its
        // allocator alive.
        if (m_pSample)
            m_pSample->Release();
        CloseHandle(m_done);
    }
    bool Returned(DWORD ms) { return WaitForSingleObject(m_done, ms) == WAIT_OBJECT_0; }

    HRESULT m_hr = E_FAIL;
    IMediaSample* m_pSample = nullptr;

private:
    HANDLE m_done;
    std::thread m_thread;
};

TEST(AllocatorTest, SetPropertiesRoundsToTheAlignmentAndRefusesBadRequests)
{
    struct Case
    {
        ALLOCATOR_PROPERTIES request;
        HRESULT hr;
        LONG cbBuffer;
    };
    // Size plus prefix is rounded up to the alignment and the prefix taken off again: 100 + 4 =
    // 104 rounds to 112, leaving 108. Without a prefix 100 becomes 112, and 64 already fits. An
    // alignment of 3 is no power of two and 0 is none at all, so both are refused.
    const Case cases[] = {
        {{2, 100, 16, 0}, S_OK, 112},
        {{2, 100, 16, 4}, S_OK, 108},
        {{1, 64, 64, 0}, S_OK, 64},
        {{1, 0, 1, 0}, S_OK, 0},
        {{2, 100, 3, 0}, VFW_E_BADALIGN, 0},
        {{2, 100, 0, 0}, VFW_E_BADALIGN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.request.cbBuffer << "/" << c.request.cbAlign << "/" << c.request.cbPrefix);
        // A new allocator for each case, so an earlier request cannot influence a later one.
        ComPtr<IMemAllocator> alloc = MakeAllocator(1, 1);
        ALLOCATOR_PROPERTIES req = c.request, actual{};
        EXPECT_EQ(c.hr, alloc->SetProperties(&req, &actual));
        if (c.hr == S_OK) {
            EXPECT_EQ(c.cbBuffer, actual.cbBuffer);
            EXPECT_EQ(c.request.cBuffers, actual.cBuffers);
            // The rounded size has to be stored as well as reported, because samples are made from
            // the stored value.
            ALLOCATOR_PROPERTIES got{};
            EXPECT_HR(S_OK, alloc->GetProperties(&got));
            EXPECT_EQ(c.cbBuffer, got.cbBuffer);
        }
    }
    // Zero buffers of zero bytes pass as properties; the refusal comes only at commit.
    ComPtr<IMemAllocator> empty = MakeAllocator(0, 0);
    EXPECT_HR(VFW_E_SIZENOTSET, empty->Commit());
}

TEST(AllocatorTest, SamplesHonourAlignmentAndPrefix)
{
    // 100 bytes plus a prefix of 16 make 116, which rounds up to 128 at alignment 32; less the
    // prefix, 112 usable bytes remain.
    ComPtr<IMemAllocator> alloc = MakeAllocator(3, 100, 32, 16);
    ASSERT_HR(S_OK, alloc->Commit());
    // All three samples are held until the end, so each pass gets a different buffer.
    ComPtr<IMediaSample> s[3];
    for (auto& sample : s) {
        ASSERT_HR(S_OK, alloc->GetBuffer(&sample, nullptr, nullptr, 0));
        BYTE* p = nullptr;
        ASSERT_HR(S_OK, sample->GetPointer(&p));
        // The returned pointer lies behind the prefix, so it is the address 16 bytes earlier that
        // must divide by 32.
        EXPECT_EQ(0u, (reinterpret_cast<UINT_PTR>(p) - 16) % 32) << "prefix plus buffer keep the alignment";
        EXPECT_EQ(112, sample->GetSize());
        // A new sample counts its whole buffer as data until a length is set.
        EXPECT_EQ(112, sample->GetActualDataLength());
        memset(p - 16, 0xAB, 16 + 112);   // prefix and buffer are ours to write
    }
}

TEST(AllocatorTest, GetBufferWaitsUntilASampleIsReleased)
{
    ComPtr<IMemAllocator> alloc = MakeAllocator(2, 16);
    IMediaSample* pSample = nullptr;
    // Before the commit the call fails at once instead of waiting for a buffer.
    EXPECT_HR(VFW_E_NOT_COMMITTED, alloc->GetBuffer(&pSample, nullptr, nullptr, 0));
    ASSERT_HR(S_OK, alloc->Commit());
    ComPtr<IMediaSample> a, b, c;
    ASSERT_HR(S_OK, alloc->GetBuffer(&a, nullptr, nullptr, 0));
    ASSERT_HR(S_OK, alloc->GetBuffer(&b, nullptr, nullptr, 0));
    EXPECT_NE(a.Get(), b.Get());
    // Both samples are out. With AM_GBF_NOWAIT that is reported as a time-out; without the flag
    // the call would block, as the waiter below does.
    EXPECT_HR(VFW_E_TIMEOUT, alloc->GetBuffer(&c, nullptr, nullptr, AM_GBF_NOWAIT));
    EXPECT_EQ(nullptr, c.Get());

    // Declared after the allocator and the samples, so it is destroyed first and gives its sample
    // back while they still exist.
    BufferWaiter waiter(alloc.Get());
    EXPECT_FALSE(waiter.Returned(200)) << "no sample is free";
    // Kept only for comparison; the reference is given up on the next line.
    IMediaSample* released = b.Get();
    b.Reset();
    ASSERT_TRUE(waiter.Returned(kGenerous));
    EXPECT_HR(S_OK, waiter.m_hr);
    // The other sample is still held by a, so the one just released is the only one that can be
    // handed out.
    EXPECT_EQ(released, waiter.m_pSample);
}

TEST(AllocatorTest, DecommitWakesWaitersAndFreesWhenTheLastSampleReturns)
{
    ComPtr<IMemAllocator> alloc = MakeAllocator(1, 16);
    ASSERT_HR(S_OK, alloc->Commit());
    ComPtr<IMediaSample> held;
    ASSERT_HR(S_OK, alloc->GetBuffer(&held, nullptr, nullptr, 0));
    {
        // Two waiters on one allocator: a decommit that woke only a single thread would leave the
        // other hanging.
        BufferWaiter w1(alloc.Get()), w2(alloc.Get());
        EXPECT_FALSE(w1.Returned(100));
        ASSERT_HR(S_OK, alloc->Decommit());
        ASSERT_TRUE(w1.Returned(kGenerous));
        ASSERT_TRUE(w2.Returned(kGenerous));
        EXPECT_HR(VFW_E_NOT_COMMITTED, w1.m_hr);
        EXPECT_HR(VFW_E_NOT_COMMITTED, w2.m_hr);
        // A failed call must leave the sample pointer null, or the waiter's destructor would
        // release something it never got.
        EXPECT_EQ(nullptr, w1.m_pSample);
    }
    // The outstanding sample stays usable; new properties must wait for it.
    BYTE* p = nullptr;
    ASSERT_HR(S_OK, held->GetPointer(&p));
    // Byte 15 is the last of the 16, so the whole buffer must still exist after the decommit.
    p[15] = 1;
    ALLOCATOR_PROPERTIES req{2, 32, 1, 0}, actual{};
    EXPECT_HR(VFW_E_BUFFERS_OUTSTANDING, alloc->SetProperties(&req, &actual));
    // The last release completes the decommit, after which the same request is accepted.
    held.Reset();
    EXPECT_HR(S_OK, alloc->SetProperties(&req, &actual));
    ASSERT_HR(S_OK, alloc->Commit());
    // Properties are also fixed while the allocator is committed, even with no sample out.
    EXPECT_HR(VFW_E_ALREADY_COMMITTED, alloc->SetProperties(&req, &actual));
    ComPtr<IMediaSample> s1, s2;
    EXPECT_HR(S_OK, alloc->GetBuffer(&s1, nullptr, nullptr, 0));
    EXPECT_HR(S_OK, alloc->GetBuffer(&s2, nullptr, nullptr, 0));
    // The new size shows that the buffers were made again and the old 16-byte ones are gone.
    EXPECT_EQ(32, s2->GetSize());
}

TEST(AllocatorTest, CommitDuringADecommitKeepsOutstandingSamples)
{
    ComPtr<IMemAllocator> alloc = MakeAllocator(2, 16);
    ASSERT_HR(S_OK, alloc->Commit());
    ComPtr<IMediaSample> held;
    ASSERT_HR(S_OK, alloc->GetBuffer(&held, nullptr, nullptr, 0));
    ASSERT_HR(S_OK, alloc->Decommit());
    // One sample is still out, so the decommit has not finished; this commit calls it off instead
    // of making new buffers.
    ASSERT_HR(S_OK, alloc->Commit());
    IMediaSample* pHeld = held.Get();
    held.Reset();
    // Both samples of the first commit are there: the one held came back to the free list.
    ComPtr<IMediaSample> a, b;
    // The calls do not wait, so both samples must be free already; one lost in the decommit would
    // show as a time-out.
    ASSERT_HR(S_OK, alloc->GetBuffer(&a, nullptr, nullptr, AM_GBF_NOWAIT));
    ASSERT_HR(S_OK, alloc->GetBuffer(&b, nullptr, nullptr, AM_GBF_NOWAIT));
    // Either one may be the sample held before, since the order of the free list is not part of
    // the test.
    EXPECT_TRUE(a.Get() == pHeld || b.Get() == pHeld);
}

TEST(AllocatorTest, AnOutstandingSampleKeepsItsAllocatorAlive)
{
    // The count covers the whole module, so the test compares with a starting value and not with
    // zero.
    const LONG baseline = DsModuleObjectCount();
    ComPtr<IMediaSample> sample;
    {
        ComPtr<IMemAllocator> alloc = MakeAllocator(1, 8);
        ASSERT_HR(S_OK, alloc->Commit());
        ASSERT_HR(S_OK, alloc->GetBuffer(&sample, nullptr, nullptr, 0));
    }
    // The test has released its allocator, yet one object remains: the sample's reference keeps
    // the allocator alive. Samples themselves do not add to this count.
    EXPECT_EQ(baseline + 1, DsModuleObjectCount());
    BYTE* p = nullptr;
    ASSERT_HR(S_OK, sample->GetPointer(&p));
    memset(p, 0x5A, 8);
    // Returning the last sample drops the last reference to the allocator, which then goes away
    // with its buffers.
    sample.Reset();
    EXPECT_EQ(baseline, DsModuleObjectCount());
}

TEST(AllocatorTest, SampleTimesFlagsAndPropertiesAreResetOnReuse)
{
    ComPtr<IMemAllocator> alloc = MakeAllocator(1, 32);
    ASSERT_HR(S_OK, alloc->Commit());
    ComPtr<IMediaSample> s;
    ASSERT_HR(S_OK, alloc->GetBuffer(&s, nullptr, nullptr, 0));

    REFERENCE_TIME t0 = 0, t1 = 0;
    EXPECT_HR(VFW_E_SAMPLE_TIME_NOT_SET, s->GetTime(&t0, &t1));
    REFERENCE_TIME start = 100, stop = 200;
    // With a start alone, GetTime still fills both values and makes the stop one unit later: 100
    // gives 101. The different success code tells the caller that the stop was not set.
    ASSERT_HR(S_OK, s->SetTime(&start, nullptr));
    EXPECT_HR(VFW_S_NO_STOP_TIME, s->GetTime(&t0, &t1));
    EXPECT_EQ(100, t0);
    EXPECT_EQ(101, t1);
    ASSERT_HR(S_OK, s->SetTime(&start, &stop));
    EXPECT_HR(S_OK, s->GetTime(&t0, &t1));
    EXPECT_EQ(200, t1);
    LONGLONG m0 = 5, m1 = 9;
    EXPECT_HR(VFW_E_MEDIA_TIME_NOT_SET, s->GetMediaTime(&m0, &m1));
    ASSERT_HR(S_OK, s->SetMediaTime(&m0, &m1));
    // The length may be anything from 0 to the buffer's 32 bytes; 33 is refused.
    EXPECT_HR(VFW_E_BUFFER_OVERFLOW, s->SetActualDataLength(33));
    EXPECT_HR(S_OK, s->SetActualDataLength(32));
    EXPECT_HR(S_OK, s->SetActualDataLength(0));
    s->SetSyncPoint(TRUE);
    s->SetPreroll(TRUE);
    s->SetDiscontinuity(TRUE);
    CMediaType mt = MakeTestType(MEDIASUBTYPE_DsTestB, 3);
    ASSERT_HR(S_OK, s->SetMediaType(&mt));
    AM_MEDIA_TYPE* pmt = nullptr;
    ASSERT_HR(S_OK, s->GetMediaType(&pmt));
    EXPECT_TRUE(MediaTypesEqual(mt, *pmt));
    // GetMediaType returns an allocated copy, which the caller has to free.
    DeleteMediaType(pmt);

    ComPtr<IMediaSample2> s2;
    ASSERT_HR(S_OK, s.As(&s2));
    AM_SAMPLE2_PROPERTIES props{};
    ASSERT_HR(S_OK, s2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)));
    // Each flag comes from a setter above: SetTime with both values gives the two time flags, and
    // SetSyncPoint gives the splice point.
    EXPECT_EQ(DWORD(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_PREROLL |
                    AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_TYPECHANGED),
              props.dwSampleFlags);
    EXPECT_EQ(100, props.tStart);
    EXPECT_EQ(200, props.tStop);
    EXPECT_EQ(0, props.lActual);
    EXPECT_EQ(32, props.cbBuffer);
    // This pointer leads to the type held by the sample, not to a copy, so it is not freed here.
    ASSERT_NE(nullptr, props.pMediaType);
    EXPECT_TRUE(MediaTypesEqual(mt, *props.pMediaType));

    // The buffer is the allocator's: a block that moves it is refused, one that repeats it is not.
    AM_SAMPLE2_PROPERTIES moved = props;
    moved.cbBuffer = 16;
    EXPECT_HR(E_INVALIDARG, s2->SetProperties(sizeof(moved), reinterpret_cast<const BYTE*>(&moved)));
    moved = props;
    // The block states its own size, and that must agree with the first argument; 12 does not.
    moved.cbData = 12;
    EXPECT_HR(E_INVALIDARG, s2->SetProperties(sizeof(moved), reinterpret_cast<const BYTE*>(&moved)))
        << "the size field must match the length given";
    EXPECT_HR(S_OK, s2->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props)));

    // The address is kept to show below that the same sample comes back.
    IMediaSample* pFirst = s.Get();
    // Both pointers hold the same sample, so both must let go. The allocator has only this one,
    // and GetBuffer below would otherwise wait without end.
    s2.Reset();
    s.Reset();
    ASSERT_HR(S_OK, alloc->GetBuffer(&s, nullptr, nullptr, 0));
    // Without the same object in hand the checks below would say nothing about resetting.
    ASSERT_EQ(pFirst, s.Get());
    EXPECT_HR(VFW_E_SAMPLE_TIME_NOT_SET, s->GetTime(&t0, &t1));
    EXPECT_HR(VFW_E_MEDIA_TIME_NOT_SET, s->GetMediaTime(&m0, &m1));
    EXPECT_HR(S_FALSE, s->IsSyncPoint());
    EXPECT_HR(S_FALSE, s->IsPreroll());
    EXPECT_HR(S_FALSE, s->IsDiscontinuity());
    EXPECT_HR(S_FALSE, s->GetMediaType(&pmt));
    EXPECT_EQ(nullptr, pmt);
    // The length was last set to 0, so 32 shows that it is put back to the full buffer.
    EXPECT_EQ(32, s->GetActualDataLength());
}

// An allocator whose samples carry an interface of their own, as the family's allocator does.
// {6C0E2B51-8E2A-4C58-9F7B-0B8B7E1F3A20}
const IID IID_ITaggedSample = {0x6c0e2b51, 0x8e2a, 0x4c58, {0x9f, 0x7b, 0x0b, 0x8b, 0x7e, 0x1f, 0x3a, 0x20}};

struct ITaggedSample : public IUnknown
{
    virtual int STDMETHODCALLTYPE Tag() = 0;
    virtual void STDMETHODCALLTYPE SetTag(int) = 0;
};

// Both bases bring their own IUnknown, so the three IUnknown methods are overridden here once for
// both. That way a reference taken through either interface counts on the same sample.
class CTaggedSample : public CMediaSample, public ITaggedSample
{
public:
    CTaggedSample(CBaseAllocator* pAlloc, HRESULT* phr, LPBYTE p, LONG cb)
        : CMediaSample(L"tagged", pAlloc, phr, p, cb)
    {
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_ITaggedSample) {
            *ppv = static_cast<ITaggedSample*>(this);
            AddRef();
            return S_OK;
        }
        // Everything else, IUnknown included, is answered by the base, so the object has one
        // identity whichever interface is asked.
        return CMediaSample::QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return CMediaSample::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CMediaSample::Release(); }
    int STDMETHODCALLTYPE Tag() override { return m_tag; }
    void STDMETHODCALLTYPE SetTag(int t) override { m_tag = t; }
    // Clears the sample for its next use. The base call must stay, or times, flags and media type
    // would carry over along with the tag.
    void ResetSampleState() override
    {
        CMediaSample::ResetSampleState();
        m_tag = 0;
    }

    int m_tag = 0;
};

class CTaggedAllocator : public CMemAllocator
{
public:
    explicit CTaggedAllocator(HRESULT* phr) : CMemAllocator(L"tagged", nullptr, phr) {}
    // Counts samples created, not handed out, so that reuse can be told from creation.
    int m_nCreated = 0;

protected:
    // Called for each buffer that the allocator divides its memory into. The new sample only
    // points into that memory, and the allocator takes charge of it.
    CMediaSample* CreateSample(LPBYTE pBuffer, LONG cbBuffer, HRESULT* phr) override
    {
        ++m_nCreated;
        return new CTaggedSample(this, phr, pBuffer, cbBuffer);
    }
};

TEST(AllocatorTest, DerivedAllocatorsMakeTheirOwnSamples)
{
    const LONG baseline = DsModuleObjectCount();
    {
        HRESULT hr = S_OK;
        // This pointer is not counted; it stays usable for reading m_nCreated because alloc owns
        // the object until the block ends.
        auto pAlloc = new CTaggedAllocator(&hr);
        ComPtr<IMemAllocator> alloc;
        pAlloc->NonDelegatingQueryInterface(IID_PPV_ARGS(&alloc));
        ALLOCATOR_PROPERTIES req{2, 24, 8, 0}, actual{};
        ASSERT_HR(S_OK, alloc->SetProperties(&req, &actual));
        ASSERT_HR(S_OK, alloc->Commit());
        // Both samples are made during the commit, before the first GetBuffer.
        EXPECT_EQ(2, pAlloc->m_nCreated);

        ComPtr<IMediaSample> s;
        ASSERT_HR(S_OK, alloc->GetBuffer(&s, nullptr, nullptr, 0));
        ComPtr<ITaggedSample> tagged;
        ASSERT_HR(S_OK, s->QueryInterface(IID_ITaggedSample, &tagged));
        tagged->SetTag(42);
        EXPECT_EQ(24, s->GetSize());
        ComPtr<IMediaSample2> s2;
        // Queried from the derived interface, so this also covers the way back through
        // CTaggedSample's own QueryInterface.
        EXPECT_HR(S_OK, tagged.As(&s2)) << "the base interfaces stay reachable";
        s2.Reset();
        tagged.Reset();
        s.Reset();   // both references gone: back to the free list, not deleted

        // Taking both samples makes sure that the one tagged 42 is among them, whichever comes
        // first.
        ComPtr<IMediaSample> again[2];
        ASSERT_HR(S_OK, alloc->GetBuffer(&again[0], nullptr, nullptr, 0));
        ASSERT_HR(S_OK, alloc->GetBuffer(&again[1], nullptr, nullptr, 0));
        for (auto& a : again) {
            ASSERT_HR(S_OK, a->QueryInterface(IID_ITaggedSample, &tagged));
            EXPECT_EQ(0, tagged->Tag()) << "the derived state is reset for reuse";
        }
        tagged.Reset();
        // Still two: handing samples out again creates none.
        EXPECT_EQ(2, pAlloc->m_nCreated);
    }
    // Checked after the inner block, when the pointers to samples and allocator have been
    // released.
    EXPECT_EQ(baseline, DsModuleObjectCount());
}

} // namespace
