#include "OrvaDirectX/TransformFilter/OvxIntDiff/OvxIntDiff.h"

#include "Contracts/OvxInterfaces.h"
#include "OrvaDirectX/OvxBaseClasses/OrvaMediaType.h"
#include "Shared/Common/Diagnostics/OrvaNativeException.h"
#include "PinWalk/OvxPinWalk.h"
#include "Shared/Common/IO/OrvaStreamImpl.h"

#include <wrl/client.h>

#include <cmath>
#include <new>

using Microsoft::WRL::ComPtr;

namespace
{
constexpr double TwoPi = 6.283185307179586;

// The calling thread's error information, which it no longer holds; null when it has none.
ComPtr<IErrorInfo> TakeErrorInfo()
{
    ComPtr<IErrorInfo> sp;
    IErrorInfo* p = nullptr;
    if (GetErrorInfo(0, &p) == S_OK && p != nullptr)
        *sp.ReleaseAndGetAddressOf() = p;   // adopted: mingw's Attach would add a reference
    return sp;
}

constexpr const wchar_t* CreateInstanceFailedTemplate =
    L"CreateInstance() returned the following error:\n   %4\n   %5\n\nVariable:  %1\nCoClass:  %2 (%3)";
}

CUnknown* WINAPI COvxIntDiff::CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr)
{
    COvxIntDiff* pFilter = new (std::nothrow) COvxIntDiff(pUnkOuter, phr);
    if (pFilter == nullptr)
    {
        if (phr != nullptr)
            *phr = E_OUTOFMEMORY;
        return nullptr;
    }
    // The pins are made at once, so that the filter's own members can reach them before any
    // host has enumerated them.
    pFilter->GetPin(0);
    return pFilter;
}

COvxIntDiff::COvxIntDiff(LPUNKNOWN pUnkOuter, HRESULT* phr)
    : COvxIntDiffBase(nullptr, pUnkOuter, CLSID_OvxIntDiff, phr, FALSE, TRUE, FALSE)
{
}

STDMETHODIMP COvxIntDiff::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IOvxIntDiff || riid == IID_IOvxIntDiff2)
        return GetInterface(static_cast<IOvxIntDiff2*>(this), ppv);
    return COvxIntDiffBase::NonDelegatingQueryInterface(riid, ppv);
}

// ---------------------------------------------------------------------------------------------
// Parameters

STDMETHODIMP COvxIntDiff::GetOrderOfIntegration(int* pnOrder)
{
    CheckPointer(pnOrder, E_POINTER);
    CAutoLock lock(&m_csFilter);
    *pnOrder = m_nOrderOfIntegration;
    return S_OK;
}

STDMETHODIMP COvxIntDiff::SetOrderOfIntegration(int nOrder)
{
    return ChangeElementParameters({nOrder, 0.0, 0.0}, EChange::Order);
}

STDMETHODIMP COvxIntDiff::GetOverrangeLevel(double* pdLevel)
{
    CheckPointer(pdLevel, E_POINTER);
    return COvxIntDiffBase::GetOverrangeLevel(pdLevel);
}

STDMETHODIMP COvxIntDiff::SetOverrangeLevel(double dLevel)
{
    return COvxIntDiffBase::SetOverrangeLevel(dLevel);
}

STDMETHODIMP COvxIntDiff::GetBwToSampleFreq(double* pdBwToSampleFreq)
{
    ORVA_COM_METHOD_BEGIN("COvxIntDiff::GetBwToSampleFreq")
    {
        ORVA_ASSERT_POINTER(pdBwToSampleFreq, orvaComMethodName_);
        *pdBwToSampleFreq = m_dBwToSampleFreq;
        return S_OK;
    }
    ORVA_COM_METHOD_END
}

STDMETHODIMP COvxIntDiff::SetBwToSampleFreq(double dRatio)
{
    return ChangeElementParameters({0, dRatio, 0.0}, EChange::Ratio);
}

