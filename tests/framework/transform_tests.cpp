// The transform filter in a real graph: its pins, connection through the subclass's hooks,
// linked buffer sizes, streaming with sample properties (directly and through the output
// queue), end of stream, flushing, and state changes with the filter and receive locks.
#include <vector>
#include "tests/framework/GraphFixture.h"
#include "tests/support/ComAssertions.h"

#include <thread>

namespace {

// Holds a source, a transform and a sink. Tests that need only the usual connections call Build,
// while those that must set options before the pins connect add and connect the filters
// themselves.
class TransformTest : public GraphTest
{
protected:
    void TearDown() override
    {
        // A test can end while the graph is running, so streaming is stopped before any filter is
        // let go.
        if (m_control)
            m_control->Stop();
        // The elements hold references to their filters, which are dropped before the base fixture
        // takes down the graph.
        m_src = m_tr = m_sink = ChainElement{};
        GraphTest::TearDown();
    }
    // Source, transform with the given options, sink; connected.
    void Build(BOOL bSame = FALSE, BOOL bLink = TRUE, BOOL bQueue = FALSE)
    {
        m_src = Add('S');
        m_tr = Add('T', bSame, bLink, bQueue);
        m_sink = Add('K');
        // The order is fixed: the transform's output refuses to connect while its input is
        // unconnected.
        ASSERT_HR(S_OK, Connect(m_src.Out(), m_tr.In()));
        ASSERT_HR(S_OK, Connect(m_tr.Out(), m_sink.In()));
    }
    CTestTransform* T() { return m_tr.pTransform; }
    CTestOutputPin* SrcOut() { return m_src.pTest->Out(0); }
    CTestInputPin* SinkIn() { return m_sink.pTest->In(0); }

