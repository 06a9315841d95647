/*
 * Runs one channel of values through a Butterworth high-pass cascade and delivers them as floating
 * point. The input type and the settings fix the design, which Pause makes. The settling length of
 * that design is added to the preroll count asked of upstream, so that Receive can drop the values
 * that only settle the filter. Receive filters a whole sample in doubles, picks the range to pass
 * on, and DeliverRange writes it with matching times and properties. Settings and state are
 * guarded by the filter lock, the cascade and the block state by the receive lock.
 */
#include "Family/OvxHighPass.h"

#include "Contracts/OvxSignalFormats.h"
#include "Family/OvxMemAllocator.h"
#include "Platform/DirectShowBase/DsPosPassThru.h"

#include <mmreg.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

using Microsoft::WRL::ComPtr;
using Orvanta::Family::CreateModuleObject;
using Orvanta::PinWalk::EAskFilter;
using Orvanta::PinWalk::FilterOf;
using Orvanta::PinWalk::FindNearestOvxPins;
namespace Dsp = Orvanta::Dsp;

namespace
{
constexpr const wchar_t* kFilterName = L"Orvanta High-pass";
constexpr WORD kTagIntegers = 0xB370;
// Means floating point in integer-rate blocks only; audio and double-rate blocks use
// WAVE_FORMAT_IEEE_FLOAT for it.
constexpr WORD kTagIntRateFloat = 0xB381;
// Far beyond any useful design (a cut-off of 10^-4 of the rate at order 8 settles in ~10^5).
constexpr UINT kMaxSettlingCount = 1u << 30;
// Start flags are held back until the first output sample of a block, and end flags go on the last
// output sample made from their input sample, so neither is lost or doubled when values are
// dropped or samples are split.
constexpr DWORD kStartFlags = OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_TIMERESET;
constexpr DWORD kEndFlags = OVX_SAMPLE_FLAG_LASTBLOCK | OVX_SAMPLE_FLAG_STREAMEND;

const AMOVIESETUP_MEDIATYPE sudTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL},
    {&MEDIATYPE_SignalDoubleRate, &MEDIASUBTYPE_Signal},
    {&MEDIATYPE_SignalIntRate, &MEDIASUBTYPE_Signal},
};
const AMOVIESETUP_PIN sudPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, L"Output",
     static_cast<UINT>(sizeof sudTypes / sizeof sudTypes[0]), sudTypes},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, L"Input",
     static_cast<UINT>(sizeof sudTypes / sizeof sudTypes[0]), sudTypes},
};

// The fields of the three kinds' format blocks that the filter reads and writes. Audio and
// integer-rate blocks share the standard audio layout.
struct FormatFields
{
    WORD wTag = 0;
    WORD nChannels = 0;
    WORD wBits = 0;
    double dRate = 0.0;
    // Selects the floating-point tag in ValueType and rules out the plain PCM tag there.
    bool bIntRate = false;
};

bool IsWaveLayout(const CMediaType& mt)
{
    return mt.majortype == MEDIATYPE_Audio || mt.majortype == MEDIATYPE_SignalIntRate;
}

// Checks that the format block is present and long enough before reading it. On false, f is left
// as it was.
bool ReadFields(const CMediaType& mt, FormatFields& f)
{
    if (!mt.pbFormat)
        return false;
    if (IsWaveLayout(mt)) {
        // The shorter PCM structure is the common head of the wave formats, so a block without the
        // trailing cbSize field is accepted too.
        if (mt.cbFormat < sizeof(PCMWAVEFORMAT))
            return false;
        const auto* p = reinterpret_cast<const PCMWAVEFORMAT*>(mt.pbFormat);
        f = {p->wf.wFormatTag, p->wf.nChannels, p->wBitsPerSample, static_cast<double>(p->wf.nSamplesPerSec),
             mt.majortype == MEDIATYPE_SignalIntRate};
        return true;
    }
    if (mt.majortype == MEDIATYPE_SignalDoubleRate) {
        if (mt.cbFormat < sizeof(SignalDoubleRateFormat))
            return false;
        const auto* p = reinterpret_cast<const SignalDoubleRateFormat*>(mt.pbFormat);
        f = {p->wFormatTag, p->nChannels, p->wBitsPerSample, p->dSamplesPerSec, false};
        return true;
    }
    return false;
}

// The value type of a tag and width, or false for one the filter does not take.
bool ValueType(const FormatFields& f, OvxHighPassFormat::EValue& e)
{
    using E = OvxHighPassFormat::EValue;
    // Audio with the PCM tag is taken at 16 bits only. Values of 8 bits come in under kTagIntegers
    // alone and are read as signed, unlike 8-bit PCM, which is unsigned.
    const WORD floatTag = f.bIntRate ? kTagIntRateFloat : WAVE_FORMAT_IEEE_FLOAT;
    if (!f.bIntRate && f.wTag == WAVE_FORMAT_PCM && f.wBits == 16)
        e = E::Int16;
    else if (f.wTag == kTagIntegers && (f.wBits == 8 || f.wBits == 16 || f.wBits == 32))
        e = f.wBits == 8 ? E::Int8 : (f.wBits == 16 ? E::Int16 : E::Int32);
    else if (f.wTag == floatTag && (f.wBits == 32 || f.wBits == 64))
        e = f.wBits == 32 ? E::Float32 : E::Float64;
    else
        return false;
    return true;
}

