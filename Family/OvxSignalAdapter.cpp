/*
 * Takes one channel out of a PCM or float audio stream and sends it on as a one-channel stream,
 * framed by preroll values before and after the main data. Receive converts each input sample and
 * hands the values, as pieces, through DeliverPiece to DeliverOne, which stamps and delivers them;
 * m_block carries the position, time and phase of the open block between calls. The preroll is
 * made up from the nearest values by the edge mode or, with a main range, taken from the real
 * values around it. Settings change only while stopped, under m_csFilter; streaming state is
 * guarded by m_csReceive, taken second when both are held.
 */
#include "Family/OvxSignalAdapter.h"

#include "Family/OvxPhysicalQuantities.h"
#include "Platform/DirectShowBase/DsPosPassThru.h"

#include <mmreg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

using Microsoft::WRL::ComPtr;
using Orvanta::Family::CreateModuleObject;
namespace Fam = Orvanta::Family;

namespace
{
constexpr const wchar_t* kFilterName = L"Orvanta Signal Adapter";

const AMOVIESETUP_MEDIATYPE sudInputTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_IEEE_FLOAT},
};
// The subtype is left open because the real output type is built from the connected input's
// format, so it can't be named at registration.
const AMOVIESETUP_MEDIATYPE sudOutputTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL},
};
// The four flags are, in order, rendered, output, zero instances allowed and many instances
// allowed: with the last two FALSE, each pin exists exactly once.
const AMOVIESETUP_PIN sudPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, L"Output",
     static_cast<UINT>(sizeof sudInputTypes / sizeof sudInputTypes[0]), sudInputTypes},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, L"Input",
     static_cast<UINT>(sizeof sudOutputTypes / sizeof sudOutputTypes[0]), sudOutputTypes},
};

// Writes the raw bytes of v, so the stored form is that of the type given: callers name a type of
// fixed width. A stream may accept fewer bytes and still report success, hence the count is
// compared as well.
template <class T>
HRESULT WriteValue(IStream* pStream, T v)
{
    ULONG cb = 0;
    HRESULT hr = pStream->Write(&v, sizeof v, &cb);
    return FAILED(hr) ? hr : (cb == sizeof v ? S_OK : STG_E_MEDIUMFULL);
}

// The counterpart of WriteValue. A stream that ends early can return a success code with fewer
// bytes, so a short read is turned into a format error here; v may then be partly overwritten,
// which is why callers read into locals.
template <class T>
HRESULT ReadValue(IStream* pStream, T& v)
{
    ULONG cb = 0;
    HRESULT hr = pStream->Read(&v, sizeof v, &cb);
    return FAILED(hr) ? hr : (cb == sizeof v ? S_OK : VFW_E_INVALID_FILE_FORMAT);
}

// Asks a temporary physical-quantities object, which the ComPtr releases on return. If the object
// can't be made the quantity counts as unknown, so the caller refuses the value.
bool IsKnownQuantity(UINT nQuantity)
{
    ComPtr<IPhysQuantities> sp;
    if (FAILED(CreateModuleObject(COvxPhysicalQuantities::CreateInstance, IID_IPhysQuantities, sp.GetAddressOf())))
        return false;
    // Compared with S_OK rather than tested with SUCCEEDED, because S_FALSE is a success code too
    // and must not pass for a yes.
    return sp->IsKnownQuantity(nQuantity) == S_OK;
}
}

const AMOVIESETUP_FILTER sudOvxSignalAdapter = {&CLSID_OvxSignalAdapter, kFilterName, OVX_MERIT_UNLIKELY,
                                                static_cast<UINT>(sizeof sudPins / sizeof sudPins[0]), sudPins};

// =============================================================================================
// COvxSignalAdapterInputPin

COvxSignalAdapterInputPin::COvxSignalAdapterInputPin(COvxSignalAdapter* pFilter, CCritSec* pLock, HRESULT* phr)
    : COvxFamilyInputPin(L"Orvanta Signal Adapter Input", pFilter, pLock, phr)
{
}

// The filter decides, since acceptance depends on the selected channel as well as on the format.
HRESULT COvxSignalAdapterInputPin::CheckMediaType(const CMediaType* pmt)
{
    CheckPointer(pmt, E_POINTER);
    return Filter()->CheckInputType(pmt);
}

// The base class stores the type first; the filter then parses it and, if the output is connected,
// may have that connection renewed.
HRESULT COvxSignalAdapterInputPin::SetMediaType(const CMediaType* pmt)
{
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    return Filter()->SetInputType(pmt);
}

// Forgetting the format makes the output pin refuse new connections and buffer negotiation until
// an input type is set again.
HRESULT COvxSignalAdapterInputPin::BreakConnect()
{
    Filter()->ClearInputType();
    return CBaseInputPin::BreakConnect();
}

// The filter keeps the segment start, because ReceiveInRange needs it to turn sample times into
// media times. The segment is then passed on from here with its values unchanged.
STDMETHODIMP COvxSignalAdapterInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    CBaseInputPin::NewSegment(tStart, tStop, dRate);
    Filter()->NewSegment(tStart);
    // Pin 1 is the output pin by the numbering of GetPin, which makes the cast valid.
    auto* pOut = static_cast<COvxSignalAdapterOutputPin*>(Filter()->GetPin(1));
    return pOut && pOut->IsConnected() ? pOut->DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}

// =============================================================================================
// COvxSignalAdapterOutputPin

COvxSignalAdapterOutputPin::COvxSignalAdapterOutputPin(COvxSignalAdapter* pFilter, CCritSec* pLock, HRESULT* phr)
    : COvxFamilyOutputPin(L"Orvanta Signal Adapter Output", pFilter, pLock, phr, L"Output")
{
}

COvxSignalAdapterOutputPin::~COvxSignalAdapterOutputPin() = default;

// The cast holds because the constructor takes a COvxSignalAdapter as the pin's filter.
COvxSignalAdapter* COvxSignalAdapterOutputPin::Adapter() const { return static_cast<COvxSignalAdapter*>(m_pFilter); }