HRESULT COvxIntDiff::RefuseWhileNotStopped(EChange eChange)
{
    switch (eChange)
    {
    case EChange::Order:
        return Orvanta::ReportToCOM(Orvanta::COrvaException(
                                        E_FAIL, L"The order of integration changes only while the filter is stopped.")
                                        .SetLocation(ORVA_LOCATION("COvxIntDiff::SetOrderOfIntegration")));
    case EChange::Ratio:
        return Orvanta::ReportToCOM(
            Orvanta::COrvaException(VFW_E_NOT_STOPPED,
                                    L"Stop the whole graph to change the bandwidth-to-sample-frequency ratio: the "
                                    L"output's scale factor of this differentiating filter depends on it.")
                .SetLocation(ORVA_LOCATION("COvxIntDiff::SetBwToSampleFreq")));
    default:
        return Orvanta::ReportToCOM(
            Orvanta::COrvaException(VFW_E_WRONG_STATE, L"The filter must be stopped to load its state.")
                .SetLocation(ORVA_LOCATION("COvxIntDiff::Load")));
    }
}

HRESULT COvxIntDiff::ChangeElementParameters(const ElementParameters& to, EChange eChange)
{
    static constexpr const wchar_t* Changes[] = {L"change the order of integration",
                                                 L"change the bandwidth-to-sample-frequency ratio",
                                                 L"load the filter's state"};
    const wchar_t* const pszChange = Changes[static_cast<int>(eChange)];
    ORVA_COM_METHOD_BEGIN("COvxIntDiff::ChangeElementParameters")
    {
        // A basis that changed while the change was being prepared (an upstream notification, a
        // count asked downstream) prepares it again; it cannot keep changing for long.
        for (int nAttempt = 0;; ++nAttempt)
        {
            // What the change touches, read under the lock. A setter changes its own field only
            // (a concurrent change of another one is never lost); Load changes all three.
            ULONG nBasis = 0;
            bool bElementChanges = false, bOutputChanges = false;
            UINT nOutputPreroll = 0;
            ElementParameters from{}, target{};
            {
                CAutoLock lock(&m_csFilter);
                from = {m_nOrderOfIntegration, m_dBwToSampleFreq, m_dOverrangeLevel};
                target = from;
                if (eChange != EChange::Ratio)
                    target.nOrder = to.nOrder;
                if (eChange != EChange::Order)
                    target.dRatio = to.dRatio;
                if (eChange == EChange::Load)
                    target.dLevel = to.dLevel;
                bElementChanges = target.nOrder != from.nOrder;
                const bool bRatioChanges = !(target.dRatio == from.dRatio);
                const bool bConnected = m_pInput != nullptr && m_pInput->IsConnected();
                bOutputChanges = bConnected && (bElementChanges || (bRatioChanges && target.nOrder < 0));
                // The order and a loaded state need a stopped filter; the ratio only where it
                // moves the output's scale.
                const bool bNeedsStopped =
                    eChange == EChange::Load || eChange == EChange::Order || bOutputChanges;
                if (bNeedsStopped && !IsStopped())
                    return RefuseWhileNotStopped(eChange);
                if (!bOutputChanges)
                {
                    // Nothing the neighbours hear of: applied at once.
                    m_nOrderOfIntegration = target.nOrder;
                    m_dBwToSampleFreq = target.dRatio;
                    if (eChange == EChange::Load)
                        m_dOverrangeLevel = target.dLevel;
                    if (bElementChanges)
                        DropIntDiff();
                    return S_OK;
                }
                nBasis = m_nOutputBasis.load();
                nOutputPreroll = m_nOutputPrerollSampleCount;
            }

            // Prepared outside the lock: the neighbours' states, the count for the new element
            // and the new output properties.
            const HRESULT hrNeighbours = CheckNeighboursStopped(pszChange);
            if (FAILED(hrNeighbours))
                return hrNeighbours;
            UINT nElementPreroll = 0;
            {
                int nOrder = target.nOrder;
                CIntDiff* pElement = nullptr;
                ORVA_THROW_IF_FAILED((CIntDiffAllocator::Allocate<int8_t, int8_t>(&nOrder, &pElement)));
                ORVA_ASSERT_POINTER(pElement, orvaComMethodName_);
                nElementPreroll = pElement->GetPrerollSampleCount();
                delete pElement;
            }
            if (nOutputPreroll > std::numeric_limits<UINT>::max() - nElementPreroll)
                Orvanta::COrvaException(E_INVALIDARG, L"The preroll count asked for downstream is too large: with "
                                                      L"the new element's own preroll it exceeds 4294967295 samples.")
                    .SetLocation(ORVA_LOCATION(orvaComMethodName_))
                    .Throw();
            const UINT nInputPreroll = nOutputPreroll + nElementPreroll;
            ComPtr<IOvxMediaPropertyObject> spNew, spOld;
            ORVA_THROW_IF_FAILED(CoCreateInstance(CLSID_OvxMediaProperties, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_IOvxMediaPropertyObject, &spNew));
            ORVA_THROW_IF_FAILED(CoCreateInstance(CLSID_OvxMediaProperties, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_IOvxMediaPropertyObject, &spOld));
            const HRESULT hrProperties = WorkOutOutputProperties(m_pInput, target.nOrder, target.dRatio, spNew.Get());
            // Properties that cannot be worked out for the new parameters (a differentiating
            // filter without a ratio, say) refuse the change, with their error information.
            if (FAILED(hrProperties))
                return hrProperties;
            const bool bNewProperties = hrProperties == S_OK;

            // Applied under the lock, unless the filter, its basis or the parameters it was
            // worked out from moved meanwhile.
            UINT nOldInputPreroll = 0;
            HRESULT hrPush = S_OK;
            {
                CAutoLock lock(&m_csFilter);
                if (!IsStopped())
                    return RefuseWhileNotStopped(eChange);
                if (m_nOutputBasis.load() != nBasis || m_nOutputPrerollSampleCount != nOutputPreroll ||
                    m_nOrderOfIntegration != from.nOrder || !(m_dBwToSampleFreq == from.dRatio))
                {
                    if (nAttempt < 8)
                        continue;
                    Orvanta::COrvaException(VFW_E_WRONG_STATE, L"The filter's connections kept changing while the "
                                                               L"change was being worked out: try again.")
                        .SetLocation(ORVA_LOCATION(orvaComMethodName_))
                        .Throw();
                }
                IOvxMediaPropertyObject* pOutput = static_cast<IOvxMediaPropertyObject*>(m_pOutput);
                ORVA_THROW_IF_FAILED(spOld->CopyFrom(pOutput));
                {
                    CAutoLock lockReceive(&m_csReceive);
                    nOldInputPreroll = m_nInputPrerollSampleCount;
                    m_nInputPrerollSampleCount = nInputPreroll;
                }
                m_nOrderOfIntegration = target.nOrder;
                m_dBwToSampleFreq = target.dRatio;
                if (eChange == EChange::Load)
                    m_dOverrangeLevel = target.dLevel;
                if (bElementChanges)
                    DropIntDiff();
                // The new properties hold: a failure kept from an earlier basis no longer does.
                m_hrOutputProperties = S_OK;
                m_spOutputPropertiesError.Reset();
                if (bNewProperties)
                {
                    hrPush = static_cast<IOvxPin*>(m_pOutput)->SetMediaPropertyObject(spNew.Get());
                    if (SUCCEEDED(hrPush) && m_pOutput->IsConnected())
                        hrPush = static_cast<IOvxPin*>(m_pOutput)->NotifyMediaPropertiesChanged();
                }
                if (SUCCEEDED(hrPush))
                    m_bOutputNotificationPending = false;
                else
                {
                    // A neighbour downstream refused after all: everything goes back, and the
                    // pins that took the new properties are given the old ones again.
                    RollBack(from, eChange == EChange::Load, nOldInputPreroll, spOld.Get());
                }
            }
            // The count goes upstream without the lock: the filters there take their own.
            if (SUCCEEDED(hrPush))
            {
                hrPush = static_cast<IOvxPin*>(m_pInput)->SetPrerollSampleCount(nInputPreroll);
                if (FAILED(hrPush))
                {
                    CAutoLock lock(&m_csFilter);
                    RollBack(from, eChange == EChange::Load, nOldInputPreroll, spOld.Get());
                }
            }
            if (FAILED(hrPush))
            {
                if (nOldInputPreroll != nInputPreroll)
                    static_cast<IOvxPin*>(m_pInput)->SetPrerollSampleCount(nOldInputPreroll);
                if (hrPush == E_FAIL)
                    hrPush = VFW_E_NOT_STOPPED;
                Orvanta::COrvaException(hrPush, L"Stop the whole graph to %1: a filter connected to this one "
                                                L"refused the change, which has been undone.")
                    .SetLocation(ORVA_LOCATION(orvaComMethodName_))
                    .SetArguments(std::wstring(pszChange))
                    .Throw();
            }
            SendPropertiesNotification();
            return S_OK;
        }
    }
    ORVA_COM_METHOD_END
}

