// COrvaPrerollFilter: the transform filter that moves blocks with preroll through one engine
// element.
//
// The measurement chain works in blocks: the filter downstream asks for P preroll samples ahead
// of and behind the data proper, so every output block is P leading preroll values, the main
// data and P trailing preroll values. To produce them the filter asks upstream for D = P plus
// its element's own preroll. Output samples are filled across input samples and delivered only
// when full; one output sample never mixes two phases, so the size of each is chosen to end a
// phase exactly. The flags of the input samples stay pending until the next output sample goes
// out; times of output samples are computed from the delivered counts, not copied. Counts,
// phase, main limit, time origins and pending flags are the block cursor's (OrvaPrerollBlock.h);
// the template moves media samples and writes their properties.
//
// The template owns the engine element and its overrange checker, negotiates the media types
// (OrvaPrerollMediaTypes.h: any one-channel integer or floating-point input, floating-point
// output at the same rate) and builds a new element for the negotiated pair of sample types
// whenever streaming starts. The subclass provides the element's parameter record, the preroll
// arithmetic, the element's Init and the block step (GetIntDiffParameters,
// GetInputPrerollSampleCount, InitIntDiff, ProcessSamples).
//
// Threads and locks: Receive runs on the upstream streaming thread under m_csReceive; Stop
// takes m_csFilter first and waits for a Receive in progress before it releases a pending output
// sample. CreateFilterObjects takes m_csFilter itself; at the start of streaming both locks are
// held, so no sample is processed while the element is replaced. The block cursor belongs to
// Receive (and to Stop and EndFlush under m_csReceive); P and D to
// OutputPrerollSampleCountChanged.
//
// The template is written for COrvaPrerollFilter<CIntDiff, CIntDiffAllocator,
// CDefaultOverrangeCheckerAllocator> only: the function names in failure locations are that
// instantiation's.
#pragma once

#include "OrvaDirectX/Include/OrvaPrerollBlock.h"
#include "OrvaDirectX/Include/OrvaPrerollMediaTypes.h"
#include "OrvaDirectX/OvxBaseClasses/OrvaMediaType.h"
#include "OrvaDirectX/OvxBaseClasses/OrvaTransformFilter.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaOverrangeChecker.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaSampleTypes.h"
#include "Shared/Common/Diagnostics/OrvaAssert.h"
#include "Shared/Common/Diagnostics/OrvaComBoundary.h"
#include "Shared/Common/Diagnostics/OrvaException.h"

#include <boost/numeric/conversion/cast.hpp>
#include <comdef.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#define ORVA_PREROLL_FILTER_NAME                                                                   \
    "COrvaPrerollFilter<class CIntDiff,class CIntDiffAllocator,class CDefaultOverrangeCheckerAllocator>"

template <class TIntDiff, class TIntDiffAllocator, class TOverrangeCheckerAllocator>
class COrvaPrerollFilter : public COrvaTransformFilter
{
public:
    COrvaPrerollFilter(LPCWSTR pObjectName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr,
                       BOOL bSameMediaType, BOOL bLinkBufferSizes, BOOL bUseOutputQueue)
        : COrvaTransformFilter(pObjectName, pUnk, clsid, phr, bSameMediaType, bLinkBufferSizes,
                               bUseOutputQueue)
    {
    }

    // -----------------------------------------------------------------------------------------
    // Operations the subclass provides and the parameters of the template

    // The parameter record for the element factory: the order of integration.
    virtual int GetIntDiffParameters() = 0;
    // Input preroll samples needed for nOutput output preroll samples.
    virtual UINT GetInputPrerollSampleCount(UINT nOutput) = 0;
    // The element's Init with the input sample rate.
    virtual HRESULT InitIntDiff() = 0;
    // One stretch of an input block into the output sample being filled.
    virtual HRESULT ProcessSamples(bool* pbDone, const BYTE* pIn, UINT nIn, UINT* pnConsumed,
                                   BYTE* pOut, UINT nOutEnd, UINT* pnFilled) = 0;

    virtual HRESULT STDMETHODCALLTYPE GetOverrangeLevel(double* pdLevel)
    {
        *pdLevel = m_dOverrangeLevel;
        return S_OK;
    }
    virtual HRESULT STDMETHODCALLTYPE SetOverrangeLevel(double dLevel)
    {
        // Written so that NaN is refused as well.
        if (!(dLevel > 0.0))
            return E_INVALIDARG;
        m_dOverrangeLevel = dLevel;
        return S_OK;
    }
    virtual bool HasDecimateFactorInteger() { return true; }
    virtual UINT GetDecimateFactorInteger()
    {
        ORVA_ASSERT(HasDecimateFactorInteger(), ORVA_PREROLL_FILTER_NAME "::GetDecimateFactorInteger");
        return 1;
    }
    virtual double GetDecimateFactor() { return static_cast<double>(GetDecimateFactorInteger()); }
    virtual LONGLONG AdjustDecimatedCount(LONGLONG nCount) { return nCount; }

