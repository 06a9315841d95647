// The base filter and pins in Wine's filter graph manager: connection with type and allocator
// agreement, state changes, streaming with sample properties, flushing, reconnection and
// disconnection; and the filter's own interfaces outside a graph.
#include <gtest/gtest.h>

#include <thread>

#include "tests/directshowbase/TestFilters.h"
#include "tests/support/ComAssertions.h"

namespace {

// Gives each test a graph holding one source and one sink that are not yet connected, and checks
// afterwards that nothing of them is left. Tests connect the pins themselves, so they can first
// change what the pins offer or ask for.
class GraphTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Taken before any filter exists, so TearDown compares against whatever was alive before
        // this test and not against zero.
        m_baseline = DsModuleObjectCount();
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_PPV_ARGS(&m_graph)));
        // MakeFilter returns the owning reference and also fills in the typed pointer, through
        // which the tests reach the pin and its counters.
        m_sourceFilter = MakeFilter(&m_source);
        m_sinkFilter = MakeFilter(&m_sink);
        ASSERT_HR(S_OK, m_graph->AddFilter(m_sourceFilter.Get(), L"Source"));
        ASSERT_HR(S_OK, m_graph->AddFilter(m_sinkFilter.Get(), L"Sink"));
        ASSERT_HR(S_OK, m_graph.As(&m_control));
    }

    void TearDown() override
    {
        // m_control is still null if SetUp gave up early. Stopping comes first so that the filters
        // are not taken apart while they stream.
        if (m_control)
            m_control->Stop();
        m_control.Reset();
        m_graph.Reset();
        m_sourceFilter.Reset();
        m_sinkFilter.Reset();
        // The graph disconnects and releases everything: no filter, pin or allocator is left.
        EXPECT_EQ(m_baseline, DsModuleObjectCount());
    }

    // Connects the two pins with no filter put between them. Without a type the pins settle it
    // from the source's proposals.
    HRESULT ConnectDirect(const AM_MEDIA_TYPE* pmt = nullptr)
    {
        return m_graph->ConnectDirect(&m_source->m_pin, &m_sink->m_pin, pmt);
    }

    LONG m_baseline = 0;
    ComPtr<IFilterGraph2> m_graph;
    ComPtr<IMediaControl> m_control;
    // These raw pointers own nothing; they are valid only while m_sourceFilter and m_sinkFilter
    // hold their references.
    CTestSourceFilter* m_source = nullptr;
    CTestSinkFilter* m_sink = nullptr;
    ComPtr<IBaseFilter> m_sourceFilter, m_sinkFilter;
};

struct AllocatorCase
{
    // When false the sink states no wishes and the requirements field has no effect on the
    // expected result.
    bool askRequirements;
    ALLOCATOR_PROPERTIES requirements;
    ALLOCATOR_PROPERTIES expected;
};

// GoogleTest finds this overload by argument type and uses it to print the parameter, which would
// otherwise appear as raw bytes.
void PrintTo(const AllocatorCase& c, std::ostream* os)
{
    *os << (c.askRequirements ? "asks " : "asks nothing ") << c.requirements.cBuffers << "x"
        << c.requirements.cbBuffer << " align " << c.requirements.cbAlign << " prefix " << c.requirements.cbPrefix;
}

class GraphAllocatorTest : public GraphTest, public testing::WithParamInterface<AllocatorCase>
{
};

TEST_P(GraphAllocatorTest, ConnectionAgreesTypeAndTheInputPinsAllocator)
{
    const AllocatorCase& c = GetParam();
    m_sink->m_pin.m_bAskRequirements = c.askRequirements;
    m_sink->m_pin.m_requirements = c.requirements;
    ASSERT_HR(S_OK, ConnectDirect());

    ComPtr<IPin> peer;
    ASSERT_HR(S_OK, m_source->m_pin.ConnectedTo(&peer));
    EXPECT_EQ(static_cast<IPin*>(&m_sink->m_pin), peer.Get());
    // ReleaseAndGetAddressOf drops the reference from the first query before the pointer is
    // overwritten; otherwise the pin's filter would stay alive past TearDown.
    ASSERT_HR(S_OK, m_sink->m_pin.ConnectedTo(peer.ReleaseAndGetAddressOf()));
    EXPECT_EQ(static_cast<IPin*>(&m_source->m_pin), peer.Get());

    const CMediaType expectedType = MakeTestType(MEDIASUBTYPE_DsTestA, 1000);
    for (CBasePin* pin : {static_cast<CBasePin*>(&m_source->m_pin), static_cast<CBasePin*>(&m_sink->m_pin)}) {
        AM_MEDIA_TYPE mt{};
        ASSERT_HR(S_OK, pin->ConnectionMediaType(&mt));
        EXPECT_TRUE(MediaTypesEqual(expectedType, mt));
        EXPECT_NE(expectedType.pbFormat, mt.pbFormat) << "the caller gets its own format block";
        // Frees the format block the pin allocated for the caller, but not the structure, which is
        // on the stack.
        FreeMediaType(mt);
    }

    // The sink offered its allocator and the source sized it.
    ASSERT_NE(nullptr, m_source->m_pin.Allocator());
    EXPECT_EQ(m_sink->m_pin.Allocator(), m_source->m_pin.Allocator());
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_HR(S_OK, m_source->m_pin.Allocator()->GetProperties(&actual));
    EXPECT_EQ(c.expected.cBuffers, actual.cBuffers);
    EXPECT_EQ(c.expected.cbBuffer, actual.cbBuffer);
    EXPECT_EQ(c.expected.cbAlign, actual.cbAlign);
    EXPECT_EQ(c.expected.cbPrefix, actual.cbPrefix);
    EXPECT_FALSE(m_sink->m_pin.IsReadOnly());
}

