/*
 * Holds a filter's pins in two vectors, carries settings between its inputs and outputs, copies
 * sample properties and reports changes to a property page window. Pins enter through the Add
 * methods, which name, create and append them, and leave through Remove, ReleaseInputPins or the
 * destructor; each change of membership comes with a filter hold taken or released. Stream-enabled
 * changes go from the inputs to the outputs, preroll counts from the outputs to the inputs. State,
 * connection and property notifications all pass through Notify, which queues them while the
 * calling thread holds m_csFilter; the lock's release hook then empties the queue.
 */
#include "OrvaDirectX/OvxBaseClasses/OrvaBaseFilter.h"
#include "PinWalk/OvxPinWalk.h"
#include "Shared/Common/Diagnostics/OrvaComBoundary.h"
#include "Shared/Common/Diagnostics/OrvaException.h"

#include <wrl/client.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cstdlib>

using Microsoft::WRL::ComPtr;

namespace
{
// A filter graph has no cycles; the bound only keeps a malformed graph from exhausting the
// stack.

HRESULT MakePinName(const wchar_t* pszFormat, int nSerial, BSTR* pbstrName)
{
    CheckPointer(pbstrName, E_POINTER);
    // The longest result, "Output-2147483648" with its terminator, takes 18 characters, so 32 are
    // enough for both formats used here. The caller owns the returned BSTR and frees it with
    // SysFreeString.
    wchar_t sz[32];
    swprintf(sz, 32, pszFormat, nSerial);
    *pbstrName = SysAllocString(sz);
    return *pbstrName ? S_OK : E_OUTOFMEMORY;
}
}

// m_csFilter is a member and so is constructed after the bases: CBaseFilter's constructor receives
// only its address and must not lock it.
COrvaBaseFilter::COrvaBaseFilter(LPCWSTR pObjectName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(pObjectName, pUnk, &m_csFilter, clsid), CPersistStream(pUnk, phr)
{
    // From here on, the end of a thread's outermost hold of m_csFilter sends whatever Notify
    // queued meanwhile.
    m_csFilter.SetReleaseHook(&COrvaBaseFilter::SendPendingNotifications, this);
}

// The hook has to go first, because the blocks below take and release m_csFilter, and each release
// would otherwise send queued messages from a half-destroyed filter.
COrvaBaseFilter::~COrvaBaseFilter()
{
    // Nothing is notified about a filter that is going away.
    m_csFilter.SetReleaseHook(nullptr, nullptr);
    {
        CAutoLock lock(&m_csFilter);
        for (COrvaInputPin* pPin : m_vInputPins)
            pPin->ReleaseFilterHold();
        m_vInputPins.clear();
    }
    {
        CAutoLock lock(&m_csFilter);
        for (COrvaOutputPin* pPin : m_vOutputPins)
            pPin->ReleaseFilterHold();
        m_vOutputPins.clear();
    }
}

// Each interface is reached through its own base class, since the filter inherits IUnknown along
// several paths and a plain cast would be ambiguous. Everything not listed is left to CBaseFilter.
STDMETHODIMP COrvaBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IOvxNotifyPropertyPage)
        return GetInterface(static_cast<IOvxNotifyPropertyPage*>(this), ppv);
    if (riid == IID_IPersistStream)
        return GetInterface(static_cast<IPersistStream*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP COrvaBaseFilter::GetClassID(CLSID* pClsID)
{
    return CBaseFilter::GetClassID(pClsID);
}

// ---------------------------------------------------------------------------------------------
// Pins and positions

CBasePin* COrvaBaseFilter::GetPin(int n)
{
    if (n < 0)
        return nullptr;
    // Positions run on from inputs to outputs: with two inputs, n = 3 becomes output 1. Adding or
    // removing an input therefore shifts the position of every output. A position past the last
    // output yields null from GetOutputPin.
    const int nInputs = InputPinCount();
    if (n < nInputs)
        return GetInputPin(n);
    return GetOutputPin(n - nInputs);
}

COrvaInputPin* COrvaBaseFilter::GetInputPin(int n)
{
    if (n < 0 || n >= InputPinCount())
        return nullptr;
    return m_vInputPins[static_cast<size_t>(n)];
}

COrvaOutputPin* COrvaBaseFilter::GetOutputPin(int n)
{
    if (n < 0 || n >= OutputPinCount())
        return nullptr;
    return m_vOutputPins[static_cast<size_t>(n)];
}

// The inverse of GetPin. The cast picks the collection to search; a null pin, a pin of another
// class or one no longer in its collection gives -1.
int COrvaBaseFilter::GetPinIndex(CBasePin* pPin)
{
    if (auto* pInput = dynamic_cast<COrvaInputPin*>(pPin)) {
        auto it = std::find(m_vInputPins.begin(), m_vInputPins.end(), pInput);
        if (it != m_vInputPins.end())
            return static_cast<int>(it - m_vInputPins.begin());
    }
    if (auto* pOutput = dynamic_cast<COrvaOutputPin*>(pPin)) {
        auto it = std::find(m_vOutputPins.begin(), m_vOutputPins.end(), pOutput);
        if (it != m_vOutputPins.end())
            return InputPinCount() + static_cast<int>(it - m_vOutputPins.begin());
    }
    return -1;
}

STDMETHODIMP COrvaBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin)
{
    CheckPointer(ppPin, E_POINTER);
    *ppPin = nullptr;
    // An identifier is a position: read it the way _wtoi does, so " 2", "+2" and "2x" all name
    // the second pin, and a name such as "Input" names none.
    const int n = Id ? _wtoi(Id) : 0;
    // Identifiers start at 1 and positions at 0. A null or non-numeric identifier reads as 0, so
    // GetPin is asked for -1 and returns null.
    CBasePin* pPin = GetPin(n - 1);
    if (!pPin)
        return VFW_E_NOT_FOUND;
    *ppPin = static_cast<IPin*>(pPin);
    (*ppPin)->AddRef();
    return S_OK;
}

