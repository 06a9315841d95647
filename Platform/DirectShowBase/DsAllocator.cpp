#include "Platform/DirectShowBase/DsAllocator.h"

#include "Platform/DirectShowBase/DsSpinWait.h"

#include <climits>

CBaseAllocator::CBaseAllocator(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT*, BOOL,
                               BOOL fEnableReleaseCallback)
    : CUnknown(pName, pUnk), m_fEnableReleaseCallback(fEnableReleaseCallback)
{
    InitializeConditionVariable(&m_cvFree);
}

CBaseAllocator::~CBaseAllocator()
{
    // The derived allocator has freed its samples in its own destructor (Free is pure here).
    if (m_pNotify)
        m_pNotify->Release();
}

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IMemAllocator ||
        (m_fEnableReleaseCallback && riid == IID_IMemAllocatorCallbackTemp))
        return GetInterface(static_cast<IMemAllocatorCallbackTemp*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

void CBaseAllocator::PushFree(CMediaSample* pSample)
{
    pSample->m_pNext = m_pFree;
    m_pFree = pSample;
    ++m_lFree;
}

CMediaSample* CBaseAllocator::PopFree()
{
    CMediaSample* p = m_pFree;
    if (p) {
        m_pFree = p->m_pNext;
        p->m_pNext = nullptr;
        --m_lFree;
    }
    return p;
}

void CBaseAllocator::WakeWaiters(LONG n)
{
    // Without a waiter nothing is called: no wake at all per sample of a pool that never ran dry.
    if (m_lWaiting == 0)
        return;
    if (n >= m_lWaiting)
        WakeAllConditionVariable(&m_cvFree);
    else
        for (LONG i = 0; i < n; ++i)
            WakeConditionVariable(&m_cvFree);
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual)
{
    CheckPointer(pRequest, E_POINTER);
    CheckPointer(pActual, E_POINTER);
    CAutoLock lock(&m_csAllocator);
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    // Samples still out (after a decommit) are cut from the old layout.
    if (m_lAllocated != m_lFree)
        return VFW_E_BUFFERS_OUTSTANDING;
    LONG align = pRequest->cbAlign;
    // A power of two shares no bit with the number below it: 16 & 15 is 0, but 12 & 11 is 8.
    if (align == 0 || (align & (align - 1)) != 0)
        return VFW_E_BADALIGN;
    if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0)
        return E_INVALIDARG;
    m_lCount = pRequest->cBuffers;
    m_lSize = pRequest->cbBuffer;
    m_lAlignment = pRequest->cbAlign;
    m_lPrefix = pRequest->cbPrefix;
    m_bChanged = TRUE;
    *pActual = *pRequest;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps)
{
    CheckPointer(pProps, E_POINTER);
    CAutoLock lock(&m_csAllocator);
    pProps->cBuffers = m_lCount;
    pProps->cbBuffer = m_lSize;
    pProps->cbAlign = m_lAlignment;
    pProps->cbPrefix = m_lPrefix;
    return S_OK;
}

