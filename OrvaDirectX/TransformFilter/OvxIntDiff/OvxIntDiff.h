// COvxIntDiff: the "Orvanta Int / Diff" filter, which integrates (order 1), passes through (0)
// or differentiates once or twice (-1, -2) a one-channel measurement signal.
//
// The preroll transform underneath does the sample path, the media types and the element's
// lifetime; this class adds the parameters that choose and shape the element (order of
// integration, overrange level, bandwidth-to-sample-frequency ratio) with IOvxIntDiff and
// IOvxIntDiff2 to read and write them, the element's block step, the output's physical quantity
// and scale factor, the persisted record and the filter's property page.
//
// The order can change only while the filter is stopped, so a running stream never loses its
// element; the level is a single double read where it is used. Nothing here marks the persisted
// state dirty.
//
// A change of the element's parameters (SetOrderOfIntegration, SetBwToSampleFreq where it moves
// the output's scale, Load) on a connected filter takes effect completely or not at all: the
// element, the preroll count asked upstream and the output's properties downstream. It is
// worked out outside the filter lock (the physical-quantities object, the new properties in a
// scratch object, the neighbours' states), then applied under it; a neighbour that is not
// stopped refuses it with VFW_E_NOT_STOPPED, and a push that a neighbour refuses after all is
// rolled back. So no state change of the graph ever fails because of a setting, and a setter in
// a loop never holds the lock long enough to starve a state change.
#pragma once

#include "OrvaDirectX/Include/OrvaPrerollFilter.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaIntDiffAllocator.h"

#include <atomic>

using COvxIntDiffBase = COrvaPrerollFilter<CIntDiff, CIntDiffAllocator, CDefaultOverrangeCheckerAllocator>;

class COvxIntDiff : public COvxIntDiffBase, public IOvxIntDiff2
{
public:
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IOvxIntDiff
    STDMETHODIMP GetOrderOfIntegration(int* pnOrder) override;
    STDMETHODIMP SetOrderOfIntegration(int nOrder) override;
    STDMETHODIMP GetOverrangeLevel(double* pdLevel) override;
    STDMETHODIMP SetOverrangeLevel(double dLevel) override;
    // IOvxIntDiff2
    STDMETHODIMP GetBwToSampleFreq(double* pdBwToSampleFreq) override;
    STDMETHODIMP SetBwToSampleFreq(double dRatio) override;

    // The preroll transform's operations
    int GetIntDiffParameters() override;
    UINT GetInputPrerollSampleCount(UINT nOutput) override;
    HRESULT InitIntDiff() override;
    HRESULT ProcessSamples(bool* pbDone, const BYTE* pIn, UINT nIn, UINT* pnConsumed, BYTE* pOut,
                           UINT nOutEnd, UINT* pnFilled) override;

    // Framework hooks
    int GetPropertyPageCount() override;
    void GetPropertyPages(int nCount, GUID* pPages) override;
    HRESULT InputMediaPropertiesChanged(COrvaInputPin* pInputPin) override;
    // A differentiating filter whose output properties could not be worked out fails its input
    // connection and every start of streaming with that failure and its error information.
    HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* pReceivePin) override;
    // The input takes a stream only from a family pin upstream: a plain audio source would
    // connect and then deliver samples without the family's properties, so nothing would come
    // out. Refused with VFW_E_TYPE_NOT_ACCEPTED, naming the adapter that makes such a stream;
    // the graph builder's intelligent connect then inserts that adapter.
    HRESULT OnReceiveConnection(COrvaInputPin* pPin, IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    HRESULT StartStreaming() override;
    // Sends a notification the filters downstream refused while leaving the stopped state.
    STDMETHODIMP Stop() override;

    // Works out the output's scale factor from the input's and sets it on the output.
    HRESULT SetOutputScaleFactors(COrvaInputPin* pInputPin);
    // Every change of what the output's properties and the upstream count are worked out from
    // is counted, so that a setter that prepared its change on an older state prepares again.
    HRESULT OutputPrerollSampleCountChanged(COrvaOutputPin* pPin, UINT nCount) override;
    HRESULT BreakConnect(PIN_DIRECTION dir) override;

    // Persistence: Load is refused unless the filter is stopped; a record that fails to read or
    // breaks a setter's rule changes nothing.
    STDMETHODIMP Load(IStream* pStm) override;
    DWORD GetSoftwareVersion() override { return 0; }
    int SizeMax() override { return 20; }
    HRESULT WriteToStream(IStream* pStream) override;
    HRESULT ReadFromStream(IStream* pStream) override;

private:
    COvxIntDiff(LPUNKNOWN pUnkOuter, HRESULT* phr);

    // The parameters that choose and shape the element. A change of the order sets the order, a
    // change of the ratio the ratio, Load all three.
    struct ElementParameters
    {
        int nOrder;
        double dRatio;
        double dLevel;
    };
    // What a change is, for the texts of a refusal.
    enum class EChange
    {
        Order,
        Ratio,
        Load,
    };
    // The one way the element's parameters change (the class comment's rule). Called without
    // the filter lock; a failure carries error information.
    HRESULT ChangeElementParameters(const ElementParameters& to, EChange eChange);
    // The refusal of a change to a filter that is not stopped.
    static HRESULT RefuseWhileNotStopped(EChange eChange);
    // Puts back what a refused change had applied (under m_csFilter); the level only when the
    // change set it.
    void RollBack(const ElementParameters& from, bool bLevel, UINT nInputPreroll,
                  IOvxMediaPropertyObject* pOldOutput);

    // The work of InputMediaPropertiesChanged, inside its COM method boundary: the output's
    // properties for nOrder and dRatio worked out from the input's into pTarget (the output's
    // own object, or a setter's scratch object). S_FALSE when the input has no properties to
    // work them out from (pTarget untouched).
    HRESULT WorkOutOutputProperties(COrvaInputPin* pInputPin, int nOrder, double dRatio,
                                    IOvxMediaPropertyObject* pTarget);
    HRESULT WorkOutScaleFactors(COrvaInputPin* pInputPin, int nOrder, double dRatio,
                                IOvxMediaPropertyObject* pTarget);
    HRESULT ReportOutputPropertiesFailure();
    // Tells the filters downstream that the output's properties changed; a refusal leaves the
    // notification pending for the next stop.
    void NotifyOutputPropertiesChanged();
    // Counts the changes of the output's basis (input properties, connections, the count asked
    // downstream).
    std::atomic<ULONG> m_nOutputBasis{0};

    HRESULT m_hrOutputProperties = S_OK;
    Microsoft::WRL::ComPtr<IErrorInfo> m_spOutputPropertiesError;
    // Set on the thread of whoever changed the properties (a host, the graph, upstream's
    // notification), read under the filter lock at Stop.
    std::atomic<bool> m_bOutputNotificationPending{false};

    int m_nOrderOfIntegration = 0;
    double m_dBwToSampleFreq = 0.0;
};