HRESULT COrvaBaseFilter::GetInputPinName(int nSerial, BSTR* pbstrName)
{
    return MakePinName(L"Input%d", nSerial, pbstrName);
}

HRESULT COrvaBaseFilter::GetOutputPinName(int nSerial, BSTR* pbstrName)
{
    return MakePinName(L"Output%d", nSerial, pbstrName);
}

HRESULT COrvaBaseFilter::AddInputPin()
{
    CAutoLock lock(&m_csFilter);
    // The number is taken before creation because the name depends on it, and given back if no pin
    // is added. With the counter at 2 the new pin is "Input3"; after a failure the counter is 2
    // again and the next attempt uses the same name.
    const int nSerial = static_cast<int>(++m_nInputPinSerial);
    COrvaInputPin* pPin = nullptr;
    BSTR bstrName = nullptr;
    HRESULT hr = GetInputPinName(nSerial, &bstrName);
    if (SUCCEEDED(hr)) {
        hr = CreateInputPin(L"Input", bstrName, nSerial, &pPin);
        // The name is freed whether or not creation succeeded, so CreateInputPin must not keep
        // this pointer.
        SysFreeString(bstrName);
    }
    // Until the append succeeds the pin belongs to this method. Growing the vector can throw, so
    // both the exception path and the failure path delete the pin and restore the counter.
    try {
        if (SUCCEEDED(hr) && pPin) {
            hr = AppendInputPin(pPin);
            if (SUCCEEDED(hr))
                return S_OK;
        }
    } catch (...) {
        --m_nInputPinSerial;
        delete pPin;
        throw;
    }
    if (FAILED(hr)) {
        --m_nInputPinSerial;
        delete pPin;
    }
    return hr;
}

// Works as AddInputPin does, with the outputs' own counter, so inputs and outputs are numbered
// independently.
HRESULT COrvaBaseFilter::AddOutputPin()
{
    CAutoLock lock(&m_csFilter);
    const int nSerial = static_cast<int>(++m_nOutputPinSerial);
    COrvaOutputPin* pPin = nullptr;
    BSTR bstrName = nullptr;
    HRESULT hr = GetOutputPinName(nSerial, &bstrName);
    if (SUCCEEDED(hr)) {
        hr = CreateOutputPin(L"Output", bstrName, nSerial, &pPin);
        SysFreeString(bstrName);
    }
    try {
        if (SUCCEEDED(hr) && pPin) {
            hr = AppendOutputPin(pPin);
            if (SUCCEEDED(hr))
                return S_OK;
        }
    } catch (...) {
        --m_nOutputPinSerial;
        delete pPin;
        throw;
    }
    if (FAILED(hr)) {
        --m_nOutputPinSerial;
        delete pPin;
    }
    return hr;
}