STDMETHODIMP COvxSignalAdapterOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    // Seeking goes to the source upstream, through the input pin.
    if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking)
        return QuerySeekingPassThrough(Adapter()->InputPin(), riid, ppv);
    return COvxFamilyOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT COvxSignalAdapterOutputPin::CheckConnect(IPin* pPin)
{
    // The output type follows the input's.
    if (!Adapter()->HasInputType())
        return VFW_E_NOT_CONNECTED;
    return COvxFamilyOutputPin::CheckConnect(pPin);
}

// Accepts what matches the type built from the current input. The format tag, rate, sample width
// and block alignment must agree and the channel count must be 1; the remaining format fields
// aren't compared, so a type that differs only there still passes.
HRESULT COvxSignalAdapterOutputPin::CheckMediaType(const CMediaType* pmt)
{
    CheckPointer(pmt, E_POINTER);
    CMediaType mt;
    HRESULT hr = Adapter()->GetOutputType(&mt);
    if (FAILED(hr))
        return hr;
    // The format block must be at least as long as a PCMWAVEFORMAT before it is read through the
    // cast below. A longer block, such as a WAVEFORMATEX with its extra size field, passes.
    if (pmt->majortype != mt.majortype || pmt->subtype != mt.subtype || pmt->formattype != mt.formattype ||
        !pmt->pbFormat || pmt->cbFormat < sizeof(PCMWAVEFORMAT))
        return S_FALSE;
    const auto* pOffered = reinterpret_cast<const PCMWAVEFORMAT*>(mt.pbFormat);
    const auto* pAsked = reinterpret_cast<const PCMWAVEFORMAT*>(pmt->pbFormat);
    const bool bSame = pAsked->wf.wFormatTag == pOffered->wf.wFormatTag && pAsked->wf.nChannels == 1 &&
                       pAsked->wf.nSamplesPerSec == pOffered->wf.nSamplesPerSec &&
                       pAsked->wBitsPerSample == pOffered->wBitsPerSample &&
                       pAsked->wf.nBlockAlign == pOffered->wf.nBlockAlign;
    return bSame ? S_OK : S_FALSE;
}

// Offers a single type, at position 0. Without an input type GetOutputType fails and that error is
// returned.
HRESULT COvxSignalAdapterOutputPin::GetMediaType(int iPosition, CMediaType* pmt)
{
    CheckPointer(pmt, E_POINTER);
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    return Adapter()->GetOutputType(pmt);
}

// Raises the downstream pin's wishes to at least four buffers of kMaxValuesPerSample values each;
// larger wishes are kept.
HRESULT COvxSignalAdapterOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    CheckPointer(pAlloc, E_POINTER);
    CheckPointer(pProp, E_POINTER);
    const LONG cbValue = Adapter()->OutputBytesPerValue();
    if (cbValue == 0)
        return VFW_E_NOT_CONNECTED;
    ALLOCATOR_PROPERTIES request = *pProp;
    request.cBuffers = std::max<LONG>(request.cBuffers, 4);
    request.cbBuffer = std::max<LONG>(request.cbBuffer, static_cast<LONG>(COvxSignalAdapter::kMaxValuesPerSample) * cbValue);
    request.cbAlign = std::max<LONG>(request.cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(&request, &actual);
    if (FAILED(hr))
        return hr;
    // A buffer smaller than requested is good enough as long as one value fits, because DeliverOne
    // spreads the values over more samples.
    return actual.cbBuffer >= cbValue && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

// =============================================================================================
// COvxSignalAdapter

CUnknown* WINAPI COvxSignalAdapter::CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr)
{
    // The constructor can't return an error, so it reports through hr; an object that was only
    // half set up is deleted here and the caller gets null together with the code.
    HRESULT hr = S_OK;
    auto p = new (std::nothrow) COvxSignalAdapter(pUnkOuter, &hr);
    if (!p)
        hr = E_OUTOFMEMORY;
    else if (FAILED(hr)) {
        delete p;
        p = nullptr;
    }
    if (phr)
        *phr = hr;
    return p;
}

COvxSignalAdapter::COvxSignalAdapter(LPUNKNOWN pUnkOuter, HRESULT* phr)
    : CBaseFilter(kFilterName, pUnkOuter, &m_csFilter, CLSID_OvxSignalAdapter),
      CPersistStream(pUnkOuter, phr)
{
    // Both pins share the filter's lock, so pin and filter state are guarded together.
    m_pInput.reset(new (std::nothrow) COvxSignalAdapterInputPin(this, &m_csFilter, phr));
    m_pOutput.reset(new (std::nothrow) COvxSignalAdapterOutputPin(this, &m_csFilter, phr));
    if ((!m_pInput || !m_pOutput) && phr)
        *phr = E_OUTOFMEMORY;
    // Describes the default settings on the output's property object at once, so that a pin
    // connecting before any setter is called finds them there.
    if (m_pOutput && SUCCEEDED(*phr))
        *phr = ApplyMediaProperties();
}

COvxSignalAdapter::~COvxSignalAdapter()
{
    m_pOutput.reset();
    m_pInput.reset();
}

// The filter's own interface and IPersistStream are answered here because they come from bases
// beside CBaseFilter, which gets the remaining requests.
STDMETHODIMP COvxSignalAdapter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IOvxSignalAdapter)
        return GetInterface(static_cast<IOvxSignalAdapter*>(this), ppv);
    if (riid == IID_IPersistStream)
        return GetInterface(static_cast<IPersistStream*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* COvxSignalAdapter::GetPin(int n)
{
    if (n == 0)
        return m_pInput.get();
    if (n == 1)
        return m_pOutput.get();
    return nullptr;
}

const AMOVIESETUP_FILTER* COvxSignalAdapter::GetSetupData() { return &sudOvxSignalAdapter; }

// Starting from stopped discards the block state of the last run; pausing a running graph keeps
// it, so the open block goes on. The filter lock is taken before the receive lock, as in Stop, and
// the two must not be nested the other way round.
STDMETHODIMP COvxSignalAdapter::Pause()
{
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped) {
        CAutoLock receive(&m_csReceive);
        m_block = Block{};
    }
    return CBaseFilter::Pause();
}