// Sets floating-point values of wBits bits in a copy of a type of the three kinds.
void SetFloatFormat(CMediaType& mt, WORD wBits)
{
    // Besides tag and width, the fields derived from them are renewed. One channel at 48000 Hz
    // with 64 bits gets a block alignment of 8 and 384000 bytes per second. The format block is
    // written in place, so it must already have passed the size checks of ReadFields.
    const WORD cb = wBits / 8;
    if (IsWaveLayout(mt)) {
        auto* p = reinterpret_cast<PCMWAVEFORMAT*>(mt.pbFormat);
        p->wf.wFormatTag = mt.majortype == MEDIATYPE_SignalIntRate ? kTagIntRateFloat : WAVE_FORMAT_IEEE_FLOAT;
        p->wBitsPerSample = wBits;
        p->wf.nBlockAlign = static_cast<WORD>(cb * p->wf.nChannels);
        p->wf.nAvgBytesPerSec = p->wf.nSamplesPerSec * p->wf.nBlockAlign;
    } else {
        auto* p = reinterpret_cast<SignalDoubleRateFormat*>(mt.pbFormat);
        p->wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        p->wBitsPerSample = wBits;
        p->nBlockAlign = static_cast<WORD>(cb * p->nChannels);
        p->dAvgBytesPerSec = p->dSamplesPerSec * p->nBlockAlign;
    }
    mt.SetSampleSize(cb);
}

template <class T>
void Widen(const BYTE* p, double* pOut, UINT n)
{
    for (UINT i = 0; i < n; ++i) {
        T v;
        // Copied byte by byte because the buffer need not be aligned for T.
        std::memcpy(&v, p + static_cast<size_t>(i) * sizeof(T), sizeof(T));
        pOut[i] = static_cast<double>(v);
    }
}

// Values keep their size: a 16-bit 16384 becomes 16384.0, with no scaling to the range of -1 to 1.
// The output is therefore in the same units as the input.
void ToDouble(OvxHighPassFormat::EValue e, const BYTE* p, double* pOut, UINT n)
{
    using E = OvxHighPassFormat::EValue;
    switch (e) {
    case E::Int8: Widen<INT8>(p, pOut, n); break;
    case E::Int16: Widen<INT16>(p, pOut, n); break;
    case E::Int32: Widen<INT32>(p, pOut, n); break;
    case E::Float32: Widen<float>(p, pOut, n); break;
    case E::Float64: std::memcpy(pOut, p, static_cast<size_t>(n) * sizeof(double)); break;
    }
}

// The point pos of a span [a, b) of total values; the ends exactly.
double Between(double a, double b, UINT pos, UINT total)
{
    if (pos == 0 || total == 0)
        return a;
    // Returning b itself avoids a rounding error at the end, so the stop of one sample equals the
    // start that the next one was given.
    if (pos == total)
        return b;
    return a + (b - a) * static_cast<double>(pos) / static_cast<double>(total);
}

REFERENCE_TIME Between(REFERENCE_TIME a, REFERENCE_TIME b, UINT pos, UINT total)
{
    if (pos == 0 || total == 0)
        return a;
    // Multiplying before dividing keeps the fraction: a third of the way from 0 to 100000 gives
    // 33333. At pos == total the division is exact and gives b, and two neighbouring pieces get
    // the same time at their common edge.
    return a + (b - a) * static_cast<LONGLONG>(pos) / static_cast<LONGLONG>(total);
}

template <class T>
HRESULT WriteValue(IStream* pStream, T v)
{
    ULONG cb = 0;
    HRESULT hr = pStream->Write(&v, sizeof v, &cb);
    // A write that stores fewer bytes than asked can still return success, so the count is checked
    // as well.
    return FAILED(hr) ? hr : (cb == sizeof v ? S_OK : STG_E_MEDIUMFULL);
}

template <class T>
HRESULT ReadValue(IStream* pStream, T& v)
{
    ULONG cb = 0;
    HRESULT hr = pStream->Read(&v, sizeof v, &cb);
    // A stream that ends early may also report success; the short count turns it into a format
    // error.
    return FAILED(hr) ? hr : (cb == sizeof v ? S_OK : VFW_E_INVALID_FILE_FORMAT);
}
}

const AMOVIESETUP_FILTER sudOvxHighPass = {&CLSID_OvxHighPass, kFilterName, OVX_MERIT_DO_NOT_USE,
                                           static_cast<UINT>(sizeof sudPins / sizeof sudPins[0]), sudPins};

// =============================================================================================
// COvxHighPassInputPin

COvxHighPassInputPin::COvxHighPassInputPin(COvxHighPass* pFilter, CCritSec* pLock, HRESULT* phr)
    : COvxFamilyInputPin(L"Orvanta High-pass Input", pFilter, pLock, phr)
{
}

STDMETHODIMP COvxHighPassInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IOvxPin)
        return GetInterface(static_cast<IOvxPin*>(this), ppv);
    return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP COvxHighPassInputPin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt)
{
    // The base call sets the media type on this pin, and through SetMediaType on the filter, so
    // UpstreamPrerollCount below already works with the new rate.
    HRESULT hr = CBaseInputPin::ReceiveConnection(pConnector, pmt);
    if (FAILED(hr))
        return hr;
    // The count goes upstream at every connection, as the recorder's does, now that the rate
    // (and so the settling count) is known.
    m_nPrerollSampleCount = Filter()->UpstreamPrerollCount(static_cast<COvxFamilyOutputPin*>(Filter()->GetPin(1))->PrerollSampleCount());
    NotifyPrerollSampleCountChanged();
    return NotifyStreamEnabledChanged();
}

STDMETHODIMP COvxHighPassInputPin::GetAllocator(IMemAllocator** ppAllocator)
{
    return GetFamilyAllocator(m_pLock, m_pAllocator, ppAllocator);
}

HRESULT COvxHighPassInputPin::CheckMediaType(const CMediaType* pmt)
{
    CheckPointer(pmt, E_POINTER);
    return Filter()->CheckInputType(pmt);
}

HRESULT COvxHighPassInputPin::SetMediaType(const CMediaType* pmt)
{
    // The base call comes first because SetInputType may build a new output type from this pin's
    // current type, which the base has just stored.
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    hr = Filter()->SetInputType(pmt);
    if (FAILED(hr))
        return hr;
    // Sent after the filter has taken the type, so a pin that reacts to the notification finds the
    // new format in place.
    NotifyMediaPropertiesChanged();
    return S_OK;
}