// Worked sizes: 0 + 100 bytes at alignment 16 goes up to 112, while 8 + 120 is 128, already a
// multiple of 8, so 120 stays. A request for 1 buffer of 0 bytes with alignment 0 ends at the same
// 2 buffers of 64 bytes as no request at all.
INSTANTIATE_TEST_SUITE_P(
    Requirements, GraphAllocatorTest,
    testing::Values(AllocatorCase{false, {}, {2, 64, 1, 0}},
                    // Buffer size rounds up so that prefix plus buffer keeps the alignment.
                    AllocatorCase{true, {3, 100, 16, 0}, {3, 112, 16, 0}},
                    AllocatorCase{true, {4, 120, 8, 8}, {4, 120, 8, 8}},
                    AllocatorCase{true, {1, 0, 0, 0}, {2, 64, 1, 0}}));

// The error depends on how complete the requested type is. A full type is tried as it stands and
// refused as not accepted, while a partial one is matched against the proposals and fails only
// when none of them fits.
TEST_F(GraphTest, ConnectionRefusalsLeaveBothPinsUnconnected)
{
    struct Case
    {
        const char* what;
        CMediaType type;
        bool partial;
        HRESULT expected;
    };
    CMediaType majorOnly(&MEDIATYPE_DsTest);
    CMediaType majorAndB(&MEDIATYPE_DsTest);
    // The format type is still unset, which is what makes this type partial even though major type
    // and subtype are given.
    majorAndB.SetSubtype(&MEDIASUBTYPE_DsTestB);
    const Case cases[] = {
        {"full type the source does not offer", MakeTestType(MEDIASUBTYPE_DsTestB, 1000), false, VFW_E_TYPE_NOT_ACCEPTED},
        {"format block differs", MakeTestType(MEDIASUBTYPE_DsTestA, 999), false, VFW_E_TYPE_NOT_ACCEPTED},
        {"partial type no proposal fits", majorAndB, true, VFW_E_NO_ACCEPTABLE_TYPES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Checks the table itself: a row whose type is not partial as claimed would test the wrong
        // path. The cast turns BOOL into bool for the comparison.
        EXPECT_EQ(c.partial, bool(c.type.IsPartiallySpecified()));
        EXPECT_EQ(c.expected, m_source->m_pin.Connect(&m_sink->m_pin, &c.type));
        // The next round uses the same pins, so a refused attempt must undo everything on both
        // sides. A pin left connected would answer VFW_E_ALREADY_CONNECTED instead of the expected
        // code.
        EXPECT_FALSE(m_source->m_pin.IsConnected());
        EXPECT_FALSE(m_sink->m_pin.IsConnected());
        EXPECT_EQ(nullptr, m_source->m_pin.Allocator());
        EXPECT_EQ(nullptr, m_source->m_pin.InputPin());
    }

    // A partial type that the proposals fill in connects.
    ASSERT_HR(S_OK, m_source->m_pin.Connect(&m_sink->m_pin, &majorOnly));
    // The connection holds the full proposal, not the partial type that was asked for.
    EXPECT_EQ(MakeTestType(MEDIASUBTYPE_DsTestA, 1000), m_sink->m_pin.CurrentMediaType());
    EXPECT_HR(VFW_E_ALREADY_CONNECTED, m_source->m_pin.Connect(&m_sink->m_pin, nullptr));
    EXPECT_HR(VFW_E_ALREADY_CONNECTED, m_sink->m_pin.ReceiveConnection(&m_source->m_pin, &majorOnly));
}

TEST_F(GraphTest, PinsOfOneDirectionDoNotConnect)
{
    // A second source outside the graph gives two output pins to try against each other.
    CTestSourceFilter* other = nullptr;
    ComPtr<IBaseFilter> otherFilter = MakeFilter(&other);
    EXPECT_HR(VFW_E_INVALID_DIRECTION, other->m_pin.CheckConnect(&m_source->m_pin));
    EXPECT_TRUE(FAILED(other->m_pin.Connect(&m_source->m_pin, nullptr)));
    EXPECT_FALSE(other->m_pin.IsConnected());
}

TEST_F(GraphTest, RunStreamsSamplesWithTheirProperties)
{
    ASSERT_HR(S_OK, ConnectDirect());
    // Run may return S_FALSE while the change of state is still under way, so any success code is
    // accepted.
    ASSERT_TRUE(SUCCEEDED(m_control->Run()));
    EXPECT_EQ(State_Running, m_source->State());
    EXPECT_EQ(State_Running, m_sink->State());
    // Run paused first: the pins were activated once and told the run's start time.
    EXPECT_EQ(1, m_source->m_pin.m_nActive);
    EXPECT_EQ(1, m_source->m_pin.m_nRun);
    EXPECT_EQ(m_source->StartTime(), m_source->m_pin.m_tRun);
    ComPtr<IReferenceClock> clock;
    ASSERT_HR(S_OK, m_source->GetSyncSource(&clock));
    ASSERT_NE(nullptr, clock.Get());
    REFERENCE_TIME now = 0, streamTime = 0;
    // The stream time is read before the clock on purpose. The clock does not run backwards, so
    // the later reading minus the start time is at least as large; in the other order the
    // comparison could fail.
    ASSERT_HR(S_OK, m_source->StreamTime(&streamTime));
    ASSERT_TRUE(SUCCEEDED(clock->GetTime(&now)));
    EXPECT_LE(streamTime, now - m_source->StartTime());

    struct Case
    {
        std::vector<BYTE> data;
        // Each switch maps to flags in the sample's properties: timed and stopped to the two
        // valid-time flags, sync to the splice point. For example, the second row has a start
        // without a stop and is a sync point, giving TIMEVALID and SPLICEPOINT.
        bool timed, stopped, sync, preroll, discontinuity;
        DWORD expectedFlags;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, true, true, false, false, false, AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID},
        {{5}, true, false, true, false, false, AM_SAMPLE_TIMEVALID | AM_SAMPLE_SPLICEPOINT},
        {{6, 7}, false, false, false, true, true, AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY},
        {{}, false, false, true, true, true, AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY},
    };
    // Sample i starts at 1000 * (i + 1) and stops 500 later, so the times are 1000 to 1500, 2000
    // to 2500 and so on. The checking loop below counts t the same way.
    REFERENCE_TIME t = 1000;
    for (const Case& c : cases) {
        REFERENCE_TIME start = t, stop = t + 500;
        t += 1000;
        // A null pointer means the sample carries no such time, which must show as a missing flag
        // and not as time zero.
        ASSERT_HR(S_OK, m_source->Push(c.data, c.timed ? &start : nullptr, c.stopped ? &stop : nullptr,
                                       c.sync, c.preroll, c.discontinuity));
    }
    // There is no wait between the last Push and this check, so each sample must have reached the
    // sink by the time Push returns.
    ASSERT_EQ(std::size(cases), m_sink->m_pin.m_received.size());
    t = 1000;
    for (size_t i = 0; i < std::size(cases); ++i, t += 1000) {
        SCOPED_TRACE(i);
        const ReceivedSample& r = m_sink->m_pin.m_received[i];
        EXPECT_EQ(cases[i].data, r.data);
        EXPECT_EQ(LONG(cases[i].data.size()), r.props.lActual);
        EXPECT_EQ(cases[i].expectedFlags, r.props.dwSampleFlags);
        EXPECT_EQ(DWORD(sizeof(AM_SAMPLE2_PROPERTIES)), r.props.cbData);
        EXPECT_EQ(DWORD(AM_STREAM_MEDIA), r.props.dwStreamId);
        EXPECT_EQ(0u, r.props.dwTypeSpecificFlags);
        // The size of the whole buffer, not of the data in it: the same 64 bytes as in the
        // allocator case where the sink asks for nothing.
        EXPECT_EQ(64, r.props.cbBuffer);
        // Times are compared only where the sample was given them; without the valid flag the
        // field carries no meaning.
        if (cases[i].timed) {
            EXPECT_EQ(t, r.props.tStart);
        }
        if (cases[i].stopped) {
            EXPECT_EQ(t + 500, r.props.tStop);
        }
    }

    // Properties set as a block arrive as a block.
    ComPtr<IMediaSample> sample;
    ASSERT_HR(S_OK, m_source->m_pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0));
    ComPtr<IMediaSample2> sample2;
    ASSERT_HR(S_OK, sample.As(&sample2));
    AM_SAMPLE2_PROPERTIES props{};
    // Starting from the sample's current block keeps its size field, buffer pointer and buffer
    // length consistent with the sample. Only the fields changed below differ when the block is
    // written back.
    ASSERT_HR(S_OK, sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)));
    props.dwTypeSpecificFlags = 0x1234;
    props.dwSampleFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_ENDOFSTREAM;
    props.lActual = 3;
    props.tStart = -20;
    props.tStop = 40;
    props.dwStreamId = AM_STREAM_CONTROL;
    ASSERT_HR(S_OK, sample2->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props)));
    ASSERT_HR(S_OK, m_source->m_pin.Deliver(sample.Get()));
    // Both pointers refer to one sample, and its buffer returns to the allocator only when the
    // last reference is gone. The connection has just a few buffers, so a kept one could make a
    // later request wait.
    sample2.Reset();
    sample.Reset();
    const ReceivedSample& last = m_sink->m_pin.m_received.back();
    EXPECT_EQ(0x1234u, last.props.dwTypeSpecificFlags);
    EXPECT_EQ(props.dwSampleFlags, last.props.dwSampleFlags);
    EXPECT_EQ(3, last.props.lActual);
    EXPECT_EQ(-20, last.props.tStart);
    EXPECT_EQ(40, last.props.tStop);
    EXPECT_EQ(DWORD(AM_STREAM_CONTROL), last.props.dwStreamId);

    // The segment reaches the sink's pin, which keeps start, stop and rate for its filter to read.
    ASSERT_HR(S_OK, m_source->m_pin.DeliverNewSegment(10, 20, 2.0));
    EXPECT_EQ(1, m_sink->m_pin.m_nNewSegment);
    EXPECT_EQ(10, m_sink->m_pin.CurrentStartTime());
    EXPECT_EQ(20, m_sink->m_pin.CurrentStopTime());
    EXPECT_EQ(2.0, m_sink->m_pin.CurrentRate());
    ASSERT_HR(S_OK, m_source->m_pin.DeliverEndOfStream());
    EXPECT_EQ(1, m_sink->m_pin.m_nEndOfStream);
}

