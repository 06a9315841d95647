// COrvaBaseFilter: the framework's base for filters with any number of input and output pins.
//
// It keeps two ordered pin collections (inputs, then outputs) and numbers the pins by position:
// a pin's identifier (QueryId, FindPin) is its 1-based position written as a decimal number,
// never its name. Pin names come from serial numbers that are never reused.
//
// It is where stream information meets inside a filter on its way through the graph: the
// media-property object and the stream-enabled flag arrive at the input pins and are passed to
// the output pins, the preroll sample count arrives at the output pins and is passed to the
// input pins. FindConnectedPins is the walk that the pins use between filters: it finds the
// nearest pins (or filters) offering an interface, passing through filters that do not.
//
// A subclass provides GetPinCount, CreateInputPin and CreateOutputPin, decides when to add its
// pins, and may override the propagation hooks, the page list and OnReceiveConnection.
//
// Locks: m_csFilter (re-entrant) is the platform's filter lock and every pin's lock; it guards
// state changes, connections and the pin collections. m_csReceive guards the sample path. A
// thread that needs both takes m_csFilter first. Property-page notifications are sent with
// SendMessageW from the thread that caused the change, never while that thread holds
// m_csFilter: one raised under the lock is sent when the thread's outermost hold ends, before
// the filter call returns. So a page thread may call into the filter while a notification
// for it is on its way.
#pragma once

#include "OrvaDirectX/OvxBaseClasses/OrvaPin.h"

#include <vector>

// The result list of FindConnectedPins: interface pointers, one reference each, released when
// the list is cleared or destroyed.
class COrvaInterfaceList
{
public:
    COrvaInterfaceList() = default;
    ~COrvaInterfaceList() { Clear(); }
    COrvaInterfaceList(const COrvaInterfaceList&) = delete;
    COrvaInterfaceList& operator=(const COrvaInterfaceList&) = delete;

    // Adds pInterface with a reference of its own (may throw std::bad_alloc, nothing added).
    void Append(IUnknown* pInterface)
    {
        m_v.push_back(pInterface);
        pInterface->AddRef();
    }
    void Clear()
    {
        for (IUnknown* p : m_v)
            p->Release();
        m_v.clear();
    }
    size_t Count() const { return m_v.size(); }
    bool IsEmpty() const { return m_v.empty(); }
    // The element as the interface it was found for (no reference added).
    template <class I>
    I* At(size_t i) const
    {
        return static_cast<I*>(m_v[i]);
    }

private:
    std::vector<IUnknown*> m_v;
};