HRESULT COvxHighPassInputPin::BreakConnect()
{
    // With the format gone, UpstreamPrerollCount adds no settling values until the next
    // connection.
    Filter()->ClearInputType();
    // When a property object was let go, the adoption hook runs again so that the output pin
    // follows the change.
    if (ReleaseMediaPropertyObject())
        OnMediaPropertyObjectAdopted();
    return CBaseInputPin::BreakConnect();
}

STDMETHODIMP COvxHighPassInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    // The base class keeps the segment, and the same times and rate go downstream unchanged, since
    // filtering does not shift the stream's times.
    CBaseInputPin::NewSegment(tStart, tStop, dRate);
    auto* pOut = static_cast<COvxHighPassOutputPin*>(Filter()->GetPin(1));
    return pOut && pOut->IsConnected() ? pOut->DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}

HRESULT COvxHighPassInputPin::FindNeighbourPins(std::vector<ComPtr<IOvxPin>>& pins)
{
    return FindNearestOvxPins(this, PINDIR_INPUT, EAskFilter::No, pins);
}

void COvxHighPassInputPin::OnMediaPropertyObjectAdopted() { Filter()->OnMediaPropertyObjectAdopted(); }

void COvxHighPassInputPin::OnStreamEnabledStored(UINT bEnabled) { Filter()->OnStreamEnabledStored(bEnabled); }

// =============================================================================================
// COvxHighPassOutputPin

COvxHighPassOutputPin::COvxHighPassOutputPin(COvxHighPass* pFilter, CCritSec* pLock, HRESULT* phr)
    : COvxFamilyOutputPin(L"Orvanta High-pass Output", pFilter, pLock, phr, L"Output")
{
}

COvxHighPassOutputPin::~COvxHighPassOutputPin() = default;

COvxHighPass* COvxHighPassOutputPin::HighPass() const { return static_cast<COvxHighPass*>(m_pFilter); }

STDMETHODIMP COvxHighPassOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    // Seeking goes to the source upstream, through the input pin.
    if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking)
        return QuerySeekingPassThrough(HighPass()->InputPin(), riid, ppv);
    return COvxFamilyOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT COvxHighPassOutputPin::CheckConnect(IPin* pPin)
{
    // The output type follows the input's.
    if (!HighPass()->HasInputType())
        return VFW_E_NOT_CONNECTED;
    return COvxFamilyOutputPin::CheckConnect(pPin);
}

HRESULT COvxHighPassOutputPin::CheckMediaType(const CMediaType* pmt)
{
    CheckPointer(pmt, E_POINTER);
    return HighPass()->CheckOutputType(pmt);
}

HRESULT COvxHighPassOutputPin::GetMediaType(int iPosition, CMediaType* pmt)
{
    CheckPointer(pmt, E_POINTER);
    return HighPass()->GetOutputType(iPosition, pmt);
}

HRESULT COvxHighPassOutputPin::SetMediaType(const CMediaType* pmt)
{
    // The filter takes the output format here, before buffers are agreed on: DecideBufferSize
    // needs its bytes per value.
    HRESULT hr = COvxFamilyOutputPin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    return HighPass()->SetOutputType(pmt);
}

