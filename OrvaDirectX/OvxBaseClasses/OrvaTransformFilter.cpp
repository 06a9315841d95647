/*
 * Implements a filter with one input and one output that turns received media samples into new
 * ones and sends them on from the receiving thread. The pins put connection, type, allocator and
 * streaming questions to the filter, whose virtual methods a subclass replaces. The output can be
 * connected only after the input, and a filter with one type for both sides keeps them equal by
 * reconnecting the other side. Two locks divide the work: m_csFilter covers state changes and
 * flushing, m_csReceive covers samples and end of stream; where both are needed, m_csFilter is
 * taken first.
 */
#include "OrvaDirectX/OvxBaseClasses/OrvaTransformFilter.h"

#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace
{
// Type checks answer "not accepted", never the subclass's error code.
HRESULT AsAcceptance(HRESULT hr) { return FAILED(hr) ? S_FALSE : hr; }

// Gives a pin the type list of the filter connected on the opposite side, so a same-type filter
// proposes what its other neighbour can handle. The peer is a borrowed pointer and needs no
// release.
HRESULT EnumPeerMediaTypes(CBasePin* pOtherSide, IEnumMediaTypes** ppEnum)
{
    CheckPointer(ppEnum, E_POINTER);
    *ppEnum = nullptr;
    IPin* pPeer = pOtherSide ? pOtherSide->GetConnected() : nullptr;
    if (!pPeer)
        return VFW_E_NOT_CONNECTED;
    return pPeer->EnumMediaTypes(ppEnum);
}
}

// =============================================================================================
// COrvaTransformInputPin

COrvaTransformInputPin::COrvaTransformInputPin(COrvaTransformFilter* pTransformFilter,
                                               HRESULT* phr, LPCWSTR pName)
    : COrvaInputPin(nullptr, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter)
{
}

HRESULT COrvaTransformInputPin::CheckMediaType(const CMediaType* pmt)
{
    HRESULT hr = AsAcceptance(m_pTransformFilter->CheckInputType(pmt));
    if (hr != S_OK)
        return hr;
    COrvaTransformOutputPin* pOutput = m_pTransformFilter->m_pOutput;
    if (!pOutput || !pOutput->IsConnected())
        return S_OK;
    if (m_pTransformFilter->m_bSameMediaType) {
        // An identical type needs nothing more. A different one would force the output to change
        // too, so the downstream peer is asked whether it would take it; CompleteConnect later
        // requests that reconnection.
        if (*pmt == pOutput->CurrentMediaType())
            return S_OK;
        return pOutput->GetConnected()->QueryAccept(pmt);
    }
    return AsAcceptance(m_pTransformFilter->CheckTransform(pmt, &pOutput->CurrentMediaType()));
}

HRESULT COrvaTransformInputPin::SetMediaType(const CMediaType* pmt)
{
    // A type that passed the checks is the pin's type; the subclass only takes note of it.
    COrvaInputPin::SetMediaType(pmt);
    // Called again for its effect on the subclass, not for its answer: one that records details
    // while checking several candidates ends up with those of the agreed type.
    m_pTransformFilter->CheckInputType(pmt);
    m_pTransformFilter->SetMediaType(PINDIR_INPUT, pmt);
    return S_OK;
}

HRESULT COrvaTransformInputPin::CheckConnect(IPin* pPin)
{
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
    if (FAILED(hr))
        return hr;
    return COrvaInputPin::CheckConnect(pPin);
}

HRESULT COrvaTransformInputPin::BreakConnect()
{
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return COrvaInputPin::BreakConnect();
}

HRESULT COrvaTransformInputPin::CompleteConnect(IPin* pReceivePin)
{
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
    return FAILED(hr) ? hr : S_OK;
}