    ChainElement m_src, m_tr, m_sink;
};

TEST(TransformPinsTest, PinsAreMadeOnFirstDemand)
{
    CTestTransform* p = nullptr;
    ComPtr<IBaseFilter> f = MakeFilter(&p);
    // The count is 2 before either pin exists. Asking for the output then makes both, which is why
    // InputMember is no longer null afterwards.
    EXPECT_EQ(2, p->GetPinCount());
    EXPECT_EQ(nullptr, p->InputMember());
    CBasePin* pOut = p->GetPin(1);
    ASSERT_NE(nullptr, pOut);
    EXPECT_EQ(static_cast<CBasePin*>(p->OutputMember()), pOut);
    EXPECT_NE(nullptr, p->InputMember());
    EXPECT_EQ(L"Output", PinName(pOut));
    EXPECT_EQ(L"2", PinId(pOut));
    EXPECT_EQ(L"Input", PinName(p->GetPin(0)));
    EXPECT_EQ(L"1", PinId(p->GetPin(0)));
    EXPECT_EQ(nullptr, p->GetPin(2));
    ComPtr<IPin> found;
    // FindPin goes by the pin's id and not its name, so "Output" is not found and "2" is.
    EXPECT_HR(VFW_E_NOT_FOUND, f->FindPin(L"Output", &found));
    ASSERT_HR(S_OK, f->FindPin(L"2", &found));
    EXPECT_EQ(static_cast<IPin*>(pOut), found.Get());

    // The output proposes nothing and refuses to connect while the input is unconnected.
    ComPtr<IEnumMediaTypes> types;
    ASSERT_HR(S_OK, pOut->EnumMediaTypes(&types));
    AM_MEDIA_TYPE* pmt = nullptr;
    // Starting from 7 makes sure that the 0 found below was written by Next.
    ULONG n = 7;
    EXPECT_HR(S_FALSE, types->Next(1, &pmt, &n));
    EXPECT_EQ(0u, n);
    CTestFilter* pSink = nullptr;
    ComPtr<IBaseFilter> sink = MakeFilter(&pSink, 1, 0);
    EXPECT_HR(E_FAIL, pOut->Connect(pSink->In(0), nullptr));
    // The check called directly gives its own code, while a caller of IPin::Connect sees E_FAIL
    // for the same refusal.
    EXPECT_HR(E_UNEXPECTED, p->OutputMember()->CheckConnect(pSink->In(0)));
}

TEST(TransformPinsTest, FirstEnumeratorListsBothPinsWhileTheyAreMade)
{
    // The pin list was announced by GetPinCount before the pins existed: making them is no change
    // of the list, so the enumerator that made them stays in sync.
    CTestTransform* p = nullptr;
    ComPtr<IBaseFilter> f = MakeFilter(&p);
    ComPtr<IEnumPins> pins;
    ASSERT_HR(S_OK, f->EnumPins(&pins));
    std::vector<ComPtr<IPin>> listed;
    for (;;)
    {
        ComPtr<IPin> pin;
        const HRESULT hr = pins->Next(1, &pin, nullptr);
        // If the pins' creation counted as a change of the list, Next would answer
        // VFW_E_ENUM_OUT_OF_SYNC, and this check would stop the test.
        ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
        if (hr != S_OK)
            break;
        listed.push_back(pin);
    }
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ(static_cast<IPin*>(p->GetPin(0)), listed[0].Get());
    EXPECT_EQ(static_cast<IPin*>(p->GetPin(1)), listed[1].Get());
}

TEST(TransformPinsTest, OutputPinOffersSeekingThroughThePassThrough)
{
    CTestTransform* p = nullptr;
    ComPtr<IBaseFilter> f = MakeFilter(&p);
    ComPtr<IMediaSeeking> seeking;
    // Seek requests enter a graph at its downstream end and travel upstream from output pin to
    // output pin. That is why the output has these interfaces, here even while unconnected, and
    // the input has not.
    ASSERT_HR(S_OK, p->GetPin(1)->QueryInterface(IID_PPV_ARGS(&seeking)));
    ComPtr<IMediaPosition> position;
    EXPECT_HR(S_OK, p->GetPin(1)->QueryInterface(IID_IMediaPosition, &position));
    ComPtr<IMediaSeeking> none;
    EXPECT_HR(E_NOINTERFACE, p->GetPin(0)->QueryInterface(IID_PPV_ARGS(&none)));
}

TEST_F(TransformTest, DefaultOutputTypeCheckRefusesEveryOutputConnection)
{
    m_src = Add('S');
    m_tr = Add('T');
    m_sink = Add('K');
    // Leaves the decision on the output type to the default check, which accepts nothing. A
    // transform must supply its own check before its output can connect.
    T()->m_bDefaultOutputCheck = true;
    ASSERT_HR(S_OK, Connect(m_src.Out(), m_tr.In()));
    EXPECT_TRUE(FAILED(Connect(m_tr.Out(), m_sink.In())));
    EXPECT_FALSE(T()->Output()->IsConnected());
    EXPECT_FALSE(m_sink.pTest->In(0)->IsConnected());
}

// The first field is the size upstream, the next two are the sink's wishes, and the last two are
// what the transform's output allocator must end up with.
struct BufferCase
{
    LONG inputBuffer;         // what the source's allocator gives the transform's input
    bool askRequirements;     // what the sink asks for
    ALLOCATOR_PROPERTIES sinkWants;
    LONG expectedBuffer;
    LONG expectedCount;
};

void PrintTo(const BufferCase& c, std::ostream* os)
{
    *os << "input " << c.inputBuffer << (c.askRequirements ? " sink asks " : " sink asks nothing ")
        << c.sinkWants.cBuffers << "x" << c.sinkWants.cbBuffer;
}

class LinkedBufferTest : public TransformTest, public testing::WithParamInterface<BufferCase>
{
};

TEST_P(LinkedBufferTest, OutputBufferFollowsTheInputBuffer)
{
    const BufferCase& c = GetParam();
    m_src = Add('S');
    m_tr = Add('T');
    m_sink = Add('K');
    // Sizes and requirements are settled while the pins connect, so they are set before the first
    // Connect.
    SrcOut()->m_cbBuffer = c.inputBuffer;
    SinkIn()->m_bAskRequirements = c.askRequirements;
    SinkIn()->m_requirements = c.sinkWants;
    ASSERT_HR(S_OK, Connect(m_src.Out(), m_tr.In()));
    ASSERT_HR(S_OK, Connect(m_tr.Out(), m_sink.In()));
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_HR(S_OK, T()->OutputMember()->Allocator()->GetProperties(&actual));
    EXPECT_EQ(c.expectedBuffer, actual.cbBuffer);
    EXPECT_EQ(c.expectedCount, actual.cBuffers);
}

// The buffer size follows the input whether the sink asks for less (100 or 64) or more (100000).
// The count does follow the sink, 3 in the third case, but is raised from 0 to 1 in the second.
INSTANTIATE_TEST_SUITE_P(Sizes, LinkedBufferTest,
                         testing::Values(BufferCase{4096, false, {}, 4096, 1},
                                         BufferCase{4096, true, {0, 100, 0, 0}, 4096, 1},
                                         BufferCase{4096, true, {3, 100000, 1, 0}, 4096, 3},
                                         BufferCase{1000, true, {2, 64, 1, 0}, 1000, 2}));

TEST_F(TransformTest, ADifferentInputBufferAsksForOneOutputReconnection)
{
    m_src = Add('S');
    m_tr = Add('T');
    m_sink = Add('K');
    T()->m_bRecordReconnects = true;
    ASSERT_HR(S_OK, Connect(m_src.Out(), m_tr.In()));
    ASSERT_HR(S_OK, Connect(m_tr.Out(), m_sink.In()));
    CRecordingTransformOutputPin* pOut = T()->RecordingOutput();
    ASSERT_NE(nullptr, pOut);
    EXPECT_TRUE(pOut->m_requests.empty());

    // The requests are a running total over the steps. 4096 leaves it at 0, the change to 1000
    // makes it 1, and the change to 8192 makes it 2.
    struct Case
    {
        LONG cbBuffer;
        size_t requests;
    } cases[] = {{4096, 0}, {1000, 1}, {8192, 2}};
    for (const Case& c : cases) {
        ComPtr<IMemAllocator> alloc;
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_OvxMemAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&alloc)));
        ALLOCATOR_PROPERTIES want{2, c.cbBuffer, 1, 0}, actual{};
        ASSERT_HR(S_OK, alloc->SetProperties(&want, &actual));
        // Hands the input a new allocator as an upstream pin would do, without reconnecting, so
        // that nothing but the buffer size changes.
        ASSERT_HR(S_OK, T()->Input()->NotifyAllocator(alloc.Get(), FALSE));
        ASSERT_EQ(c.requests, pOut->m_requests.size()) << c.cbBuffer;
        if (c.requests) {
            // The reconnection is asked for with the type already in use, since only the buffers
            // have to be agreed again.
            EXPECT_TRUE(pOut->m_requests.back() == pOut->CurrentMediaType());
        }
    }
}