void COvxIntDiff::RollBack(const ElementParameters& from, bool bLevel, UINT nInputPreroll,
                           IOvxMediaPropertyObject* pOldOutput)
{
    {
        CAutoLock lockReceive(&m_csReceive);
        m_nInputPrerollSampleCount = nInputPreroll;
    }
    const bool bElementChanged = from.nOrder != m_nOrderOfIntegration;
    m_nOrderOfIntegration = from.nOrder;
    m_dBwToSampleFreq = from.dRatio;
    if (bLevel)
        m_dOverrangeLevel = from.dLevel;
    if (bElementChanged)
        DropIntDiff();
    static_cast<IOvxPin*>(m_pOutput)->SetMediaPropertyObject(pOldOutput);
    // The pins downstream that took the new properties: a refusal now leaves the notification
    // pending for the next stop, as any refused notification does.
    NotifyOutputPropertiesChanged();
}

HRESULT COvxIntDiff::OutputPrerollSampleCountChanged(COrvaOutputPin* pPin, UINT nCount)
{
    ++m_nOutputBasis;
    return COvxIntDiffBase::OutputPrerollSampleCountChanged(pPin, nCount);
}

HRESULT COvxIntDiff::BreakConnect(PIN_DIRECTION dir)
{
    ++m_nOutputBasis;
    return COvxIntDiffBase::BreakConnect(dir);
}