    // -----------------------------------------------------------------------------------------
    // Element and checker

    // Builds element and checker for the negotiated pair of sample types and the present order.
    HRESULT CreateFilterObjects()
    {
        using namespace Orvanta::Engine;
        CAutoLock lock(&m_csFilter);
        const SampleTypeLookup in = LookupSampleType(m_nInputFormatTag, m_nInputBytesPerValue);
        if (in.eResult == ESampleTypeLookup::Refused)
            return E_FAIL;
        HRESULT hr = S_OK;
        if (in.eResult == ESampleTypeLookup::Found)
        {
            const SampleTypeLookup out = LookupSampleType(m_nOutputFormatTag, m_nOutputBytesPerValue);
            if (out.eResult == ESampleTypeLookup::Refused)
                return E_FAIL;
            if (out.eResult == ESampleTypeLookup::Found)
            {
                DropIntDiff();
                hr = BuildIntDiff(in.eType, out.eType, GetIntDiffParameters());
                if (FAILED(hr))
                    return hr;
                if (m_pIntDiff == nullptr)
                    return E_OUTOFMEMORY;
            }
        }
        if (m_pIntDiff == nullptr && hr == S_OK)
            return E_OUTOFMEMORY;
        return hr;
    }

    // Destroys element and checker together. The receive lock keeps a sample in progress from
    // losing its element; callers that hold m_csFilter take it after that one, as streaming does.
    void DropIntDiff()
    {
        CAutoLock lockReceive(&m_csReceive);
        m_pIntDiff.reset();
        m_pcOverrangeChecker.reset();
    }

    TIntDiff* IntDiff() const { return m_pIntDiff.get(); }
    COverrangeChecker* OverrangeChecker() const { return m_pcOverrangeChecker.get(); }

    // -----------------------------------------------------------------------------------------
    // Media type negotiation

    HRESULT CheckInputType(const CMediaType* pmt) override
    {
        ORVA_COM_METHOD_BEGIN(ORVA_PREROLL_FILTER_NAME "::CheckInputType")
        {
            ORVA_ASSERT_POINTER(pmt, orvaComMethodName_);
            return Orvanta::Preroll::CheckInputType(*pmt);
        }
        ORVA_COM_METHOD_END
    }

    HRESULT CheckOutputType(const CMediaType* pmt) override
    {
        ORVA_COM_METHOD_BEGIN(ORVA_PREROLL_FILTER_NAME "::CheckOutputType")
        {
            ORVA_ASSERT_POINTER(pmt, orvaComMethodName_);
            const bool bInputConnected = m_pInput != nullptr && m_pInput->IsConnected();
            return Orvanta::Preroll::CheckOutputType(
                *pmt, bInputConnected ? &m_pInput->CurrentMediaType() : nullptr, GetDecimateFactor());
        }
        ORVA_COM_METHOD_END
    }

    // The input's type with floating-point values: first of the natural size for the input's
    // values, then of the other.
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override
    {
        ORVA_COM_METHOD_BEGIN(ORVA_PREROLL_FILTER_NAME "::GetMediaType")
        {
            ORVA_ASSERT_POINTER(pmt, orvaComMethodName_);
            if (m_pInput == nullptr || !m_pInput->IsConnected())
                return VFW_E_NOT_CONNECTED;
            AM_MEDIA_TYPE mt{};
            ORVA_THROW_IF_FAILED(m_pInput->ConnectionMediaType(&mt));
            *pmt = mt;
            FreeMediaType(mt);
            const WORD wNatural = Orvanta::Preroll::NaturalOutputBits(m_nInputBytesPerValue);
            WORD wBits = 0;
            if (iPosition == 0)
                wBits = wNatural;
            else if (iPosition == 1)
                wBits = wNatural == 64 ? 32 : 64;
            else
                return VFW_S_NO_MORE_ITEMS;
            if (!Orvanta::Preroll::MakeOutputType(pmt, wBits, m_dInputSamplesPerSec / GetDecimateFactor()))
                return E_FAIL;
            return S_OK;
        }
        ORVA_COM_METHOD_END
    }

    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override
    {
        ORVA_COM_METHOD_BEGIN(ORVA_PREROLL_FILTER_NAME "::SetMediaType")
        {
            ORVA_ASSERT_POINTER(pmt, orvaComMethodName_);
            if (direction == PINDIR_INPUT)
            {
                m_dInputSamplesPerSec = UpdateFormatFields(pmt, m_nInputFormatTag, m_nInputBytesPerValue);
                if (m_pOutput != nullptr && m_pOutput->IsConnected() && IsStopped())
                {
                    // The output follows the input's kind and rate; ask for a type to match.
                    CMediaType mtOut(m_pOutput->CurrentMediaType());
                    Orvanta::Preroll::MakeOutputType(
                        &mtOut, Orvanta::Preroll::NaturalOutputBits(m_nInputBytesPerValue),
                        m_dInputSamplesPerSec / GetDecimateFactor());
                    m_pOutput->RequestReconnect(&mtOut);
                }
            }
            else if (direction == PINDIR_OUTPUT)
            {
                UpdateFormatFields(pmt, m_nOutputFormatTag, m_nOutputBytesPerValue);
            }
            else
            {
                return E_FAIL;
            }
            COrvaTransformFilter::SetMediaType(direction, pmt);
            return S_OK;
        }
        ORVA_COM_METHOD_END
    }