TEST_F(TransformTest, SameMediaTypeReconnectsTheOutputWithTheNewInputType)
{
    m_src = Add('S');
    m_tr = Add('T', TRUE);
    m_sink = Add('K');
    T()->m_bRecordReconnects = true;
    ASSERT_HR(S_OK, Connect(m_src.Out(), m_tr.In()));
    ASSERT_HR(S_OK, Connect(m_tr.Out(), m_sink.In()));
    EXPECT_TRUE(T()->RecordingOutput()->m_requests.empty());
    EXPECT_TRUE(T()->RecordingInput()->m_requests.empty());
    // Only the upstream connection is broken, at both its ends. The output stays connected with
    // the old type, which no longer fits once the input gets another.
    ASSERT_HR(S_OK, m_graph->Disconnect(m_src.Out()));
    ASSERT_HR(S_OK, m_graph->Disconnect(m_tr.In()));
    const CMediaType other = MakeFwType(2000);
    // Naming the type forces the new one on the connection, where a free negotiation could settle
    // on the usual type again.
    ASSERT_HR(S_OK, m_graph->ConnectDirect(m_src.Out(), m_tr.In(), &other));
    ASSERT_EQ(1u, T()->RecordingOutput()->m_requests.size());
    EXPECT_TRUE(T()->RecordingOutput()->m_requests[0] == other);
    // The request goes downstream only. The input has just been connected with the new type and
    // must not be asked to reconnect as well.
    EXPECT_TRUE(T()->RecordingInput()->m_requests.empty());
}

TEST_F(TransformTest, InputAsksTheDownstreamRequirementsConverted)
{
    Build();
    // The sink's wishes change after connecting, and the input still reports them, so the question
    // is passed downstream at the time of the call.
    SinkIn()->m_bAskRequirements = true;
    SinkIn()->m_requirements = ALLOCATOR_PROPERTIES{5, 2048, 16, 8};
    ALLOCATOR_PROPERTIES p{};
    ASSERT_HR(S_OK, T()->Input()->GetAllocatorRequirements(&p));
    // Only the buffer size is of interest upstream. The sink's 5 buffers, alignment 16 and prefix
    // 8 concern the allocator between transform and sink, so they come back as 0.
    EXPECT_EQ(2048, p.cbBuffer);
    EXPECT_EQ(0, p.cBuffers);
    EXPECT_EQ(0, p.cbAlign);
    EXPECT_EQ(0, p.cbPrefix);
}

// Samples through source -> transform -> sink while running.
struct StreamCase
{
    BOOL bQueue;
    HRESULT hrTransform;
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << (c.bQueue ? "queued" : "direct") << " transform 0x" << std::hex << c.hrTransform;
}

class StreamingTest : public TransformTest, public testing::WithParamInterface<StreamCase>
{
};

TEST_P(StreamingTest, SamplesArriveTransformedWithTheirPropertiesInOrder)
{
    const StreamCase& c = GetParam();
    Build(FALSE, TRUE, c.bQueue);
    T()->m_hrTransform = c.hrTransform;
    ASSERT_HR(S_OK, m_control->Run());
    EXPECT_TRUE(T()->m_bStreaming);

    std::vector<SampleRecord> sent(5);
    for (size_t i = 0; i < sent.size(); ++i) {
        // Each sample gets properties of its own, so that a swapped or stale one shows. Sample 2
        // carries 2, 3.25 and -3, runs from 2000 to 3000 and has the factor 1.5.
        SampleRecord& r = sent[i];
        r.values = {float(i), 1.5f * float(i) + 0.25f, -3.0f};
        r.dwFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
        if (i == 0)
            r.dwFlags |= AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_SPLICEPOINT;
        if (i == 4)
            r.dwFlags |= AM_SAMPLE_PREROLL;
        r.tStart = REFERENCE_TIME(i) * 1000;
        r.tStop = r.tStart + 1000;
        r.bBlockStart = i == 0;
        r.dFactor = 0.5 * double(i + 1);
        ASSERT_HR(S_OK, SrcOut()->Push(r)) << i;
    }
    // With the queue, Push returns before the sample has arrived, so the comparison has to wait
    // for all five.
    ASSERT_TRUE(SinkIn()->WaitForSamples(sent.size()));
    const std::vector<SampleRecord> got = SinkIn()->Received();
    ASSERT_EQ(sent.size(), got.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        // The test's transform negates every value, so 1.75 arrives as -1.75. The vectors' lengths
        // are compared first because the loop indexes both.
        ASSERT_EQ(sent[i].values.size(), got[i].values.size());
        for (size_t k = 0; k < sent[i].values.size(); ++k)
            EXPECT_EQ(-sent[i].values[k], got[i].values[k]);
        // Only the flags that the test itself sets are compared, so others reported by the sink do
        // not matter.
        const DWORD mask = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_DATADISCONTINUITY |
                           AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_PREROLL;
        EXPECT_EQ(sent[i].dwFlags, got[i].dwFlags & mask) << i;
        EXPECT_EQ(sent[i].tStart, got[i].tStart);
        EXPECT_EQ(sent[i].tStop, got[i].tStop);
        EXPECT_EQ(sent[i].bBlockStart, got[i].bBlockStart) << i;
        EXPECT_EQ(sent[i].dFactor, got[i].dFactor) << i;
        if (c.bQueue)
            EXPECT_NE(GetCurrentThreadId(), got[i].dwThread) << "the queue's thread delivers";
        else
            EXPECT_EQ(GetCurrentThreadId(), got[i].dwThread);
    }
    EXPECT_EQ(LONG(sent.size()), T()->m_nTransforms);
    ASSERT_HR(S_OK, m_control->Stop());
    EXPECT_FALSE(T()->m_bStreaming);
}