// ---------------------------------------------------------------------------------------------
// The element

int COvxIntDiff::GetIntDiffParameters()
{
    int nOrder = 0;
    static_cast<IOvxIntDiff*>(this)->GetOrderOfIntegration(&nOrder);
    return nOrder;
}

UINT COvxIntDiff::GetInputPrerollSampleCount(UINT nOutput)
{
    if (m_pIntDiff == nullptr)
        return 0;
    return nOutput + m_pIntDiff->GetPrerollSampleCount();
}

HRESULT COvxIntDiff::InitIntDiff()
{
    if (m_pIntDiff == nullptr)
        return E_POINTER;
    return m_pIntDiff->Init(m_dInputSamplesPerSec);
}

HRESULT COvxIntDiff::ProcessSamples(bool* pbDone, const BYTE* pIn, UINT nIn, UINT* pnConsumed, BYTE* pOut,
                                    UINT nOutEnd, UINT* pnFilled)
{
    HRESULT hr = S_OK;
    if (*pnConsumed < nIn)
    {
        if (m_pIntDiff == nullptr)
            return E_POINTER;
        UINT nConsumed = 0;
        UINT nProduced = 0;
        hr = m_pIntDiff->Filter(pIn + static_cast<size_t>(*pnConsumed) * m_nInputBytesPerValue,
                                static_cast<int>(nIn - *pnConsumed),
                                pOut + static_cast<size_t>(*pnFilled) * m_nOutputBytesPerValue,
                                static_cast<int>(nOutEnd) - static_cast<int>(*pnFilled), &nConsumed, &nProduced);
        if (FAILED(hr))
            return hr;
        *pnConsumed += nConsumed;
        *pnFilled += nProduced;
    }
    *pbDone = *pnConsumed >= nIn;
    return hr;
}