    UINT ConvertBufferSize(BOOL bInputToOutput, UINT cb) override
    {
        const UINT nTimes = bInputToOutput ? m_nOutputBytesPerValue : m_nInputBytesPerValue;
        const UINT nBy = bInputToOutput ? m_nInputBytesPerValue : m_nOutputBytesPerValue;
        // Without a type on the dividing side there is nothing to convert by.
        if (nBy == 0)
            return cb;
        return (cb * nTimes) / nBy;
    }

    // -----------------------------------------------------------------------------------------
    // State changes

    STDMETHODIMP Stop() override
    {
        CAutoLock lock(&m_csFilter);
        const bool bWasStopped = IsStopped();
        const HRESULT hr = COrvaTransformFilter::Stop();
        // The framework's Stop has waited for the sample in progress: nothing fills it now. A
        // stop ends the block: the stream that follows a restart starts cleanly, whatever its
        // first sample says.
        CAutoLock lockReceive(&m_csReceive);
        if (bWasStopped)
            ReleasePendingSample();
        else
            ResetSamplePath();
        // A stopped filter keeps no property object of its pins alive.
        m_spInputProperties.Reset();
        m_spOutputProperties.Reset();
        return hr;
    }

    STDMETHODIMP Pause() override
    {
        CAutoLock lock(&m_csFilter);
        return COrvaTransformFilter::Pause();
    }

    HRESULT StartStreaming() override
    {
        m_bMediaPropertiesStale.store(true, std::memory_order_release);
        return CreateFilterObjects();
    }

    // The input may hold another property object now: the next output sample asks the pins again.
    HRESULT InputMediaPropertiesChanged(COrvaInputPin* pPin) override
    {
        const HRESULT hr = COrvaTransformFilter::InputMediaPropertiesChanged(pPin);
        m_bMediaPropertiesStale.store(true, std::memory_order_release);
        return hr;
    }

    // Called on the streaming thread under m_csReceive when upstream ends the stream: values
    // computed for a part-filled sample go out as a short sample of their phase first.
    HRESULT EndOfStream() override
    {
        const HRESULT hr = DeliverPendingAtEndOfStream();
        ReleasePendingSample();
        const HRESULT hrEnd = COrvaTransformFilter::EndOfStream();
        return FAILED(hr) ? hr : hrEnd;
    }

    // Called under m_csFilter once upstream has stopped pushing for a seek: nothing from before
    // the flush may reach the data after it, so the sample path starts as after a
    // discontinuity.
    HRESULT EndFlush() override
    {
        {
            CAutoLock lockReceive(&m_csReceive);
            ResetSamplePath();
        }
        return COrvaTransformFilter::EndFlush();
    }

    // -----------------------------------------------------------------------------------------
    // Preroll counts

    // Called by the output pin when downstream asks for nCount preroll samples, on whatever
    // thread asks, also while streaming. P, D and a temporary element change under both locks,
    // so a sample in progress sees either the old counts or the new ones; the count is passed
    // upstream after the locks are released, because the filters upstream take their own locks
    // (their streaming thread may be waiting for this filter's receive lock meanwhile).
    HRESULT OutputPrerollSampleCountChanged(COrvaOutputPin* /*pPin*/, UINT nCount) override
    {
        ORVA_COM_METHOD_BEGIN(ORVA_PREROLL_FILTER_NAME "::OutputPrerollSampleCountChanged")
        {
            UINT nInput = 0;
            {
                CAutoLock lock(&m_csFilter);
                CAutoLock lockReceive(&m_csReceive);
                bool bTemporary = false;
                if (m_pIntDiff == nullptr)
                {
                    // The element's own preroll depends only on the order: any pair will tell.
                    const HRESULT hrBuild = BuildIntDiff(Orvanta::Engine::ESampleType::Int8,
                                                         Orvanta::Engine::ESampleType::Int8,
                                                         GetIntDiffParameters());
                    if (FAILED(hrBuild) || m_pIntDiff == nullptr)
                    {
                        m_nOutputPrerollSampleCount = nCount;
                        return FAILED(hrBuild) ? hrBuild : E_OUTOFMEMORY;
                    }
                    bTemporary = true;
                }
                // A count whose sum with the element's own preroll does not fit would ask
                // upstream for a wrapped, far too small count: it is refused and nothing changes.
                if (nCount > std::numeric_limits<UINT>::max() - m_pIntDiff->GetPrerollSampleCount())
                {
                    if (bTemporary)
                        DropIntDiff();
                    Orvanta::COrvaException(E_INVALIDARG,
                                            L"The preroll count asked for downstream is too large: with the "
                                            L"filter's own preroll it exceeds 4294967295 samples.")
                        .SetLocation(ORVA_LOCATION(orvaComMethodName_))
                        .Throw();
                }
                m_nOutputPrerollSampleCount = nCount;
                nInput = GetInputPrerollSampleCount(nCount);
                m_nInputPrerollSampleCount = nInput;
                if (bTemporary)
                    DropIntDiff();
            }
            HRESULT hr = S_OK;
            if (m_pInput != nullptr)
                hr = static_cast<IOvxPin*>(m_pInput)->SetPrerollSampleCount(nInput);
            SendPropertiesNotification();
            return hr;
        }
        ORVA_COM_METHOD_END
    }