// Carries on after a failure so that both pins are made inactive and the state becomes stopped in
// any case; the first failure is the one returned.
STDMETHODIMP COvxSignalAdapter::Stop()
{
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped)
        return S_OK;
    // The input refuses samples first; decommitting the output's allocator then frees a Receive
    // that waits for a buffer, and the receive lock waits for it to leave.
    HRESULT hr = S_OK;
    if (m_pInput->IsConnected())
        hr = m_pInput->Inactive();
    if (m_pOutput->IsConnected()) {
        const HRESULT hrOut = m_pOutput->Inactive();
        if (SUCCEEDED(hr))
            hr = hrOut;
    }
    {
        // Getting this lock means that a Receive in progress has left, so the block can be reset
        // without pulling it from under the streaming thread.
        CAutoLock receive(&m_csReceive);
        m_block = Block{};
    }
    m_State = State_Stopped;
    return hr;
}

// Attaches a text to hr for the calling thread and returns hr unchanged, so a caller can report
// and return in one statement. If the error object can't be made only the text is lost.
HRESULT COvxSignalAdapter::ReportError(HRESULT hr, const wchar_t* pszText)
{
    ComPtr<ICreateErrorInfo> spCreate;
    if (SUCCEEDED(CreateErrorInfo(&spCreate))) {
        spCreate->SetDescription(const_cast<LPOLESTR>(pszText));
        spCreate->SetSource(const_cast<LPOLESTR>(kFilterName));
        spCreate->SetGUID(IID_IOvxSignalAdapter);
        // The family's error contract: the HRESULT as help context.
        spCreate->SetHelpContext(static_cast<DWORD>(hr));
        ComPtr<IErrorInfo> spInfo;
        if (SUCCEEDED(spCreate.As(&spInfo)))
            SetErrorInfo(0, spInfo.Get());
    }
    return hr;
}

// ---------------------------------------------------------------------------------------------
// Settings

STDMETHODIMP COvxSignalAdapter::GetChannel(UINT* pnChannel)
{
    CheckPointer(pnChannel, E_POINTER);
    CAutoLock lock(&m_csFilter);
    *pnChannel = m_nChannel;
    return S_OK;
}

// Channels count from 0: an input with two channels accepts 0 and 1. Without an input the number
// is stored unchecked against a format, and CheckInputType later refuses inputs that lack the
// channel.
STDMETHODIMP COvxSignalAdapter::SetChannel(UINT nChannel)
{
    CAutoLock lock(&m_csFilter);
    if (!IsStopped())
        return ReportError(VFW_E_NOT_STOPPED, L"The channel can be changed only while the graph is stopped.");
    if (m_bHasInputFormat && nChannel >= m_inputFormat.nChannels) {
        wchar_t text[128];
        swprintf(text, 128, L"The input has %u channel(s); channel %u does not exist.",
                 static_cast<unsigned>(m_inputFormat.nChannels), nChannel);
        return ReportError(E_INVALIDARG, text);
    }
    // 0xFFFE is 65534, the last index possible when a wave format's 16-bit channel count is at its
    // maximum of 65535.
    if (nChannel > 0xFFFE)
        return ReportError(E_INVALIDARG, L"A channel number must be below 65535.");
    m_nChannel = nChannel;
    // Marks the settings as changed, so that a host asking whether to save them gets a yes.
    SetDirty(TRUE);
    return ApplyMediaProperties();
}

STDMETHODIMP COvxSignalAdapter::GetQuantity(UINT* pnQuantity)
{
    CheckPointer(pnQuantity, E_POINTER);
    CAutoLock lock(&m_csFilter);
    *pnQuantity = m_nQuantity;
    return S_OK;
}

// The quantity is checked against the family's table before it is stored, because
// ApplyMediaProperties also has the unit set from it.
STDMETHODIMP COvxSignalAdapter::SetQuantity(UINT nQuantity)
{
    CAutoLock lock(&m_csFilter);
    if (!IsStopped())
        return ReportError(VFW_E_NOT_STOPPED, L"The quantity can be changed only while the graph is stopped.");
    if (!IsKnownQuantity(nQuantity))
        return ReportError(E_INVALIDARG, L"The physical quantity is not one of the family's quantities.");
    m_nQuantity = nQuantity;
    SetDirty(TRUE);
    return ApplyMediaProperties();
}

STDMETHODIMP COvxSignalAdapter::GetEdges(UINT* pnEdges)
{
    CheckPointer(pnEdges, E_POINTER);
    CAutoLock lock(&m_csFilter);
    *pnEdges = static_cast<UINT>(m_eEdges);
    return S_OK;
}

// Changes only how missing preroll values are made up, which the media properties don't describe,
// so nothing is announced downstream.
STDMETHODIMP COvxSignalAdapter::SetEdges(UINT nEdges)
{
    CAutoLock lock(&m_csFilter);
    if (!IsStopped())
        return ReportError(VFW_E_NOT_STOPPED, L"The edge mode can be changed only while the graph is stopped.");
    if (!Fam::IsEdgeMode(nEdges))
        return ReportError(E_INVALIDARG, L"The edge mode must be repeat (0), reflect (1) or zero (2).");
    m_eEdges = static_cast<Fam::EEdgeMode>(nEdges);
    SetDirty(TRUE);
    return S_OK;
}

// The limits are media times in 100 ns units. A negative start is refused only when it lies below
// the stop; a pair whose start isn't below its stop is stored as given. The range isn't part of
// the saved state, hence no SetDirty here.
STDMETHODIMP COvxSignalAdapter::SetMainRange(LONGLONG tStart, LONGLONG tStop)
{
    CAutoLock lock(&m_csFilter);
    if (!IsStopped())
        return ReportError(VFW_E_NOT_STOPPED, L"The main range can be changed only while the graph is stopped.");
    if (tStart < 0 && tStart < tStop)
        return ReportError(E_INVALIDARG, L"The main range must not start before the stream.");
    m_tRangeStart = tStart;
    m_tRangeStop = tStop;
    return S_OK;
}

STDMETHODIMP COvxSignalAdapter::GetMainRange(LONGLONG* ptStart, LONGLONG* ptStop)
{
    CheckPointer(ptStart, E_POINTER);
    CheckPointer(ptStop, E_POINTER);
    CAutoLock lock(&m_csFilter);
    *ptStart = m_tRangeStart;
    *ptStop = m_tRangeStop;
    return S_OK;
}

