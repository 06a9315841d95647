/*
 * Passes samples, ends of stream and segment changes on to one input pin. In direct mode the
 * caller's thread collects samples in m_ppSamples and delivers them; in queued mode the calls
 * become packets in m_queue, which ThreadLoop takes out on its own thread. m_cs guards the queue,
 * the flags and m_hr, the remembered downstream result that decides whether ReceiveMultiple
 * accepts more. BeginFlush has to be followed by EndFlush, since samples are refused in between.
 */
#include "Platform/DirectShowBase/DsOutputQueue.h"

#include "Platform/DirectShowBase/DsSpinWait.h"

#include <vector>

COutputQueue::COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto, BOOL bQueue, LONG lBatchSize,
                           BOOL bBatchExact, LONG lListSize, DWORD dwPriority, bool)
    : m_pPin(pInputPin),
      m_lBatchSize(lBatchSize < 1 ? 1 : lBatchSize),
      m_bBatchExact(bBatchExact),
      m_lListSize(lListSize < 1 ? 1 : lListSize)
{
    // The lock is set up before anything can fail, since the destructor deletes it even for a
    // queue whose construction reported an error.
    InitializeCriticalSection(&m_cs);
    InitializeConditionVariable(&m_cvWork);
    InitializeConditionVariable(&m_cvIdle);
    HRESULT hr = S_OK;
    if (!pInputPin) {
        hr = E_POINTER;
    } else {
        m_pPin->AddRef();
        hr = pInputPin->QueryInterface(IID_PPV_ARGS(&m_pInputPin));
    }
    if (SUCCEEDED(hr)) {
        // Everything but S_FALSE, an error code included, counts as a Receive that may block.
        m_bQueue = bAuto ? (m_pInputPin->ReceiveCanBlock() != S_FALSE) : bQueue;
        m_ppSamples = new (std::nothrow) IMediaSample*[size_t(m_lBatchSize)];
        if (!m_ppSamples)
            hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr) && m_bQueue) {
        // Started last, since the thread uses the pin pointers from its first delivery on.
        m_hThread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
        if (!m_hThread)
            hr = HRESULT_FROM_WIN32(GetLastError());
        else
            SetThreadPriority(m_hThread, int(dwPriority));
    }
    if (FAILED(hr) && phr)
        *phr = hr;
}

COutputQueue::~COutputQueue()
{
    if (m_hThread) {
        EnterCriticalSection(&m_cs);
        m_bTerminate = true;
        // A thread that is still spinning watches this counter and not m_bTerminate; the condition
        // variable reaches it only once it sleeps.
        m_nPosted.fetch_add(1, std::memory_order_relaxed);
        WakeAllConditionVariable(&m_cvWork);
        LeaveCriticalSection(&m_cs);
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
    }
    FreeQueued();
    FreeBatch();
    delete[] m_ppSamples;
    if (m_pInputPin)
        m_pInputPin->Release();
    if (m_pPin)
        m_pPin->Release();
    DeleteCriticalSection(&m_cs);
}

DWORD WINAPI COutputQueue::ThreadProc(LPVOID pv)
{
    static_cast<COutputQueue*>(pv)->ThreadLoop();
    return 0;
}

void COutputQueue::DeliverBatch(IMediaSample** ppSamples, LONG n)
{
    if (n <= 0)
        return;
    HRESULT hr;
    if (n == 1) {
        hr = m_pInputPin->Receive(ppSamples[0]);
    } else {
        long processed = 0;
        hr = m_pInputPin->ReceiveMultiple(ppSamples, n, &processed);
    }
    // The references taken over from the caller are given up whatever the pin answered; a pin that
    // keeps a sample needs its own.
    for (LONG i = 0; i < n; ++i)
        ppSamples[i]->Release();
    // Only the first answer other than S_OK is kept, S_FALSE included; it stays until EndFlush
    // resets m_hr.
    EnterCriticalSection(&m_cs);
    // A flush that started meanwhile wins over the result of an old sample.
    if (!m_bFlushing && m_hr == S_OK)
        m_hr = hr;
    LeaveCriticalSection(&m_cs);
}