HRESULT COvxHighPassOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    CheckPointer(pAlloc, E_POINTER);
    CheckPointer(pProp, E_POINTER);
    const LONG cbBuffer = HighPass()->OutputBufferSize();
    if (cbBuffer == 0)
        return VFW_E_NOT_CONNECTED;
    // Starts from what downstream asked for and only raises it: at least four buffers, each large
    // enough for a whole input sample at the output's width.
    ALLOCATOR_PROPERTIES request = *pProp;
    request.cBuffers = std::max<LONG>(request.cBuffers, 4);
    request.cbBuffer = std::max<LONG>(request.cbBuffer, cbBuffer);
    request.cbAlign = std::max<LONG>(request.cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(&request, &actual);
    if (FAILED(hr))
        return hr;
    // Smaller buffers than requested are accepted, because DeliverRange splits a sample over
    // several. The floor of 8 bytes is one 64-bit value.
    return actual.cbBuffer >= 8 && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

HRESULT COvxHighPassOutputPin::OnPrerollSampleCountChanged(UINT nCount)
{
    auto* pInput = static_cast<COvxHighPassInputPin*>(HighPass()->InputPin());
    // Passes the request on with this filter's own need added: 100 values asked for downstream and
    // 250 for settling make 350 upstream. The result goes back to the pin that asked, so a refusal
    // upstream reaches it.
    return pInput->SetPrerollSampleCount(HighPass()->UpstreamPrerollCount(nCount));
}

// =============================================================================================
// COvxHighPass

CUnknown* WINAPI COvxHighPass::CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr)
{
    // The pins report their errors into this local, which also works for a caller that passes no
    // phr. A half-built filter is deleted and null is returned.
    HRESULT hr = S_OK;
    auto p = new (std::nothrow) COvxHighPass(pUnkOuter, &hr);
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

COvxHighPass::COvxHighPass(LPUNKNOWN pUnkOuter, HRESULT* phr)
    : CBaseFilter(kFilterName, pUnkOuter, &m_csFilter, CLSID_OvxHighPass), CPersistStream(pUnkOuter, phr)
{
    // Both pins share the filter's lock, so connecting and changing settings exclude one another.
    m_pInput.reset(new (std::nothrow) COvxHighPassInputPin(this, &m_csFilter, phr));
    m_pOutput.reset(new (std::nothrow) COvxHighPassOutputPin(this, &m_csFilter, phr));
    if ((!m_pInput || !m_pOutput) && phr)
        *phr = E_OUTOFMEMORY;
}

COvxHighPass::~COvxHighPass()
{
    m_pOutput.reset();
    m_pInput.reset();
}

STDMETHODIMP COvxHighPass::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IOvxHighPass)
        return GetInterface(static_cast<IOvxHighPass*>(this), ppv);
    if (riid == IID_IPersistStream)
        return GetInterface(static_cast<IPersistStream*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Pin 0 is the input and pin 1 the output. The pins' code casts GetPin(1) to the output class, so
// this order must stay.
CBasePin* COvxHighPass::GetPin(int n)
{
    if (n == 0)
        return m_pInput.get();
    if (n == 1)
        return m_pOutput.get();
    return nullptr;
}

const AMOVIESETUP_FILTER* COvxHighPass::GetSetupData() { return &sudOvxHighPass; }

// Attaches a text to the thread's COM error information and returns hr unchanged, so callers can
// write it in a return statement. If the error object cannot be made, the code is still returned,
// without a text.
HRESULT COvxHighPass::ReportError(HRESULT hr, const wchar_t* pszText)
{
    ComPtr<ICreateErrorInfo> spCreate;
    if (SUCCEEDED(CreateErrorInfo(&spCreate))) {
        spCreate->SetDescription(const_cast<LPOLESTR>(pszText));
        spCreate->SetSource(const_cast<LPOLESTR>(kFilterName));
        spCreate->SetGUID(IID_IOvxHighPass);
        // The family's error contract: the HRESULT as help context.
        spCreate->SetHelpContext(static_cast<DWORD>(hr));
        ComPtr<IErrorInfo> spInfo;
        if (SUCCEEDED(spCreate.As(&spInfo)))
            SetErrorInfo(0, spInfo.Get());
    }
    return hr;
}

STDMETHODIMP COvxHighPass::Pause()
{
    CAutoLock lock(&m_csFilter);
    // The cascade is designed only when leaving the stopped state. A pause from running keeps the
    // filter's memory and the block that is under way.
    if (m_State == State_Stopped && m_bHasInputFormat) {
        const double fs = m_inputFormat.dSamplesPerSec;
        auto sections = Dsp::DesignButterworthHighPass(m_nOrder, m_dCutoffHz, fs);
        // No sections means that the cut-off does not suit the rate. Failing before the base call
        // keeps the filter stopped.
        if (sections.empty()) {
            wchar_t text[200];
            swprintf(text, 200, L"The cut-off frequency (%g Hz) must lie below half the sample rate (%g Hz).",
                     m_dCutoffHz, fs);
            return ReportError(E_INVALIDARG, text);
        }
        // The filter lock is taken before the receive lock, here as in Stop. Streaming code that
        // holds the receive lock must not ask for the filter lock, or the two threads could block
        // each other.
        CAutoLock receive(&m_csReceive);
        // Counted before the next line moves the sections away. Receive compares against this
        // stored value, so the length stays fixed while streaming.
        m_nSettling = Dsp::SettlingValueCount(sections, kMaxSettlingCount);
        m_cascade = Dsp::CHighPassCascade(std::move(sections));
        m_block = Block{};
    }
    // The base call activates the pins, so the cascade and the block state have to be ready by
    // now.
    return CBaseFilter::Pause();
}

STDMETHODIMP COvxHighPass::Stop()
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
        // The output is shut down even when the input reported a failure; hr keeps the first
        // failure.
        const HRESULT hrOut = m_pOutput->Inactive();
        if (SUCCEEDED(hr))
            hr = hrOut;
    }
    {
        CAutoLock receive(&m_csReceive);
        m_block = Block{};
        m_cascade.Restart();
    }
    // Set last, once no Receive is inside any more. The base class's Stop is not called, so the
    // state has to be changed here.
    m_State = State_Stopped;
    return hr;
}

// ---------------------------------------------------------------------------------------------
// Settings

STDMETHODIMP COvxHighPass::GetCutoffFrequency(double* pdCutoffHz)
{
    CheckPointer(pdCutoffHz, E_POINTER);
    CAutoLock lock(&m_csFilter);
    *pdCutoffHz = m_dCutoffHz;
    return S_OK;
}

STDMETHODIMP COvxHighPass::SetCutoffFrequency(double dCutoffHz)
{
    // Also refuses NaN and infinity. The upper bound depends on the sample rate and is tested in
    // ApplySettings.
    if (!std::isfinite(dCutoffHz) || dCutoffHz <= 0.0)
        return ReportError(E_INVALIDARG, L"The cut-off frequency must be a finite number of Hz above 0.");
    UINT nOrder = 0;
    {
        CAutoLock lock(&m_csFilter);
        // Copied under a short lock that is released again, because ApplySettings queries other
        // filters before it takes the lock itself.
        nOrder = m_nOrder;
    }
    return ApplySettings(dCutoffHz, nOrder, L"cut-off frequency");
}

STDMETHODIMP COvxHighPass::GetOrder(UINT* pnOrder)
{
    CheckPointer(pnOrder, E_POINTER);
    CAutoLock lock(&m_csFilter);
    *pnOrder = m_nOrder;
    return S_OK;
}

STDMETHODIMP COvxHighPass::SetOrder(UINT nOrder)
{
    if (nOrder < Dsp::kMinHighPassOrder || nOrder > Dsp::kMaxHighPassOrder)
        return ReportError(E_INVALIDARG, L"The order of the high-pass filter must be from 1 to 8.");
    double dCutoff = 0.0;
    {
        CAutoLock lock(&m_csFilter);
        dCutoff = m_dCutoffHz;
    }
    return ApplySettings(dCutoff, nOrder, L"order");
}

UINT COvxHighPass::SettlingCount(double dCutoffHz, UINT nOrder, double dSamplesPerSec) const
{
    // The cap bounds the count for designs that settle extremely slowly.
    return Dsp::SettlingValueCount(Dsp::DesignButterworthHighPass(nOrder, dCutoffHz, dSamplesPerSec),
                                   kMaxSettlingCount);
}