TEST_F(GraphTest, TypeChangesAreCheckedAndARefusedOneStopsTheStreamUntilFlushed)
{
    ASSERT_HR(S_OK, ConnectDirect());
    ASSERT_TRUE(SUCCEEDED(m_control->Run()));

    // Sends a sample that announces a new type, the way a source changes format in mid-stream
    // without reconnecting. SetMediaType takes a non-const pointer, hence the cast.
    auto pushWithType = [this](const CMediaType& mt) {
        ComPtr<IMediaSample> sample;
        HRESULT hr = m_source->m_pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        hr = sample->SetMediaType(const_cast<CMediaType*>(&mt));
        if (FAILED(hr))
            return hr;
        return m_source->m_pin.Deliver(sample.Get());
    };
    ASSERT_HR(S_OK, pushWithType(MakeTestType(MEDIASUBTYPE_DsTestB, 500)));
    ASSERT_EQ(1u, m_sink->m_pin.m_received.size());
    // The change is reported with the very sample that carries it, so a filter can switch before
    // it handles the data.
    EXPECT_TRUE(m_sink->m_pin.m_received[0].bTypeChanged);
    EXPECT_EQ(MEDIASUBTYPE_DsTestB, m_sink->m_pin.m_received[0].subtype);

    // A type the pin refuses: a run-time error until the stream is flushed.
    EXPECT_HR(VFW_E_INVALIDMEDIATYPE, pushWithType(MakeTestType(FORMAT_DsTest, 500)));
    // This sample has no type of its own and would be fine by itself; it fails because the earlier
    // refusal is remembered. The count below stays at 1, so neither sample got through.
    EXPECT_HR(VFW_E_RUNTIME_ERROR, m_source->Push({1}));
    EXPECT_EQ(1u, m_sink->m_pin.m_received.size());
    ASSERT_HR(S_OK, m_source->m_pin.DeliverBeginFlush());
    EXPECT_HR(S_FALSE, m_source->Push({2})) << "a flushing pin refuses samples";
    // Ending the flush clears both the flushing state and the remembered error, so the next Push
    // succeeds. It lands at index 1 because the test's record is not emptied by flushing.
    ASSERT_HR(S_OK, m_source->m_pin.DeliverEndFlush());
    EXPECT_EQ(1, m_sink->m_pin.m_nBeginFlush);
    EXPECT_EQ(1, m_sink->m_pin.m_nEndFlush);
    ASSERT_HR(S_OK, m_source->Push({3}));
    ASSERT_EQ(2u, m_sink->m_pin.m_received.size());
    EXPECT_EQ(std::vector<BYTE>{3}, m_sink->m_pin.m_received[1].data);
    EXPECT_FALSE(m_sink->m_pin.m_received[1].bTypeChanged);
}