void COutputQueue::ThreadLoop()
{
    std::vector<IMediaSample*> batch;
    batch.reserve(size_t(m_lBatchSize));
    EnterCriticalSection(&m_cs);
    for (;;) {
        // Wait until a full batch, a control packet, or (without exact batches) anything at all.
        auto ready = [this]() {
            if (m_queue.empty())
                return false;
            if (!m_bBatchExact)
                return true;
            LONG samples = 0;
            for (const Packet& p : m_queue) {
                if (p.kind != Kind::Sample)
                    return true;
                if (++samples >= m_lBatchSize)
                    return true;
            }
            return false;
        };
        if (!m_bTerminate && !ready()) {
            // The next sample is usually a few microseconds away: look for it a while before
            // sleeping, since a wake costs more than that (DsSpinWait.h).
            const LONG nPosted = m_nPosted.load(std::memory_order_relaxed);
            // The spin runs outside the lock so that Enqueue can get in. The relaxed counter is
            // only a hint: the queue itself is looked at again under the lock.
            LeaveCriticalSection(&m_cs);
            SpinUntil([&] { return m_nPosted.load(std::memory_order_relaxed) != nPosted; });
            EnterCriticalSection(&m_cs);
        }
        while (!m_bTerminate && !ready())
            SleepConditionVariableCS(&m_cvWork, &m_cs, INFINITE);
        if (m_bTerminate)
            break;

        // Stays true across the unlocked calls below, which is what EndFlush waits on.
        m_bDelivering = true;
        while (!m_queue.empty() && !m_bTerminate) {
            Packet p = m_queue.front();
            if (p.kind == Kind::Sample) {
                if (m_bBatchExact && !ready())
                    break;
                m_queue.pop_front();
                batch.push_back(p.pSample);
                // Without exact batches, a batch ends when it is full or when no sample follows
                // directly. With lBatchSize 3 and four samples before an end of stream, three go
                // out, then one, then the end of stream.
                bool more = !m_queue.empty() && m_queue.front().kind == Kind::Sample;
                if (LONG(batch.size()) < m_lBatchSize && more)
                    continue;
                // Downstream calls run without the lock, so a Receive that blocks there holds up
                // neither callers nor BeginFlush.
                LeaveCriticalSection(&m_cs);
                DeliverBatch(batch.data(), LONG(batch.size()));
                batch.clear();
                EnterCriticalSection(&m_cs);
                continue;
            }
            m_queue.pop_front();
            LeaveCriticalSection(&m_cs);
            if (p.kind == Kind::EndOfStream)
                m_pPin->EndOfStream();
            else if (p.kind == Kind::Segment)
                m_pPin->NewSegment(p.tStart, p.tStop, p.dRate);
            EnterCriticalSection(&m_cs);
        }
        m_bDelivering = false;
        WakeAllConditionVariable(&m_cvIdle);
    }
    m_bDelivering = false;
    WakeAllConditionVariable(&m_cvIdle);
    LeaveCriticalSection(&m_cs);
}