UINT COvxHighPass::UpstreamPrerollCount(UINT nDownstream) const
{
    // Without an input type there is no rate and hence no settling length, so the downstream count
    // goes up alone.
    const UINT nSettling = m_bHasInputFormat ? SettlingCount(m_dCutoffHz, m_nOrder, m_inputFormat.dSamplesPerSec) : 0;
    // Saturates instead of wrapping: 4294967290 values plus 10 for settling would overflow to a
    // tiny count, and becomes UINT_MAX.
    return nDownstream > UINT_MAX - nSettling ? UINT_MAX : nDownstream + nSettling;
}

// Prepared outside the filter lock (the neighbours' states are asked of other filters), applied
// under it: the settings, then the count upstream, rolled back when upstream refuses it.
HRESULT COvxHighPass::ApplySettings(double dCutoffHz, UINT nOrder, const wchar_t* pszWhat)
{
    wchar_t text[400];
    // The filters the count goes to (the input's peer and the nearest family pins upstream),
    // asked through the walk every family filter uses.
    const std::wstring running = Orvanta::PinWalk::FirstNeighbourNotStopped(m_pInput.get(), PINDIR_INPUT);
    if (!running.empty()) {
        swprintf(text, 400,
                 L"Stop the whole graph to change the high-pass filter's %ls: the filter \"%ls\", which must take the "
                 L"change too, is not stopped.",
                 pszWhat, running.c_str());
        return ReportError(VFW_E_NOT_STOPPED, text);
    }
    CAutoLock lock(&m_csFilter);
    // Tested under the lock, which holds this filter's state still until the settings are in
    // place.
    if (!IsStopped()) {
        swprintf(text, 200, L"The high-pass filter's %ls can be changed only while the graph is stopped.", pszWhat);
        return ReportError(VFW_E_NOT_STOPPED, text);
    }
    // With no input connected, the relation to the rate is left open; CheckInputType tests it when
    // a type is proposed.
    if (m_bHasInputFormat && !Dsp::IsValidHighPass(nOrder, dCutoffHz, m_inputFormat.dSamplesPerSec)) {
        swprintf(text, 200, L"The cut-off frequency (%g Hz) must lie below half the input's sample rate (%g Hz).",
                 dCutoffHz, m_inputFormat.dSamplesPerSec);
        return ReportError(E_INVALIDARG, text);
    }
    const double dOldCutoff = m_dCutoffHz;
    const UINT nOldOrder = m_nOrder;
    UINT nOldCount = 0;
    // Kept for the rollback, and to see whether upstream has to be told anything.
    m_pInput->GetPrerollSampleCount(&nOldCount);
    // The members change before the count is worked out, because UpstreamPrerollCount reads them
    // and not the arguments.
    m_dCutoffHz = dCutoffHz;
    m_nOrder = nOrder;
    if (m_pInput->IsConnected()) {
        const UINT nCount = UpstreamPrerollCount(m_pOutput->PrerollSampleCount());
        // An equal count is not sent, so upstream cannot refuse a change that does not concern it.
        if (nCount != nOldCount) {
            // The notification takes no argument, so the new count has to be stored first for it
            // to be passed on.
            m_pInput->StorePrerollSampleCount(nCount);
            const HRESULT hr = m_pInput->NotifyPrerollSampleCountChanged();
            if (FAILED(hr)) {
                m_dCutoffHz = dOldCutoff;
                m_nOrder = nOldOrder;
                m_pInput->StorePrerollSampleCount(nOldCount);
                // The old count is sent again because some pin upstream may have taken the new one
                // before another refused. The caller gets the first error, not the result of this
                // call.
                m_pInput->NotifyPrerollSampleCountChanged();
                swprintf(text, 200, L"The filter upstream refused the preroll count for the new %ls; nothing was changed.",
                         pszWhat);
                return ReportError(hr, text);
            }
        }
    }
    // Reached only when the change has been taken as a whole; a refused one does not mark the
    // filter as modified.
    SetDirty(TRUE);
    return S_OK;
}

HRESULT COvxHighPass::WriteToStream(IStream* pStream)
{
    CheckPointer(pStream, E_POINTER);
    CAutoLock lock(&m_csFilter);
    // The stored state is an 8-byte double followed by a 4-byte order, with no version in front.
    // ReadFromStream expects exactly this sequence and these widths.
    HRESULT hr = WriteValue<double>(pStream, m_dCutoffHz);
    if (SUCCEEDED(hr))
        hr = WriteValue<UINT32>(pStream, m_nOrder);
    return hr;
}

HRESULT COvxHighPass::ReadFromStream(IStream* pStream)
{
    CheckPointer(pStream, E_POINTER);
    // Both values are read into locals first, so a stream that breaks off after the cut-off does
    // not change half of the settings.
    double dCutoff = 0.0;
    UINT32 nOrder = 0;
    HRESULT hr = ReadValue(pStream, dCutoff);
    if (SUCCEEDED(hr))
        hr = ReadValue(pStream, nOrder);
    if (FAILED(hr))
        return hr;
    // A stored state goes through the same checks as the setters: a damaged stream changes
    // nothing.
    if (!std::isfinite(dCutoff) || dCutoff <= 0.0 || nOrder < Dsp::kMinHighPassOrder || nOrder > Dsp::kMaxHighPassOrder)
        return ReportError(VFW_E_INVALID_FILE_FORMAT, L"The stored high-pass settings are not valid.");
    hr = ApplySettings(dCutoff, nOrder, L"settings");
    // ApplySettings marked the filter as modified, but it now equals what is stored.
    if (SUCCEEDED(hr))
        SetDirty(FALSE);
    return hr;
}

// ---------------------------------------------------------------------------------------------
// Media types