STDMETHODIMP COvxSignalAdapter::GetScaleFactor(double* pdScaleFactor)
{
    CheckPointer(pdScaleFactor, E_POINTER);
    CAutoLock lock(&m_csFilter);
    *pdScaleFactor = m_dScaleFactor;
    return S_OK;
}

STDMETHODIMP COvxSignalAdapter::SetScaleFactor(double dScaleFactor)
{
    CAutoLock lock(&m_csFilter);
    if (!IsStopped())
        return ReportError(VFW_E_NOT_STOPPED, L"The scale factor can be changed only while the graph is stopped.");
    // Zero is refused along with infinities and NaN, since a factor of 0 would map each sample
    // value to the same quantity value and couldn't be undone.
    if (!std::isfinite(dScaleFactor) || dScaleFactor == 0.0)
        return ReportError(E_INVALIDARG, L"The scale factor must be a finite number other than 0.");
    m_dScaleFactor = dScaleFactor;
    SetDirty(TRUE);
    return ApplyMediaProperties();
}

// The output's media-property object describes the input's channel; the pins downstream hold it
// by reference and are told again so that they work out their own scaling.
HRESULT COvxSignalAdapter::ApplyMediaProperties()
{
    ComPtr<IOvxMediaProperties> spProps;
    HRESULT hr = m_pOutput->GetMediaProperties(&spProps);
    if (FAILED(hr))
        return hr;
    // TRUE asks for the quantity's unit to be set along with it, so the two stay in step.
    hr = spProps->SetQuantity(m_nQuantity, TRUE);
    if (SUCCEEDED(hr))
        hr = spProps->SetScaleFactor(m_dScaleFactor);
    if (SUCCEEDED(hr))
        hr = spProps->SetChannelNumber(m_nChannel);
    if (FAILED(hr))
        return hr;
    // Comes after all three values are set, so that the pins downstream read a complete
    // description when told.
    return m_pOutput->IsConnected() ? m_pOutput->NotifyMediaPropertiesChanged() : S_OK;
}

// The layout is channel, quantity, scale factor, edge mode: 4 + 4 + 8 + 4 = 20 bytes.
// ReadFromStream relies on this order, so a new field belongs at the end, behind a higher file
// version.
HRESULT COvxSignalAdapter::WriteToStream(IStream* pStream)
{
    CheckPointer(pStream, E_POINTER);
    CAutoLock lock(&m_csFilter);
    HRESULT hr = WriteValue<UINT32>(pStream, m_nChannel);
    if (SUCCEEDED(hr))
        hr = WriteValue<UINT32>(pStream, m_nQuantity);
    if (SUCCEEDED(hr))
        hr = WriteValue<double>(pStream, m_dScaleFactor);
    if (SUCCEEDED(hr))
        hr = WriteValue<UINT32>(pStream, static_cast<UINT32>(m_eEdges));
    return hr;
}

// Reads everything into locals, then checks, then assigns. The stream is read before the lock is
// taken, so slow storage doesn't hold up the filter.
HRESULT COvxSignalAdapter::ReadFromStream(IStream* pStream)
{
    CheckPointer(pStream, E_POINTER);
    UINT32 nChannel = 0, nQuantity = 0;
    double dScale = 0.0;
    HRESULT hr = ReadValue(pStream, nChannel);
    if (SUCCEEDED(hr))
        hr = ReadValue(pStream, nQuantity);
    if (SUCCEEDED(hr))
        hr = ReadValue(pStream, dScale);
    // Streams below version 2 end after the scale factor, at 16 bytes; they keep the repeat mode
    // set here.
    UINT32 nEdges = static_cast<UINT32>(Fam::EEdgeMode::Repeat);
    if (SUCCEEDED(hr) && GetFileVersion() >= 2)
        hr = ReadValue(pStream, nEdges);
    if (FAILED(hr))
        return hr;
    // A stored state goes through the same checks as the setters: a damaged stream changes
    // nothing.
    CAutoLock lock(&m_csFilter);
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    if (nChannel > 0xFFFE || !IsKnownQuantity(nQuantity) || !std::isfinite(dScale) || dScale == 0.0 ||
        !Fam::IsEdgeMode(nEdges))
        return ReportError(VFW_E_INVALID_FILE_FORMAT, L"The stored signal adapter settings are not valid.");
    // Kept apart from the check above because the stored value is valid in itself and merely
    // doesn't fit the input connected now.
    if (m_bHasInputFormat && nChannel >= m_inputFormat.nChannels)
        return ReportError(E_INVALIDARG, L"The stored channel does not exist in the connected input.");
    m_nChannel = nChannel;
    m_nQuantity = nQuantity;
    m_dScaleFactor = dScale;
    m_eEdges = static_cast<Fam::EEdgeMode>(nEdges);
    return ApplyMediaProperties();
}

// ---------------------------------------------------------------------------------------------
// Media types

HRESULT COvxSignalAdapter::CheckInputType(const CMediaType* pmt)
{
    Fam::AudioInputFormat f;
    const wchar_t* pszReason = nullptr;
    HRESULT hr = Fam::ReadAudioInputFormat(*pmt, f, &pszReason);
    if (FAILED(hr))
        return ReportError(hr, pszReason);
    // Refusing the type here keeps a connection from being made in which ConvertChannel would be
    // asked for a channel the frames don't hold.
    if (m_nChannel >= f.nChannels) {
        wchar_t text[128];
        swprintf(text, 128, L"The input has %u channel(s); channel %u is selected.",
                 static_cast<unsigned>(f.nChannels), m_nChannel);
        return ReportError(VFW_E_TYPE_NOT_ACCEPTED, text);
    }
    return S_OK;
}

// Stores the parsed format, from which the output type, value size and all time calculations
// follow. An output already connected is renewed if its type no longer fits.
HRESULT COvxSignalAdapter::SetInputType(const CMediaType* pmt)
{
    Fam::AudioInputFormat f;
    HRESULT hr = Fam::ReadAudioInputFormat(*pmt, f, nullptr);
    if (FAILED(hr))
        return hr;
    CMediaType mtOld;
    const bool bHadOutput = m_pOutput->IsConnected();
    if (bHadOutput)
        mtOld = m_pOutput->CurrentMediaType();
    // Must be set before GetOutputType below, which builds the new type from these members.
    m_inputFormat = f;
    m_bHasInputFormat = true;
    if (bHadOutput && IsStopped()) {
        CMediaType mtNew;
        // The reconnect is requested only for a real difference: another channel count at the same
        // rate and value format, for instance, can leave the one-channel output type as it was.
        if (SUCCEEDED(GetOutputType(&mtNew)) && !(mtNew == mtOld))
            ReconnectPin(m_pOutput.get(), &mtNew);
    }
    return S_OK;
}