// ---------------------------------------------------------------------------------------------
// Property pages

int COvxIntDiff::GetPropertyPageCount() { return 1; }

void COvxIntDiff::GetPropertyPages(int nCount, GUID* pPages)
{
    if (nCount >= 1 && pPages != nullptr)
        pPages[0] = CLSID_OvxIntDiffPropPage;
}

// ---------------------------------------------------------------------------------------------
// Output scaling and physical quantities

HRESULT COvxIntDiff::InputMediaPropertiesChanged(COrvaInputPin* pInputPin)
{
    ++m_nOutputBasis;
    // The thread's error information is someone else's (a failed connection being taken down
    // calls here): it is put back unless this fails. A failure keeps error information of its
    // own, never what an earlier call left on the thread.
    const ComPtr<IErrorInfo> spEarlierError = TakeErrorInfo();
    ComPtr<IOvxMediaPropertyObject> spOutput;
    HRESULT hr = S_OK;
    if (m_pOutput == nullptr || FAILED(static_cast<IOvxPin*>(m_pOutput)->GetMediaPropertyObject(&spOutput)) || !spOutput)
        hr = Orvanta::ReportToCOM(Orvanta::COrvaException(E_POINTER, L"The output pin has no media properties.")
                                      .SetLocation(ORVA_LOCATION("COvxIntDiff::InputMediaPropertiesChanged")));
    else
        hr = WorkOutOutputProperties(pInputPin, m_nOrderOfIntegration, m_dBwToSampleFreq, spOutput.Get());
    m_spOutputPropertiesError.Reset();
    m_hrOutputProperties = S_OK;
    ComPtr<IErrorInfo> spErrorInfo;
    if (FAILED(hr))
    {
        spErrorInfo = TakeErrorInfo();
        if (!spErrorInfo)
        {
            Orvanta::ReportToCOM(Orvanta::COrvaException(hr, L"The output's physical quantity and scale factor could "
                                                             L"not be worked out from the input's properties.")
                                     .SetLocation(ORVA_LOCATION("COvxIntDiff::InputMediaPropertiesChanged")));
            spErrorInfo = TakeErrorInfo();
        }
    }
    if (FAILED(hr) && m_nOrderOfIntegration != 0)
    {
        // The output has taken over the input's quantity but carries its integral or
        // derivative: it is labelled as no quantity rather than as one it does not have.
        if (spOutput)
        {
            spOutput->PutQuantity(OVX_QUANTITY_NONE);
            ComPtr<IOvxMediaProperties> spProperties;
            if (SUCCEEDED(spOutput.As(&spProperties)))
                spProperties->SetQuantity(OVX_QUANTITY_NONE, TRUE);
        }
        // Kept, with its error information, for the connection or the start of streaming that
        // follows: the hook's own caller does not look at its result.
        m_hrOutputProperties = hr;
        m_spOutputPropertiesError = spErrorInfo;
    }
    if (hr != S_FALSE)
        SendPropertiesNotification();
    NotifyOutputPropertiesChanged();
    SetErrorInfo(0, FAILED(hr) ? spErrorInfo.Get() : spEarlierError.Get());
    return hr == S_FALSE ? S_OK : hr;
}

