/*
 * Builds a DirectShow graph from a signal source and a recorder, with an optional filter between
 * them, runs it and returns what the recorder received. The constructor keeps its first failure in
 * m_hrStatus, and the setup, run and record calls check that before they touch an interface. A
 * scenario sets the format, connects, pushes blocks, runs and then reads the records. Connect
 * notes the joined output pins in m_connected, from which Disconnect undoes them. Release drops
 * all interfaces but leaves m_hrStatus alone, so nothing but a further Release or the destructor
 * may follow it.
 */
#include "tests/harness/OvxGraphHarness.h"

#include "Platform/DirectShowBase/DsGraphCompletion.h"

#include <cmath>

namespace Orvanta::Testing
{
OVX_SIGNAL_FORMAT SignalFormat(REFGUID majortype, WORD wFormatTag, WORD nBytesPerValue, double dSamplesPerSec)
{
    OVX_SIGNAL_FORMAT f{};
    f.majortype = majortype;
    f.wFormatTag = wFormatTag;
    f.nBytesPerValue = nBytesPerValue;
    f.dSamplesPerSec = dSamplesPerSec;
    return f;
}

// Each step runs only if all before it succeeded, so a successful m_hrStatus means that every
// interface pointer is set, both filters are in the graph and both pins were found.
CGraphHarness::CGraphHarness()
{
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&m_spGraph));
    if (SUCCEEDED(hr))
        hr = m_spGraph.As(&m_spControl);
    if (SUCCEEDED(hr))
        hr = m_spGraph->QueryInterface(IID_IMediaEvent, &m_spEvent);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_OvxSignalSource, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&m_spSourceFilter));
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_OvxSignalRecorder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&m_spRecorderFilter));
    if (SUCCEEDED(hr))
        hr = m_spSourceFilter.As(&m_spSource);
    if (SUCCEEDED(hr))
        hr = m_spRecorderFilter.As(&m_spRecorder);
    if (SUCCEEDED(hr))
        hr = m_spGraph->AddFilter(m_spSourceFilter.Get(), L"Signal Source");
    if (SUCCEEDED(hr))
        hr = m_spGraph->AddFilter(m_spRecorderFilter.Get(), L"Signal Recorder");
    if (SUCCEEDED(hr))
        hr = m_spSourceFilter->FindPin(L"Output", &m_spSourcePin);
    if (SUCCEEDED(hr))
        hr = m_spRecorderFilter->FindPin(L"Input", &m_spRecorderPin);
    m_hrStatus = hr;
}

CGraphHarness::~CGraphHarness() { Release(); }

void CGraphHarness::Release(bool bStopFirst)
{
    // Stopping ends the streaming before the references go. Without it the graph is let go in
    // whatever state it is in. The null check allows a second call and a harness whose
    // construction failed early.
    if (m_spControl && bStopFirst)
        m_spControl->Stop();
    m_connected.clear();
    m_spSourcePin.Reset();
    m_spRecorderPin.Reset();
    m_spSource.Reset();
    m_spRecorder.Reset();
    m_spSourceFilter.Reset();
    m_spRecorderFilter.Reset();
    m_spEvent.Reset();
    m_spControl.Reset();
    m_spGraph.Reset();
}

HRESULT CGraphHarness::SetFormat(const OVX_SIGNAL_FORMAT& format, ULONG nValuesPerSample, ULONG nBuffers)
{
    if (FAILED(m_hrStatus))
        return m_hrStatus;
    // The layout is only set once the source has accepted the format; the first failure is
    // returned.
    HRESULT hr = m_spSource->SetSignalFormat(&format);
    return FAILED(hr) ? hr : m_spSource->SetSampleLayout(nValuesPerSample, nBuffers);
}

namespace
{
// The first pin of the direction that passes the test (null when none).
template <typename FTest>
ComPtr<IPin> FirstPinWhere(IBaseFilter* pFilter, PIN_DIRECTION eDirection, FTest test)
{
    ComPtr<IEnumPins> spEnum;
    if (!pFilter || FAILED(pFilter->EnumPins(&spEnum)) || !spEnum)
        return nullptr;
    for (;;) {
        // A new pointer in each round releases the pin that did not match. Next gives S_FALSE
        // after the last pin, which ends the search with null.
        ComPtr<IPin> spPin;
        if (spEnum->Next(1, &spPin, nullptr) != S_OK || !spPin)
            return nullptr;
        PIN_DIRECTION d;
        if (SUCCEEDED(spPin->QueryDirection(&d)) && d == eDirection && test(spPin.Get()))
            return spPin;
    }
}
}