// Decides whether data may enter, for Receive through the base class as well as for EndOfStream.
// Stop relies on the second test: it sets the stopped state first, and from then on samples are
// refused here.
HRESULT COrvaTransformInputPin::CheckStreaming()
{
    COrvaTransformOutputPin* pOutput = m_pTransformFilter->m_pOutput;
    if (!pOutput || !pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    // A sample that arrives between BeginFlush and EndFlush belongs to the data before a seek.
    if (IsFlushing())
        return S_FALSE;
    if (m_bRunTimeError)
        return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

STDMETHODIMP COrvaTransformInputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum)
{
    if (m_pTransformFilter->m_bSameMediaType)
        return EnumPeerMediaTypes(m_pTransformFilter->m_pOutput, ppEnum);
    return COrvaInputPin::EnumMediaTypes(ppEnum);
}

STDMETHODIMP COrvaTransformInputPin::EndOfStream()
{
    // The receive lock keeps the end of stream from overtaking a sample still being transformed.
    // During a flush the check gives S_FALSE and the notice is dropped, as it belongs to the
    // discarded data.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CheckStreaming();
    if (hr == S_OK)
        hr = m_pTransformFilter->EndOfStream();
    return hr;
}

STDMETHODIMP COrvaTransformInputPin::BeginFlush()
{
    // Takes the filter lock, not the receive lock: a Receive in progress may be blocked downstream
    // while holding the latter, and this flush is what frees it.
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    HRESULT hr = COrvaInputPin::BeginFlush();
    COrvaTransformOutputPin* pOutput = m_pTransformFilter->m_pOutput;
    if (pOutput && pOutput->IsConnected())
        hr = m_pTransformFilter->BeginFlush();
    return hr;
}

STDMETHODIMP COrvaTransformInputPin::EndFlush()
{
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    COrvaTransformOutputPin* pOutput = m_pTransformFilter->m_pOutput;
    // The reverse order of BeginFlush: downstream leaves its flush first, and only then does this
    // pin let samples in again, so none reaches a peer that is still discarding.
    if (pOutput && pOutput->IsConnected())
        m_pTransformFilter->EndFlush();
    return COrvaInputPin::EndFlush();
}

STDMETHODIMP COrvaTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                                double dRate)
{
    COrvaInputPin::NewSegment(tStart, tStop, dRate);
    return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

STDMETHODIMP COrvaTransformInputPin::Receive(IMediaSample* pSample)
{
    // Held until the sample has been delivered, so Transform sees one sample at a time and Stop
    // can wait for it.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    // Runs the streaming check and reads the sample's properties into the pin, where the filter's
    // Receive finds them. A result of S_FALSE ends the work here too, since that is a refusal
    // without an error.
    HRESULT hr = COrvaInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    // A disabled output neither commits its allocator nor delivers: the sample is dropped
    // here, as the disabled pin would drop its output, and upstream goes on.
    COrvaTransformOutputPin* pOutput = m_pTransformFilter->m_pOutput;
    if (pOutput && !pOutput->IsStreamEnabled())
        return S_OK;
    return m_pTransformFilter->Receive(pSample);
}

STDMETHODIMP COrvaTransformInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly)
{
    HRESULT hr = m_pTransformFilter->NotifyAllocator(pAllocator, bReadOnly);
    if (FAILED(hr))
        return hr;
    return COrvaInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

STDMETHODIMP COrvaTransformInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps)
{
    return m_pTransformFilter->GetAllocatorRequirements(pProps);
}

// =============================================================================================
// COrvaTransformOutputPin

COrvaTransformOutputPin::COrvaTransformOutputPin(COrvaTransformFilter* pTransformFilter,
                                                 HRESULT* phr, LPCWSTR pName,
                                                 BOOL bUseOutputQueue)
    : COrvaOutputPin(nullptr, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName,
                     bUseOutputQueue),
      m_pTransformFilter(pTransformFilter)
{
}

COrvaTransformOutputPin::~COrvaTransformOutputPin() = default;

STDMETHODIMP COrvaTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    // Seeking and position requests are answered by a pass-through object that sends them on to
    // whatever feeds the input pin. It is made at the first request and kept; a failed creation
    // leaves nothing behind, so the next request tries again.
    if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
        *ppv = nullptr;
        if (!m_pPosition) {
            HRESULT hr = CreatePosPassThru(m_pTransformFilter->GetOwner(), FALSE,
                                           static_cast<IPin*>(m_pTransformFilter->m_pInput),
                                           m_pPosition.ReleaseAndGetAddressOf());
            if (FAILED(hr)) {
                m_pPosition.Reset();
                return hr;
            }
        }
        return m_pPosition->QueryInterface(riid, ppv);
    }
    return COrvaOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP COrvaTransformOutputPin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt)
{
    COrvaTransformInputPin* pInput = m_pTransformFilter->m_pInput;
    if (!pInput || !pInput->IsConnected())
        return E_FAIL;
    return COrvaOutputPin::Connect(pReceivePin, pmt);
}

STDMETHODIMP COrvaTransformOutputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum)
{
    if (m_pTransformFilter->m_bSameMediaType)
        return EnumPeerMediaTypes(m_pTransformFilter->m_pInput, ppEnum);
    return COrvaOutputPin::EnumMediaTypes(ppEnum);
}