HRESULT COrvaBaseFilter::AppendInputPin(COrvaInputPin* pPin)
{
    CheckPointer(pPin, E_POINTER);
    CAutoLock lock(&m_csFilter);
    // The pin is stored before the hold is taken: if push_back throws, no hold has to be undone
    // and the caller still owns the pin.
    m_vInputPins.push_back(pPin);
    pPin->AddFilterHold();
    // The new version tells existing pin enumerators that their view of the filter is out of date.
    IncrementPinVersion();
    return S_OK;
}

HRESULT COrvaBaseFilter::AppendOutputPin(COrvaOutputPin* pPin)
{
    CheckPointer(pPin, E_POINTER);
    CAutoLock lock(&m_csFilter);
    m_vOutputPins.push_back(pPin);
    pPin->AddFilterHold();
    IncrementPinVersion();
    return S_OK;
}

HRESULT COrvaBaseFilter::RemoveInputPin(COrvaInputPin* pPin)
{
    CAutoLock lock(&m_csFilter);
    auto it = std::find(m_vInputPins.begin(), m_vInputPins.end(), pPin);
    if (it == m_vInputPins.end())
        return E_INVALIDARG;
    // The entry goes before the hold is released, so the collection never contains a pin that the
    // filter no longer holds. A pin that is not in the collection is refused without touching its
    // hold.
    m_vInputPins.erase(it);
    pPin->ReleaseFilterHold();
    IncrementPinVersion();
    return S_OK;
}

HRESULT COrvaBaseFilter::RemoveOutputPin(COrvaOutputPin* pPin)
{
    CAutoLock lock(&m_csFilter);
    auto it = std::find(m_vOutputPins.begin(), m_vOutputPins.end(), pPin);
    if (it == m_vOutputPins.end())
        return E_INVALIDARG;
    m_vOutputPins.erase(it);
    pPin->ReleaseFilterHold();
    IncrementPinVersion();
    return S_OK;
}

// Drops all inputs with a single version change. Since the counter is left alone, inputs added
// later continue the numbering.
void COrvaBaseFilter::ReleaseInputPins()
{
    CAutoLock lock(&m_csFilter);
    for (COrvaInputPin* pPin : m_vInputPins)
        pPin->ReleaseFilterHold();
    m_vInputPins.clear();
    IncrementPinVersion();
}

// ---------------------------------------------------------------------------------------------
// The graph walk

HRESULT COrvaBaseFilter::FindConnectedPins(PIN_DIRECTION dir, IPin* pPin, REFIID riid,
                                           COrvaInterfaceList* pFound)
{
    // Results are appended, so entries already in the list stay there. Each one found gets its own
    // reference from Append.
    CheckPointer(pPin, E_POINTER);
    CheckPointer(pFound, E_POINTER);
    // The framework's filters may offer the interface for all their pins: ask them too.
    return Orvanta::PinWalk::FindNearest(pPin, dir, riid, Orvanta::PinWalk::EAskFilter::Yes,
                                         [pFound](IUnknown* p) { pFound->Append(p); });
}

// ---------------------------------------------------------------------------------------------
// Stream information across the filter

BOOL COrvaBaseFilter::AreInputsStreamEnabled()
{
    // One disabled input makes the answer FALSE; a filter without inputs counts as enabled.
    for (COrvaInputPin* pPin : m_vInputPins)
        if (!pPin->IsStreamEnabled())
            return FALSE;
    return TRUE;
}

HRESULT COrvaBaseFilter::QueryInputsDisabled(LONGLONG*) { return S_FALSE; }

HRESULT COrvaBaseFilter::GetInputsStreamEnabled(UINT* pbEnabled)
{
    CheckPointer(pbEnabled, E_POINTER);
    *pbEnabled = AreInputsStreamEnabled();
    return S_OK;
}

HRESULT COrvaBaseFilter::InputMediaPropertiesChanged(COrvaInputPin*)
{
    SendPropertiesNotification();
    return S_OK;
}