    UINT InputPrerollSampleCount() const { return m_nInputPrerollSampleCount; }
    UINT OutputPrerollSampleCount() const { return m_nOutputPrerollSampleCount; }

    // -----------------------------------------------------------------------------------------
    // The sample path

    // Two steps, as the input pin calls it on the streaming thread under m_csReceive: submit the
    // input (its properties to the block cursor), then generate output until the input is used
    // up or the block is complete, and the end marker when the input asked for one.
    HRESULT Receive(IMediaSample* pSampleIn) override
    {
        ORVA_COM_METHOD_BEGIN(ORVA_PREROLL_FILTER_NAME "::Receive")
        {
            if (m_pInput == nullptr || !m_pInput->IsConnected())
                return E_FAIL;
            ORVA_ASSERT_POINTER(pSampleIn, orvaComMethodName_);
            ORVA_ASSERT_POINTER(m_pOutput, orvaComMethodName_);

            // Samples of other streams (control data) pass untouched.
            if (m_pInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA)
                return m_pOutput->Deliver(pSampleIn);

            const Orvanta::Preroll::InputProperties in = ReadInputProperties(pSampleIn);
            const BYTE* pInBuffer = SubmitInput(pSampleIn, in);
            GenerateOutput(pSampleIn, pInBuffer, in);
            return S_OK;
        }
        ORVA_COM_METHOD_END
    }

    // The part-filled pending sample goes out as a short sample of its phase, with the factor
    // of the input that filled it, before the end of stream is passed on.
    HRESULT DeliverPendingAtEndOfStream()
    {
        ORVA_COM_METHOD_BEGIN(ORVA_PREROLL_FILTER_NAME "::EndOfStream")
        {
            if (m_pSampleOut != nullptr && m_nOutputFilled > 0)
                DeliverFilledSample(m_dPendingFactor);
            return S_OK;
        }
        ORVA_COM_METHOD_END
    }

    // Ends the block where it is: no pending sample, the counts of a new filter (no main data
    // until a block start), no pending flags, and the next sample taken as a discontinuity.
    // The caller holds m_csReceive.
    void ResetSamplePath()
    {
        ReleasePendingSample();
        m_nOutputFilled = 0;
        m_cursor.Reset();
        m_bRestartPending = true;
    }