void COvxIntDiff::NotifyOutputPropertiesChanged()
{
    // The pins downstream share the output's property object and read its new values at once;
    // the notification is for what a filter there works out from them. One that has left the
    // stopped state refuses it. The graph manager pauses the filters downstream first, so an
    // order change on this stopped filter can meet that in the middle of a state change: no
    // failure of this filter's, and the graph manager stops them first too, so the
    // notification goes again once this filter has stopped.
    m_bOutputNotificationPending =
        m_pOutput != nullptr && m_pOutput->IsConnected() &&
        FAILED(static_cast<IOvxPin*>(m_pOutput)->NotifyMediaPropertiesChanged());
}

STDMETHODIMP COvxIntDiff::Stop()
{
    CAutoLock lock(&m_csFilter);
    const HRESULT hr = COvxIntDiffBase::Stop();
    if (SUCCEEDED(hr) && m_bOutputNotificationPending)
        NotifyOutputPropertiesChanged();
    return hr;
}

HRESULT COvxIntDiff::ReportOutputPropertiesFailure()
{
    if (SUCCEEDED(m_hrOutputProperties))
        return S_OK;
    SetErrorInfo(0, m_spOutputPropertiesError.Get());
    return m_hrOutputProperties;
}

HRESULT COvxIntDiff::CompleteConnect(PIN_DIRECTION dir, IPin* pReceivePin)
{
    const HRESULT hr = COvxIntDiffBase::CompleteConnect(dir, pReceivePin);
    if (FAILED(hr) || dir != PINDIR_INPUT)
        return hr;
    return ReportOutputPropertiesFailure();
}

HRESULT COvxIntDiff::OnReceiveConnection(COrvaInputPin* pPin, IPin* pConnector, const AM_MEDIA_TYPE* pmt)
{
    ORVA_COM_METHOD_BEGIN("COvxIntDiff::OnReceiveConnection")
    {
        const HRESULT hr = COvxIntDiffBase::OnReceiveConnection(pPin, pConnector, pmt);
        if (FAILED(hr))
            return hr;
        if (!Orvanta::PinWalk::ComesFromOvxPin(pConnector))
            Orvanta::COrvaException(VFW_E_TYPE_NOT_ACCEPTED,
                                    L"Orvanta Int / Diff takes its input only from a filter of the Orvanta "
                                    L"measurement family, whose samples carry the block and scale properties "
                                    L"it works with, and there is none upstream. Connect a plain audio "
                                    L"source through the Orvanta Signal Adapter.")
                .SetLocation(ORVA_LOCATION(orvaComMethodName_))
                .Throw();
        return S_OK;
    }
    ORVA_COM_METHOD_END
}

HRESULT COvxIntDiff::StartStreaming()
{
    // A kept failure may have been passing: an order change that met a graph in the middle of a
    // state change. Worked out once more here, a failure that still holds is reported, one that
    // has passed does not keep the filter from streaming for good.
    if (FAILED(m_hrOutputProperties) && m_pInput != nullptr && m_pInput->IsConnected())
        InputMediaPropertiesChanged(m_pInput);
    const HRESULT hr = ReportOutputPropertiesFailure();
    if (FAILED(hr))
        return hr;
    return COvxIntDiffBase::StartStreaming();
}