TEST_F(GraphTest, StopDecommitsAndPauseActivatesAgain)
{
    ASSERT_HR(S_OK, ConnectDirect());
    ASSERT_TRUE(SUCCEEDED(m_control->Run()));
    ASSERT_HR(S_OK, m_source->Push({9}));
    ASSERT_TRUE(SUCCEEDED(m_control->Stop()));
    EXPECT_EQ(State_Stopped, m_source->State());
    EXPECT_EQ(State_Stopped, m_sink->State());
    EXPECT_EQ(1, m_source->m_pin.m_nInactive);
    // The error comes from the decommitted allocator when the source asks for a buffer, so this
    // sample never reaches the sink. The loose sample below is needed to test the sink's own
    // check.
    EXPECT_HR(VFW_E_NOT_COMMITTED, m_source->Push({9}));

    // A stopped input pin refuses samples that reach it anyway.
    CMediaSample loose(L"loose", nullptr, nullptr, nullptr, 0);
    // The sample lives on the stack and has no allocator to return to. This extra reference keeps
    // its count above zero whatever references Receive takes and drops.
    loose.AddRef();
    EXPECT_HR(VFW_E_WRONG_STATE, m_sink->m_pin.Receive(&loose));

    ASSERT_TRUE(SUCCEEDED(m_control->Pause()));
    EXPECT_EQ(State_Paused, m_source->State());
    // One activation came from the first Run and the second from this Pause after the Stop.
    EXPECT_EQ(2, m_source->m_pin.m_nActive);
    EXPECT_HR(S_OK, m_source->Push({8})) << "a paused filter streams (cueing)";
    FILTER_STATE fs;
    // With a timeout of 0 the call does not wait, so S_OK means the sink has already finished its
    // change of state.
    EXPECT_HR(S_OK, m_sinkFilter->GetState(0, &fs));
    EXPECT_EQ(State_Paused, fs);
    ASSERT_TRUE(SUCCEEDED(m_control->Stop()));
}