// The S_FALSE case expects the same five samples as S_OK: it counts as success here and the sample
// goes on, whereas DirectShow's own CTransformFilter takes S_FALSE as "do not deliver".
INSTANTIATE_TEST_SUITE_P(Modes, StreamingTest,
                         testing::Values(StreamCase{FALSE, S_OK}, StreamCase{TRUE, S_OK}, StreamCase{FALSE, S_FALSE}));

TEST_F(TransformTest, QueueSettingsTakeEffectAtTheNextActivation)
{
    Build(FALSE, TRUE, TRUE);
    COrvaTransformOutputPin* pOut = T()->Output();
    // Without a thread of its own the queue delivers on the caller's thread.
    pOut->SetOutputQueueParameters(FALSE, FALSE, 1, FALSE, 10, THREAD_PRIORITY_NORMAL);
    ASSERT_HR(S_OK, m_control->Run());
    EXPECT_NE(nullptr, pOut->OutputQueue());
    SampleRecord r;
    r.values = {1.0f};
    ASSERT_HR(S_OK, SrcOut()->Push(r));
    // Switched off while running: nothing changes until the pin is activated again.
    pOut->SetUseOutputQueue(FALSE);
    // Both new settings are made while the queue exists. Had they acted at once, the queue would
    // be gone or the next sample might come on another thread.
    pOut->SetOutputQueueParameters(TRUE, TRUE, 1, FALSE, 10, THREAD_PRIORITY_NORMAL);
    EXPECT_NE(nullptr, pOut->OutputQueue());
    ASSERT_HR(S_OK, SrcOut()->Push(r));
    ASSERT_HR(S_OK, m_control->Stop());
    EXPECT_EQ(nullptr, pOut->OutputQueue());
    ASSERT_HR(S_OK, m_control->Run());
    // Stop did away with the queue, and this activation is the first to see that none is wanted,
    // so the third sample goes straight to the sink.
    EXPECT_EQ(nullptr, pOut->OutputQueue());
    ASSERT_HR(S_OK, SrcOut()->Push(r));
    // The three samples are one before the settings changed, one after, and one without a queue.
    // All of them must have come on this thread.
    ASSERT_TRUE(SinkIn()->WaitForSamples(3));
    for (const SampleRecord& got : SinkIn()->Received())
        EXPECT_EQ(GetCurrentThreadId(), got.dwThread);
}

TEST_F(TransformTest, AFailingTransformDeliversNothingAndReportsUpstream)
{
    Build();
    T()->m_hrTransform = E_ABORT;
    ASSERT_HR(S_OK, m_control->Run());
    SampleRecord r;
    r.values = {1.0f};
    // Without a queue the sink is called within the source's own call, so the transform's error
    // comes back through Receive as the result of Push.
    EXPECT_HR(E_ABORT, SrcOut()->Push(r));
    EXPECT_TRUE(SinkIn()->Received().empty());
}

TEST_F(TransformTest, NonMediaSamplesPassUnchangedWithoutTransform)
{
    Build();
    ASSERT_HR(S_OK, m_control->Run());
    SampleRecord r;
    r.values = {1.0f, 2.0f};
    // A stream id other than that of media data marks the sample as control data, which the
    // transform must not touch.
    r.dwStreamId = AM_STREAM_CONTROL;
    ComPtr<IMediaSample> sample;
    // The sample is fetched and filled by hand instead of through Push, because its address is
    // needed to show that the same object, not a copy, reached the sink.
    ASSERT_HR(S_OK, SrcOut()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0));
    ASSERT_HR(S_OK, FillSample(sample.Get(), r));
    ASSERT_HR(S_OK, SrcOut()->Deliver(sample.Get()));
    const std::vector<SampleRecord> got = SinkIn()->Received();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(static_cast<const void*>(sample.Get()), got[0].pSample);
    EXPECT_EQ(r.values, got[0].values);
    EXPECT_EQ(DWORD(AM_STREAM_CONTROL), got[0].dwStreamId);
    EXPECT_EQ(0, T()->m_nTransforms);
}

TEST_F(TransformTest, ADisabledOutputNeitherCommitsNorDelivers)
{
    Build();
    // Only the transform's output is disabled, while its input stays enabled. The sink learns of
    // it through its connection.
    ASSERT_HR(S_OK, OvxPin(T()->Output())->SetStreamEnabled(FALSE));
    EXPECT_EQ(UINT(FALSE), StreamEnabledOf(SinkIn()));
    ASSERT_HR(S_OK, m_control->Run());
    ComPtr<IMediaSample> sample;
    EXPECT_HR(VFW_E_NOT_COMMITTED, T()->Output()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0));
    // The disabled output has no committed buffers to give, so the sample comes from the source's
    // allocator.
    ASSERT_HR(S_OK, SrcOut()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0));
    // Dropping counts as success, so a disabled branch does not stop whoever is streaming
    // upstream.
    EXPECT_HR(S_OK, T()->Output()->Deliver(sample.Get())) << "dropped";
    EXPECT_TRUE(SinkIn()->Received().empty());
}