HRESULT COrvaBaseFilter::InputStreamEnabledChanged(COrvaInputPin*, UINT)
{
    // The changed pin and its flag are ignored, because the outputs depend on all inputs together:
    // enabling one input does not enable the outputs while another is still disabled.
    UINT bEnabled = TRUE;
    HRESULT hr = GetInputsStreamEnabled(&bEnabled);
    if (FAILED(hr))
        return hr;
    hr = S_OK;
    // Stops at the first output that refuses; outputs before it have already taken the new flag.
    for (COrvaOutputPin* pPin : m_vOutputPins) {
        hr = static_cast<IOvxPin*>(pPin)->SetStreamEnabled(bEnabled);
        if (FAILED(hr))
            break;
    }
    return hr;
}

HRESULT COrvaBaseFilter::OutputPrerollSampleCountChanged(COrvaOutputPin*, UINT)
{
    // The inputs must satisfy the most demanding output: counts of 3 and 8 pass 8 to every input.
    // The maximum is worked out afresh each time, so it also falls when the largest count does.
    UINT nLargest = 0;
    for (COrvaOutputPin* pPin : m_vOutputPins) {
        UINT n = 0;
        HRESULT hr = static_cast<IOvxPin*>(pPin)->GetPrerollSampleCount(&n);
        // If a count cannot be read the maximum is unknown, so the inputs keep their old value,
        // but the page is still told.
        if (FAILED(hr)) {
            SendPropertiesNotification();
            return hr;
        }
        nLargest = std::max(nLargest, n);
    }
    HRESULT hr = S_OK;
    for (COrvaInputPin* pPin : m_vInputPins) {
        hr = static_cast<IOvxPin*>(pPin)->SetPrerollSampleCount(nLargest);
        if (FAILED(hr))
            break;
    }
    SendPropertiesNotification();
    return hr;
}

HRESULT COrvaBaseFilter::InitializeOutputSample(COrvaInputPin* pInputPin, COrvaOutputPin*,
                                                IMediaSample* pSampleIn, IMediaSample* pSampleOut)
{
    CheckPointer(pInputPin, E_POINTER);
    CheckPointer(pSampleIn, E_POINTER);
    CheckPointer(pSampleOut, E_POINTER);
    // These are the properties the input pin recorded for the sample it is receiving, so pSampleIn
    // must be that same sample.
    const AM_SAMPLE2_PROPERTIES& in = *pInputPin->SampleProps();
    HRESULT hr = S_OK;

    ComPtr<IMediaSample2> pOut2;
    if (SUCCEEDED(pSampleOut->QueryInterface(IID_PPV_ARGS(&pOut2))) &&
        pOut2) {
        // The leading 32 bytes: size, type-specific flags, sample flags, actual length, times.
        AM_SAMPLE2_PROPERTIES out{};
        // Sixteen bytes cover the four 4-byte fields up to the actual length. Reading them first
        // preserves the output's own length and type-change flag, which the write below sends
        // back.
        hr = pOut2->GetProperties(16, reinterpret_cast<BYTE*>(&out));
        if (SUCCEEDED(hr)) {
            out.dwTypeSpecificFlags = in.dwTypeSpecificFlags;
            // A type change is a property of the output buffer, not of the data copied into it.
            out.dwSampleFlags = (in.dwSampleFlags & ~DWORD(AM_SAMPLE_TYPECHANGED)) |
                                (out.dwSampleFlags & AM_SAMPLE_TYPECHANGED);
            out.tStart = in.tStart;
            out.tStop = in.tStop;
            // The size now includes the two 8-byte times, 16 + 16 = 32, and must match the length
            // passed to SetProperties. As an example of the flags, input 0x19 with output 0 gives
            // 0x11: the type-change bit 0x08 is dropped.
            out.cbData = 32;
            hr = pOut2->SetProperties(32, reinterpret_cast<BYTE*>(&out));
        }
    } else {
        // Without IMediaSample2 the same information goes through the single setters. Times are
        // cleared explicitly when the input has none, so a reused buffer does not keep old ones.
        const DWORD flags = in.dwSampleFlags;
        REFERENCE_TIME tStart = in.tStart, tStop = in.tStop;
        if (flags & AM_SAMPLE_TIMEVALID)
            pSampleOut->SetTime(&tStart, &tStop);
        else
            pSampleOut->SetTime(nullptr, nullptr);
        pSampleOut->SetPreroll((flags & AM_SAMPLE_PREROLL) != 0);
        pSampleOut->SetSyncPoint((flags & AM_SAMPLE_SPLICEPOINT) != 0);
        pSampleOut->SetDiscontinuity((flags & AM_SAMPLE_DATADISCONTINUITY) != 0);
        hr = S_OK;
    }

    LONGLONG tMediaStart = 0, tMediaStop = 0;
    if (pSampleIn->GetMediaTime(&tMediaStart, &tMediaStop) == S_OK)
        pSampleOut->SetMediaTime(&tMediaStart, &tMediaStop);
    else
        pSampleOut->SetMediaTime(nullptr, nullptr);

    ComPtr<IOvxMediaSampleProp> pPropIn, pPropOut;
    if (SUCCEEDED(pSampleIn->QueryInterface(IID_PPV_ARGS(&pPropIn))) &&
        pPropIn &&
        SUCCEEDED(pSampleOut->QueryInterface(IID_PPV_ARGS(&pPropOut))) &&
        pPropOut) {
        ULONG cbBlock = 0;
        BYTE* pBlock = nullptr;
        hr = pPropIn->GetPropertyBlock(&cbBlock, &pBlock);
        if (SUCCEEDED(hr)) {
            hr = pPropOut->SetPropertyBlock(cbBlock, pBlock);
            // The block is a copy owned by this method, so it is freed whatever SetPropertyBlock
            // returned.
            CoTaskMemFree(pBlock);
        }
    }
    return hr;
}