STDMETHODIMP COrvaTransformOutputPin::Notify(IBaseFilter*, Quality q)
{
    HRESULT hr = m_pTransformFilter->AlterQuality(q);
    // S_FALSE means the subclass left the quality message alone, which is the default; it then
    // travels upstream from the input pin. Any other result ends it here.
    if (hr == S_FALSE) {
        COrvaTransformInputPin* pInput = m_pTransformFilter->m_pInput;
        return pInput ? pInput->PassNotify(q) : VFW_E_NOT_FOUND;
    }
    return hr;
}

HRESULT COrvaTransformOutputPin::CheckMediaType(const CMediaType* pmt)
{
    COrvaTransformInputPin* pInput = m_pTransformFilter->m_pInput;
    const bool bInputConnected = pInput && pInput->IsConnected();
    if (m_pTransformFilter->m_bSameMediaType) {
        HRESULT hr = AsAcceptance(m_pTransformFilter->CheckInputType(pmt));
        if (hr != S_OK)
            return hr;
        if (bInputConnected && *pmt != pInput->CurrentMediaType())
            return pInput->GetConnected()->QueryAccept(pmt);
        return S_OK;
    }
    // The default CheckOutputType refuses everything, so a subclass that converts between types
    // must override it before its output can connect.
    HRESULT hr = AsAcceptance(m_pTransformFilter->CheckOutputType(pmt));
    if (hr != S_OK)
        return hr;
    if (bInputConnected)
        return AsAcceptance(m_pTransformFilter->CheckTransform(&pInput->CurrentMediaType(), pmt));
    return S_OK;
}

HRESULT COrvaTransformOutputPin::SetMediaType(const CMediaType* pmt)
{
    COrvaOutputPin::SetMediaType(pmt);
    m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
    return S_OK;
}

HRESULT COrvaTransformOutputPin::CheckConnect(IPin* pPin)
{
    COrvaTransformInputPin* pInput = m_pTransformFilter->m_pInput;
    if (!pInput || !pInput->IsConnected())
        return E_UNEXPECTED;
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
    if (FAILED(hr))
        return hr;
    return COrvaOutputPin::CheckConnect(pPin);
}

HRESULT COrvaTransformOutputPin::BreakConnect()
{
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return COrvaOutputPin::BreakConnect();
}

HRESULT COrvaTransformOutputPin::CompleteConnect(IPin* pReceivePin)
{
    HRESULT hr = COrvaOutputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr))
        return hr;
    return m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
}

HRESULT COrvaTransformOutputPin::GetMediaType(int iPosition, CMediaType* pmt)
{
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    COrvaTransformInputPin* pInput = m_pTransformFilter->m_pInput;
    if (pInput && pInput->IsConnected())
        return m_pTransformFilter->GetMediaType(iPosition, pmt);
    // A success code that ends the enumeration, so an unconnected input shows as an empty list
    // instead of an error.
    return VFW_S_NO_MORE_ITEMS;
}

HRESULT COrvaTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

// =============================================================================================
// COrvaTransformFilter

COrvaTransformFilter::COrvaTransformFilter(LPCWSTR pObjectName, LPUNKNOWN pUnk, REFCLSID clsid,
                                           HRESULT* phr, BOOL bSameMediaType,
                                           BOOL bLinkBufferSizes, BOOL bUseOutputQueue)
    : COrvaBaseFilter(pObjectName, pUnk, clsid, phr),
      m_bSameMediaType(bSameMediaType),
      m_bLinkBufferSizes(bLinkBufferSizes),
      m_bUseOutputQueue(bUseOutputQueue)
{
}

int COrvaTransformFilter::GetPinCount() { return 2; }

CBasePin* COrvaTransformFilter::GetPin(int n)
{
    if (!GetInputPin(0)) {
        // Pins are made on first demand; enumerators on other threads may ask at the same
        // time, so the creation is serialised (the lock is taken only until the pins exist).
        CAutoLock lock(&m_csFilter);
        if (!GetInputPin(0)) {
            // GetPinCount announced both pins from the start, so making them is no change of the
            // pin list: an enumerator that is walking it (and made them) stays in sync.
            const LONG nPinVersion = m_PinVersion;
            if (FAILED(AddInputPin()))
                return nullptr;
            // Both pins or none: if the output cannot be made, the input is released and m_pInput
            // cleared so that it does not point to a released pin; the next call starts over.
            if (FAILED(AddOutputPin())) {
                ReleaseInputPins();
                m_pInput = nullptr;
                return nullptr;
            }
            InterlockedExchange(&m_PinVersion, nPinVersion);
        }
    }
    return COrvaBaseFilter::GetPin(n);
}