// Covers the moment in Stop when the pins are being deactivated but the call has not finished. A
// sample arriving then must be turned away just as on a stopped filter.
TEST_F(GraphTest, AStoppingFilterRefusesSamplesWhileItsPinsAreDeactivated)
{
    ASSERT_HR(S_OK, ConnectDirect());
    ASSERT_TRUE(SUCCEEDED(m_control->Run()));
    m_sink->m_pin.m_bReceiveWhileDeactivated = true;
    ASSERT_TRUE(SUCCEEDED(m_control->Stop()));
    EXPECT_HR(VFW_E_WRONG_STATE, m_sink->m_pin.m_hrReceiveWhileDeactivated);
    // The test pushes nothing itself, so an entry here could only be the sample tried during Stop.
    EXPECT_TRUE(m_sink->m_pin.m_received.empty());
}

TEST_F(GraphTest, DisconnectNeedsAStoppedFilterAndReleasesTheAllocator)
{
    ASSERT_HR(S_OK, ConnectDirect());
    ASSERT_TRUE(SUCCEEDED(m_control->Run()));
    // The refusal must also leave the connection as it was, which the IsConnected check confirms
    // before the graph is stopped.
    EXPECT_HR(VFW_E_NOT_STOPPED, m_source->m_pin.Disconnect());
    EXPECT_HR(VFW_E_NOT_STOPPED, m_sink->m_pin.Disconnect());
    EXPECT_TRUE(m_source->m_pin.IsConnected());
    ASSERT_TRUE(SUCCEEDED(m_control->Stop()));

    // The graph disconnects one pin per call, so both ends need their own.
    ASSERT_HR(S_OK, m_graph->Disconnect(&m_source->m_pin));
    ASSERT_HR(S_OK, m_graph->Disconnect(&m_sink->m_pin));
    for (CBasePin* pin : {static_cast<CBasePin*>(&m_source->m_pin), static_cast<CBasePin*>(&m_sink->m_pin)}) {
        ComPtr<IPin> peer;
        EXPECT_HR(VFW_E_NOT_CONNECTED, pin->ConnectedTo(&peer));
        EXPECT_EQ(nullptr, peer.Get());
        AM_MEDIA_TYPE mt;
        // Filled with a pattern so that the null GUID and null format pointer below can only come
        // from the failing call clearing the structure.
        memset(&mt, 0xCC, sizeof(mt));
        EXPECT_HR(VFW_E_NOT_CONNECTED, pin->ConnectionMediaType(&mt));
        EXPECT_EQ(GUID_NULL, mt.majortype);
        EXPECT_EQ(nullptr, mt.pbFormat);
        // Disconnecting a pin that has no connection is no error; S_FALSE tells it apart from a
        // real disconnection.
        EXPECT_HR(S_FALSE, pin->Disconnect());
    }
    EXPECT_EQ(nullptr, m_source->m_pin.Allocator());
    EXPECT_EQ(nullptr, m_sink->m_pin.Allocator());

    // And the pins connect again.
    EXPECT_HR(S_OK, ConnectDirect());
}