void COvxSignalAdapter::ClearInputType()
{
    m_bHasInputFormat = false;
}

HRESULT COvxSignalAdapter::GetOutputType(CMediaType* pmt)
{
    if (!m_bHasInputFormat)
        return VFW_E_NOT_CONNECTED;
    return Fam::BuildOutputMediaType(m_inputFormat, pmt);
}

// Returns 0 without an input type, which DecideBufferSize uses as its test. The streaming methods
// divide by this value, so they must run only after the input type is known.
WORD COvxSignalAdapter::OutputBytesPerValue() const
{
    return m_bHasInputFormat ? Fam::OutputFormatFor(m_inputFormat.eValue).nBytesPerValue : 0;
}

// ---------------------------------------------------------------------------------------------
// Streaming

REFERENCE_TIME COvxSignalAdapter::Ticks(LONGLONG nValues) const
{
    // Multiplied before dividing, so that whole-number rates give exact ticks.
    return static_cast<REFERENCE_TIME>(static_cast<double>(nValues) * 10000000.0 / m_inputFormat.nSamplesPerSec);
}

// Handles one input sample: ends the old block at a discontinuity, converts the chosen channel,
// opens a new block if one is due, and delivers. The lock is held through delivery, so pieces of
// different samples can't mix and m_block changes in step with what was sent.
HRESULT COvxSignalAdapter::Receive(IMediaSample* pSample, const AM_SAMPLE2_PROPERTIES& props)
{
    CAutoLock lock(&m_csReceive);
    if (props.dwStreamId != AM_STREAM_MEDIA)
        return S_OK;   // nothing that could be converted
    if (!m_bHasInputFormat)
        return VFW_E_NOT_CONNECTED;
    BYTE* pData = nullptr;
    HRESULT hr = pSample->GetPointer(&pData);
    if (FAILED(hr))
        return hr;
    // A frame holds one value per channel: two channels of 16-bit values make 4 bytes, so 1001
    // bytes give 250 whole frames.
    const ULONG cbFrame = static_cast<ULONG>(m_inputFormat.nChannels) * m_inputFormat.nBytesPerValue;
    const LONG cbData = pSample->GetActualDataLength();
    // A partial frame at the end of a sample has no value for every channel: it is dropped.
    const UINT nFrames = cbData > 0 ? static_cast<UINT>(static_cast<ULONG>(cbData) / cbFrame) : 0;
    const WORD cbOut = OutputBytesPerValue();
    const bool bDiscontinuity = (props.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0;

    // The old block's trailing preroll has to go out before this sample's values, while m_tail,
    // tNext and the counters still belong to that block.
    if (bDiscontinuity && m_block.bOpen) {
        hr = CloseBlock(false);
        if (FAILED(hr))
            return hr;
    }
    // Noted before the test for an empty sample, so a discontinuity that arrives without data
    // still starts a new block at the next values.
    if (bDiscontinuity)
        m_block.bStartPending = true;
    if (nFrames == 0 || !pData)
        return S_OK;
    try {
        m_converted.resize(static_cast<size_t>(nFrames) * cbOut);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    Fam::ConvertChannel(m_inputFormat, m_nChannel, pData, nFrames, m_converted.data());

    const bool bTimeValid = (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
    // A sample without a time continues where the last one ended. This is worked out before
    // m_block is replaced below, because tNext is lost with the old block.
    const REFERENCE_TIME tStart = bTimeValid ? props.tStart : (m_block.bTimeValid ? m_block.tNext : 0);
    if (m_block.bStartPending) {
        // Building a fresh Block resets the main, trailing and range state in one go. The sequence
        // number is carried over, so it keeps rising across the blocks of a run.
        Block b;
        b.bOpen = true;
        b.bStartPending = false;
        b.bFirstPending = true;
        b.nPreroll = m_pOutput->PrerollSampleCount();
        b.nSequence = m_block.nSequence;
        m_block = b;
        m_head.clear();
        m_tail.clear();
        if (HasMainRange()) {
            // The leading preroll comes from the values before the range.
        } else if (b.nPreroll > 0 && m_eEdges == Fam::EEdgeMode::Reflect) {
            // Reflection needs values that may not have arrived yet, so the block's start is held
            // back in m_head and its time remembered for DeliverHead.
            m_block.bHeadPending = true;
            m_block.tHead = tStart;
            m_block.bTimeValid = bTimeValid;
        } else {
            // Repeat and zero can make the preroll from this first sample. With 480 preroll values
            // at 48000 Hz it covers positions -480 to -1 and starts 100000 ticks, or 10 ms, before
            // tStart; with 0 values nothing is sent.
            hr = DeliverPiece(EPiece::LeadingPreroll, Extension(m_converted, true, b.nPreroll), nullptr, b.nPreroll,
                              -static_cast<LONGLONG>(b.nPreroll), tStart - Ticks(b.nPreroll), bTimeValid);
            if (FAILED(hr))
                return hr;
        }
    }
    if (HasMainRange())
        return ReceiveInRange(nFrames, tStart, bTimeValid);
    if (m_block.bHeadPending) {
        try {
            m_head.insert(m_head.end(), m_converted.begin(), m_converted.end());
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // Waits for one value more than the preroll length, since the mirror's own edge value
        // isn't repeated: 480 preroll values need 481 collected ones. A block that ends sooner is
        // delivered by CloseBlock.
        return m_head.size() / cbOut > m_block.nPreroll ? DeliverHead() : S_OK;
    }
    hr = DeliverPiece(EPiece::Main, m_converted.data(), nullptr, nFrames, m_block.nMain, tStart, bTimeValid);
    if (FAILED(hr))
        return hr;
    // The tail and the next time are updated only after delivery succeeded, so the trailing
    // preroll continues from values that were really sent.
    KeepTail(m_converted.data(), nFrames);
    m_block.tNext = tStart + Ticks(nFrames);
    m_block.bTimeValid = bTimeValid;
    return S_OK;
}

HRESULT COvxSignalAdapter::EndOfStream()
{
    {
        // The lock covers the closing samples and is released before the end of stream goes
        // downstream. The samples must come first, as nothing may follow an end of stream.
        CAutoLock lock(&m_csReceive);
        if (m_bHasInputFormat) {
            // A failed delivery must not keep the end of stream from the filters downstream.
            CloseBlock(true);
        }
        m_block.bStartPending = true;
    }
    return m_pOutput->IsConnected() ? m_pOutput->DeliverEndOfStream() : S_OK;
}

// Takes no receive lock: a Receive blocked downstream may be holding it, and it is this very call
// that makes the blocked delivery return.
void COvxSignalAdapter::BeginFlush()
{
    if (m_pOutput->IsConnected())
        m_pOutput->DeliverBeginFlush();
}

void COvxSignalAdapter::EndFlush()
{
    {
        // What was open is flushed away: the next sample starts a new block.
        CAutoLock lock(&m_csReceive);
        m_block.bOpen = false;
        m_block.bHeadPending = false;
        // Makes Receive build a fresh Block, which also clears a finished main range, so streaming
        // can start again after a seek.
        m_block.bStartPending = true;
        m_head.clear();
    }
    if (m_pOutput->IsConnected())
        m_pOutput->DeliverEndFlush();
}

// The start is used by ReceiveInRange, where media time is segment start plus sample time.
void COvxSignalAdapter::NewSegment(REFERENCE_TIME tStart)
{
    CAutoLock lock(&m_csReceive);
    m_tSegmentStart = tStart;
}

// Splits a converted sample at the limits of the main range, all counted in value indices from the
// stream's start. Values before it feed the leading preroll, those inside are main data, and those
// after it the trailing preroll until that is complete.
HRESULT COvxSignalAdapter::ReceiveInRange(UINT nFrames, REFERENCE_TIME tStart, bool bTimeValid)
{
    const WORD cbOut = OutputBytesPerValue();
    const LONGLONG fs = m_inputFormat.nSamplesPerSec;
    const UINT D = m_block.nPreroll;
    // Value indices from the stream's start: the range's first and end value (ceiling of t x fs),
    // and this sample's first (its media time rounded to a value).
    auto ceilIndex = [fs](LONGLONG t) { return t <= 0 ? 0 : (t * fs + 9999999) / 10000000; };
    // Rounding up picks the first value at or after each limit: at 1000 Hz a limit of 15000 ticks,
    // or 1.5 ms, gives index 2. The end index is itself outside the range.
    const LONGLONG nFrom = ceilIndex(m_tRangeStart), nTo = ceilIndex(m_tRangeStop);
    // Rounding to the nearest value undoes the truncation of times to whole ticks: at 3000 Hz
    // value 1 has time 3333, which gives (9999000 + 5000000) / 10000000 = 1. Without a time the
    // count simply goes on.
    const LONGLONG n0 = bTimeValid ? ((m_tSegmentStart + tStart) * fs + 5000000) / 10000000 : m_block.nNextIndex;
    // Advanced before the early return, so that the count stays right after the range is done.
    m_block.nNextIndex = n0 + nFrames;
    if (m_block.bRangeDone)
        return S_OK;
    // Values 0 to a-1 lie before the range, a to b-1 inside and the rest after it. For 1000 values
    // starting at index 500 and a range of 800 to 1200, a is 300 and b is 700. A sample wholly
    // before the range gives a = b = nFrames, one wholly after it a = b = 0.
    const UINT a = static_cast<UINT>(std::clamp<LONGLONG>(nFrom - n0, 0, nFrames));
    const UINT b = static_cast<UINT>(std::clamp<LONGLONG>(nTo - n0, 0, nFrames));
    const BYTE* pValues = m_converted.data();
    HRESULT hr = S_OK;
    // Before the range: the last D values are kept for the leading preroll.
    if (a > 0) {
        // Appending and then cutting at the front lets the history build up over several short
        // samples while staying within D values.
        m_head.insert(m_head.end(), pValues, pValues + static_cast<size_t>(a) * cbOut);
        const size_t cbKeep = static_cast<size_t>(D) * cbOut;
        if (m_head.size() > cbKeep)
            m_head.erase(m_head.begin(), m_head.begin() + static_cast<std::ptrdiff_t>(m_head.size() - cbKeep));
    }
    if (b > a && !m_block.bMainStarted) {
        // The leading preroll: the real values before the range, after as many made-up ones as
        // the stream lacks (continued from the real values and the main data that follows).
        const UINT nReal = static_cast<UINT>(m_head.size() / cbOut);
        const REFERENCE_TIME tMain = tStart + Ticks(a);
        std::vector<BYTE> nearest(m_head);
        nearest.insert(nearest.end(), pValues + static_cast<size_t>(a) * cbOut, pValues + static_cast<size_t>(b) * cbOut);
        // With D = 100 and 30 real values, 70 are made up for positions -100 to -31 and the real
        // ones take -30 to -1. The trimming above keeps nReal at or below D, so this can't wrap
        // around.
        const UINT nMissing = D - nReal;
        hr = DeliverPiece(EPiece::LeadingPreroll, Extension(nearest, true, nMissing), nullptr, nMissing,
                          -static_cast<LONGLONG>(D), tMain - Ticks(D), bTimeValid);
        if (SUCCEEDED(hr))
            hr = DeliverPiece(EPiece::LeadingPreroll, m_head.data(), nullptr, nReal, -static_cast<LONGLONG>(nReal),
                              tMain - Ticks(nReal), bTimeValid);
        m_head.clear();
        // Set even when a delivery failed, so the leading preroll isn't sent a second time with
        // the next sample.
        m_block.bMainStarted = true;
        m_block.bTimeValid = bTimeValid;
        if (FAILED(hr))
            return hr;
    }
    if (b > a) {
        hr = DeliverPiece(EPiece::Main, pValues + static_cast<size_t>(a) * cbOut, nullptr, b - a, m_block.nMain,
                          tStart + Ticks(a), bTimeValid);
        if (FAILED(hr))
            return hr;
        // Main values are kept too, because the stream may end before enough values follow the
        // range.
        KeepTail(pValues + static_cast<size_t>(a) * cbOut, b - a);
        m_block.tNext = tStart + Ticks(b);
    }
    // After the range: the first D values are the trailing preroll; then the block ends.
    if (nFrames > b && m_block.bMainStarted) {
        // The trailing preroll may be spread over several samples; nTrailing counts what was
        // already sent, so no more than D values go out in total.
        const UINT n = std::min<UINT>(nFrames - b, D - m_block.nTrailing);
        if (n > 0) {
            hr = DeliverPiece(EPiece::TrailingPreroll, pValues + static_cast<size_t>(b) * cbOut, nullptr, n,
                              m_block.nMain + m_block.nTrailing, m_block.tNext, bTimeValid);
            if (FAILED(hr))
                return hr;
            // Real trailing values become the new tail, so any values still missing at the end of
            // the stream continue from the last real one.
            KeepTail(pValues + static_cast<size_t>(b) * cbOut, n);
            m_block.nTrailing += n;
            m_block.tNext += Ticks(n);
        }
        // Reached only when the sample holds values past the range: if a sample ends exactly at
        // the limit, the block stays open until the next sample or the end of the stream. With D =
        // 0 the first value past the range closes it.
        if (m_block.nTrailing == D)
            return CloseBlock(true);
    }
    return S_OK;
}

// Sends what was held back for reflection: the made-up preroll, then all collected values as main
// data from position 0. CloseBlock also calls it for a short block, in which case ExtendEdge gets
// fewer values than a full reflection needs.
HRESULT COvxSignalAdapter::DeliverHead()
{
    const WORD cbOut = OutputBytesPerValue();
    const UINT nHead = static_cast<UINT>(m_head.size() / cbOut);
    const UINT D = m_block.nPreroll;
    // Cleared first, so that even after a failure the block counts as started and later values go
    // straight out.
    m_block.bHeadPending = false;
    HRESULT hr = DeliverPiece(EPiece::LeadingPreroll, Extension(m_head, true, D), nullptr, D, -static_cast<LONGLONG>(D),
                              m_block.tHead - Ticks(D), m_block.bTimeValid);
    if (SUCCEEDED(hr))
        hr = DeliverPiece(EPiece::Main, m_head.data(), nullptr, nHead, 0, m_block.tHead, m_block.bTimeValid);
    if (SUCCEEDED(hr)) {
        KeepTail(m_head.data(), nHead);
        m_block.tNext = m_block.tHead + Ticks(nHead);
    }
    m_head.clear();
    return hr;
}

// Keeps the last D + 1 values sent, however they were split. With D = 3 and a tail of 1 2 3 4,
// adding 5 6 leaves 3 4 5 6; a piece of four or more values replaces the tail outright.
void COvxSignalAdapter::KeepTail(const BYTE* pValues, UINT nValues)
{
    const size_t cbOut = OutputBytesPerValue();
    // Reflection reaches D values back; the other modes need the last value only.
    const size_t cbKeep = (static_cast<size_t>(m_block.nPreroll) + 1) * cbOut;
    const size_t cbNew = static_cast<size_t>(nValues) * cbOut;
    if (cbNew >= cbKeep)
        m_tail.assign(pValues + cbNew - cbKeep, pValues + cbNew);
    else {
        m_tail.insert(m_tail.end(), pValues, pValues + cbNew);
        if (m_tail.size() > cbKeep)
            m_tail.erase(m_tail.begin(), m_tail.begin() + static_cast<std::ptrdiff_t>(m_tail.size() - cbKeep));
    }
}

// Makes nValues values that continue nearest before its start or after its end. The result lies in
// m_extension and holds until the next call, so it must be delivered before another extension is
// made.
const BYTE* COvxSignalAdapter::Extension(const std::vector<BYTE>& nearest, bool bBefore, UINT nValues)
{
    const WORD cbOut = OutputBytesPerValue();
    m_extension.assign(static_cast<size_t>(nValues) * cbOut, 0);
    // A block without values continues as zero whatever the mode.
    if (!nearest.empty())
        Fam::ExtendEdge(m_eEdges, OutputIsFloat(), cbOut, nearest.data(), nearest.size() / cbOut, bBefore, nValues,
                        m_extension.data());
    return m_extension.data();
}

bool COvxSignalAdapter::OutputIsFloat() const
{
    return m_bHasInputFormat && Fam::OutputFormatFor(m_inputFormat.eValue).wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
}

// Completes the open block with its trailing preroll and, where due, the empty End sample. With a
// main range the End sample follows once main data was started, whatever bStreamEnd says;
// otherwise it is sent only for bStreamEnd, so a discontinuity merely separates two blocks.
HRESULT COvxSignalAdapter::CloseBlock(bool bStreamEnd)
{
    HRESULT hr = S_OK;
    if (HasMainRange()) {
        // The trailing preroll the stream did not have is made up from the block's last values.
        if (m_block.bRangeDone)
            return S_OK;
        // Set before delivering, so a second call, such as the one from EndOfStream after the
        // range was completed, sends nothing more.
        m_block.bRangeDone = true;
        if (m_block.bOpen && m_block.bMainStarted) {
            const UINT nMissing = m_block.nPreroll - m_block.nTrailing;
            hr = DeliverPiece(EPiece::TrailingPreroll, Extension(m_tail, false, nMissing), nullptr, nMissing,
                              m_block.nMain + m_block.nTrailing, m_block.tNext, m_block.bTimeValid);
            // Moves tNext past the made-up values, so the End sample below takes it as it stands;
            // the branch without a range leaves tNext alone and adds the preroll time there.
            m_block.tNext += Ticks(nMissing);
            m_block.nTrailing = m_block.nPreroll;
        }
        m_block.bOpen = false;
        if (SUCCEEDED(hr) && m_block.bMainStarted)
            hr = DeliverOne(EPiece::End, nullptr, nullptr, 0, m_block.nMain + m_block.nPreroll, m_block.tNext,
                            m_block.bTimeValid);
        return hr;
    }
    // The block ended before reflection had enough values: its start must go out first, as this
    // also fills the tail and nMain used for the trailing preroll.
    if (m_block.bOpen && m_block.bHeadPending)
        hr = DeliverHead();
    if (m_block.bOpen) {
        if (SUCCEEDED(hr))
            hr = DeliverPiece(EPiece::TrailingPreroll, Extension(m_tail, false, m_block.nPreroll), nullptr,
                              m_block.nPreroll, m_block.nMain, m_block.tNext, m_block.bTimeValid);
        // Cleared whether or not the delivery succeeded, so the same block isn't closed twice.
        m_block.bOpen = false;
    }
    if (SUCCEEDED(hr) && bStreamEnd)
        hr = DeliverOne(EPiece::End, nullptr, nullptr, 0, m_block.nMain + m_block.nPreroll,
                        m_block.tNext + Ticks(m_block.nPreroll), m_block.bTimeValid);
    return hr;
}

// Cuts a run of values into samples of at most kMaxValuesPerSample. Zero values send nothing,
// which is why the empty End sample goes through DeliverOne directly.
HRESULT COvxSignalAdapter::DeliverPiece(EPiece ePiece, const BYTE* pValues, const BYTE* pFill, UINT nValues,
                                        LONGLONG nPosition, REFERENCE_TIME tStart, bool bTimeValid)
{
    const WORD cbOut = OutputBytesPerValue();
    UINT nDone = 0;
    while (nDone < nValues) {
        const UINT n = std::min(nValues - nDone, kMaxValuesPerSample);
        // The time of each part is worked out from the start of the run, not from the previous
        // part, so rounding to ticks doesn't add up.
        HRESULT hr = DeliverOne(ePiece, pValues ? pValues + static_cast<size_t>(nDone) * cbOut : nullptr, pFill, n,
                                nPosition + nDone, tStart + Ticks(nDone), bTimeValid);
        if (FAILED(hr))
            return hr;
        nDone += n;
    }
    return S_OK;
}

// Fills one output sample, stamps it and delivers it. nPosition counts values from the block's
// first main value, so leading preroll has negative positions and trailing preroll follows on from
// the main data.
HRESULT COvxSignalAdapter::DeliverOne(EPiece ePiece, const BYTE* pValues, const BYTE* pFill, UINT nValues,
                                      LONGLONG nPosition, REFERENCE_TIME tStart, bool bTimeValid)
{
    const WORD cbOut = OutputBytesPerValue();
    ComPtr<IMediaSample> spSample;
    // Can wait until a buffer is free; decommitting the allocator in Stop ends that wait with an
    // error.
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&spSample, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    BYTE* pOut = nullptr;
    hr = spSample->GetPointer(&pOut);
    if (FAILED(hr))
        return hr;
    // An allocator smaller than asked for takes the values in more samples.
    const UINT nRoom = static_cast<UINT>(spSample->GetSize()) / cbOut;
    if (nValues > nRoom) {
        // The buffer is given back before asking for others; holding on to it could leave an
        // allocator with a single buffer waiting for itself.
        spSample.Reset();
        hr = DeliverOne(ePiece, pValues, pFill, nRoom, nPosition, tStart, bTimeValid);
        if (FAILED(hr))
            return hr;
        return DeliverOne(ePiece, pValues ? pValues + static_cast<size_t>(nRoom) * cbOut : nullptr, pFill,
                          nValues - nRoom, nPosition + nRoom, tStart + Ticks(nRoom), bTimeValid);
    }
    if (pValues)
        std::memcpy(pOut, pValues, static_cast<size_t>(nValues) * cbOut);
    else
        for (UINT i = 0; i < nValues; ++i)
            std::memcpy(pOut + static_cast<size_t>(i) * cbOut, pFill, cbOut);
    // The End sample has 0 values, so its data length is set to 0 and it carries only flags and
    // times.
    hr = spSample->SetActualDataLength(static_cast<LONG>(nValues * cbOut));
    if (FAILED(hr))
        return hr;

    // The End sample doesn't count as a block's first, so the start marks stay reserved for a
    // sample with values.
    const bool bFirst = m_block.bFirstPending && ePiece != EPiece::End;
    const bool bPreroll = ePiece == EPiece::LeadingPreroll || ePiece == EPiece::TrailingPreroll;
    REFERENCE_TIME t0 = tStart, t1 = tStart + Ticks(nValues);
    // Null pointers clear the sample's times, which matters because buffers are reused.
    spSample->SetTime(bTimeValid ? &t0 : nullptr, bTimeValid ? &t1 : nullptr);
    spSample->SetPreroll(bPreroll);
    spSample->SetDiscontinuity(bFirst);
    spSample->SetSyncPoint(TRUE);

    ComPtr<IOvxMediaSamplePropOut> spProps;
    hr = spSample.As(&spProps);
    if (FAILED(hr))
        return E_POINTER;   // not the framework allocator's sample: the family stream needs it
    DWORD dwFlags = 0;
    if (bFirst)
        dwFlags |= OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_TIMERESET;
    if (ePiece == EPiece::End)
        dwFlags |= OVX_SAMPLE_FLAG_LASTBLOCK | OVX_SAMPLE_FLAG_STREAMEND;
    const double fs = static_cast<double>(m_inputFormat.nSamplesPerSec);
    // Block time is in seconds relative to the first main value: position -480 at 48000 Hz gives
    // -0.01. It is derived from the value count, so it is marked valid even when the input has no
    // time stamps.
    const double d0 = static_cast<double>(nPosition) / fs;
    const double d1 = static_cast<double>(nPosition + nValues) / fs;
    const HRESULT results[] = {
        spProps->PutFlags(dwFlags),
        spProps->PutBlockTime(d0, d1, TRUE),
        spProps->PutSecondaryTime(d0, d1),
        spProps->PutChannelNumber(m_nChannel),
        spProps->PutSequenceNumber(m_block.nSequence),
    };
    for (HRESULT r : results)
        if (FAILED(r))
            return r;
    hr = m_pOutput->Deliver(spSample.Get());
    if (FAILED(hr))
        return hr;
    // The counters move only after a successful delivery, so a failed sample uses up neither a
    // sequence number nor the block's start marks.
    ++m_block.nSequence;
    if (bFirst)
        m_block.bFirstPending = false;
    // Preroll values are left out, so nMain remains the position at which the next main value, and
    // later the trailing preroll, begins.
    if (ePiece == EPiece::Main)
        m_block.nMain += nValues;
    return S_OK;
}
