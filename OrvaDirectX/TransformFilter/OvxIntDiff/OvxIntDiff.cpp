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
    // Under the filter lock a Pause cannot start streaming between the test and the change.
    CAutoLock lock(&m_csFilter);
    if (!IsStopped())
        return E_FAIL;
    if (nOrder == m_nOrderOfIntegration)
        return S_OK;
    m_nOrderOfIntegration = nOrder;
    DropIntDiff();
    OnElementParametersChanged();
    return S_OK;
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
    CAutoLock lock(&m_csFilter);
    const bool bChanged = !(dRatio == m_dBwToSampleFreq);
    m_dBwToSampleFreq = dRatio;
    // A differentiating filter's output scale depends on the ratio: a connected, stopped filter
    // works it out again, so a ratio set after the connection is what the output carries.
    if (bChanged && m_nOrderOfIntegration < 0 && IsStopped())
        OnElementParametersChanged();
    return S_OK;
}

void COvxIntDiff::OnElementParametersChanged()
{
    if (m_pInput == nullptr || !m_pInput->IsConnected())
        return;
    // As a fresh connection would set them: the count asked from upstream for the new element,
    // and the output's quantity and scale factor from the input's properties. A failure of the
    // latter is kept and reported when streaming starts.
    if (m_pOutput != nullptr)
        OutputPrerollSampleCountChanged(m_pOutput, m_nOutputPrerollSampleCount);
    InputMediaPropertiesChanged(m_pInput);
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
    // The thread's error information is someone else's (a failed connection being taken down
    // calls here): it is put back unless this fails, and a failure that sets none of its own
    // does not report it.
    const ComPtr<IErrorInfo> spEarlierError = TakeErrorInfo();
    const HRESULT hr = WorkOutOutputProperties(pInputPin);
    m_spOutputPropertiesError.Reset();
    m_hrOutputProperties = S_OK;
    const ComPtr<IErrorInfo> spErrorInfo = FAILED(hr) ? TakeErrorInfo() : nullptr;
    if (FAILED(hr) && m_nOrderOfIntegration != 0)
    {
        // The output has taken over the input's quantity but carries its integral or
        // derivative: it is labelled as no quantity rather than as one it does not have.
        if (m_pOutput != nullptr)
        {
            static_cast<IOvxMediaPropertyObject*>(m_pOutput)->PutQuantity(OVX_QUANTITY_NONE);
            ComPtr<IOvxMediaProperties> spOutput;
            if (SUCCEEDED(static_cast<IOvxPin*>(m_pOutput)->GetMediaProperties(spOutput.GetAddressOf())) &&
                spOutput)
                spOutput->SetQuantity(OVX_QUANTITY_NONE, TRUE);
        }
        // Kept, with its error information, for the connection or the start of streaming that
        // follows: the hook's own caller does not look at its result.
        m_hrOutputProperties = hr;
        m_spOutputPropertiesError = spErrorInfo;
    }
    NotifyOutputPropertiesChanged();
    SetErrorInfo(0, FAILED(hr) ? spErrorInfo.Get() : spEarlierError.Get());
    return hr;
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

HRESULT COvxIntDiff::WorkOutOutputProperties(COrvaInputPin* pInputPin)
{
    ORVA_COM_METHOD_BEGIN("COvxIntDiff::InputMediaPropertiesChanged")
    {
        ORVA_ASSERT_POINTER(m_pOutput, orvaComMethodName_);
        ComPtr<IOvxMediaProperties> spInput;
        if (pInputPin == nullptr ||
            FAILED(static_cast<IOvxPin*>(pInputPin)->GetMediaProperties(spInput.GetAddressOf())))
            return S_OK;
        if (!spInput)
            throw _com_error(E_POINTER);
        UINT nInQuantity = 0;
        spInput->GetQuantity(&nInQuantity);

        ComPtr<IPhysQuantities2> sIPhysQuantities2;
        const HRESULT hrCreate =
            CoCreateInstance(CLSID_PhysicalQuantities, nullptr, CLSCTX_INPROC_SERVER, IID_IPhysQuantities2,
                             reinterpret_cast<void**>(sIPhysQuantities2.GetAddressOf()));
        if (FAILED(hrCreate))
        {
            const std::wstring strMessage = Orvanta::COrvaException(hrCreate, nullptr).GetMessageText(false);
            Orvanta::COrvaException(Orvanta::Assertion, CreateInstanceFailedTemplate)
                .SetLocation(ORVA_LOCATION(orvaComMethodName_))
                .SetArguments(L"sIPhysQuantities2", L"::PhysicalQuantities", CLSID_PhysicalQuantities,
                              strMessage, Orvanta::NativeException::FormatHResult(hrCreate))
                .Throw();
        }

        HRESULT hr = COvxIntDiffBase::InputMediaPropertiesChanged(pInputPin);
        if (FAILED(hr))
            return hr;

        if (m_nOrderOfIntegration != 0)
        {
            UINT nOutQuantity = 0;
            int nTimeExponent = 0;
            hr = sIPhysQuantities2->GetIntegratedQuantity(nInQuantity, m_nOrderOfIntegration, &nOutQuantity,
                                                          &nTimeExponent);
            if (FAILED(hr))
                return hr;
            if (nOutQuantity != 0)
            {
                hr = SetOutputScaleFactors(pInputPin);
                if (FAILED(hr))
                    return hr;
                ComPtr<IOvxMediaProperties> spOutput;
                hr = static_cast<IOvxPin*>(m_pOutput)->GetMediaProperties(spOutput.GetAddressOf());
                if (FAILED(hr))
                    return hr;
                static_cast<IOvxMediaPropertyObject*>(m_pOutput)->PutQuantity(nOutQuantity);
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
            const int nOrder = m_nOrderOfIntegration;
            double dX = 0.0;
            if (nOrder < 0)
            {
                ORVA_ASSERT(m_dBwToSampleFreq > 0, orvaComMethodName_);
                dX = dSamplesPerSec / m_dBwToSampleFreq;
            }
            else
            {
                dX = dSamplesPerSec / 100.0;
            }
            dFactor = std::pow(TwoPi * dX, static_cast<double>(-nOrder));
        }
        ORVA_ASSERT_POINTER(m_pOutput, orvaComMethodName_);
        static_cast<IOvxMediaPropertyObject*>(m_pOutput)->PutScaleFactor(dFactor * dInputScale);
        static_cast<IOvxMediaPropertyObject*>(m_pOutput)->PutAuxScaleFactor(dFactor * dInputScale);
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
        CAutoLock lock(&m_csFilter);
        if (!(dLevel > 0.0))
            Orvanta::COrvaException(VFW_E_INVALID_FILE_FORMAT,
                                    L"The persisted overrange level is not greater than 0.")
                .SetLocation(ORVA_LOCATION(orvaComMethodName_))
                .Throw();
        Orvanta::ThrowIfFailed(SetOrderOfIntegration(nOrder), ORVA_LOCATION(orvaComMethodName_));
        Orvanta::ThrowIfFailed(SetOverrangeLevel(dLevel), ORVA_LOCATION(orvaComMethodName_));
        // A connected differentiating filter works its output scale out again, as the setter does.
        Orvanta::ThrowIfFailed(SetBwToSampleFreq(dRatio), ORVA_LOCATION(orvaComMethodName_));
        return S_OK;
    }
    ORVA_COM_METHOD_END
}

STDMETHODIMP COvxIntDiff::Load(IStream* pStm)
{
    CheckPointer(pStm, E_POINTER);
    ORVA_COM_METHOD_BEGIN("COvxIntDiff::Load")
    {
        // Held across the whole load, so that no state change comes between the test and the
        // record being applied.
        CAutoLock lock(&m_csFilter);
        if (!IsStopped())
            Orvanta::COrvaException(VFW_E_WRONG_STATE, L"The filter must be stopped to load its state.")
                .SetLocation(ORVA_LOCATION(orvaComMethodName_))
                .Throw();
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