// The platform's seeking pass-throughs ask a pin for its peer on streaming threads (a renderer's
// end of stream asks upstream for the stop position), while a Stop on the application thread
// holds the filter lock and waits for those threads to leave: the answer must not need the
// filter lock.
TEST_F(GraphTest, ConnectedToAnswersWhileAnotherThreadHoldsTheFilterLock)
{
    ASSERT_HR(S_OK, ConnectDirect());
    for (CBasePin* pin : {static_cast<CBasePin*>(&m_source->m_pin), static_cast<CBasePin*>(&m_sink->m_pin)}) {
        HANDLE hAnswered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(nullptr, hAnswered);
        IPin* pPeer = nullptr;
        HRESULT hr = E_UNEXPECTED;
        // Each pin has to be tested against the lock of its own filter; holding the other filter's
        // lock would prove nothing.
        CCritSec* pFilterLock = pin == &m_source->m_pin ? &m_source->m_csFilter : &m_sink->m_csFilter;
        pFilterLock->Lock();
        // The query needs its own thread, because a critical section lets the thread that owns it
        // enter again and a call from here would succeed either way.
        std::thread streaming([&] {
            hr = pin->ConnectedTo(&pPeer);
            SetEvent(hAnswered);
        });
        // The time limit turns a blocked query into a failed check instead of a test that hangs.
        const DWORD dwWait = WaitForSingleObject(hAnswered, 5000);
        // The unlock has to come before the join. If ConnectedTo did wait for the lock, the thread
        // could finish only after this, and joining first would never return.
        pFilterLock->Unlock();
        streaming.join();
        CloseHandle(hAnswered);
        // Checked only after the join, so the thread has finished with hr, pPeer and the event it
        // captured by reference.
        EXPECT_EQ(WAIT_OBJECT_0, dwWait) << "ConnectedTo waited for the filter lock";
        EXPECT_HR(S_OK, hr);
        EXPECT_EQ(pin == &m_source->m_pin ? static_cast<IPin*>(&m_sink->m_pin) : static_cast<IPin*>(&m_source->m_pin),
                  pPeer);
        if (pPeer)
            pPeer->Release();
    }
}

TEST_F(GraphTest, ReconnectPinGoesThroughTheGraph)
{
    ASSERT_HR(S_OK, ConnectDirect());
    const CMediaType typeB = MakeTestType(MEDIASUBTYPE_DsTestB, 48000);
    // The source must offer the new type before the reconnection, because the pins refuse a full
    // type that is not among its proposals.
    m_source->m_pin.m_types.push_back(typeB);

    EXPECT_HR(E_POINTER, m_sink->ReconnectPin(nullptr, &typeB));
    ASSERT_HR(S_OK, m_sink->ReconnectPin(&m_sink->m_pin, &typeB));
    // Both pins are checked straight after the call, so the graph must have finished disconnecting
    // and connecting again by the time ReconnectPin returns.
    ASSERT_TRUE(m_sink->m_pin.IsConnected());
    ASSERT_TRUE(m_source->m_pin.IsConnected());
    EXPECT_EQ(typeB, m_sink->m_pin.CurrentMediaType());
    EXPECT_EQ(typeB, m_source->m_pin.CurrentMediaType());
    EXPECT_NE(nullptr, m_source->m_pin.Allocator());
}

// A quality sink that takes the messages instead of the upstream pin.
class CQualitySink : public IQualityControl
{
public:
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed because the test owns this object on the stack, so references do not
    // decide how long it lives.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // Returns S_FALSE, unlike the S_OK seen from the upstream pin, so the test can tell that
    // PassNotify hands back the sink's own answer.
    STDMETHODIMP Notify(IBaseFilter*, Quality q) override
    {
        m_late = q.Late;
        return S_FALSE;
    }
    STDMETHODIMP SetSink(IQualityControl*) override { return E_NOTIMPL; }
    REFERENCE_TIME m_late = 0;
};

TEST_F(GraphTest, QualityMessagesGoUpstreamOrToTheSink)
{
    Quality q{Famine, 800, -40, 1234};
    // With neither a sink nor a connection there is nobody to take the message, and the pin says
    // so instead of dropping it silently.
    EXPECT_HR(VFW_E_NOT_FOUND, m_sink->m_pin.PassNotify(q)) << "no upstream pin yet";
    ASSERT_HR(S_OK, ConnectDirect());
    ASSERT_HR(S_OK, m_sink->m_pin.PassNotify(q));
    EXPECT_EQ(1, m_source->m_pin.m_nQuality);
    EXPECT_EQ(static_cast<IBaseFilter*>(m_sink), m_source->m_pin.m_pQualitySender);
    EXPECT_EQ(800, m_source->m_pin.m_lastQuality.Proportion);
    EXPECT_EQ(-40, m_source->m_pin.m_lastQuality.Late);

    CQualitySink sink;
    ASSERT_HR(S_OK, m_sink->m_pin.SetSink(&sink));
    EXPECT_HR(S_FALSE, m_sink->m_pin.PassNotify(q));
    EXPECT_EQ(-40, sink.m_late);
    EXPECT_EQ(1, m_source->m_pin.m_nQuality) << "the sink replaces the upstream pin";
    // Takes the sink away before the stack object goes out of scope, so the pin is not left with a
    // pointer to it.
    ASSERT_HR(S_OK, m_sink->m_pin.SetSink(nullptr));

    // A renderer's Receive may block; the output queue decides on its thread from this.
    EXPECT_HR(S_OK, m_sink->m_pin.ReceiveCanBlock());
}