TEST_F(TransformTest, ADisabledSourceMakesTheFrameworkInputsRefuseSamples)
{
    Build();
    ASSERT_HR(S_OK, m_control->Run());
    ASSERT_HR(S_OK, OvxPin(SrcOut())->SetStreamEnabled(FALSE));
    // The transform's input does not refuse on its flag: its output is disabled with it, and a
    // disabled output drops the sample unprocessed (its allocator is not committed); the sink's
    // input refuses what reaches it.
    SampleRecord r;
    r.values = {1.0f};
    ComPtr<IMediaSample> sample;
    ASSERT_HR(S_OK, SrcOut()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0));
    ASSERT_HR(S_OK, FillSample(sample.Get(), r));
    // Receive is called on both inputs directly, since the disabled source would drop the sample
    // itself and neither input would ever see it.
    EXPECT_HR(S_OK, T()->Input()->Receive(sample.Get()));
    EXPECT_EQ(0, T()->m_nTransforms);
    EXPECT_HR(S_FALSE, SinkIn()->Receive(sample.Get()));
    EXPECT_TRUE(SinkIn()->Received().empty());
}

TEST_F(TransformTest, StoppingDecommitsAndRefusesFurtherSamples)
{
    Build();
    ASSERT_HR(S_OK, m_control->Run());
    SampleRecord r;
    r.values = {1.0f};
    ASSERT_HR(S_OK, SrcOut()->Push(r));
    ComPtr<IMediaSample> held;
    // The buffer has to be fetched while running, because a decommitted allocator gives none. It
    // is kept for the call to Receive after the stop.
    ASSERT_HR(S_OK, SrcOut()->GetDeliveryBuffer(&held, nullptr, nullptr, 0));
    ASSERT_HR(S_OK, m_control->Stop());
    ComPtr<IMediaSample> sample;
    EXPECT_HR(VFW_E_NOT_COMMITTED, T()->Output()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0));
    EXPECT_HR(VFW_E_WRONG_STATE, T()->Input()->Receive(held.Get()));
    EXPECT_EQ(1u, SinkIn()->Received().size());
    // IndexInLog gives -1 for an entry that is missing, so this fails both when StopStreaming came
    // too early and when it never ran.
    EXPECT_GT(T()->IndexInLog("StopStreaming"), T()->IndexInLog("TransformDone"));
}

TEST_F(TransformTest, EndOfStreamAndSegmentsGoDownstream)
{
    Build();
    ASSERT_HR(S_OK, m_control->Run());
    EXPECT_HR(S_OK, T()->Input()->EndOfStream());
    EXPECT_EQ(1, SinkIn()->m_nEndOfStream);
    // The input forwards start, stop and rate, and they are read back from the sink's pin.
    EXPECT_HR(S_OK, T()->Input()->NewSegment(10, 20, 2.0));
    EXPECT_EQ(10, SinkIn()->CurrentStartTime());
    EXPECT_EQ(20, SinkIn()->CurrentStopTime());
    EXPECT_EQ(2.0, SinkIn()->CurrentRate());
    ASSERT_HR(S_OK, m_control->Stop());
    // A stopped transform refuses the end of stream and does not pass it on, so the sink's count
    // stays at 1.
    EXPECT_HR(VFW_E_WRONG_STATE, T()->Input()->EndOfStream());
    EXPECT_EQ(1, SinkIn()->m_nEndOfStream);
}

TEST_F(TransformTest, FlushesArePassedDownstreamOnce)
{
    Build();
    ASSERT_HR(S_OK, m_control->Run());
    // An end of flush with no flush open is answered with success but goes no further.
    EXPECT_HR(S_OK, T()->Input()->EndFlush());
    EXPECT_EQ(0, SinkIn()->m_nEndFlush) << "no end of flush without a flush";
    EXPECT_HR(S_OK, T()->Input()->BeginFlush());
    // The second call succeeds as well, yet the sink hears of one begin only. The repeated
    // EndFlush is treated the same way.
    EXPECT_HR(S_OK, T()->Input()->BeginFlush());
    EXPECT_EQ(1, SinkIn()->m_nBeginFlush);
    EXPECT_TRUE(SinkIn()->IsFlushing());
    EXPECT_HR(S_OK, T()->Input()->EndFlush());
    EXPECT_HR(S_OK, T()->Input()->EndFlush());
    EXPECT_EQ(1, SinkIn()->m_nEndFlush);
    EXPECT_FALSE(SinkIn()->IsFlushing());
}

TEST_F(TransformTest, PausingWithoutInputSendsOneEndOfStreamUntilStopped)
{
    Build();
    // Both ends of the input's connection are undone while the output stays connected, so there is
    // a sink but nothing to feed it.
    ASSERT_HR(S_OK, m_graph->Disconnect(m_src.Out()));
    ASSERT_HR(S_OK, m_graph->Disconnect(T()->Input()));
    // The filter is driven directly and not through the graph, so that no other filter changes its
    // state.
    ComPtr<IBaseFilter> f = m_tr.filter;
    ASSERT_HR(S_OK, f->Pause());
    // With its input unconnected nobody upstream can announce the end, so the transform sends it
    // itself. A renderer downstream would otherwise wait for data for ever.
    EXPECT_EQ(1, SinkIn()->m_nEndOfStream);
    ASSERT_HR(S_OK, f->Run(0));
    ASSERT_HR(S_OK, f->Pause());
    // Going from running back to paused is no new start, so nothing is sent again. Only a Stop in
    // between allows the second one, counted below.
    EXPECT_EQ(1, SinkIn()->m_nEndOfStream);
    ASSERT_HR(S_OK, f->Stop());
    ASSERT_HR(S_OK, f->Pause());
    EXPECT_EQ(2, SinkIn()->m_nEndOfStream);
    ASSERT_HR(S_OK, f->Stop());
    EXPECT_EQ(-1, T()->IndexInLog("StartStreaming")) << "a half-connected filter never streams";
    EXPECT_EQ(-1, T()->IndexInLog("StopStreaming"));
}