HRESULT CBaseAllocator::Alloc()
{
    if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0)
        return VFW_E_SIZENOTSET;
    // Nothing to do when the samples of the current layout exist.
    return (m_bChanged || m_lAllocated == 0) ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseAllocator::Commit()
{
    CAutoLock lock(&m_csAllocator);
    if (m_bCommitted)
        return S_OK;
    // The layout cannot have changed meanwhile, as SetProperties refuses while samples are out, so
    // Alloc is not needed.
    if (m_bDecommitInProgress) {
        // Samples are still out and the memory is still there: take it back into use.
        m_bDecommitInProgress = FALSE;
        m_bCommitted = TRUE;
        return S_OK;
    }
    HRESULT hr = Alloc();
    if (FAILED(hr))
        return hr;
    m_bChanged = FALSE;
    m_bCommitted = TRUE;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit()
{
    CAutoLock lock(&m_csAllocator);
    if (!m_bCommitted)
        return S_OK;
    m_bCommitted = FALSE;
    // With 4 samples and 3 free the memory has to stay, since the fourth is still in use; the flag
    // leaves the Free to ReleaseBuffer.
    if (m_lFree == m_lAllocated)
        Free();
    else
        m_bDecommitInProgress = TRUE;
    // Waiters must not sleep on an allocator that will hand out nothing.
    WakeWaiters(m_lWaiting);
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*,
                                       DWORD dwFlags)
{
    CheckPointer(ppBuffer, E_POINTER);
    *ppBuffer = nullptr;
    CMediaSample* pSample = nullptr;
    {
        CAutoLock lock(&m_csAllocator);
        bool bSpun = false;
        for (;;) {
            if (!m_bCommitted)
                return VFW_E_NOT_COMMITTED;
            pSample = PopFree();
            if (pSample)
                break;
            if (dwFlags & AM_GBF_NOWAIT)
                return VFW_E_TIMEOUT;
            if (!bSpun) {
                // A pipelined graph's samples come back within microseconds: look for one a
                // while before sleeping (a Decommit meanwhile is seen at the next look).
                m_csAllocator.Unlock();
                SpinUntil([this] { return m_lFree.load(std::memory_order_relaxed) > 0; });
                m_csAllocator.Lock();
                bSpun = true;
                continue;
            }
            // Woken by a released sample or by Decommit; a sample taken by another thread
            // meanwhile just means looking again.
            ++m_lWaiting;
            m_csAllocator.Sleep(&m_cvFree);
            --m_lWaiting;
            bSpun = false;
        }
    }
    pSample->ResetSampleState();
    pSample->m_lActual = pSample->m_cbBuffer;
    pSample->m_cRef = 1;
    // The sample keeps its allocator alive until it comes back.
    AddRef();
    *ppBuffer = pSample;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer)
{
    CheckPointer(pBuffer, E_POINTER);
    IMemAllocatorNotifyCallbackTemp* pNotify = nullptr;
    {
        CAutoLock lock(&m_csAllocator);
        PushFree(static_cast<CMediaSample*>(pBuffer));
        WakeWaiters(1);
        if (m_bDecommitInProgress && m_lFree == m_lAllocated) {
            Free();
            m_bDecommitInProgress = FALSE;
        }
        // The extra reference keeps the callback alive through the call below, which runs without
        // the lock, even if SetNotify replaces it meanwhile.
        pNotify = m_pNotify;
        if (pNotify)
            pNotify->AddRef();
    }
    if (pNotify) {
        pNotify->NotifyRelease();
        pNotify->Release();
    }
    // The reference GetBuffer took; this may destroy the allocator.
    Release();
    return S_OK;
}

STDMETHODIMP CBaseAllocator::SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify)
{
    CAutoLock lock(&m_csAllocator);
    // Add before release, so that setting the same object again cannot destroy it.
    if (pNotify)
        pNotify->AddRef();
    if (m_pNotify)
        m_pNotify->Release();
    m_pNotify = pNotify;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetFreeCount(LONG* plBuffersFree)
{
    CheckPointer(plBuffersFree, E_POINTER);
    CAutoLock lock(&m_csAllocator);
    *plBuffersFree = m_lFree;
    return S_OK;
}

CMemAllocator::CMemAllocator(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr)
{
}

CMemAllocator::~CMemAllocator()
{
    // Has to happen in this destructor, because Free is pure in the base. Samples that are out
    // hold references on the allocator, so all are back by now; on an empty pool ReallyFree does
    // nothing.
    Decommit();
    ReallyFree();
}

CUnknown* WINAPI CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr)
{
    HRESULT hr = S_OK;
    auto p = new (std::nothrow) CMemAllocator(L"CMemAllocator", pUnk, &hr);
    if (!p)
        hr = E_OUTOFMEMORY;
    if (phr)
        *phr = hr;
    return p;
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual)
{
    CheckPointer(pRequest, E_POINTER);
    CheckPointer(pActual, E_POINTER);
    ALLOCATOR_PROPERTIES req = *pRequest;
    if (req.cbAlign > 0 && (req.cbAlign & (req.cbAlign - 1)) == 0 && req.cbBuffer >= 0 &&
        req.cbPrefix >= 0) {
        LONGLONG total = LONGLONG(req.cbBuffer) + req.cbPrefix;
        LONGLONG rem = total % req.cbAlign;
        // Rounds prefix plus buffer up to the alignment, so that each sample's part of the block
        // starts aligned: buffer 1000, prefix 4 and alignment 16 give 1004, remainder 12, total
        // 1008, and cbBuffer grows to 1004.
        if (rem)
            total += req.cbAlign - rem;
        if (total - req.cbPrefix > LONG_MAX)
            return E_OUTOFMEMORY;
        req.cbBuffer = LONG(total - req.cbPrefix);
    }
    return CBaseAllocator::SetProperties(&req, pActual);
}

