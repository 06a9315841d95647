// COutputQueue between the test source and sink in a running graph: delivery on the queue's
// own thread in order with the stream control calls, batches, a flush that discards what is
// queued, and direct delivery when the queue is not used.
#include <gtest/gtest.h>

#include "tests/directshowbase/TestFilters.h"
#include "tests/support/ComAssertions.h"

#include <memory>

namespace {

class OutputQueueTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_PPV_ARGS(&m_graph)));
        m_sourceFilter = MakeFilter(&m_source);
        m_sinkFilter = MakeFilter(&m_sink);
        ASSERT_HR(S_OK, m_graph->AddFilter(m_sourceFilter.Get(), L"Source"));
        ASSERT_HR(S_OK, m_graph->AddFilter(m_sinkFilter.Get(), L"Sink"));
        // Enough buffers for everything a test queues up at once.
        m_sink->m_pin.m_bAskRequirements = true;
        m_sink->m_pin.m_requirements = ALLOCATOR_PROPERTIES{8, 16, 1, 0};
        ASSERT_HR(S_OK, m_graph->ConnectDirect(&m_source->m_pin, &m_sink->m_pin, nullptr));
        ASSERT_HR(S_OK, m_graph.As(&m_control));
        ASSERT_TRUE(SUCCEEDED(m_control->Run()));
    }
    void TearDown() override
    {
        m_queue.reset();
        if (m_control)
            m_control->Stop();
    }

    // One sample holding the byte b, handed to the queue with the caller's reference.
    HRESULT Queue(BYTE b)
    {
        IMediaSample* pSample = nullptr;
        HRESULT hr = m_source->m_pin.GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        BYTE* p = nullptr;
        pSample->GetPointer(&p);
        *p = b;
        pSample->SetActualDataLength(1);
        return m_queue->Receive(pSample);
    }

    std::vector<BYTE> ReceivedBytes()
    {
        CAutoLock lock(&m_sink->m_pin.m_csRecord);
        std::vector<BYTE> v;
        for (const ReceivedSample& r : m_sink->m_pin.m_received)
            v.push_back(r.data.empty() ? 0 : r.data[0]);
        return v;
    }

    ComPtr<IFilterGraph2> m_graph;
    ComPtr<IMediaControl> m_control;
    CTestSourceFilter* m_source = nullptr;
    CTestSinkFilter* m_sink = nullptr;
    ComPtr<IBaseFilter> m_sourceFilter, m_sinkFilter;
    std::unique_ptr<COutputQueue> m_queue;
};

TEST_F(OutputQueueTest, QueuedSamplesArriveInOrderOnTheQueuesThread)
{
    for (LONG batch : {1L, 3L}) {
        SCOPED_TRACE(batch);
        HRESULT hr = S_OK;
        m_queue = std::make_unique<COutputQueue>(&m_sink->m_pin, &hr, FALSE, TRUE, batch, FALSE);
        ASSERT_HR(S_OK, hr);
        ASSERT_TRUE(m_queue->IsQueued());
        const size_t before = m_sink->m_pin.ReceivedCount();
        const int eosBefore = m_sink->m_pin.m_nEndOfStream;
        for (BYTE b = 1; b <= 5; ++b)
            ASSERT_HR(S_OK, Queue(b));
        m_queue->NewSegment(0, 100, 1.0);
        m_queue->EOS();
        ASSERT_TRUE(m_sink->m_pin.WaitForSamples(before + 5, eosBefore + 1));
        std::vector<BYTE> got = ReceivedBytes();
        EXPECT_EQ((std::vector<BYTE>{1, 2, 3, 4, 5}), std::vector<BYTE>(got.begin() + before, got.end()));
        for (size_t i = before; i < got.size(); ++i)
            EXPECT_NE(GetCurrentThreadId(), m_sink->m_pin.m_received[i].threadId);
        EXPECT_NE(GetCurrentThreadId(), m_sink->m_pin.m_dwEndOfStreamThread);
        EXPECT_GE(m_sink->m_pin.m_nNewSegment, 1);
        m_queue.reset();
    }
}