// A pin counts as free when ConnectedTo fails, which it does for a pin without a peer.
ComPtr<IPin> FindFreePin(IBaseFilter* pFilter, PIN_DIRECTION eDirection)
{
    return FirstPinWhere(pFilter, eDirection, [](IPin* pPin) {
        ComPtr<IPin> spPeer;
        return FAILED(pPin->ConnectedTo(&spPeer));
    });
}

// The returned pointer carries no reference of its own: it is valid as long as *pspPin holds the
// pin, and null when the filter has no pin of that direction.
IPin* FirstPin(IBaseFilter* pFilter, PIN_DIRECTION eDirection, ComPtr<IPin>* pspPin)
{
    *pspPin = FirstPinWhere(pFilter, eDirection, [](IPin*) { return true; });
    return pspPin->Get();
}

// Without a filter the source goes straight to the recorder. With one, spOut moves on from the
// source's pin to the filter's output, so the last connection is the same code for both cases.
HRESULT CGraphHarness::Connect(IBaseFilter* pFilterUnderTest)
{
    if (FAILED(m_hrStatus))
        return m_hrStatus;
    ComPtr<IPin> spOut = m_spSourcePin;
    if (pFilterUnderTest) {
        // A test that set the filter up in the graph itself keeps it there.
        FILTER_INFO info{};
        HRESULT hr = pFilterUnderTest->QueryFilterInfo(&info);
        if (FAILED(hr))
            return hr;
        // QueryFilterInfo adds a reference to the graph it returns, which has to be given back. A
        // null graph means the filter has not been added yet.
        if (info.pGraph)
            info.pGraph->Release();
        else if (FAILED(hr = m_spGraph->AddFilter(pFilterUnderTest, L"Filter Under Test")))
            return hr;
        ComPtr<IPin> spIn = FindFreePin(pFilterUnderTest, PINDIR_INPUT);
        ComPtr<IPin> spNextOut = FindFreePin(pFilterUnderTest, PINDIR_OUTPUT);
        if (!spIn || !spNextOut)
            return VFW_E_NOT_FOUND;
        // ConnectDirect puts no other filter in between, and the null media type leaves the choice
        // of type to the two pins.
        hr = m_spGraph->ConnectDirect(spOut.Get(), spIn.Get(), nullptr);
        if (FAILED(hr))
            return hr;
        // Noted right after each success, so that Disconnect can undo this connection even if the
        // one to the recorder fails.
        m_connected.push_back(spOut);
        spOut = spNextOut;
    }
    HRESULT hr = m_spGraph->ConnectDirect(spOut.Get(), m_spRecorderPin.Get(), nullptr);
    if (SUCCEEDED(hr))
        m_connected.push_back(spOut);
    return hr;
}

HRESULT CGraphHarness::Disconnect()
{
    HRESULT hrFirst = S_OK;
    for (auto& spOut : m_connected) {
        ComPtr<IPin> spPeer;
        if (SUCCEEDED(spOut->ConnectedTo(&spPeer))) {
            // The graph's Disconnect breaks only the end it is given, so both pins need a call.
            // The peer is fetched beforehand, since a disconnected pin no longer knows it. A
            // failure does not end the loop; the first one is returned.
            HRESULT hr = m_spGraph->Disconnect(spPeer.Get());
            if (SUCCEEDED(hr))
                hr = m_spGraph->Disconnect(spOut.Get());
            if (FAILED(hr) && SUCCEEDED(hrFirst))
                hrFirst = hr;
        }
    }
    m_connected.clear();
    return hrFirst;
}

HRESULT CGraphHarness::PushBytes(const void* pValues, ULONG cbValues, const OVX_SIGNAL_SAMPLE_PROPERTIES& props)
{
    if (FAILED(m_hrStatus))
        return m_hrStatus;
    return m_spSource->QueueBlock(cbValues, static_cast<const BYTE*>(pValues), &props);
}