// Must be called with m_cs held. When the packet cannot be stored, its sample still belongs to the
// caller.
HRESULT COutputQueue::Enqueue(const Packet& p)
{
    try {
        m_queue.push_back(p);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    m_nPosted.fetch_add(1, std::memory_order_relaxed);
    WakeAllConditionVariable(&m_cvWork);
    return S_OK;
}

HRESULT COutputQueue::Receive(IMediaSample* pSample)
{
    long processed = 0;
    return ReceiveMultiple(&pSample, 1, &processed);
}

// In queued mode S_OK means stored, not delivered; a refusal by the pin shows up on a later call.
// Unless ppSamples is null, the caller's references are used up even when the samples are dropped.
HRESULT COutputQueue::ReceiveMultiple(IMediaSample** ppSamples, long nSamples, long* nSamplesProcessed)
{
    if (nSamplesProcessed)
        *nSamplesProcessed = 0;
    if (!ppSamples)
        return E_POINTER;
    EnterCriticalSection(&m_cs);
    HRESULT hr = m_bFlushing ? S_FALSE : m_hr;
    if (hr != S_OK) {
        // Refused downstream or flushing: the samples are dropped.
        LeaveCriticalSection(&m_cs);
        for (long i = 0; i < nSamples; ++i)
            ppSamples[i]->Release();
        return hr;
    }
    if (m_bQueue) {
        for (long i = 0; i < nSamples; ++i) {
            if (FAILED(hr = Enqueue(Packet{Kind::Sample, ppSamples[i], 0, 0, 0.0}))) {
                // Packets already stored keep their samples. If storing the third of five fails,
                // samples 2 to 4 are released here and the processed count stays at 2.
                for (long j = i; j < nSamples; ++j)
                    ppSamples[j]->Release();
                break;
            }
            if (nSamplesProcessed)
                ++*nSamplesProcessed;
        }
        LeaveCriticalSection(&m_cs);
        return hr;
    }
    LeaveCriticalSection(&m_cs);

    for (long i = 0; i < nSamples; ++i) {
        m_ppSamples[m_nBatched++] = ppSamples[i];
        if (nSamplesProcessed)
            ++*nSamplesProcessed;
        if (m_nBatched == m_lBatchSize) {
            // The count goes to zero before the delivery, because DeliverBatch gives up the
            // references and FreeBatch must not release them a second time.
            LONG n = m_nBatched;
            m_nBatched = 0;
            DeliverBatch(m_ppSamples, n);
        }
    }
    EnterCriticalSection(&m_cs);
    hr = m_hr;
    LeaveCriticalSection(&m_cs);
    return hr;
}

void COutputQueue::SendAnyway()
{
    if (m_bQueue) {
        EnterCriticalSection(&m_cs);
        Enqueue(Packet{Kind::SendAnyway, nullptr, 0, 0, 0.0});
        LeaveCriticalSection(&m_cs);
        return;
    }
    LONG n = m_nBatched;
    m_nBatched = 0;
    DeliverBatch(m_ppSamples, n);
}

void COutputQueue::EOS()
{
    if (m_bQueue) {
        EnterCriticalSection(&m_cs);
        Enqueue(Packet{Kind::EndOfStream, nullptr, 0, 0, 0.0});
        LeaveCriticalSection(&m_cs);
        return;
    }
    // Pending samples go first, so that the end of stream cannot overtake them; with none pending
    // DeliverBatch returns at once.
    SendAnyway();
    m_pPin->EndOfStream();
}

void COutputQueue::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    if (m_bQueue) {
        EnterCriticalSection(&m_cs);
        Enqueue(Packet{Kind::Segment, nullptr, tStart, tStop, dRate});
        LeaveCriticalSection(&m_cs);
        return;
    }
    SendAnyway();
    m_pPin->NewSegment(tStart, tStop, dRate);
}

void COutputQueue::FreeQueued()
{
    for (Packet& p : m_queue)
        if (p.pSample)
            p.pSample->Release();
    m_queue.clear();
}

void COutputQueue::FreeBatch()
{
    for (LONG i = 0; i < m_nBatched; ++i)
        m_ppSamples[i]->Release();
    m_nBatched = 0;
}

void COutputQueue::BeginFlush()
{
    EnterCriticalSection(&m_cs);
    m_bFlushing = true;
    FreeQueued();
    LeaveCriticalSection(&m_cs);
    FreeBatch();
    // Downstream first, so that a Receive blocked there returns and the thread can go idle.
    m_pPin->BeginFlush();
}

void COutputQueue::EndFlush()
{
    EnterCriticalSection(&m_cs);
    // The thread may still be inside a downstream call with an old sample. Ending the flush before
    // that call returns could let the sample through into the new stream.
    while (m_bDelivering)
        SleepConditionVariableCS(&m_cvIdle, &m_cs, INFINITE);
    // Drops control packets posted during the flush; samples were already turned away by
    // ReceiveMultiple.
    FreeQueued();
    LeaveCriticalSection(&m_cs);
    m_pPin->EndFlush();
    // Samples are accepted again only after the pin has ended its own flush.
    EnterCriticalSection(&m_cs);
    m_bFlushing = false;
    m_hr = S_OK;
    LeaveCriticalSection(&m_cs);
}

BOOL COutputQueue::IsIdle()
{
    EnterCriticalSection(&m_cs);
    BOOL idle = !m_bDelivering && m_queue.empty() && m_nBatched == 0;
    LeaveCriticalSection(&m_cs);
    return idle;
}

void COutputQueue::SetPriority(DWORD dwPriority)
{
    if (m_hThread)
        SetThreadPriority(m_hThread, int(dwPriority));
}