    // What the block reads of an input sample, through its IOvxMediaSamplePropOut. After a stop
    // or a flush the first sample counts as a discontinuity.
    Orvanta::Preroll::InputProperties ReadInputProperties(IMediaSample* pSampleIn)
    {
        ORVA_RAISES_FOR(ORVA_PREROLL_FILTER_NAME "::Receive");
        using Orvanta::ThrowIfComFailed;
        Microsoft::WRL::ComPtr<IOvxMediaSamplePropOut> spProp;
        const HRESULT hrQuery = pSampleIn->QueryInterface(IID_PPV_ARGS(&spProp));
        if (hrQuery == E_NOINTERFACE || (SUCCEEDED(hrQuery) && !spProp))
            throw _com_error(E_POINTER);
        if (FAILED(hrQuery))
            throw _com_error(hrQuery);
        IUnknown* pObject = spProp.Get();
        REFIID iidProp = IID_IOvxMediaSampleProp;

        BOOL bBlockStart = FALSE, bTimeReset = FALSE, bLastBlock = FALSE, bStreamEnd = FALSE;
        BOOL bOverrange = FALSE, bCondition = FALSE, bValid = FALSE;
        double dStop = 0.0;
        Orvanta::Preroll::InputProperties in;
        ThrowIfComFailed(spProp->GetBlockStart(&bBlockStart), pObject, iidProp);
        ThrowIfComFailed(spProp->GetTimeReset(&bTimeReset), pObject, iidProp);
        ThrowIfComFailed(spProp->GetLastBlock(&bLastBlock), pObject, iidProp);
        ThrowIfComFailed(spProp->GetStreamEnd(&bStreamEnd), pObject, iidProp);
        ThrowIfComFailed(spProp->GetOverrange(&bOverrange), pObject, iidProp);
        ThrowIfComFailed(spProp->GetConditionFlag(&bCondition), pObject, iidProp);
        ThrowIfComFailed(spProp->GetBlockTime(&in.dBlockTimeStart, &dStop, &bValid), pObject, iidProp);
        ThrowIfComFailed(spProp->GetFactor(&in.dFactor), pObject, iidProp);
        in.bBlockStart = bBlockStart != FALSE;
        in.bTimeReset = bTimeReset != FALSE;
        in.bLastBlock = bLastBlock != FALSE;
        in.bStreamEnd = bStreamEnd != FALSE;
        in.bOverrange = bOverrange != FALSE;
        in.bCondition = bCondition != FALSE;
        in.bBlockTimeValid = bValid != FALSE;
        in.bDiscontinuity = pSampleIn->IsDiscontinuity() == S_OK || m_bRestartPending;
        in.bPreroll = pSampleIn->IsPreroll() == S_OK;
        if (in.bTimeReset || in.bDiscontinuity)
        {
            REFERENCE_TIME rtStart = 0, rtStop = 0;
            if (FAILED(pSampleIn->GetTime(&rtStart, &rtStop)))
                rtStart = 0;
            in.rtStreamStart = rtStart;
            double dSecondaryStop = 0.0;
            ThrowIfComFailed(spProp->GetSecondaryTime(&in.dSecondaryStart, &dSecondaryStop), pObject,
                             IID_IOvxMediaSamplePropOut);
        }
        const UINT nInputBytes = Orvanta::MediaType::GetBitsPerSample(m_pInput->CurrentMediaType()) / 8u;
        // A type without whole bytes per value was never accepted; dividing by it would not
        // return.
        ORVA_ASSERT(nInputBytes > 0, orvaComMethodName_);
        in.nValues = pSampleIn->GetActualDataLength() / static_cast<int>(nInputBytes);
        return in;
    }

    // Step one: the input enters the block. Returns its values.
    const BYTE* SubmitInput(IMediaSample* pSampleIn, const Orvanta::Preroll::InputProperties& in)
    {
        ORVA_RAISES_FOR(ORVA_PREROLL_FILTER_NAME "::Receive");
        // Values of an interrupted block never enter the next one: they go out as a short sample
        // of their phase, stamped as part of their own block, before anything of this sample
        // changes the flags, counts or time origins.
        if (in.bBlockStart && m_pSampleOut != nullptr && m_nOutputFilled > 0)
            DeliverFilledSample(m_dPendingFactor);
        // A discontinuity restarts the element and the stream time.
        if (in.bDiscontinuity)
        {
            ORVA_THROW_IF_FAILED(InitIntDiff());
            m_bRestartPending = false;
            m_tStart = 0;
        }
        BYTE* pInBuffer = nullptr;
        ORVA_THROW_IF_FAILED(pSampleIn->GetPointer(&pInBuffer));
        ORVA_ASSERT_POINTER(pInBuffer, orvaComMethodName_);
        m_dPendingFactor = in.dFactor;
        m_cursor.OnInput(in, Shape(), [this](std::int64_t n) { return ToOutputCount(n); });
        return pInBuffer;
    }

    // Step two: output samples filled and delivered until the input is used up or the block is
    // complete (input the element has not taken is then dropped); then the end marker if one is
    // due.
    void GenerateOutput(IMediaSample* pSampleIn, const BYTE* pInBuffer,
                        const Orvanta::Preroll::InputProperties& in)
    {
        ORVA_RAISES_FOR(ORVA_PREROLL_FILTER_NAME "::Receive");
        const UINT nInCount = in.nValues > 0 ? static_cast<UINT>(in.nValues) : 0u;
        UINT nConsumed = 0;
        bool bDone = false;
        while (!bDone)
        {
            ORVA_THROW_IF_FAILED(GetAndInitOutputMediaSample(m_pSampleOut.GetAddressOf(), pSampleIn));
            const UINT nEnd = GetOutputChunkSize();
            if (m_nOutputFilled > nEnd)
            {
                // The phase now takes fewer values than the pending sample holds (the preroll
                // count asked downstream shrank while it was being filled): they fit no phase of
                // the block, so they are not delivered. (An interrupted block's values have gone
                // out as a short sample at the block start.)
                m_nOutputFilled = 0;
            }
            // Without room the element takes nothing and the loop would never end.
            ORVA_ASSERT(nEnd > 0 || IsBlockComplete(), orvaComMethodName_);
            // The element writes through this pointer: a sample without a buffer ends here.
            BYTE* pOut = nullptr;
            ORVA_THROW_IF_FAILED(m_pSampleOut->GetPointer(&pOut));
            ORVA_ASSERT_POINTER(pOut, orvaComMethodName_);
            ORVA_THROW_IF_FAILED(
                ProcessSamples(&bDone, pInBuffer, nInCount, &nConsumed, pOut, nEnd, &m_nOutputFilled));
            if (m_nOutputFilled == nEnd && nEnd != 0)
                DeliverFilledSample(in.dFactor);
            if (IsBlockComplete())
                bDone = true;
        }
        if (m_cursor.Pending().IsEndMarkerDue())
            DeliverEndMarker(pSampleIn, in.dFactor);
    }

