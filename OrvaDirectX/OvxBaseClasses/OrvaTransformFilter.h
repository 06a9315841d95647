// COrvaTransformFilter: the framework's filter with one input and one output pin that turns
// every media sample arriving at the input into one delivered at the output.
//
// The filter and its two pins handle state changes, locking, allocator sizes, flushing, end of
// stream, new segments, quality messages and seeking; the subclass judges and proposes media
// types and transforms samples. A subclass provides CheckInputType always, CheckOutputType and
// GetMediaType for any output connection to succeed, Transform unless it replaces Receive, and
// ConvertBufferSize (with linked buffer sizes) or DecideBufferSize (without). Every other hook
// has a default that a subclass may override.
//
// Construction options:
//   - bSameMediaType: the output carries the input's type; a type change on one side asks the
//     graph to reconnect the other;
//   - bLinkBufferSizes: the output buffer size follows the input's through ConvertBufferSize;
//   - bUseOutputQueue: the output pin delivers through the platform's output queue.
//
// Threads and locks: connections, type proposals, flushing and state changes run under
// m_csFilter; the sample path (Receive, EndOfStream) runs on the upstream streaming thread
// under m_csReceive. StartStreaming runs under both locks when the filter leaves the stopped
// state, StopStreaming under both when it enters it; a Stop waits for the sample in progress.
// The pins are made on the first GetPin, named "Input" and "Output", identifiers "1" and "2".
#pragma once

#include "OrvaDirectX/OvxBaseClasses/OrvaBaseFilter.h"

class COrvaTransformFilter;

class COrvaTransformInputPin : public COrvaInputPin
{
    friend class COrvaTransformFilter;

public:
    COrvaTransformInputPin(COrvaTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);

    // IPin
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IMemInputPin
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT CheckStreaming() override;

protected:
    COrvaTransformFilter* m_pTransformFilter;
};

class COrvaTransformOutputPin : public COrvaOutputPin
{
    friend class COrvaTransformFilter;

public:
    COrvaTransformOutputPin(COrvaTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName,
                            BOOL bUseOutputQueue);
    ~COrvaTransformOutputPin() override;

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPin
    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;

    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;

protected:
    COrvaTransformFilter* m_pTransformFilter;
    IUnknown* m_pPosition = nullptr;
};

class COrvaTransformFilter : public COrvaBaseFilter
{
    friend class COrvaTransformInputPin;
    friend class COrvaTransformOutputPin;

public:
    COrvaTransformFilter(LPCWSTR pObjectName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr,
                         BOOL bSameMediaType, BOOL bLinkBufferSizes, BOOL bUseOutputQueue);

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    // COrvaBaseFilter
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    HRESULT CreateInputPin(LPCWSTR pszKind, LPCWSTR pszName, int nSerial,
                           COrvaInputPin** ppPin) override;
    HRESULT CreateOutputPin(LPCWSTR pszKind, LPCWSTR pszName, int nSerial,
                            COrvaOutputPin** ppPin) override;
    HRESULT AddInputPin() override;
    HRESULT AddOutputPin() override;
    HRESULT GetInputPinName(int nSerial, BSTR* pbstrName) override;
    HRESULT GetOutputPinName(int nSerial, BSTR* pbstrName) override;
    HRESULT InputMediaPropertiesChanged(COrvaInputPin* pPin) override;

    // The subclass's protocol
    virtual HRESULT CheckInputType(const CMediaType* pmt) = 0;
    virtual HRESULT CheckOutputType(const CMediaType* pmt);
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pmt);
    virtual HRESULT CheckTransform(const CMediaType* pmtIn, const CMediaType* pmtOut);
    virtual HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* pmt);
    virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut);
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp);
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps);
    virtual HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly);
    virtual HRESULT StartStreaming();
    virtual HRESULT StopStreaming();
    virtual HRESULT AlterQuality(Quality q);
    virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pPin);
    virtual HRESULT BreakConnect(PIN_DIRECTION dir);
    virtual HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* pReceivePin);
    virtual HRESULT Receive(IMediaSample* pSample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
    virtual UINT ConvertBufferSize(BOOL bInputToOutput, UINT cb);

protected:
    COrvaTransformInputPin* m_pInput = nullptr;
    COrvaTransformOutputPin* m_pOutput = nullptr;
    BOOL m_bEOSDelivered = FALSE;
    BOOL m_bSameMediaType;
    BOOL m_bLinkBufferSizes;
    BOOL m_bUseOutputQueue;

private:
    bool IsInputConnected() const { return m_pInput && m_pInput->IsConnected(); }
    bool IsOutputConnected() const { return m_pOutput && m_pOutput->IsConnected(); }
};