HRESULT COrvaBaseFilter::OnReceiveConnection(COrvaInputPin*, IPin*, const AM_MEDIA_TYPE*)
{
    return S_OK;
}

bool COrvaBaseFilter::QueryOption() { return true; }

// ---------------------------------------------------------------------------------------------
// State changes

STDMETHODIMP COrvaBaseFilter::Stop()
{
    CAutoLock lock(&m_csFilter);
    HRESULT hr = CBaseFilter::Stop();
    // The lock is still held here, so the message is queued and goes out once the outermost hold
    // ends.
    if (SUCCEEDED(hr))
        SendStateNotification(m_State == State_Stopped);
    return hr;
}

STDMETHODIMP COrvaBaseFilter::Pause()
{
    CAutoLock lock(&m_csFilter);
    // Read before the base call changes m_State. Going from running to paused neither disables
    // inputs nor notifies the page.
    const bool bWasStopped = m_State == State_Stopped;
    if (bWasStopped) {
        LONGLONG nReserved = 0;
        // Compared with S_OK exactly, because the default answer S_FALSE is a success code too.
        // The flags are set before the base class activates the pins, so the outputs learn of them
        // first.
        if (QueryInputsDisabled(&nReserved) == S_OK)
            for (COrvaInputPin* pPin : m_vInputPins)
                static_cast<IOvxPin*>(pPin)->SetStreamEnabled(FALSE);
    }
    HRESULT hr = CBaseFilter::Pause();
    if (SUCCEEDED(hr) && bWasStopped)
        SendStateNotification(FALSE);
    return hr;
}

// ---------------------------------------------------------------------------------------------
// Property pages and notifications

int COrvaBaseFilter::GetPropertyPageCount() { return 0; }

void COrvaBaseFilter::GetPropertyPages(int, GUID*) {}

STDMETHODIMP COrvaBaseFilter::GetPages(CAUUID* pPages)
{
    CheckPointer(pPages, E_POINTER);
    CAutoLock lock(&m_csFilter);
    // The filter's own pages come first and the common page last: with two own pages, n is 3,
    // indexes 0 and 1 are filled by GetPropertyPages and index 2 holds the common page. The caller
    // frees the array with CoTaskMemFree.
    const int n = GetPropertyPageCount() + 1;
    pPages->cElems = static_cast<ULONG>(n);
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * static_cast<size_t>(n)));
    if (!pPages->pElems)
        return E_OUTOFMEMORY;
    pPages->pElems[n - 1] = CLSID_OvxFilterPropertyPage;
    if (n > 1)
        GetPropertyPages(n - 1, pPages->pElems);
    return S_OK;
}