    // Values already computed for a partly filled sample belong to the stream that is ending:
    // they go out as a short sample of their phase; then the end marker, an empty sample that
    // carries the end flags.
    void DeliverEndMarker(IMediaSample* pSampleIn, double dFactor)
    {
        ORVA_RAISES_FOR(ORVA_PREROLL_FILTER_NAME "::Receive");
        if (m_pSampleOut != nullptr && m_nOutputFilled > 0)
            DeliverFilledSample(dFactor);
        ORVA_THROW_IF_FAILED(GetAndInitOutputMediaSample(m_pSampleOut.GetAddressOf(), pSampleIn));
        ORVA_THROW_IF_FAILED(WriteOutputProperties(m_cursor.ForEndMarker(dFactor, Shape())));
        m_pSampleOut->SetActualDataLength(0);
        const HRESULT hrDeliver = DeliverPendingSample();
        m_cursor.Pending().TakeForEndMarker();
        ORVA_THROW_IF_FAILED(hrDeliver);
    }

    // Stamps the pending sample with the pending flags and the times of its place in the block
    // and delivers it; raises every failure.
    void DeliverFilledSample(double dFactor)
    {
        ORVA_RAISES_FOR(ORVA_PREROLL_FILTER_NAME "::Receive");
        ORVA_THROW_IF_FAILED(
            WriteOutputProperties(m_cursor.ForDataSample(m_nOutputFilled, dFactor, Shape())));
        m_cursor.Pending().TakeForData();
        ORVA_THROW_IF_FAILED(
            m_pSampleOut->SetActualDataLength(static_cast<LONG>(m_nOutputFilled * m_nOutputBytesPerValue)));
        ORVA_THROW_IF_FAILED(DeliverPendingSample());
    }

    // What the preroll counts and the negotiated format fix for the block's sizes and times.
    Orvanta::Preroll::BlockShape Shape()
    {
        return {m_nInputPrerollSampleCount, m_nOutputPrerollSampleCount, GetDecimateFactorInteger(),
                m_dInputSamplesPerSec};
    }

    // Input sample count to output sample count at the decimation factor.
    LONGLONG ToOutputCount(LONGLONG nInput)
    {
        if (HasDecimateFactorInteger())
            return Orvanta::Preroll::ToOutputCount(nInput, GetDecimateFactorInteger());
        const LONGLONG n = AdjustDecimatedCount(
            boost::numeric_cast<LONGLONG>(static_cast<double>(nInput) / GetDecimateFactor() + 0.5));
        return n < 0 ? 0 : n;
    }

    // Sets the phase of the output sample being filled; returns how many values it may hold.
    UINT GetOutputChunkSize()
    {
        const LONGLONG nCap = m_nOutputBytesPerValue == 0
                                  ? 0
                                  : static_cast<LONGLONG>(m_pSampleOut->GetSize() /
                                                          static_cast<LONG>(m_nOutputBytesPerValue));
        return m_cursor.GetOutputChunkSize(Shape(), nCap);
    }