// The results that the subclass's start and stop hooks are made to return. At most one of them
// fails in a case, so each failure is seen alone.
struct StreamingHookCase
{
    HRESULT hrStart, hrStop;
};

void PrintTo(const StreamingHookCase& c, std::ostream* os)
{
    *os << "start 0x" << std::hex << c.hrStart << " stop 0x" << c.hrStop;
}

class StreamingHookTest : public TransformTest, public testing::WithParamInterface<StreamingHookCase>
{
};

TEST_P(StreamingHookTest, FailingStreamingHooksKeepTheState)
{
    const StreamingHookCase& c = GetParam();
    Build();
    ComPtr<IBaseFilter> f = m_tr.filter;
    T()->m_hrStart = c.hrStart;
    T()->m_hrStop = c.hrStop;
    FILTER_STATE state;
    // Pause starts the streaming, so the start hook's error must come back from it unchanged.
    EXPECT_EQ(c.hrStart, f->Pause());
    ASSERT_HR(S_OK, f->GetState(0, &state));
    if (FAILED(c.hrStart)) {
        EXPECT_EQ(State_Stopped, state);
        ComPtr<IMediaSample> sample;
        EXPECT_HR(VFW_E_NOT_COMMITTED, T()->Output()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0))
            << "the pins stay inactive";
        return;
    }
    EXPECT_EQ(State_Paused, state);
    EXPECT_EQ(c.hrStop, f->Stop());
    ASSERT_HR(S_OK, f->GetState(0, &state));
    // A failing stop hook leaves the filter paused. It does not end up half stopped, and the call
    // can be repeated.
    EXPECT_EQ(FAILED(c.hrStop) ? State_Paused : State_Stopped, state);
    // With the failure taken away the same call must succeed, which also lets the teardown stop
    // the graph.
    T()->m_hrStop = S_OK;
    EXPECT_HR(S_OK, f->Stop());
}

INSTANTIATE_TEST_SUITE_P(Results, StreamingHookTest,
                         testing::Values(StreamingHookCase{S_OK, S_OK}, StreamingHookCase{E_ABORT, S_OK},
                                         StreamingHookCase{S_OK, E_ABORT}));

// A Stop waits for the sample in progress, and StopStreaming runs after it.
TEST_F(TransformTest, StopWaitsForTheSampleInProgress)
{
    Build();
    ASSERT_HR(S_OK, m_control->Run());
    // While this event is reset the transform stays inside its sample, which keeps one in progress
    // for as long as the test needs it.
    ResetEvent(T()->m_hRelease);
    std::thread streaming([&] {
        SampleRecord r;
        r.values = {2.0f};
        SrcOut()->Push(r);
    });
    // Stop must not begin before the sample is inside the transform, or there would be nothing for
    // it to wait for.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(T()->m_hInTransform, 10000));
    HRESULT hrStop = E_UNEXPECTED;
    // Stops the transform alone and not the graph, so the sink goes on running and can still take
    // the sample when it is released.
    std::thread stopper([&] { hrStop = m_tr.filter->Stop(); });
    // Give the stopper the chance to overtake the sample if the receive lock did not hold it.
    Sleep(200);
    SetEvent(T()->m_hRelease);
    // Both threads must have ended before hrStop and the log are read.
    streaming.join();
    stopper.join();
    EXPECT_HR(S_OK, hrStop);
    const int done = T()->IndexInLog("TransformDone");
    const int stopped = T()->IndexInLog("StopStreaming");
    ASSERT_GE(done, 0);
    ASSERT_GE(stopped, 0);
    EXPECT_LT(done, stopped);
    EXPECT_EQ(1u, SinkIn()->Received().size());
}

// State changes on the application thread while a streaming thread pushes all the time: every
// call returns, and no sample is transformed outside StartStreaming .. StopStreaming.
TEST_F(TransformTest, StateChangesWhileStreamingNeverDeadlock)
{
    Build(FALSE, TRUE, FALSE);
    volatile LONG stop = 0;
    volatile LONG pushed = 0;
    std::thread streaming([&] {
        SampleRecord r;
        r.values = {1.0f, 2.0f, 3.0f};
        // Pushing goes on through the stopped phases too, where it fails. The thread then yields
        // and tries again, so each Run, Pause and Stop can meet a sample at any point.
        while (!stop) {
            if (SrcOut()->Push(r) == S_OK)
                InterlockedIncrement(&pushed);
            else
                Sleep(0);
        }
    });
    bool allReturned = true;
    for (int round = 0; round < 20 && allReturned; ++round) {
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread changer([&] {
            m_control->Run();
            // A short time of running lets samples through before the state changes again.
            Sleep(2);
            m_control->Pause();
            m_control->Run();
            m_control->Stop();
            SetEvent(done);
        });
        // Bounded wait: a deadlock shows as a call that never returns.
        allReturned = WaitForSingleObject(done, 20000) == WAIT_OBJECT_0;
        if (allReturned)
            changer.join();
        else
            changer.detach();
        CloseHandle(done);
    }
    InterlockedExchange(&stop, 1);
    if (!allReturned) {
        streaming.detach();
        FAIL() << "a state change did not return";
    }
    streaming.join();
    EXPECT_EQ(0, T()->m_nOutsideStreaming);
    // Guards the check before it: had no sample got through, a count of 0 outside streaming would
    // prove nothing.
    EXPECT_GT(pushed, 0);
    EXPECT_FALSE(T()->m_bStreaming);
    auto log = T()->LogCopy();
    int starts = 0, stops = 0;
    for (auto& s : log) {
        starts += s == "StartStreaming";
        stops += s == "StopStreaming";
    }
    // Each round goes Run, Pause, Run, Stop but starts and stops streaming once, since a pause
    // from running does not end it. Twenty rounds therefore give 20 of each.
    EXPECT_EQ(20, starts);
    EXPECT_EQ(20, stops);
}