CMediaSample* CMemAllocator::CreateSample(LPBYTE pBuffer, LONG cbBuffer, HRESULT* phr)
{
    return new (std::nothrow) CMediaSample(L"CMediaSample", this, phr, pBuffer, cbBuffer);
}

HRESULT CMemAllocator::Alloc()
{
    HRESULT hr = CBaseAllocator::Alloc();
    if (FAILED(hr))
        return hr;
    if (hr == S_FALSE)
        return S_OK;
    // Only called with every sample free (SetProperties refuses otherwise).
    ReallyFree();

    const LONGLONG stride = LONGLONG(m_lSize) + m_lPrefix;
    // The 64-bit product cannot overflow: even the largest LONG values stay just below 2^63.
    const LONGLONG total = stride * m_lCount;
    if (total > LONGLONG(SIZE_MAX / 2) || total <= 0)
        return E_OUTOFMEMORY;
    // VirtualAlloc gives allocation-granularity alignment, enough for any power of two the
    // allocator accepts in practice.
    m_pBuffer = static_cast<LPBYTE>(VirtualAlloc(nullptr, SIZE_T(total), MEM_COMMIT | MEM_RESERVE,
                                                 PAGE_READWRITE));
    if (!m_pBuffer)
        return E_OUTOFMEMORY;
    m_cbBlock = SIZE_T(total);

    for (LONG i = 0; i < m_lCount; ++i) {
        HRESULT hrSample = S_OK;
        // The sample's pointer lies behind its prefix: with stride 1008 and prefix 4, sample 2
        // starts at 2016 + 4 = 2020.
        CMediaSample* p = CreateSample(m_pBuffer + stride * i + m_lPrefix, m_lSize, &hrSample);
        if (!p || FAILED(hrSample)) {
            // The failed sample is not on the list yet, so it is deleted by itself; ReallyFree
            // takes those already pushed and the block.
            delete p;
            ReallyFree();
            return FAILED(hrSample) ? hrSample : E_OUTOFMEMORY;
        }
        PushFree(p);
        ++m_lAllocated;
    }
    m_bChanged = FALSE;
    return S_OK;
}

void CMemAllocator::Free() { ReallyFree(); }

void CMemAllocator::ReallyFree()
{
    // Commit, Decommit and ReleaseBuffer get here with the lock already held, so it must be one
    // that a thread can take twice.
    CAutoLock lock(&m_csAllocator);
    // Deletes free samples only, so callers must make sure none is out before the block under them
    // goes.
    while (CMediaSample* p = PopFree()) {
        delete p;
        --m_lAllocated;
    }
    if (m_pBuffer) {
        VirtualFree(m_pBuffer, 0, MEM_RELEASE);
        m_pBuffer = nullptr;
        m_cbBlock = 0;
    }
}