HRESULT COvxHighPass::CheckInputType(const CMediaType* pmt)
{
    FormatFields f;
    OvxHighPassFormat::EValue e{};
    if (!ReadFields(*pmt, f) || !ValueType(f, e))
        return ReportError(VFW_E_TYPE_NOT_ACCEPTED,
                           L"The high-pass filter takes one channel of 8-, 16- or 32-bit integers or 32- or 64-bit "
                           L"floating-point values.");
    // The block is filtered as one run of values through a single cascade, so interleaved channels
    // would be mixed together.
    if (f.nChannels != 1)
        return ReportError(VFW_E_TYPE_NOT_ACCEPTED, L"The high-pass filter takes one channel only.");
    CAutoLock lock(&m_csFilter);
    // A type is refused when the current cut-off does not fit it: with 100 Hz set, a rate of 150
    // Hz fails because half of it is 75 Hz.
    if (!Dsp::IsValidHighPass(m_nOrder, m_dCutoffHz, f.dRate)) {
        wchar_t text[200];
        swprintf(text, 200, L"The cut-off frequency (%g Hz) must lie below half the input's sample rate (%g Hz).",
                 m_dCutoffHz, f.dRate);
        return ReportError(VFW_E_TYPE_NOT_ACCEPTED, text);
    }
    return S_OK;
}

HRESULT COvxHighPass::SetInputType(const CMediaType* pmt)
{
    FormatFields f;
    OvxHighPassFormat::EValue e{};
    if (!ReadFields(*pmt, f) || !ValueType(f, e))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Channel count and cut-off are not tested again here; CheckInputType does that when the type
    // is proposed.
    m_inputFormat.eValue = e;
    m_inputFormat.nBytesPerValue = static_cast<WORD>(f.wBits / 8);
    m_inputFormat.dSamplesPerSec = f.dRate;
    m_bHasInputFormat = true;
    // A changed input rate or kind can leave the connected output with a type that no longer
    // follows it, and the output is then reconnected with the first type now offered. The
    // comparison is with S_OK because a mismatch is reported as S_FALSE, which counts as a success
    // code.
    if (m_pOutput->IsConnected() && IsStopped()) {
        CMediaType mtNew;
        if (SUCCEEDED(GetOutputType(0, &mtNew)) && CheckOutputType(&m_pOutput->CurrentMediaType()) != S_OK)
            ReconnectPin(m_pOutput.get(), &mtNew);
    }
    return S_OK;
}

HRESULT COvxHighPass::GetOutputType(int iPosition, CMediaType* pmt)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    // The output type is a copy of the input's, so there is nothing to offer before the input has
    // one.
    if (!m_bHasInputFormat)
        return VFW_E_NOT_CONNECTED;
    if (iPosition > 1)
        return VFW_S_NO_MORE_ITEMS;
    *pmt = m_pInput->CurrentMediaType();
    // The first offer is 64 bits for 64-bit input and 32 bits for the rest, 32-bit integers
    // included. The second is the other width: 96 - 64 = 32 and 96 - 32 = 64.
    const WORD wNatural = m_inputFormat.nBytesPerValue > 4 ? 64 : 32;
    SetFloatFormat(*pmt, iPosition == 0 ? wNatural : static_cast<WORD>(96 - wNatural));
    return S_OK;
}

// The input's type with floating-point values of either width.
HRESULT COvxHighPass::CheckOutputType(const CMediaType* pmt)
{
    if (!m_bHasInputFormat)
        return VFW_E_NOT_CONNECTED;
    FormatFields f;
    if (!ReadFields(*pmt, f) || pmt->bTemporalCompression)
        return S_FALSE;
    // A proposal is compared with both offers in kind, tag, width and rate, and must have one
    // channel. Derived fields such as the block alignment are not compared.
    for (int i = 0; i < 2; ++i) {
        CMediaType mt;
        if (FAILED(GetOutputType(i, &mt)))
            return S_FALSE;
        FormatFields g;
        ReadFields(mt, g);
        if (pmt->majortype == mt.majortype && f.wTag == g.wTag && f.wBits == g.wBits && f.nChannels == 1 &&
            f.dRate == g.dRate)
            return S_OK;
    }
    return S_FALSE;
}

HRESULT COvxHighPass::SetOutputType(const CMediaType* pmt)
{
    FormatFields f;
    OvxHighPassFormat::EValue e{};
    if (!ReadFields(*pmt, f) || !ValueType(f, e))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Streaming reads this copy for the width of the values it writes, so it has to follow each
    // type set on the output pin.
    m_outputFormat.eValue = e;
    m_outputFormat.nBytesPerValue = static_cast<WORD>(f.wBits / 8);
    m_outputFormat.dSamplesPerSec = f.dRate;
    return S_OK;
}

LONG COvxHighPass::OutputBufferSize() const
{
    // 0 tells DecideBufferSize that one of the two formats is still unknown.
    if (!m_bHasInputFormat || m_outputFormat.nBytesPerValue == 0)
        return 0;
    // As many values as the input's samples hold, so that every input sample leaves as one.
    LONG nValues = kDefaultValuesPerSample;
    ALLOCATOR_PROPERTIES props{};
    // The input's allocator may not be agreed on yet, and the default count then stands. Otherwise
    // buffers of 8192 bytes with 16-bit input hold 4096 values and need 16384 bytes as 32-bit
    // floats, provided the default is not larger.
    if (IMemAllocator* pAlloc = m_pInput->Allocator(); pAlloc && SUCCEEDED(pAlloc->GetProperties(&props)) &&
                                                      props.cbBuffer > 0 && m_inputFormat.nBytesPerValue > 0)
        nValues = std::max<LONG>(nValues, props.cbBuffer / m_inputFormat.nBytesPerValue);
    return nValues * m_outputFormat.nBytesPerValue;
}

