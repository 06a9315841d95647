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

#include <wrl/client.h>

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
    // The seeking pass-through, made on first demand.
    Microsoft::WRL::ComPtr<IUnknown> m_pPosition;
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

    // The subclass's protocol. Each hook says whether a subclass must provide it, what the
    // default does, which thread calls it and which lock is held on entry. "Application" is the
    // thread that connects pins and changes states (the host's, or the graph manager's on its
    // behalf); "streaming" is the upstream filter's delivery thread. Connection hooks run inside
    // the platform's Connect / ReceiveConnection / Disconnect, which hold m_csFilter (every
    // pin's lock).

    // Required. Accepts (S_OK) or refuses the input type. Application, m_csFilter; also from
    // the input pin's SetMediaType once the type is set.
    virtual HRESULT CheckInputType(const CMediaType* pmt) = 0;
    // Optional (needed for any output connection). Default refuses (S_FALSE). Application,
    // m_csFilter.
    virtual HRESULT CheckOutputType(const CMediaType* pmt);
    // Optional (needed for any output connection). The output's types by position; asked only
    // while the input is connected. Default E_UNEXPECTED. Application, m_csFilter.
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pmt);
    // Optional. Whether the pair of types can be transformed, asked with the other pin's type
    // when both sides are connected. Default accepts. Application, m_csFilter.
    virtual HRESULT CheckTransform(const CMediaType* pmtIn, const CMediaType* pmtOut);
    // Optional. The pin of direction dir took the type. Default does nothing. Application,
    // m_csFilter.
    virtual HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* pmt);
    // Required unless Receive is replaced. Fills pOut from pIn. Default E_UNEXPECTED.
    // Streaming, m_csReceive.
    virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut);
    // Required without linked buffer sizes. Sizes the output allocator; with linked sizes the
    // default follows the input allocator's buffer through ConvertBufferSize, without it the
    // default does nothing. A connected input without an allocator or with one of no buffer
    // size (a platform filter upstream that hands on the samples of an allocator further up,
    // such as the Sample Grabber, never gives or sizes one) has nothing to follow: the output then takes the downstream pin's wish, at least
    // UnlinkedBufferSize bytes. Application (the output pin's DecideAllocator), m_csFilter.
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp);
    static constexpr LONG UnlinkedBufferSize = 65536;
    // Optional. What the input pin asks of the upstream allocator; with linked sizes the default
    // passes on the downstream pin's requirements converted by ConvertBufferSize, otherwise
    // E_NOTIMPL. Application (upstream's DecideAllocator); no lock of this filter.
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps);
    // Optional. Upstream chose the input's allocator; with linked sizes the default asks the
    // output to reconnect when its buffer no longer fits (an allocator without a buffer size
    // leaves the output as it is). Application; no lock of this filter.
    virtual HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly);
    // Optional. The filter leaves the stopped state with both pins connected; a failure keeps it
    // stopped. Default does nothing. Application, m_csFilter and m_csReceive.
    virtual HRESULT StartStreaming();
    // Optional. The filter enters the stopped state, the input already inactive and the sample
    // in progress finished; a failure keeps the old state. Default does nothing. Application,
    // m_csFilter and m_csReceive.
    virtual HRESULT StopStreaming();
    // Optional. A quality message from downstream; S_FALSE passes it upstream. Default S_FALSE.
    // The downstream filter's thread; no lock.
    virtual HRESULT AlterQuality(Quality q);
    // Optional. Before the pin of direction dir connects to pPin; a failure refuses the
    // connection. Default accepts. Application, m_csFilter.
    virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pPin);
    // Optional. The pin of direction dir is being disconnected. Default does nothing.
    // Application, m_csFilter.
    virtual HRESULT BreakConnect(PIN_DIRECTION dir);
    // Optional. The pin of direction dir finished connecting; with the same media type on both
    // sides the default asks the other pin to reconnect when its type differs. Application,
    // m_csFilter.
    virtual HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* pReceivePin);
    // Optional. One input sample: the default passes other streams on, takes an output sample,
    // copies the input's properties into it (InitializeOutputSample), calls Transform and
    // delivers. Streaming, m_csReceive, only while the filter streams.
    virtual HRESULT Receive(IMediaSample* pSample);
    // Optional. Default delivers end of stream downstream. Streaming, m_csReceive.
    virtual HRESULT EndOfStream();
    // Optional. Default passes the flush downstream. Application (the flushing filter's
    // thread), m_csFilter.
    virtual HRESULT BeginFlush();
    // Optional. As BeginFlush.
    virtual HRESULT EndFlush();
    // Optional. Default passes the segment downstream. Streaming; no lock.
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
    // Required with linked buffer sizes: the output buffer size for an input one
    // (bInputToOutput) or the reverse. Default keeps the size. Called from DecideBufferSize,
    // GetAllocatorRequirements and NotifyAllocator, under their locks.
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