TEST_F(TransformTest, SameMediaTypeOutputProposesWhatUpstreamProposes)
{
    Build(TRUE, TRUE, FALSE);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_HR(S_OK, T()->Output()->EnumMediaTypes(&types));
    AM_MEDIA_TYPE* pmt = nullptr;
    ULONG n = 0;
    ASSERT_HR(S_OK, types->Next(1, &pmt, &n));
    // Next hands over a type allocated for the caller, so it is copied and then freed.
    CMediaType got(*pmt);
    DeleteMediaType(pmt);
    EXPECT_TRUE(got == MakeFwType());
    // The input proposes what the sink proposes: the sink's input pin proposes nothing.
    ASSERT_HR(S_OK, T()->Input()->EnumMediaTypes(types.ReleaseAndGetAddressOf()));
    EXPECT_HR(S_FALSE, types->Next(1, &pmt, &n));
    // A different type on the input is accepted only as far as the sink accepts it.
    CMediaType other = MakeFwType(2000);
    EXPECT_HR(S_OK, T()->Input()->QueryAccept(&other));
    CMediaType foreign = other;
    foreign.SetType(&MEDIATYPE_Audio);
    // Only the major type differs from the one just accepted. QueryAccept says no with S_FALSE, a
    // success code, so the result is compared exactly.
    EXPECT_HR(S_FALSE, T()->Input()->QueryAccept(&foreign));
}

// The output queue's edges with a sink that can hold a sample in Receive (its gate) or refuse
// every one: Stop and a flush discard what is queued, end of stream follows the last sample,
// and a refusal downstream reaches the upstream caller.
class QueuedOutputTest : public TransformTest
{
protected:
    void SetUp() override
    {
        TransformTest::SetUp();
        m_src = Add('S');
        m_tr = Add('T', FALSE, TRUE, TRUE);
        m_sink = Add('K');
        // Room for a sample held downstream and several queued behind it.
        SinkIn()->m_bAskRequirements = true;
        // Eight buffers are enough for the six samples that a test below pushes while the sink is
        // held. With fewer, the transform would wait for a free buffer and Push would not return.
        SinkIn()->m_requirements = ALLOCATOR_PROPERTIES{8, 64, 1, 0};
        ASSERT_HR(S_OK, Connect(m_src.Out(), m_tr.In()));
        ASSERT_HR(S_OK, Connect(m_tr.Out(), m_sink.In()));
        ASSERT_HR(S_OK, m_control->Run());
        ASSERT_NE(nullptr, T()->Output()->OutputQueue());
        // A queue without its own thread would deliver inside Push, and a closed gate would then
        // block the test itself.
        ASSERT_TRUE(T()->Output()->OutputQueue()->IsQueued());
    }
    void TearDown() override
    {
        // A test may end with the gate closed. It must open before the graph is stopped, since
        // Stop waits for the sample held in the sink.
        SetEvent(SinkIn()->m_hGate);
        TransformTest::TearDown();
    }
    HRESULT Push(float v)
    {
        SampleRecord r;
        r.values = {v};
        return SrcOut()->Push(r);
    }
    // Holds the next sample in the sink's Receive, with two more queued behind it.
    void HoldOneAndQueueTwo()
    {
        ResetEvent(SinkIn()->m_hGate);
        // Reset here so that the wait below is answered by this sample and not by an earlier one.
        ResetEvent(SinkIn()->m_hInReceive);
        ASSERT_HR(S_OK, Push(1.0f));
        // Once the first sample is inside Receive the queue's thread is busy, so the next two are
        // certain to stay queued.
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(SinkIn()->m_hInReceive, 10000));
        ASSERT_HR(S_OK, Push(2.0f));
        ASSERT_HR(S_OK, Push(3.0f));
    }
    // Undoes the transform's negation, so the result can be compared with the values given to
    // Push.
    std::vector<float> ReceivedValues()
    {
        std::vector<float> v;
        for (const SampleRecord& r : SinkIn()->Received())
            v.push_back(r.values.empty() ? 0.0f : -r.values[0]);
        return v;
    }
};