void COvxHighPass::OnMediaPropertyObjectAdopted()
{
    // The output describes the same quantity in the same units: a copy of upstream's object.
    ComPtr<IOvxMediaPropertyObject> spUpstream;
    if (SUCCEEDED(m_pInput->GetMediaPropertyObject(&spUpstream)) && spUpstream)
        m_pOutput->SetMediaPropertyObject(spUpstream.Get());
    // Sent after the output pin has been given its object, so downstream reads the new properties
    // and not the previous ones.
    if (m_pOutput->IsConnected())
        m_pOutput->NotifyMediaPropertiesChanged();
}

void COvxHighPass::OnStreamEnabledStored(UINT bEnabled)
{
    m_pOutput->SetStreamEnabled(bEnabled);
}

// ---------------------------------------------------------------------------------------------
// Streaming

HRESULT COvxHighPass::Receive(IMediaSample* pSample, const AM_SAMPLE2_PROPERTIES& props)
{
    // Held through delivery, so the cascade and the block state cannot be reset in the middle of a
    // sample.
    CAutoLock lock(&m_csReceive);
    if (props.dwStreamId != AM_STREAM_MEDIA)
        return S_OK;
    if (!m_bHasInputFormat || m_outputFormat.nBytesPerValue == 0)
        return VFW_E_NOT_CONNECTED;
    // Stays 0 for a sample without family properties; a block then starts through the
    // discontinuity flag or a pending start.
    DWORD dwFlags = 0;
    ComPtr<IOvxMediaSampleProp> spProps;
    if (SUCCEEDED(pSample->QueryInterface(IID_IOvxMediaSampleProp, reinterpret_cast<void**>(spProps.GetAddressOf()))))
        spProps->GetFlags(&dwFlags);
    const bool bDiscontinuity = (props.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0;
    // Any one of three signs opens a new block: a break in the data, the block-start flag, or a
    // start left pending, for instance by EndOfStream.
    if (bDiscontinuity || (dwFlags & OVX_SAMPLE_FLAG_BLOCKSTART) || m_block.bStartPending) {
        Block b;
        b.bStartPending = false;
        b.bFirstPending = true;
        // The start flags are kept here because the sample that carries them may be dropped as
        // settling values.
        b.dwStartFlags = dwFlags & kStartFlags;
        // Fixed for the whole block, so a count changed meanwhile does not move the end of the
        // trailing preroll.
        b.nDownstream = m_pOutput->PrerollSampleCount();
        m_block = b;
        m_cascade.Restart();
    }

    BYTE* pData = nullptr;
    HRESULT hr = pSample->GetPointer(&pData);
    if (FAILED(hr))
        return hr;
    const LONG cbData = pSample->GetActualDataLength();
    // Counts whole values and ignores a remainder: 7 bytes of 16-bit data make 3 values.
    const UINT n = cbData > 0 && pData ? static_cast<UINT>(cbData / m_inputFormat.nBytesPerValue) : 0;
    try {
        m_values.resize(n);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    ToDouble(m_inputFormat.eValue, pData, m_values.data(), n);
    // Filters in place, and over the whole sample even where values are dropped below: the
    // cascade's memory has to see them all.
    m_cascade.Filter(m_values.data(), m_values.data(), n);

    UINT nFirst = 0, nEnd = n;
    // Values without the preroll flag are passed on whole. The first of them ends the leading
    // part, so preroll that comes later in the block counts as trailing.
    if (!(props.dwSampleFlags & AM_SAMPLE_PREROLL)) {
        if (n > 0)
            m_block.bMainSeen = true;
    } else if (!m_block.bMainSeen) {
        // Leading preroll: its first S values only settle the filter.
        const ULONGLONG nSeen = m_block.nLeadingSeen;
        // With 250 settling values and samples of 100, the first two samples are dropped whole.
        // The third has seen 200, so nFirst is 50 and its second half goes out; the fourth goes
        // out entirely.
        nFirst = nSeen >= m_nSettling ? 0 : static_cast<UINT>(std::min<ULONGLONG>(n, m_nSettling - nSeen));
        m_block.nLeadingSeen += n;
    } else {
        // Trailing preroll: the downstream's D values, the rest only settled upstream's ask.
        const ULONGLONG nSeen = m_block.nTrailingSeen;
        // With 150 values wanted downstream and samples of 100, the first trailing sample passes
        // whole, the second ends at 50 and the third is dropped.
        nEnd = nSeen >= m_block.nDownstream ? 0 : static_cast<UINT>(std::min<ULONGLONG>(n, m_block.nDownstream - nSeen));
        m_block.nTrailingSeen += n;
    }
    // An empty sample passes as it came (an end marker among them); one whose values are all
    // dropped passes only for the end flags it carries.
    if (nFirst >= nEnd && n > 0 && !(dwFlags & kEndFlags))
        return S_OK;
    // An empty range still makes one empty output sample, which is how end flags get through when
    // the values are dropped.
    return DeliverRange(pSample, props, m_values.data(), nFirst, std::max(nFirst, nEnd), n);
}

// Delivers values [nFirst, nEnd) of an input sample of nTotal values, in as many output samples
// as they need (one, unless the output's buffers are smaller), with the input's properties and
// times moved to the values delivered.
HRESULT COvxHighPass::DeliverRange(IMediaSample* pIn, const AM_SAMPLE2_PROPERTIES& props, const double* pValues,
                                   UINT nFirst, UINT nEnd, UINT nTotal)
{
    // The defaults serve a sample without family properties, and one whose property block has a
    // different size from ours.
    OvxSamplePropertyBlock inBlock = COvxMediaSample::DefaultProperties();
    {
        ComPtr<IOvxMediaSampleProp> spInProps;
        if (SUCCEEDED(pIn->QueryInterface(IID_IOvxMediaSampleProp, reinterpret_cast<void**>(spInProps.GetAddressOf())))) {
            ULONG cb = 0;
            BYTE* pBlock = nullptr;
            if (SUCCEEDED(spInProps->GetPropertyBlock(&cb, &pBlock)) && pBlock) {
                if (cb == sizeof inBlock)
                    std::memcpy(&inBlock, pBlock, sizeof inBlock);
                // The returned block belongs to the caller and is freed whether or not its size
                // matched.
                CoTaskMemFree(pBlock);
            }
        }
    }
    const bool bTimeValid = (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
    const bool bStopValid = (props.dwSampleFlags & AM_SAMPLE_STOPVALID) != 0;
    const WORD cbOut = m_outputFormat.nBytesPerValue;
    UINT nPos = nFirst;
    // The body runs at least once, so an empty range produces a sample that carries times and
    // flags.
    do {
        ComPtr<IMediaSample> spOut;
        HRESULT hr = m_pOutput->GetDeliveryBuffer(&spOut, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        BYTE* pOut = nullptr;
        hr = spOut->GetPointer(&pOut);
        if (FAILED(hr))
            return hr;
        const UINT nRoom = static_cast<UINT>(spOut->GetSize()) / cbOut;
        // A buffer too small for a single value would make the loop run forever. An empty range
        // needs no room and passes.
        if (nRoom == 0 && nEnd > nPos)
            return E_FAIL;
        // When the range exceeds the buffer it goes out in pieces: 1000 values with room for 400
        // leave as 400, 400 and 200.
        const UINT nCount = std::min(nEnd - nPos, nRoom);
        if (cbOut == sizeof(double))
            std::memcpy(pOut, pValues + nPos, static_cast<size_t>(nCount) * sizeof(double));
        else
            for (UINT i = 0; i < nCount; ++i) {
                const float v = static_cast<float>(pValues[nPos + i]);
                std::memcpy(pOut + static_cast<size_t>(i) * sizeof(float), &v, sizeof v);
            }
        hr = spOut->SetActualDataLength(static_cast<LONG>(nCount * cbOut));
        if (FAILED(hr))
            return hr;
        const UINT nNext = nPos + nCount;
        const bool bFirst = m_block.bFirstPending;
        const bool bLast = nNext >= nEnd;

        if (bTimeValid) {
            // Positions are measured against the whole input sample, not the delivered part. If
            // the first 50 of 100 values spanning 0 to 10 ms were dropped, the output starts at 5
            // ms.
            REFERENCE_TIME t0 = Between(props.tStart, props.tStop, nPos, nTotal);
            REFERENCE_TIME t1 = Between(props.tStart, props.tStop, nNext, nTotal);
            // A start without a stop time is passed on in that form, so no stop is invented for
            // the receiver.
            spOut->SetTime(&t0, bStopValid ? &t1 : nullptr);
        } else
            spOut->SetTime(nullptr, nullptr);
        spOut->SetPreroll((props.dwSampleFlags & AM_SAMPLE_PREROLL) != 0);
        spOut->SetSyncPoint((props.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0);
        // Only the first sample delivered for a block carries the mark. A discontinuity on the
        // input has opened a new block in Receive, so it comes out here even when that sample
        // itself was dropped.
        spOut->SetDiscontinuity(bFirst);

        ComPtr<IOvxMediaSampleProp> spOutProps;
        if (FAILED(spOut.As(&spOutProps)))
            return E_POINTER;   // not the framework allocator's sample: the family stream needs it
        OvxSamplePropertyBlock b = inBlock;
        // The copied flags would otherwise repeat on each piece of a split sample; the start flags
        // come back on the first and the end flags on the last.
        b.dwFlags &= ~(kStartFlags | kEndFlags);
        if (bFirst)
            b.dwFlags |= m_block.dwStartFlags;
        if (bLast)
            b.dwFlags |= inBlock.dwFlags & kEndFlags;
        // Both position spans are cut in the same proportion as the times, so a piece describes
        // just the values it holds.
        b.dBlockStart = Between(inBlock.dBlockStart, inBlock.dBlockStop, nPos, nTotal);
        b.dBlockStop = Between(inBlock.dBlockStart, inBlock.dBlockStop, nNext, nTotal);
        b.dSecondaryStart = Between(inBlock.dSecondaryStart, inBlock.dSecondaryStop, nPos, nTotal);
        b.dSecondaryStop = Between(inBlock.dSecondaryStart, inBlock.dSecondaryStop, nNext, nTotal);
        hr = spOutProps->SetPropertyBlock(sizeof b, reinterpret_cast<BYTE*>(&b));
        if (FAILED(hr))
            return hr;
        hr = m_pOutput->Deliver(spOut.Get());
        if (FAILED(hr))
            return hr;
        // Cleared after a successful delivery only, so the start flags are still due if this one
        // fails.
        m_block.bFirstPending = false;
        nPos = nNext;
    } while (nPos < nEnd);
    return S_OK;
}

HRESULT COvxHighPass::EndOfStream()
{
    {
        CAutoLock lock(&m_csReceive);
        // Data that follows an end of stream opens a new block with a restarted cascade, even
        // without a start flag. The lock is released before the call downstream.
        m_block.bStartPending = true;
    }
    return m_pOutput->IsConnected() ? m_pOutput->DeliverEndOfStream() : S_OK;
}

void COvxHighPass::BeginFlush()
{
    // Takes no receive lock on purpose: a Receive blocked further down holds it, and passing the
    // flush on is what sets it free.
    if (m_pOutput->IsConnected())
        m_pOutput->DeliverBeginFlush();
}

void COvxHighPass::EndFlush()
{
    {
        // What was open is flushed away: the next sample starts a new block from a rest state.
        CAutoLock lock(&m_csReceive);
        // Waiting for the receive lock is possible here because the flush has already freed a
        // blocked Receive. The reset comes before EndFlush goes downstream, so no new sample meets
        // the old state.
        m_block = Block{};
        m_cascade.Restart();
    }
    if (m_pOutput->IsConnected())
        m_pOutput->DeliverEndFlush();
}