HRESULT COrvaTransformFilter::CreateInputPin(LPCWSTR, LPCWSTR pszName, int, COrvaInputPin** ppPin)
{
    CheckPointer(ppPin, E_POINTER);
    // The constructor never runs if the allocation fails, so hr stays S_OK and the null pointer is
    // what reveals the shortage.
    HRESULT hr = S_OK;
    *ppPin = new (std::nothrow) COrvaTransformInputPin(this, &hr, pszName);
    if (FAILED(hr))
        return hr;
    return *ppPin ? S_OK : E_OUTOFMEMORY;
}

HRESULT COrvaTransformFilter::CreateOutputPin(LPCWSTR, LPCWSTR pszName, int, COrvaOutputPin** ppPin)
{
    CheckPointer(ppPin, E_POINTER);
    HRESULT hr = S_OK;
    *ppPin = new (std::nothrow) COrvaTransformOutputPin(this, &hr, pszName, m_bUseOutputQueue);
    if (FAILED(hr))
        return hr;
    return *ppPin ? S_OK : E_OUTOFMEMORY;
}

HRESULT COrvaTransformFilter::AddInputPin()
{
    HRESULT hr = COrvaBaseFilter::AddInputPin();
    // A typed shortcut that holds no reference. It is null if creation failed, and also after a
    // success if a subclass supplied a different kind of pin.
    m_pInput = SUCCEEDED(hr) ? dynamic_cast<COrvaTransformInputPin*>(GetInputPin(0)) : nullptr;
    return hr;
}

HRESULT COrvaTransformFilter::AddOutputPin()
{
    HRESULT hr = COrvaBaseFilter::AddOutputPin();
    m_pOutput = SUCCEEDED(hr) ? dynamic_cast<COrvaTransformOutputPin*>(GetOutputPin(0)) : nullptr;
    return hr;
}

HRESULT COrvaTransformFilter::GetInputPinName(int, BSTR* pbstrName)
{
    CheckPointer(pbstrName, E_POINTER);
    *pbstrName = SysAllocString(L"Input");
    return *pbstrName ? S_OK : E_OUTOFMEMORY;
}

HRESULT COrvaTransformFilter::GetOutputPinName(int, BSTR* pbstrName)
{
    CheckPointer(pbstrName, E_POINTER);
    *pbstrName = SysAllocString(L"Output");
    return *pbstrName ? S_OK : E_OUTOFMEMORY;
}

HRESULT COrvaTransformFilter::InputMediaPropertiesChanged(COrvaInputPin* pPin)
{
    if (m_pOutput) {
        // The output owns its object: the input's properties are copied, never shared across
        // the filter, so that a change made here is not seen upstream.
        ComPtr<IOvxMediaPropertyObject> pObject;
        // No pin, or a pin without an object, leads to a null object being passed to the output,
        // so the loss of the input's properties is handed on as well.
        if (!pPin || FAILED(static_cast<IOvxPin*>(pPin)->GetMediaPropertyObject(&pObject)))
            pObject.Reset();
        HRESULT hr = static_cast<IOvxPin*>(m_pOutput)->SetMediaPropertyObject(pObject.Get());
        if (FAILED(hr))
            return hr;
    }
    return COrvaBaseFilter::InputMediaPropertiesChanged(pPin);
}

// ---------------------------------------------------------------------------------------------
// Defaults of the subclass's protocol

HRESULT COrvaTransformFilter::CheckOutputType(const CMediaType*) { return S_FALSE; }
HRESULT COrvaTransformFilter::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }
HRESULT COrvaTransformFilter::CheckTransform(const CMediaType*, const CMediaType*) { return S_OK; }
HRESULT COrvaTransformFilter::SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }
// Receive calls this for media samples and returns its error, so a subclass has to supply the real
// work.
HRESULT COrvaTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }
HRESULT COrvaTransformFilter::StartStreaming() { return S_OK; }
HRESULT COrvaTransformFilter::StopStreaming() { return S_OK; }
HRESULT COrvaTransformFilter::AlterQuality(Quality) { return S_FALSE; }
HRESULT COrvaTransformFilter::CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
HRESULT COrvaTransformFilter::BreakConnect(PIN_DIRECTION) { return S_OK; }
// TRUE converts an input size to an output size, FALSE the other way round. A subclass whose
// output is twice the input would return 8192 for TRUE with 4096, and 4096 for FALSE with 8192; by
// default the sizes are equal.
UINT COrvaTransformFilter::ConvertBufferSize(BOOL, UINT cb) { return cb; }