    HRESULT GetAndInitOutputMediaSample(IMediaSample** ppSampleOut, IMediaSample* pSampleIn)
    {
        ORVA_COM_METHOD_BEGIN(ORVA_PREROLL_FILTER_NAME "::GetAndInitOutputMediaSample")
        {
            ORVA_ASSERT_POINTER(ppSampleOut, orvaComMethodName_);
            if (*ppSampleOut != nullptr)
                return S_OK;
            ORVA_ASSERT_POINTER(m_pOutput, orvaComMethodName_);
            AM_SAMPLE2_PROPERTIES* pProps = m_pInput->SampleProps();
            ORVA_THROW_IF_FAILED(m_pOutput->GetDeliveryBuffer(
                ppSampleOut, (pProps->dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &pProps->tStart : nullptr,
                (pProps->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &pProps->tStop : nullptr, 0));
            ORVA_ASSERT_POINTER(*ppSampleOut, orvaComMethodName_);
            const HRESULT hr = InitializeOutputSample(m_pInput, m_pOutput, pSampleIn, *ppSampleOut);
            if (FAILED(hr))
            {
                // The new sample is not kept: the next attempt starts with a fresh one.
                (*ppSampleOut)->Release();
                *ppSampleOut = nullptr;
                ORVA_THROW_IF_FAILED(hr);
            }
            m_nOutputFilled = 0;
            return S_OK;
        }
        ORVA_COM_METHOD_END
    }

    // Writes everything but the values to the pending sample: its platform properties, the
    // overrange check of its values, and the system's properties.
    HRESULT WriteOutputProperties(const Orvanta::Preroll::OutputProperties& props)
    {
        ORVA_COM_METHOD_BEGIN(ORVA_PREROLL_FILTER_NAME "::SetMediaSamplePropOut")
        {
            using Orvanta::ThrowIfComFailed;
            ORVA_ASSERT_POINTER(m_pSampleOut, orvaComMethodName_);
            const Orvanta::Preroll::OutputFlags& f = props.flags;
            ORVA_THROW_IF_FAILED(m_pSampleOut->SetDiscontinuity(f.bDiscontinuity ? TRUE : FALSE));
            REFERENCE_TIME rtStart = props.t0.rtStream, rtStop = props.t1.rtStream;
            ORVA_THROW_IF_FAILED(m_pSampleOut->SetTime(&rtStart, &rtStop));
            ORVA_THROW_IF_FAILED(m_pSampleOut->SetPreroll(props.bPreroll ? TRUE : FALSE));

            Microsoft::WRL::ComPtr<IOvxMediaSamplePropOut> spIOvxMediaSamplePropOut;
            const HRESULT hrQuery = m_pSampleOut->QueryInterface(IID_PPV_ARGS(&spIOvxMediaSamplePropOut));
            if (FAILED(hrQuery) && hrQuery != E_NOINTERFACE)
                throw _com_error(hrQuery);
            ORVA_ASSERT_POINTER(spIOvxMediaSamplePropOut, orvaComMethodName_);
            IOvxMediaSamplePropOut* pProp = spIOvxMediaSamplePropOut.Get();
            REFIID iidProp = IID_IOvxMediaSampleProp;

            const BOOL bHit = CheckOverrange(pProp, props.nCount);
            ThrowIfComFailed(pProp->PutOverrange(f.bOverrange || bHit ? TRUE : FALSE), pProp, iidProp);
            ThrowIfComFailed(pProp->PutConditionFlag(f.bCondition ? TRUE : FALSE), pProp, iidProp);
            ThrowIfComFailed(pProp->PutLastBlock(f.bLastBlock ? TRUE : FALSE), pProp, iidProp);
            ThrowIfComFailed(pProp->PutStreamEnd(f.bStreamEnd ? TRUE : FALSE), pProp, iidProp);
            ThrowIfComFailed(pProp->PutBlockStart(f.bBlockStart ? TRUE : FALSE), pProp, iidProp);
            ThrowIfComFailed(pProp->PutTimeReset(f.bTimeReset ? TRUE : FALSE), pProp, iidProp);
            ThrowIfComFailed(pProp->PutBlockTime(props.t0.dBlock, props.t1.dBlock, TRUE), pProp, iidProp);
            ThrowIfComFailed(pProp->PutSecondaryTime(props.t0.dSecondary, props.t1.dSecondary), pProp,
                             IID_IOvxMediaSamplePropOut);
            if (QuantitiesDiffer())
                ThrowIfComFailed(pProp->PutSourceFactor(props.dFactor), pProp, iidProp);
            return S_OK;
        }
        ORVA_COM_METHOD_END
    }

    // Whether the pending sample's first nCount values reach the overrange level; never checked
    // at a level of 100 % or more, which the values may exceed by design.
    BOOL CheckOverrange(IOvxMediaSamplePropOut* pProp, UINT nCount)
    {
        ORVA_RAISES_FOR(ORVA_PREROLL_FILTER_NAME "::SetMediaSamplePropOut");
        BOOL bHit = FALSE;
        if (!(m_dOverrangeLevel < 100.000000001))
            return bHit;
        double dScale = 0.0;
        Orvanta::ThrowIfComFailed(pProp->GetScaleValue(&dScale), pProp, IID_IOvxMediaSampleProp);
        ORVA_ASSERT_POINTER(m_pcOverrangeChecker, orvaComMethodName_);
        BYTE* pData = nullptr;
        ORVA_THROW_IF_FAILED(m_pSampleOut->GetPointer(&pData));
        ORVA_ASSERT_POINTER(pData, orvaComMethodName_);
        UINT nHit = 0;
        ORVA_THROW_IF_FAILED(m_pcOverrangeChecker->Check(&nHit, pData, nCount, m_dOverrangeLevel, dScale));
        return nHit ? TRUE : FALSE;
    }

    // Whether the input's physical quantity differs from the output's, so that output samples
    // carry the input's factor as their source factor. The pins' media properties are asked for
    // once after streaming starts or the input's properties change; their quantities are read
    // for every sample, as a property object can change its quantity without telling the pins.
    // A failure is raised.
    bool QuantitiesDiffer()
    {
        ORVA_RAISES_FOR(ORVA_PREROLL_FILTER_NAME "::SetMediaSamplePropOut");
        if (m_bMediaPropertiesStale.exchange(false, std::memory_order_acq_rel) || !m_spInputProperties ||
            !m_spOutputProperties)
        {
            m_spInputProperties.Reset();
            m_spOutputProperties.Reset();
            ORVA_THROW_IF_FAILED(
                static_cast<IOvxPin*>(m_pInput)->GetMediaProperties(m_spInputProperties.GetAddressOf()));
            ORVA_THROW_IF_FAILED(
                static_cast<IOvxPin*>(m_pOutput)->GetMediaProperties(m_spOutputProperties.GetAddressOf()));
            if (!m_spInputProperties || !m_spOutputProperties)
                throw _com_error(E_POINTER);
        }
        UINT nInQuantity = 0, nOutQuantity = 0;
        m_spInputProperties->GetQuantity(&nInQuantity);
        m_spOutputProperties->GetQuantity(&nOutQuantity);
        return nInQuantity != nOutQuantity;
    }

    // Output times at the present delivered counts.
    Orvanta::Preroll::OutputTimes TimesAt() { return m_cursor.TimesAt(Shape()); }

    // The block is complete: both preroll phases delivered and the main data reached its limit.
    bool IsBlockComplete() { return m_cursor.IsBlockComplete(Shape()); }

    UINT Phase() const { return m_cursor.Phase(); }

protected:
    HRESULT BuildIntDiff(Orvanta::Engine::ESampleType eIn, Orvanta::Engine::ESampleType eOut, int nOrder)
    {
        HRESULT hr = S_OK;
        Orvanta::Engine::DispatchSampleTypes(eIn, eOut, [&](auto tIn, auto tOut) {
            using TIn = typename decltype(tIn)::type;
            using TOut = typename decltype(tOut)::type;
            m_pcOverrangeChecker.reset(TOverrangeCheckerAllocator::template Allocate<TIn, TOut>());
            TIntDiff* pIntDiff = nullptr;
            hr = TIntDiffAllocator::template Allocate<TIn, TOut>(&nOrder, &pIntDiff);
            m_pIntDiff.reset(pIntDiff);
        });
        if (FAILED(hr) || m_pIntDiff == nullptr)
            DropIntDiff();
        return hr;
    }

    // Reads tag and bytes per value of a type into the format fields; a change drops the
    // element. Returns the type's rate (0 for a kind without one).
    double UpdateFormatFields(const CMediaType* pmt, WORD& wTagField, UINT& nBytesField)
    {
        namespace MT = Orvanta::MediaType;
        if (!MT::IsAudio(*pmt) && !MT::IsSignalDoubleRate(*pmt) && !MT::IsSignalIntRate(*pmt))
            return 0.0;
        const WORD wTag = MT::GetFormatTag(pmt);
        if (wTag != wTagField)
        {
            wTagField = wTag;
            DropIntDiff();
        }
        const UINT nBytes = MT::GetBitsPerSample(pmt) / 8u;
        if (nBytes != nBytesField)
        {
            nBytesField = nBytes;
            DropIntDiff();
        }
        return MT::GetSamplesPerSec(pmt);
    }

    // Hands the pending sample downstream; it is released whatever Deliver returns.
    HRESULT DeliverPendingSample()
    {
        const HRESULT hr = m_pOutput->Deliver(m_pSampleOut.Get());
        ReleasePendingSample();
        return hr;
    }

    void ReleasePendingSample()
    {
        m_pSampleOut.Reset();
    }

    // Element and parameters
    std::unique_ptr<TIntDiff> m_pIntDiff;
    std::unique_ptr<COverrangeChecker> m_pcOverrangeChecker;
    double m_dOverrangeLevel = 110.0;

    // Sample path
    Microsoft::WRL::ComPtr<IMediaSample> m_pSampleOut;
    Orvanta::Preroll::BlockCursor m_cursor;
    UINT m_nInputPrerollSampleCount = 0;
    UINT m_nOutputPrerollSampleCount = 0;
    UINT m_nOutputFilled = 0;
    // The factor of the input that last filled the pending sample, for a short sample.
    double m_dPendingFactor = 1.0;
    // A stop or a flush ended the block: the next sample starts as a discontinuity.
    bool m_bRestartPending = false;
    // The pins' media properties for the quantity comparison: the streaming thread's, taken again
    // once another thread marks them stale (the start of streaming, a change of the input's).
    Microsoft::WRL::ComPtr<IOvxMediaProperties> m_spInputProperties;
    Microsoft::WRL::ComPtr<IOvxMediaProperties> m_spOutputProperties;
    std::atomic<bool> m_bMediaPropertiesStale{true};

    // Negotiated formats
    UINT m_nInputBytesPerValue = 0;
    UINT m_nOutputBytesPerValue = 0;
    WORD m_nInputFormatTag = 0;
    WORD m_nOutputFormatTag = 0;
    double m_dInputSamplesPerSec = 0.0;
};