HRESULT COvxIntDiff::WorkOutOutputProperties(COrvaInputPin* pInputPin, int nOrder, double dRatio,
                                             IOvxMediaPropertyObject* pTarget)
{
    ORVA_COM_METHOD_BEGIN("COvxIntDiff::InputMediaPropertiesChanged")
    {
        ORVA_ASSERT_POINTER(pTarget, orvaComMethodName_);
        ComPtr<IOvxMediaPropertyObject> spInputObject;
        ComPtr<IOvxMediaProperties> spInput;
        if (pInputPin == nullptr ||
            FAILED(static_cast<IOvxPin*>(pInputPin)->GetMediaProperties(spInput.GetAddressOf())))
            return S_FALSE;
        if (!spInput)
            throw _com_error(E_POINTER);
        UINT nInQuantity = 0;
        spInput->GetQuantity(&nInQuantity);

        ComPtr<IPhysQuantities2> sIPhysQuantities2;
        const HRESULT hrCreate =
            CoCreateInstance(CLSID_PhysicalQuantities, nullptr, CLSCTX_INPROC_SERVER, IID_IPhysQuantities2,
                             &sIPhysQuantities2);
        if (FAILED(hrCreate))
        {
            const std::wstring strMessage = Orvanta::COrvaException(hrCreate, nullptr).GetMessageText(false);
            Orvanta::COrvaException(Orvanta::Assertion, CreateInstanceFailedTemplate)
                .SetLocation(ORVA_LOCATION(orvaComMethodName_))
                .SetArguments(L"sIPhysQuantities2", L"::PhysicalQuantities", CLSID_PhysicalQuantities,
                              strMessage, Orvanta::NativeException::FormatHResult(hrCreate))
                .Throw();
        }

        // The input's properties first, as any transform filter takes them over; then what the
        // order changes of them.
        HRESULT hr = static_cast<IOvxPin*>(pInputPin)->GetMediaPropertyObject(&spInputObject);
        if (FAILED(hr))
            return hr;
        hr = pTarget->CopyFrom(spInputObject.Get());
        if (FAILED(hr))
            return hr;

        if (nOrder != 0)
        {
            UINT nOutQuantity = 0;
            int nTimeExponent = 0;
            hr = sIPhysQuantities2->GetIntegratedQuantity(nInQuantity, nOrder, &nOutQuantity, &nTimeExponent);
            if (FAILED(hr))
                return hr;
            if (nOutQuantity != 0)
            {
                hr = WorkOutScaleFactors(pInputPin, nOrder, dRatio, pTarget);
                if (FAILED(hr))
                    return hr;
                ComPtr<IOvxMediaProperties> spOutput;
                hr = pTarget->QueryInterface(IID_IOvxMediaProperties, &spOutput);
                if (FAILED(hr))
                    return hr;
                pTarget->PutQuantity(nOutQuantity);
                if (!spOutput)
                    throw _com_error(E_POINTER);
                hr = spOutput->SetQuantity(nOutQuantity, TRUE);
                if (FAILED(hr))
                    return hr;
            }
        }
        return S_OK;
    }
    ORVA_COM_METHOD_END
}

HRESULT COvxIntDiff::SetOutputScaleFactors(COrvaInputPin* pInputPin)
{
    ComPtr<IOvxMediaPropertyObject> spOutput;
    if (m_pOutput != nullptr)
        static_cast<IOvxPin*>(m_pOutput)->GetMediaPropertyObject(&spOutput);
    return WorkOutScaleFactors(pInputPin, m_nOrderOfIntegration, m_dBwToSampleFreq, spOutput.Get());
}

HRESULT COvxIntDiff::WorkOutScaleFactors(COrvaInputPin* pInputPin, int nOrder, double dRatio,
                                         IOvxMediaPropertyObject* pTarget)
{
    ORVA_COM_METHOD_BEGIN("COvxIntDiff::SetOutputScaleFactors")
    {
        namespace MT = Orvanta::MediaType;
        if (pInputPin == nullptr)
            return E_POINTER;
        double dInputScale = 0.0;
        const HRESULT hrScale = static_cast<IOvxMediaPropertyObject*>(pInputPin)->GetScaleFactor(&dInputScale);
        if (FAILED(hrScale))
            return hrScale;
        double dFactor = 1.0;
        if (pInputPin->IsConnected())
        {
            const CMediaType& mt = pInputPin->CurrentMediaType();
            if (!MT::IsAudio(mt) && !MT::IsSignalDoubleRate(mt) && !MT::IsSignalIntRate(mt))
                return E_FAIL;
            const double dSamplesPerSec = MT::GetSamplesPerSec(mt);
            double dX = 0.0;
            if (nOrder < 0)
            {
                const double m_dBwToSampleFreq = dRatio;   // the name the assertion's text shows
                ORVA_ASSERT(m_dBwToSampleFreq > 0, orvaComMethodName_);
                dX = dSamplesPerSec / m_dBwToSampleFreq;
            }
            else
            {
                dX = dSamplesPerSec / 100.0;
            }
            dFactor = std::pow(TwoPi * dX, static_cast<double>(-nOrder));
        }
        ORVA_ASSERT_POINTER(pTarget, orvaComMethodName_);
        pTarget->PutScaleFactor(dFactor * dInputScale);
        pTarget->PutAuxScaleFactor(dFactor * dInputScale);
        return hrScale;
    }
    ORVA_COM_METHOD_END
}