HRESULT COrvaTransformFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    if (!m_bLinkBufferSizes)
        return S_OK;
    CheckPointer(pAlloc, E_POINTER);
    CheckPointer(pProp, E_POINTER);
    LONG cbLinked = 0;
    if (IsInputConnected() && m_pInput->Allocator()) {
        ALLOCATOR_PROPERTIES in{};
        HRESULT hr = m_pInput->Allocator()->GetProperties(&in);
        if (FAILED(hr))
            return hr;
        if (in.cbBuffer > 0)
            cbLinked = static_cast<LONG>(ConvertBufferSize(TRUE, static_cast<UINT>(in.cbBuffer)));
    }
    // A linked size replaces the requested one even if that was larger. If a connected input gives
    // no usable size, UnlinkedBufferSize acts only as a lower limit.
    if (cbLinked > 0)
        pProp->cbBuffer = cbLinked;
    else if (IsInputConnected() && pProp->cbBuffer < UnlinkedBufferSize)
        pProp->cbBuffer = UnlinkedBufferSize;
    if (pProp->cBuffers < 1)
        pProp->cBuffers = 1;
    if (pProp->cbBuffer < 1)
        pProp->cbBuffer = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(pProp, &actual);
    if (FAILED(hr))
        return hr;
    // SetProperties may succeed and still grant less. More than requested is fine; a smaller
    // count, size or alignment is a failure, because Transform could then be given buffers too
    // small for its output.
    if (actual.cBuffers < pProp->cBuffers || actual.cbBuffer < pProp->cbBuffer ||
        actual.cbAlign < pProp->cbAlign)
        return E_FAIL;
    return S_OK;
}

HRESULT COrvaTransformFilter::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps)
{
    if (!m_bLinkBufferSizes || !IsOutputConnected() || !m_pOutput->InputPin())
        return E_NOTIMPL;
    CheckPointer(pProps, E_POINTER);
    HRESULT hr = m_pOutput->InputPin()->GetAllocatorRequirements(pProps);
    // The downstream wish is translated back to the input side: 8192 wanted behind a doubling
    // filter becomes 4096. The other fields are cleared because count, alignment and prefix
    // concern the output's buffers alone.
    if (SUCCEEDED(hr) && pProps->cbBuffer != 0) {
        pProps->cbBuffer = static_cast<LONG>(ConvertBufferSize(FALSE, static_cast<UINT>(pProps->cbBuffer)));
        pProps->cBuffers = 0;
        pProps->cbAlign = 0;
        pProps->cbPrefix = 0;
    }
    return hr;
}

HRESULT COrvaTransformFilter::NotifyAllocator(IMemAllocator* pAllocator, BOOL)
{
    if (!m_bLinkBufferSizes || !IsOutputConnected())
        return S_OK;
    CheckPointer(pAllocator, E_POINTER);
    ALLOCATOR_PROPERTIES in{}, out{};
    HRESULT hr = pAllocator->GetProperties(&in);
    if (FAILED(hr))
        return hr;
    IMemAllocator* pOutputAllocator = m_pOutput->Allocator();
    if (!pOutputAllocator)
        return VFW_E_NO_ALLOCATOR;
    hr = pOutputAllocator->GetProperties(&out);
    if (FAILED(hr))
        return hr;
    // With a doubling filter, 4096 in and 8192 out agree and nothing happens. If the new input
    // size is 8192, the output needs 16384, and reconnecting it with its present type makes
    // DecideBufferSize run again.
    if (in.cbBuffer <= 0 ||
        static_cast<LONG>(ConvertBufferSize(TRUE, static_cast<UINT>(in.cbBuffer))) == out.cbBuffer)
        return S_OK;
    return m_pOutput->RequestReconnect(&m_pOutput->CurrentMediaType());
}

HRESULT COrvaTransformFilter::CompleteConnect(PIN_DIRECTION dir, IPin*)
{
    // Equal types end the process: if the input was connected with a new type, the output is
    // reconnected with it, and when the output reports back the types match and no further request
    // follows.
    if (!m_bSameMediaType || !m_pInput || !m_pOutput ||
        m_pInput->CurrentMediaType() == m_pOutput->CurrentMediaType())
        return S_OK;
    if (dir == PINDIR_INPUT && m_pOutput->IsConnected())
        return m_pOutput->RequestReconnect(&m_pInput->CurrentMediaType());
    if (dir == PINDIR_OUTPUT && m_pInput->IsConnected())
        return m_pInput->RequestReconnect(&m_pOutput->CurrentMediaType());
    return S_OK;
}