TEST_F(OutputQueueTest, ExactBatchesWaitUntilFullOrForcedOut)
{
    HRESULT hr = S_OK;
    m_queue = std::make_unique<COutputQueue>(&m_sink->m_pin, &hr, FALSE, TRUE, 2, TRUE);
    ASSERT_HR(S_OK, hr);
    ASSERT_HR(S_OK, Queue(1));
    ASSERT_HR(S_OK, Queue(2));
    ASSERT_HR(S_OK, Queue(3));
    ASSERT_TRUE(m_sink->m_pin.WaitForSamples(2));
    Sleep(100);
    EXPECT_EQ(2u, m_sink->m_pin.ReceivedCount()) << "the third sample waits for its batch";
    m_queue->SendAnyway();
    ASSERT_TRUE(m_sink->m_pin.WaitForSamples(3));
    EXPECT_EQ((std::vector<BYTE>{1, 2, 3}), ReceivedBytes());
}

TEST_F(OutputQueueTest, FlushDiscardsQueuedSamplesAndRefusesNewOnesUntilItEnds)
{
    HRESULT hr = S_OK;
    // Exact batches of 4 hold the samples in the queue, so the flush finds them there.
    m_queue = std::make_unique<COutputQueue>(&m_sink->m_pin, &hr, FALSE, TRUE, 4, TRUE);
    ASSERT_HR(S_OK, hr);
    ASSERT_HR(S_OK, Queue(1));
    ASSERT_HR(S_OK, Queue(2));
    m_queue->BeginFlush();
    EXPECT_EQ(1, m_sink->m_pin.m_nBeginFlush);
    EXPECT_HR(S_FALSE, Queue(3));
    m_queue->EndFlush();
    EXPECT_EQ(1, m_sink->m_pin.m_nEndFlush);
    EXPECT_TRUE(m_queue->IsIdle());
    ASSERT_HR(S_OK, Queue(4));
    m_queue->EOS();
    ASSERT_TRUE(m_sink->m_pin.WaitForSamples(1, 1));
    EXPECT_EQ(std::vector<BYTE>{4}, ReceivedBytes());

    // Every sample went back to the allocator: all eight can be had at once again.
    ComPtr<IMediaSample> all[8];
    for (auto& s : all)
        ASSERT_HR(S_OK, m_source->m_pin.GetDeliveryBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT));
}

TEST_F(OutputQueueTest, WithoutTheQueueDeliveryIsDirectAndRefusalsStick)
{
    HRESULT hr = S_OK;
    // The sink's Receive does not block downstream (it has no output pins, so it may): bAuto
    // would choose the thread; the explicit choice here is direct delivery.
    m_queue = std::make_unique<COutputQueue>(&m_sink->m_pin, &hr, FALSE, FALSE, 1, FALSE);
    ASSERT_HR(S_OK, hr);
    ASSERT_FALSE(m_queue->IsQueued());
    ASSERT_HR(S_OK, Queue(7));
    ASSERT_EQ(1u, m_sink->m_pin.m_received.size());
    EXPECT_EQ(GetCurrentThreadId(), m_sink->m_pin.m_received[0].threadId);

    // A downstream refusal is reported for later samples too, until a flush.
    ASSERT_HR(S_OK, m_source->m_pin.DeliverBeginFlush());
    EXPECT_HR(S_FALSE, Queue(8));
    ASSERT_HR(S_OK, m_source->m_pin.DeliverEndFlush());
    EXPECT_HR(S_FALSE, Queue(9)) << "the refusal sticks";
    m_queue->BeginFlush();
    m_queue->EndFlush();
    EXPECT_HR(S_OK, Queue(10));
    EXPECT_EQ((std::vector<BYTE>{7, 10}), ReceivedBytes());
}

} // namespace