// An object that hands seeking to the platform's pass-through, the way a transform filter's
// output pin does.
class CSeekingOwner : public CUnknown
{
public:
    CSeekingOwner() : CUnknown(L"SeekingOwner", nullptr) {}
    ~CSeekingOwner() override
    {
        // The inner object is owned through its own unknown, so it goes only when the owner is
        // destroyed.
        if (m_pPosition)
            m_pPosition->Release();
    }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        // Only the two seeking interfaces are passed on, and only once the pass-through exists.
        // The inner object's interfaces count on this owner, so a caller holding one keeps the
        // owner alive.
        if ((riid == IID_IMediaSeeking || riid == IID_IMediaPosition) && m_pPosition)
            return m_pPosition->QueryInterface(riid, ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    LONG RefCount() const { return m_cRef; }
    IUnknown* m_pPosition = nullptr;
};

TEST_F(GraphTest, SeekingPassThroughIsAggregatedIntoItsOwner)
{
    ASSERT_HR(S_OK, ConnectDirect());
    auto owner = new CSeekingOwner();
    // A CUnknown starts with a count of 0, so the test takes the first reference itself, and the
    // matching release at the end destroys the owner.
    owner->NonDelegatingAddRef();
    IUnknown* pDummy = nullptr;
    EXPECT_HR(E_POINTER, CreatePosPassThru(owner->GetOwner(), FALSE, nullptr, &pDummy));
    ASSERT_HR(S_OK, CreatePosPassThru(owner->GetOwner(), FALSE, &m_sink->m_pin, &owner->m_pPosition));
    ASSERT_NE(nullptr, owner->m_pPosition);
    // If the inner object did hold its owner, the two would keep each other alive and the owner's
    // destructor would never run.
    EXPECT_EQ(1, owner->RefCount()) << "the inner object holds no reference on its owner";

    ComPtr<IMediaSeeking> seeking;
    ASSERT_HR(S_OK, owner->GetOwner()->QueryInterface(IID_PPV_ARGS(&seeking)));
    ComPtr<IUnknown> identity;
    ASSERT_HR(S_OK, seeking.As(&identity));
    EXPECT_EQ(owner->GetOwner(), identity.Get()) << "the pass-through answers with its owner's identity";
    ComPtr<IMediaPosition> position;
    EXPECT_HR(S_OK, seeking->QueryInterface(IID_IMediaPosition, &position));
    // The source offers no seeking, so the request comes back refused rather than crashing.
    DWORD caps = 0;
    EXPECT_TRUE(FAILED(seeking->GetCapabilities(&caps)));
    // Releases on these pointers go to the owner, so they must happen before its last reference is
    // dropped. That final release then runs the destructor, which frees the pass-through.
    position.Reset();
    identity.Reset();
    seeking.Reset();
    owner->NonDelegatingRelease();
}

TEST(BaseFilterTest, FilterAndPinIdentityOutsideAGraph)
{
    // The inner block ends before the count is compared, so the smart pointers inside it have
    // released the filter and the graph by then.
    const LONG baseline = DsModuleObjectCount();
    {
        CTestSourceFilter* source = nullptr;
        ComPtr<IBaseFilter> filter = MakeFilter(&source);

        const struct
        {
            const IID* iid;
            bool present;
        } interfaces[] = {{&IID_IUnknown, true},      {&IID_IPersist, true},  {&IID_IMediaFilter, true},
                          {&IID_IBaseFilter, true},   {&IID_IAMovieSetup, true}, {&IID_IPin, false},
                          {&IID_IPersistStream, false}, {&IID_IMemInputPin, false}};
        for (const auto& i : interfaces) {
            ComPtr<IUnknown> unk;
            EXPECT_EQ(i.present ? S_OK : E_NOINTERFACE,
                      filter->QueryInterface(*i.iid, &unk));
            // A refused query must leave the pointer null as well as return the error.
            EXPECT_EQ(i.present, unk != nullptr);
        }
        CLSID clsid{};
        EXPECT_HR(S_OK, filter->GetClassID(&clsid));
        EXPECT_EQ(CLSID_DsTestSource, clsid);
        LPWSTR vendor = nullptr;
        EXPECT_HR(E_NOTIMPL, filter->QueryVendorInfo(&vendor));

        // FindPin looks up the pin's name.
        ComPtr<IPin> pin;
        EXPECT_HR(S_OK, filter->FindPin(L"Out", &pin));
        EXPECT_EQ(static_cast<IPin*>(&source->m_pin), pin.Get());
        EXPECT_HR(VFW_E_NOT_FOUND, filter->FindPin(L"In", pin.ReleaseAndGetAddressOf()));
        EXPECT_EQ(nullptr, pin.Get());
        EXPECT_HR(E_POINTER, filter->FindPin(L"Out", nullptr));

        PIN_INFO info{};
        ASSERT_HR(S_OK, source->m_pin.QueryPinInfo(&info));
        EXPECT_STREQ(L"Out", info.achName);
        EXPECT_EQ(PINDIR_OUTPUT, info.dir);
        EXPECT_EQ(filter.Get(), info.pFilter);
        // QueryPinInfo adds a reference to the filter it reports, which the caller has to give
        // back or the final object count would be off.
        info.pFilter->Release();
        LPWSTR id = nullptr;
        ASSERT_HR(S_OK, source->m_pin.QueryId(&id));
        EXPECT_STREQ(L"Out", id);
        CoTaskMemFree(id);

        // Run on a stopped filter pauses first and keeps the start offset; unconnected pins
        // are not activated.
        EXPECT_HR(S_OK, filter->Run(12345));
        EXPECT_EQ(State_Running, source->State());
        EXPECT_EQ(12345, source->StartTime());
        EXPECT_EQ(0, source->m_pin.m_nActive);
        REFERENCE_TIME st;
        // A filter outside a graph has been given no clock, so there is nothing to measure stream
        // time with, even while it is running.
        EXPECT_HR(VFW_E_NO_CLOCK, source->StreamTime(&st));
        EXPECT_HR(S_OK, filter->Stop());
        EXPECT_HR(E_NOINTERFACE, source->ReconnectPin(&source->m_pin, nullptr)) << "not in a graph";

        // The filter joins a graph under a name and leaves it.
        ComPtr<IFilterGraph> graph;
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_PPV_ARGS(&graph)));
        ASSERT_HR(S_OK, graph->AddFilter(filter.Get(), L"My Source"));
        FILTER_INFO fi{};
        ASSERT_HR(S_OK, filter->QueryFilterInfo(&fi));
        EXPECT_STREQ(L"My Source", fi.achName);
        EXPECT_EQ(graph.Get(), fi.pGraph);
        // The graph pointer also comes with a reference. The check for null matters because a
        // filter outside a graph reports none, as the query after RemoveFilter shows.
        if (fi.pGraph)
            fi.pGraph->Release();
        ASSERT_HR(S_OK, graph->RemoveFilter(filter.Get()));
        ASSERT_HR(S_OK, filter->QueryFilterInfo(&fi));
        EXPECT_EQ(nullptr, fi.pGraph);
    }
    EXPECT_EQ(baseline, DsModuleObjectCount());
}