HRESULT COrvaTransformFilter::Receive(IMediaSample* pSample)
{
    CheckPointer(pSample, E_POINTER);
    if (!m_pInput || !m_pOutput)
        return E_UNEXPECTED;
    // Filled in by the input pin's Receive for the sample at hand, so this method relies on being
    // called from there.
    AM_SAMPLE2_PROPERTIES* pProps = m_pInput->SampleProps();
    if (pProps->dwStreamId != AM_STREAM_MEDIA)
        return m_pOutput->Deliver(pSample);

    ComPtr<IMediaSample> pOut;
    // Waits for a free output buffer if all are in use. Times are passed only where the flags
    // declare them valid; otherwise a null pointer takes their place.
    HRESULT hr = m_pOutput->GetDeliveryBuffer(
        &pOut, (pProps->dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &pProps->tStart : nullptr,
        (pProps->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &pProps->tStop : nullptr, 0);
    if (FAILED(hr))
        return hr;
    hr = InitializeOutputSample(m_pInput, m_pOutput, pSample, pOut.Get());
    if (FAILED(hr))
        return hr;
    hr = Transform(pSample, pOut.Get());
    // Any success code leads to delivery, S_FALSE included; only a failure keeps the sample back.
    if (SUCCEEDED(hr))
        hr = m_pOutput->Deliver(pOut.Get());
    return hr;
}

HRESULT COrvaTransformFilter::EndOfStream()
{
    return m_pOutput ? m_pOutput->DeliverEndOfStream() : S_OK;
}

HRESULT COrvaTransformFilter::BeginFlush()
{
    return IsOutputConnected() ? m_pOutput->DeliverBeginFlush() : S_OK;
}

HRESULT COrvaTransformFilter::EndFlush()
{
    return IsOutputConnected() ? m_pOutput->DeliverEndFlush() : S_OK;
}

HRESULT COrvaTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    return m_pOutput ? m_pOutput->DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}

// ---------------------------------------------------------------------------------------------
// State changes

STDMETHODIMP COrvaTransformFilter::Pause()
{
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Paused)
        return S_OK;
    if (IsInputConnected() && IsOutputConnected()) {
        // Streaming starts only on the way from stopped; coming back from running it is still
        // active. StartStreaming precedes the activation of the pins, so the subclass is ready
        // before the first sample, and its failure leaves the filter stopped.
        if (m_State == State_Stopped) {
            CAutoLock lockReceive(&m_csReceive);
            HRESULT hr = StartStreaming();
            if (FAILED(hr))
                return hr;
        }
        return COrvaBaseFilter::Pause();
    }
    // The flag keeps a second pause from sending the notice again; Stop clears it for the next
    // start.
    if (!IsInputConnected() && m_pOutput && !m_bEOSDelivered) {
        // Nothing can arrive: tell the filters downstream at once that the stream is over.
        m_pOutput->DeliverEndOfStream();
        m_bEOSDelivered = TRUE;
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP COrvaTransformFilter::Stop()
{
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped)
        return S_OK;
    if (IsInputConnected() && IsOutputConnected()) {
        // The input refuses new samples first (the stopped state is what its streaming check
        // reads); the receive lock then waits for the one in progress before the output is
        // taken down. The base class sees the state and leaves the pins to this sequence.
        const FILTER_STATE eWas = m_State;
        m_State = State_Stopped;
        // Decommitting the input's allocator also wakes an upstream thread that waits for a
        // buffer.
        m_pInput->Inactive();
        CAutoLock lockReceive(&m_csReceive);
        m_pOutput->Inactive();
        // Called with the receive lock held, so no Transform is running when the subclass releases
        // its resources.
        HRESULT hr = StopStreaming();
        if (FAILED(hr)) {
            // The subclass refused to stop: the filter keeps its state.
            m_State = eWas;
            return hr;
        }
        m_bEOSDelivered = FALSE;
        return COrvaBaseFilter::Stop();
    }
    // With a side unconnected Pause did not call StartStreaming, so StopStreaming is not called
    // either.
    m_bEOSDelivered = FALSE;
    return COrvaBaseFilter::Stop();
}
