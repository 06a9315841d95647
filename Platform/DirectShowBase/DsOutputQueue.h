// COutputQueue: delivers samples and stream control calls to one downstream input pin, either
// directly on the caller's thread or through a queue served by a thread of its own.
//
// With bAuto the queue asks the pin (ReceiveCanBlock) and uses its thread only when the pin's
// Receive may block; otherwise bQueue decides. Samples go out in batches of up to lBatchSize
// (exactly lBatchSize with bBatchExact, until an end of stream, a new segment, SendAnyway or a
// flush forces out what is pending). Receive takes over the caller's reference on the sample.
// Once the downstream pin has refused a sample, later samples are dropped and Receive reports
// that result until the next flush. EOS and NewSegment keep their place among the samples;
// BeginFlush discards what is queued and flushes downstream at once, EndFlush waits until the
// thread has stopped delivering before it ends the downstream flush.
#pragma once

#include "Platform/DirectShowBase/DsCommon.h"

#include <atomic>
#include <deque>

#define DEFAULTCACHE 10

class COutputQueue
{
public:
    COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto = TRUE, BOOL bQueue = TRUE,
                 LONG lBatchSize = 1, BOOL bBatchExact = FALSE, LONG lListSize = DEFAULTCACHE,
                 DWORD dwPriority = THREAD_PRIORITY_NORMAL, bool bFlushingOpt = false);
    ~COutputQueue();
    COutputQueue(const COutputQueue&) = delete;
    COutputQueue& operator=(const COutputQueue&) = delete;

    HRESULT Receive(IMediaSample* pSample);
    HRESULT ReceiveMultiple(IMediaSample** ppSamples, long nSamples, long* nSamplesProcessed);
    void EOS();
    void NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
    void BeginFlush();
    void EndFlush();
    void SendAnyway();
    BOOL IsIdle();
    BOOL IsQueued() const { return m_bQueue; }
    void SetPriority(DWORD dwPriority);

private:
    enum class Kind { Sample, EndOfStream, Segment, SendAnyway };
    struct Packet
    {
        Kind kind;
        IMediaSample* pSample;
        REFERENCE_TIME tStart;
        REFERENCE_TIME tStop;
        double dRate;
    };

    static DWORD WINAPI ThreadProc(LPVOID pv);
    void ThreadLoop();
    // Sends the pending batch downstream (caller's thread or queue thread; not under m_cs).
    void DeliverBatch(IMediaSample** ppSamples, LONG n);
    void FreeQueued();
    void FreeBatch();
    HRESULT Enqueue(const Packet& p);

    IPin* m_pPin;
    IMemInputPin* m_pInputPin = nullptr;
    BOOL m_bQueue = FALSE;
    LONG m_lBatchSize;
    BOOL m_bBatchExact;
    LONG m_lListSize;

    CRITICAL_SECTION m_cs;
    CONDITION_VARIABLE m_cvWork;    // packets arrived or the thread must end
    CONDITION_VARIABLE m_cvIdle;    // the thread finished a round of delivery
    std::deque<Packet> m_queue;
    bool m_bTerminate = false;
    std::atomic<LONG> m_nPosted{0};  // packets posted (and the end): watched by the spinning thread
    bool m_bDelivering = false;
    bool m_bFlushing = false;
    HRESULT m_hr = S_OK;            // result of the last downstream Receive
    HANDLE m_hThread = nullptr;

    // Direct mode: the batch collected on the caller's thread.
    IMediaSample** m_ppSamples = nullptr;
    LONG m_nBatched = 0;
};