class COrvaBaseFilter : public CBaseFilter,
                        public CPersistStream,
                        public ISpecifyPropertyPages,
                        public IOvxNotifyPropertyPage
{
    friend class COrvaInputPin;
    friend class COrvaOutputPin;

public:
    COrvaBaseFilter(LPCWSTR pObjectName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr);
    ~COrvaBaseFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist (shared by IBaseFilter and IPersistStream)
    STDMETHODIMP GetClassID(CLSID* pClsID) override;

    // IMediaFilter / IBaseFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pPages) override;

    // IOvxNotifyPropertyPage
    STDMETHODIMP SetNotifyWindow(HWND hwnd) override;
    STDMETHODIMP SetStateMessage(UINT uMsg) override;
    STDMETHODIMP SetConnectionMessage(UINT uMsg) override;
    STDMETHODIMP SetPropertiesMessage(UINT uMsg) override;

    // The hooks. Each says whether a subclass must provide it, what the default does, which
    // thread calls it and which lock is held. "Application" is the thread that builds the graph,
    // connects pins and changes states. The IOvxPin propagation arrives on the thread that made
    // the IOvxPin call (an application thread during connection or configuration) and takes no
    // lock of its own: whatever its caller holds is held.

    // Pins by position: inputs first, then outputs. No lock, no reference. Any thread.
    CBasePin* GetPin(int n) override;
    // Required. How many pins the filter has now. Any thread, usually under m_csFilter.
    int GetPinCount() override = 0;

    // Required. Make a pin of the kind ("Input" / "Output") with its name and serial number,
    // one reference for the filter. Application, m_csFilter (from AddInputPin / AddOutputPin).
    virtual HRESULT CreateInputPin(LPCWSTR pszKind, LPCWSTR pszName, int nSerial,
                                   COrvaInputPin** ppPin) = 0;
    virtual HRESULT CreateOutputPin(LPCWSTR pszKind, LPCWSTR pszName, int nSerial,
                                    COrvaOutputPin** ppPin) = 0;
    // Optional. The walk of the pins between filters (the shared pin walk, asking passed filters
    // too). Any thread; takes no lock.
    virtual HRESULT FindConnectedPins(PIN_DIRECTION dir, IPin* pPin, REFIID riid,
                                      COrvaInterfaceList* pFound);
    // Optional. Name, create and append a pin with the next serial number. Application; takes
    // m_csFilter.
    virtual HRESULT AddInputPin();
    virtual HRESULT AddOutputPin();
    // Optional. Append or remove a pin of the collections (the filter holds it meanwhile).
    // Application; take m_csFilter.
    virtual HRESULT AppendInputPin(COrvaInputPin* pPin);
    virtual HRESULT AppendOutputPin(COrvaOutputPin* pPin);
    virtual HRESULT RemoveInputPin(COrvaInputPin* pPin);
    virtual HRESULT RemoveOutputPin(COrvaOutputPin* pPin);
    // Optional. The name of a new pin from its serial number. Application, m_csFilter.
    virtual HRESULT GetInputPinName(int nSerial, BSTR* pbstrName);
    virtual HRESULT GetOutputPinName(int nSerial, BSTR* pbstrName);
    // Optional. Pins of the collections by position (no reference). Any thread, no lock.
    virtual COrvaInputPin* GetInputPin(int n);
    virtual COrvaOutputPin* GetOutputPin(int n);
    virtual int GetPinIndex(CBasePin* pPin);
    // Optional. Whether every input pin is stream-enabled. Any thread, no lock.
    virtual BOOL AreInputsStreamEnabled();
    // Optional. Default S_FALSE (no input is disabled on purpose).
    virtual HRESULT QueryInputsDisabled(LONGLONG* pReserved);
    // Optional. The filter's own property pages before the family's common page; default none.
    // Application (GetPages), m_csFilter.
    virtual int GetPropertyPageCount();
    virtual void GetPropertyPages(int nCount, GUID* pPages);
    // Optional. An input pin's media-property object changed (adopted, dropped or notified).
    // Default tells the page (properties notification). IOvxPin propagation.
    virtual HRESULT InputMediaPropertiesChanged(COrvaInputPin* pPin);
    // Optional. An input pin's stream-enabled flag changed; default passes the combined flag of
    // all inputs to every output pin. IOvxPin propagation.
    virtual HRESULT InputStreamEnabledChanged(COrvaInputPin* pPin, UINT bEnabled);
    // Optional. An output pin's preroll count changed; default passes the largest count of the
    // outputs to every input pin. IOvxPin propagation.
    virtual HRESULT OutputPrerollSampleCountChanged(COrvaOutputPin* pPin, UINT nCount);
    // Optional. Copies the input sample's properties (and the family's sample properties) into
    // a fresh output sample. Streaming thread, m_csReceive.
    virtual HRESULT InitializeOutputSample(COrvaInputPin* pInputPin, COrvaOutputPin* pOutputPin,
                                           IMediaSample* pSampleIn, IMediaSample* pSampleOut);
    // Optional. The combined stream-enabled flag of the inputs (AreInputsStreamEnabled). Any
    // thread, no lock.
    virtual HRESULT GetInputsStreamEnabled(UINT* pbEnabled);
    // Optional. An input pin receives a connection; a failure refuses it. Default accepts.
    // Application, m_csFilter (the platform's ReceiveConnection).
    virtual HRESULT OnReceiveConnection(COrvaInputPin* pPin, IPin* pConnector,
                                        const AM_MEDIA_TYPE* pmt);
    // Optional. Default true.
    virtual bool QueryOption();

    // Releases the filter's reference on every input pin; the serial number stays.
    void ReleaseInputPins();

    int InputPinCount() const { return static_cast<int>(m_vInputPins.size()); }
    int OutputPinCount() const { return static_cast<int>(m_vOutputPins.size()); }

    // The rule for a setting that its filter must pass to its neighbours (media properties
    // downstream, a preroll count upstream), which take it only while stopped: the filter is
    // stopped and so is every family filter the shared walk reaches from its pins. S_OK, or
    // VFW_E_NOT_STOPPED with error information "Stop the whole graph to <pszChange>: …" naming
    // the first neighbour that is not stopped. Takes no lock: a setter asks before it takes the
    // filter lock to apply its change, and a push that a neighbour refuses after all is rolled
    // back by the setter.
    HRESULT CheckNeighboursStopped(LPCWSTR pszChange);

    // Notifications to the property page window (sent only when window and number are set).
    void SendStateNotification(BOOL bStopped);
    void SendConnectionNotification(BOOL bConnected);
    void SendPropertiesNotification();

protected:
    std::vector<COrvaInputPin*> m_vInputPins;
    std::vector<COrvaOutputPin*> m_vOutputPins;
    UINT32 m_nInputPinSerial = 0;
    UINT32 m_nOutputPinSerial = 0;

public:
    CCritSec m_csFilter;
    CCritSec m_csReceive;

protected:
    HWND m_hwndPropertyPage = nullptr;
    UINT m_uStateMessage = 0;
    UINT m_uConnectionMessage = 0;
    UINT m_uPropertiesMessage = 0;

private:
    struct PendingNotification
    {
        HWND hwnd;
        UINT uMsg;
        LPARAM lParam;
    };

    void Notify(UINT uMsg, LPARAM lParam);
    // Release hook of m_csFilter: sends what was queued while the lock was held.
    static void SendPendingNotifications(void* pContext);

    CCritSec m_csNotify;   // guards the queue only; never held while a message is sent
    std::vector<PendingNotification> m_vPendingNotifications;
};
