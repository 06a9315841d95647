// Media samples and memory allocators.
//
// CMediaSample is one buffer with its timing, flags and optional media type (IMediaSample2).
// Its reference count belongs to its allocator's free list: when the last reference goes the
// sample returns to the allocator, it is not deleted.
//
// CBaseAllocator keeps the free list, the agreed properties and the committed state, and makes
// GetBuffer wait for a free sample (or fail at once with AM_GBF_NOWAIT). Decommit wakes every
// waiter with VFW_E_NOT_COMMITTED and frees the memory as soon as the last outstanding sample
// comes back. An allocator holds a reference on itself for every sample handed out, so a
// sample can always be returned.
//
// CMemAllocator owns one block of memory cut into the samples. Allocators with their own sample
// classes derive from it (or from CBaseAllocator) and override CreateSample, which makes one
// sample over a given buffer; everything else (sizes, alignment, prefix, free list) stays here.
// A sample class adds its interfaces by overriding QueryInterface (falling back to this one) and
// resets its own per-use state in ResetSampleState, called whenever the allocator hands it out.
#pragma once

#include <atomic>

#include "Platform/DirectShowBase/DsUnknown.h"

class CBaseAllocator;

class CMediaSample : public IMediaSample2
{
public:
    CMediaSample(LPCWSTR pName, CBaseAllocator* pAllocator, HRESULT* phr,
                 LPBYTE pBuffer = nullptr, LONG length = 0);
    virtual ~CMediaSample();
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMediaSample
    STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
    STDMETHODIMP_(LONG) GetSize() override;
    STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    STDMETHODIMP SetActualDataLength(LONG lActual) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
    STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

    // IMediaSample2
    STDMETHODIMP GetProperties(DWORD cbProperties, BYTE* pbProperties) override;
    STDMETHODIMP SetProperties(DWORD cbProperties, const BYTE* pbProperties) override;

    // Points the sample at another buffer (allocators that do not own memory).
    HRESULT SetPointer(BYTE* pBuffer, LONG cBytes);
    // Clears timing, flags, stream id, media type and media times before the sample is used again.
    virtual void ResetSampleState();

    CBaseAllocator* Allocator() const { return m_pAllocator; }
    LONG RefCount() const { return m_cRef; }

protected:
    friend class CBaseAllocator;

    LPCWSTR m_pName;
    DWORD m_dwFlags = 0;               // AM_SAMPLE_* flags
    DWORD m_dwTypeSpecificFlags = 0;
    LPBYTE m_pBuffer;
    LONG m_lActual = 0;
    LONG m_cbBuffer;
    CBaseAllocator* m_pAllocator;
    CMediaSample* m_pNext = nullptr;   // free list link, owned by the allocator
    REFERENCE_TIME m_Start = 0;
    REFERENCE_TIME m_End = 0;
    LONGLONG m_MediaStart = 0;
    LONGLONG m_MediaEnd = 0;
    BOOL m_bMediaTimeValid = FALSE;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
    DWORD m_dwStreamId = AM_STREAM_MEDIA;
    volatile LONG m_cRef = 0;
};

class CBaseAllocator : public CUnknown, public IMemAllocatorCallbackTemp
{
public:
    // bEvent is accepted for the classic signature and has no effect: waiting always works.
    CBaseAllocator(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL bEvent = TRUE,
                   BOOL fEnableReleaseCallback = FALSE);
    ~CBaseAllocator() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemAllocator
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                           REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

    // IMemAllocatorCallbackTemp
    STDMETHODIMP SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify) override;
    STDMETHODIMP GetFreeCount(LONG* plBuffersFree) override;

    BOOL IsCommitted() const { return m_bCommitted; }
    BOOL IsDecommitInProgress() const { return m_bDecommitInProgress; }
    LONG FreeCount() const { return m_lFree; }

protected:
    // Makes m_lCount samples of m_lSize bytes; called by Commit under m_csAllocator when the
    // properties changed or nothing is allocated. The base only checks that properties are set.
    virtual HRESULT Alloc();
    // Frees the samples and memory; called under m_csAllocator when every sample is free.
    virtual void Free() = 0;

    // Free-list access for derived allocators (call under m_csAllocator).
    void PushFree(CMediaSample* pSample);
    CMediaSample* PopFree();

    CCritSec m_csAllocator;
    LONG m_lCount = 0;       // agreed number of buffers
    LONG m_lSize = 0;        // agreed buffer size (bytes, after the prefix)
    LONG m_lAlignment = 0;
    LONG m_lPrefix = 0;
    LONG m_lAllocated = 0;   // samples that exist now
    BOOL m_bChanged = FALSE; // properties changed since the last Alloc
    BOOL m_bCommitted = FALSE;
    BOOL m_bDecommitInProgress = FALSE;

private:
    void WakeWaiters(LONG n);

    CMediaSample* m_pFree = nullptr;
    std::atomic<LONG> m_lFree{0};  // also read without the lock, by a thread spinning for a sample
    LONG m_lWaiting = 0;
    CONDITION_VARIABLE m_cvFree;  // a sample came back or the allocator was decommitted
    IMemAllocatorNotifyCallbackTemp* m_pNotify = nullptr;
    BOOL m_fEnableReleaseCallback;
};

class CMemAllocator : public CBaseAllocator
{
public:
    CMemAllocator(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CMemAllocator() override;

    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    // Rounds the buffer size so that prefix plus buffer is a multiple of the alignment.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

protected:
    // Makes one sample over pBuffer (cbBuffer bytes, prefix excluded); the hook for allocators
    // whose samples are of a derived class. Null (with *phr set or not) means failure.
    virtual CMediaSample* CreateSample(LPBYTE pBuffer, LONG cbBuffer, HRESULT* phr);

    HRESULT Alloc() override;
    void Free() override;
    // Frees the memory block as well; the destructor calls this.
    void ReallyFree();

    LPBYTE m_pBuffer = nullptr;
    SIZE_T m_cbBlock = 0;
};