TEST(BaseFilterTest, EnumeratorsNoticeChangedPinsAndTypes)
{
    CTestSourceFilter* source = nullptr;
    ComPtr<IBaseFilter> filter = MakeFilter(&source);

    ComPtr<IEnumPins> pins;
    ASSERT_HR(S_OK, filter->EnumPins(&pins));
    IPin* got[2] = {};
    ULONG fetched = 0;
    // Two pins are asked for and the filter has one, so the call returns S_FALSE with fetched at 1
    // and only got[0] may be released.
    EXPECT_HR(S_FALSE, pins->Next(2, got, &fetched));
    ASSERT_EQ(1u, fetched);
    EXPECT_EQ(static_cast<IPin*>(&source->m_pin), got[0]);
    got[0]->Release();
    ComPtr<IEnumPins> clone;
    ASSERT_HR(S_OK, pins->Clone(&clone));
    // The original has already passed the only pin, so its clone stands at the end too and has
    // nothing left to skip.
    EXPECT_HR(S_FALSE, clone->Skip(1)) << "the clone starts where the original stands";

    // Both enumerators remember the version they were made with, so one increment makes both
    // stale. Reset takes over the new version and starts again from the first pin.
    source->IncrementPinVersion();
    EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, pins->Next(1, got, &fetched));
    EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, clone->Skip(1));
    ASSERT_HR(S_OK, pins->Reset());
    // The count pointer may be null only because a single pin is asked for; S_OK then says that
    // one was returned.
    EXPECT_HR(S_OK, pins->Next(1, got, nullptr));
    got[0]->Release();

    source->m_pin.m_types.push_back(MakeTestType(MEDIASUBTYPE_DsTestB, 8));
    ComPtr<IEnumMediaTypes> types;
    ASSERT_HR(S_OK, source->m_pin.EnumMediaTypes(&types));
    AM_MEDIA_TYPE* pmt[3] = {};
    EXPECT_HR(S_FALSE, types->Next(3, pmt, &fetched));
    ASSERT_EQ(2u, fetched);
    EXPECT_EQ(MEDIASUBTYPE_DsTestA, pmt[0]->subtype);
    EXPECT_EQ(MEDIASUBTYPE_DsTestB, pmt[1]->subtype);
    // Each returned type is a separate allocation with its own format block, so the caller frees
    // every one it fetched.
    DeleteMediaType(pmt[0]);
    DeleteMediaType(pmt[1]);
    // A new connection type makes old enumerators stale.
    const CMediaType typeA = MakeTestType(MEDIASUBTYPE_DsTestA, 1000);
    // Setting the type directly is enough to change the pin's version; no connection is needed for
    // the enumerator to go stale.
    ASSERT_HR(S_OK, source->m_pin.SetMediaType(&typeA));
    EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, types->Next(1, pmt, &fetched));

    EXPECT_HR(S_OK, source->m_pin.QueryAccept(&typeA));
    const CMediaType other = MakeTestType(MEDIASUBTYPE_DsTestA, 1);
    // A refusal is S_FALSE, which is itself a success code, so callers must compare with S_OK.
    // Here the subtype matches and only the value 1 in place of 1000 makes the difference.
    EXPECT_HR(S_FALSE, source->m_pin.QueryAccept(&other));
}

} // namespace