TEST_F(QueuedOutputTest, StopWithSamplesQueuedDiscardsThemAndTheNextRunStartsClean)
{
    HoldOneAndQueueTwo();
    HRESULT hrStop = E_UNEXPECTED;
    std::thread stopper([&] { hrStop = m_control->Stop(); });
    // Stop waits for the sample held downstream (it may still be taken there, whichever of the
    // two filters stops first); the two behind it never go out.
    Sleep(100);
    // The gate opens only after the stopper has had time to get into Stop. Opened earlier, samples
    // 2 and 3 could go out before the queue is discarded.
    SetEvent(SinkIn()->m_hGate);
    stopper.join();
    EXPECT_HR(S_OK, hrStop);
    EXPECT_EQ(nullptr, T()->Output()->OutputQueue());
    EXPECT_EQ(1, SinkIn()->m_nReceiveCalls) << "the queued samples were not delivered";
    const std::vector<float> before = ReceivedValues();
    EXPECT_LE(before.size(), 1u);
    // Every sample came back: the allocators decommitted, and a new run delivers only new samples.
    ComPtr<IMediaSample> sample;
    EXPECT_HR(VFW_E_NOT_COMMITTED, T()->Output()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0));
    ASSERT_HR(S_OK, m_control->Run());
    ASSERT_HR(S_OK, Push(4.0f));
    // The sink keeps its records across the stop, so the wait is for one more than it had then.
    ASSERT_TRUE(SinkIn()->WaitForSamples(before.size() + 1));
    ASSERT_HR(S_OK, m_control->Stop());
    std::vector<float> expected = before;
    expected.push_back(4.0f);
    EXPECT_EQ(expected, ReceivedValues());
}

TEST_F(QueuedOutputTest, AFlushDiscardsQueuedSamplesAndStreamingGoesOnAfterIt)
{
    HoldOneAndQueueTwo();
    // Called while the queue's thread is still inside the sink's Receive, so BeginFlush must not
    // wait for that thread: the gate opens only further down.
    ASSERT_HR(S_OK, T()->Input()->BeginFlush());
    EXPECT_EQ(1, SinkIn()->m_nBeginFlush);
    // A sample arriving during the flush is refused and not queued.
    EXPECT_HR(S_FALSE, Push(9.0f));
    // Has to come before EndFlush, which waits for the held sample and would never return with the
    // gate closed.
    SetEvent(SinkIn()->m_hGate);
    // EndFlush waits until the queue's thread has let go of the held sample.
    ASSERT_HR(S_OK, T()->Input()->EndFlush());
    EXPECT_EQ(1, SinkIn()->m_nEndFlush);
    // The one call is the held sample. Samples 2 and 3 were dropped and never offered to the sink.
    EXPECT_EQ(1, SinkIn()->m_nReceiveCalls);
    ASSERT_HR(S_OK, Push(5.0f));
    ASSERT_TRUE(SinkIn()->WaitForSamples(2));
    // The held sample had already gone downstream (a flushing framework input still takes
    // samples); the two queued behind it are gone.
    EXPECT_EQ((std::vector<float>{1.0f, 5.0f}), ReceivedValues());
}

TEST_F(QueuedOutputTest, EndOfStreamArrivesAfterTheLastSampleOnTheQueuesThread)
{
    // Holds the sink, so the first of the six samples waits in Receive and the other five behind
    // it when the end of stream is announced.
    ResetEvent(SinkIn()->m_hGate);
    for (int i = 1; i <= 6; ++i)
        ASSERT_HR(S_OK, Push(float(i)));
    ASSERT_HR(S_OK, T()->Input()->EndOfStream());
    EXPECT_EQ(0, SinkIn()->m_nEndOfStream) << "end of stream waits behind the queued samples";
    SetEvent(SinkIn()->m_hGate);
    // The end arrives on the queue's thread, so it is polled for, up to 400 times 10 ms. The
    // assertion after the loop reports a timeout.
    for (int i = 0; i < 400 && SinkIn()->m_nEndOfStream == 0; ++i)
        Sleep(10);
    ASSERT_EQ(1, SinkIn()->m_nEndOfStream);
    // The sink notes how many samples it had when the end came. Six shows that none was overtaken.
    EXPECT_EQ(6u, SinkIn()->m_nReceivedAtEndOfStream);
    EXPECT_NE(GetCurrentThreadId(), SinkIn()->m_dwEndOfStreamThread);
    EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5, 6}), ReceivedValues());
}

TEST_F(QueuedOutputTest, ARefusalDownstreamIsReportedUpstreamUntilAFlush)
{
    SinkIn()->m_hrReceive = E_ABORT;
    ResetEvent(SinkIn()->m_hInReceive);
    // The first sample is queued before anybody knows: the refusal comes with the next one.
    ASSERT_HR(S_OK, Push(1.0f));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(SinkIn()->m_hInReceive, 10000));
    HRESULT hr = S_OK;
    // The queue's thread learns of the refusal only when Receive has returned, so a few more
    // pushes may still succeed. The loop gives it up to 400 tries 5 ms apart.
    for (int i = 0; i < 400 && hr == S_OK; ++i) {
        Sleep(5);
        hr = Push(2.0f);
    }
    EXPECT_HR(E_ABORT, hr);
    EXPECT_HR(E_ABORT, Push(3.0f)) << "the refusal sticks";
    // Taken before the sink is made to accept again, as the base for the count below.
    const LONG nCalls = SinkIn()->m_nReceiveCalls;
    SinkIn()->m_hrReceive = S_OK;
    // The flush clears the remembered error together with whatever is still queued, so the next
    // sample is taken as on a fresh start.
    ASSERT_HR(S_OK, T()->Input()->BeginFlush());
    ASSERT_HR(S_OK, T()->Input()->EndFlush());
    ASSERT_HR(S_OK, Push(4.0f));
    ASSERT_TRUE(SinkIn()->WaitForSamples(1));
    EXPECT_EQ(nCalls + 1, SinkIn()->m_nReceiveCalls) << "refused samples were dropped, not delivered later";
    EXPECT_EQ((std::vector<float>{4.0f}), ReceivedValues());
}

} // namespace