// ---------------------------------------------------------------------------------------------
// Persistence: order (4 bytes), overrange level (8), ratio (8), each as its bytes in memory.

HRESULT COvxIntDiff::WriteToStream(IStream* pStream)
{
    ORVA_COM_METHOD_BEGIN("COvxIntDiff::WriteToStream")
    {
        using Orvanta::IO::Detail::WriteStreamBuffer;
        WriteStreamBuffer(pStream, &m_nOrderOfIntegration, sizeof m_nOrderOfIntegration);
        WriteStreamBuffer(pStream, &m_dOverrangeLevel, sizeof m_dOverrangeLevel);
        WriteStreamBuffer(pStream, &m_dBwToSampleFreq, sizeof m_dBwToSampleFreq);
        return S_OK;
    }
    ORVA_COM_METHOD_END
}

HRESULT COvxIntDiff::ReadFromStream(IStream* pStream)
{
    ORVA_COM_METHOD_BEGIN("COvxIntDiff::ReadFromStream")
    {
        using Orvanta::IO::Detail::ReadStreamBuffer;
        // The whole record is read before any field is applied: a stream that ends or fails
        // inside it leaves every parameter as it was.
        int nOrder = 0;
        double dLevel = 0.0;
        double dRatio = 0.0;
        ReadStreamBuffer(pStream, &nOrder, sizeof nOrder);
        ReadStreamBuffer(pStream, &dLevel, sizeof dLevel);
        ReadStreamBuffer(pStream, &dRatio, sizeof dRatio);

        // The record obeys the setters' rules; a level of 0 or less (or NaN) would mark every
        // sample overrange.
        if (!(dLevel > 0.0))
            Orvanta::COrvaException(VFW_E_INVALID_FILE_FORMAT,
                                    L"The persisted overrange level is not greater than 0.")
                .SetLocation(ORVA_LOCATION(orvaComMethodName_))
                .Throw();
        // All three as one change: a connected filter's neighbours hear of it, or nothing changes.
        return ChangeElementParameters({nOrder, dRatio, dLevel}, EChange::Load);
    }
    ORVA_COM_METHOD_END
}

STDMETHODIMP COvxIntDiff::Load(IStream* pStm)
{
    CheckPointer(pStm, E_POINTER);
    ORVA_COM_METHOD_BEGIN("COvxIntDiff::Load")
    {
        // Refused at once on a filter that is not stopped; the change itself tests it again
        // when it applies the record.
        {
            CAutoLock lock(&m_csFilter);
            if (!IsStopped())
                return RefuseWhileNotStopped(EChange::Load);
        }
        // The platform's frame: the version text first (kept as the file version, not
        // consulted), then the record. Both failures come with error information.
        HRESULT hr = S_OK;
        const int nVersion = ReadInt(pStm, hr);
        if (FAILED(hr))
        {
            mPS_dwFileVersion = 0;
            Orvanta::COrvaException(hr, hr == VFW_E_INVALID_FILE_FORMAT
                                            ? L"The persisted state does not begin with a version text."
                                            : nullptr)
                .SetLocation(ORVA_LOCATION(orvaComMethodName_))
                .Throw();
        }
        mPS_dwFileVersion = static_cast<DWORD>(nVersion);
        hr = ReadFromStream(pStm);
        if (SUCCEEDED(hr))
            mPS_fDirty = FALSE;
        return hr;
    }
    ORVA_COM_METHOD_END
}