// A page window belongs to the page's thread, and that thread may be inside a call of this
// filter, waiting for m_csFilter. Sending to it while the lock is held would wait for a thread
// that waits for us; so a notification raised under the lock waits in a queue until the
// thread's outermost hold ends (the lock's release hook), and is sent from there.
void COrvaBaseFilter::Notify(UINT uMsg, LPARAM lParam)
{
    HWND hwnd = m_hwndPropertyPage;
    if (!hwnd || !uMsg)
        return;
    if (m_csFilter.IsLockedByMe()) {
        CAutoLock lock(&m_csNotify);
        // The window and message number are stored with the entry, so later calls to the setters
        // do not redirect it.
        m_vPendingNotifications.push_back({hwnd, uMsg, lParam});
        return;
    }
    SendMessageW(hwnd, uMsg, 0, lParam);
}

void COrvaBaseFilter::SendPendingNotifications(void* pContext)
{
    auto* pThis = static_cast<COrvaBaseFilter*>(pContext);
    // One at a time, so that a notification queued by a window procedure that calls back into
    // the filter goes out after those queued before it.
    for (;;) {
        PendingNotification n{};
        {
            // This lock covers only taking the entry out. It must be released before SendMessageW,
            // since the window procedure may call the filter and queue another notification.
            CAutoLock lock(&pThis->m_csNotify);
            if (pThis->m_vPendingNotifications.empty())
                return;
            n = pThis->m_vPendingNotifications.front();
            pThis->m_vPendingNotifications.erase(pThis->m_vPendingNotifications.begin());
        }
        SendMessageW(n.hwnd, n.uMsg, 0, n.lParam);
    }
}

void COrvaBaseFilter::SendStateNotification(BOOL bStopped) { Notify(m_uStateMessage, bStopped); }

void COrvaBaseFilter::SendConnectionNotification(BOOL bConnected)
{
    Notify(m_uConnectionMessage, bConnected);
}

HRESULT COrvaBaseFilter::CheckNeighboursStopped(LPCWSTR pszChange)
{
    std::wstring name;
    // An empty name means nobody has been found yet, so the first running neighbour is kept and
    // later pins are not walked. Inputs are searched upstream before outputs downstream.
    for (COrvaInputPin* pPin : m_vInputPins)
        if (name.empty())
            name = Orvanta::PinWalk::FirstNeighbourNotStopped(static_cast<IPin*>(pPin), PINDIR_INPUT);
    for (COrvaOutputPin* pPin : m_vOutputPins)
        if (name.empty())
            name = Orvanta::PinWalk::FirstNeighbourNotStopped(static_cast<IPin*>(pPin), PINDIR_OUTPUT);
    if (name.empty())
        return S_OK;
    Orvanta::COrvaException exception(VFW_E_NOT_STOPPED, L"Stop the whole graph to %1: the filter \"%2\", "
                                                         L"which must take the change too, is not stopped.");
    // The arguments fill %1 and %2 in order: the change asked for, then the neighbour's name.
    exception.SetLocation(ORVA_LOCATION("COrvaBaseFilter::CheckNeighboursStopped"))
        .SetArguments(std::wstring(pszChange), name);
    return Orvanta::ReportToCOM(exception);
}

void COrvaBaseFilter::SendPropertiesNotification() { Notify(m_uPropertiesMessage, 0); }

STDMETHODIMP COrvaBaseFilter::SetNotifyWindow(HWND hwnd)
{
    m_hwndPropertyPage = hwnd;
    // Gives a new page the current state at once. Nothing is sent while the state message number
    // is still 0; SetStateMessage then sends it, so either order of the two calls works.
    SendStateNotification(m_State == State_Stopped);
    return S_OK;
}

STDMETHODIMP COrvaBaseFilter::SetStateMessage(UINT uMsg)
{
    m_uStateMessage = uMsg;
    SendStateNotification(m_State == State_Stopped);
    return S_OK;
}

STDMETHODIMP COrvaBaseFilter::SetConnectionMessage(UINT uMsg)
{
    m_uConnectionMessage = uMsg;
    // Position 0 is the first input, or the first output if there are no inputs. A filter without
    // pins has no connection to report and sends nothing.
    if (CBasePin* pPin = GetPin(0))
        SendConnectionNotification(pPin->IsConnected());
    return S_OK;
}

STDMETHODIMP COrvaBaseFilter::SetPropertiesMessage(UINT uMsg)
{
    m_uPropertiesMessage = uMsg;
    if (GetPin(0))
        SendPropertiesNotification();
    return S_OK;
}