HRESULT CGraphHarness::Start()
{
    return FAILED(m_hrStatus) ? m_hrStatus : m_spControl->Run();
}

HRESULT CGraphHarness::Stop()
{
    return FAILED(m_hrStatus) ? m_hrStatus : m_spControl->Stop();
}

HRESULT CGraphHarness::Run(DWORD dwTimeoutMs)
{
    if (FAILED(m_hrStatus))
        return m_hrStatus;
    // Drops events left from an earlier run, whose completion would otherwise end this wait at
    // once.
    DiscardGraphEvents(m_spEvent.Get());
    const HRESULT hr = Start();
    if (FAILED(hr))
        return hr;
    GraphWait wait;
    wait.dwTimeoutMs = dwTimeoutMs;
    const GraphEnd end = WaitForGraphEnd(m_spEvent.Get(), wait);
    // Completion gives S_OK and an abort its own code; any other end of the wait becomes E_ABORT.
    const HRESULT hrResult = end.eEnd == EGraphEnd::Complete  ? S_OK
                             : end.eEnd == EGraphEnd::Aborted ? end.hr
                                                              : E_ABORT;
    // The graph is stopped however the wait ended, but the result of stopping only counts when the
    // run itself succeeded.
    const HRESULT hrStop = m_spControl->Stop();
    return FAILED(hrResult) ? hrResult : hrStop;
}

bool CGraphHarness::WaitForRecords(ULONG nRecords, DWORD dwTimeoutMs)
{
    if (FAILED(m_hrStatus))
        return false;
    const ULONGLONG tEnd = GetTickCount64() + dwTimeoutMs;
    // The count is looked at before the clock, so even a timeout of 0 gets one look.
    for (;;) {
        ULONG n = 0;
        m_spRecorder->GetRecordCount(&n);
        if (n >= nRecords)
            return true;
        if (GetTickCount64() >= tEnd)
            return false;
        Sleep(1);
    }
}

std::vector<RecordedSample> CGraphHarness::Records() const
{
    std::vector<RecordedSample> v;
    if (FAILED(m_hrStatus))
        return v;
    ULONG n = 0;
    m_spRecorder->GetRecordCount(&n);
    for (ULONG i = 0; i < n; ++i) {
        RecordedSample r;
        if (FAILED(m_spRecorder->GetRecord(i, &r.record)))
            break;
        ULONG cb = 0;
        // The first call, without a buffer, asks for the size and the second fetches the bytes. cb
        // starts at 0 so that a record without data gives an empty vector.
        m_spRecorder->GetRecordData(i, 0, nullptr, &cb);
        r.data.resize(cb);
        if (cb)
            m_spRecorder->GetRecordData(i, cb, r.data.data(), &cb);
        cb = 0;
        m_spRecorder->GetRecordPropertyBlock(i, 0, nullptr, &cb);
        r.propertyBlock.resize(cb);
        if (cb)
            m_spRecorder->GetRecordPropertyBlock(i, cb, r.propertyBlock.data(), &cb);
        v.push_back(std::move(r));
    }
    return v;
}

// Keeps the order of arrival and leaves out the records that are not samples.
std::vector<RecordedSample> CGraphHarness::Samples() const
{
    std::vector<RecordedSample> v = Records();
    std::erase_if(v, [](const RecordedSample& r) { return !r.IsSample(); });
    return v;
}

bool FamilyModuleLoaded() { return GetModuleHandleW(L"OvxFamily.dll") != nullptr; }

HRESULT FamilyCanUnloadNow()
{
    // GetModuleHandleW neither loads the module nor adds a reference, so asking does not keep it
    // loaded. E_FAIL stands for a module that is not loaded or has no such export, apart from the
    // S_OK or S_FALSE of the function itself.
    HMODULE h = GetModuleHandleW(L"OvxFamily.dll");
    if (!h)
        return E_FAIL;
    using Fn = HRESULT(STDAPICALLTYPE*)();
    auto pfn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(h, "DllCanUnloadNow")));
    return pfn ? pfn() : E_FAIL;
}
}
