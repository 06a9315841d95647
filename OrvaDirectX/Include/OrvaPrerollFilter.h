// COrvaPrerollFilter: the transform filter that moves blocks with preroll through one engine
// element.
//
// The measurement chain works in blocks: the filter downstream asks for P preroll samples ahead
// of and behind the data proper, so every output block is P leading preroll values, the main
// data and P trailing preroll values. To produce them the filter asks upstream for D = P plus
// its element's own preroll. Output samples are filled across input samples and delivered only
// when full; one output sample never mixes two phases, so the size of each is chosen to end a
// phase exactly. The flags of the input samples stay pending until the next output sample goes
// out; times of output samples are computed from the delivered counts, not copied.
//
// The template owns the engine element and its overrange checker, negotiates the media types
// (any one-channel integer or floating-point input, floating-point output at the same rate) and
// builds a new element for the negotiated pair of sample types whenever streaming starts. The
// subclass provides the element's parameter record, the preroll arithmetic, the element's
// Init and the block step (GetIntDiffParameters, GetInputPrerollSampleCount, InitIntDiff,
// ProcessSamples).
//
// Threads and locks: Receive runs on the upstream streaming thread under m_csReceive; Stop
// takes m_csFilter first and waits for a Receive in progress before it releases a pending output
// sample. CreateFilterObjects takes m_csFilter itself; at the start of streaming both locks are
// held, so no sample is processed while the element is replaced. The pending flags, counts and
// time origins belong to Receive; P and D to OutputPrerollSampleCountChanged.
//
// The template is written for COrvaPrerollFilter<CIntDiff, CIntDiffAllocator,
// CDefaultOverrangeCheckerAllocator> only: the function names in failure locations are that
// instantiation's.
#pragma once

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
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#define ORVA_PREROLL_FILTER_NAME                                                                   \
    "COrvaPrerollFilter<class CIntDiff,class CIntDiffAllocator,class CDefaultOverrangeCheckerAllocator>"

namespace Orvanta::Preroll
{
// Output times of one position: block, secondary and stream time.
struct OutputTimes
{
    double dBlock;
    double dSecondary;
    REFERENCE_TIME rtStream;
};
}

template <class TIntDiff, class TIntDiffAllocator, class TOverrangeCheckerAllocator>
class COrvaPrerollFilter : public COrvaTransformFilter
{
public:
    enum EPhase : UINT
    {
        LeadingPreroll = 0,
        MainData = 1,
        TrailingPreroll = 2,
    };

    static constexpr LONGLONG OpenMainLimit = std::numeric_limits<LONGLONG>::max();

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
            namespace MT = Orvanta::MediaType;
            ORVA_ASSERT_POINTER(pmt, orvaComMethodName_);
            if (!MT::IsAudio(*pmt) && !MT::IsSignalDoubleRate(*pmt))
                return E_INVALIDARG;
            if (MT::GetChannels(pmt) > 1)
                return E_INVALIDARG;
            const WORD wTag = MT::GetFormatTag(pmt);
            const WORD wBits = MT::GetBitsPerSample(pmt);
            const HRESULT hr =
                wTag == WAVE_FORMAT_PCM
                    ? (wBits == 16 ? S_OK : E_INVALIDARG)
                    : CheckFormatClass(pmt, Orvanta::Engine::FormatTagOvxInteger1, WAVE_FORMAT_IEEE_FLOAT);
            if (hr != S_OK)
                return hr;
            return CanStream(pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        ORVA_COM_METHOD_END
    }

    HRESULT CheckOutputType(const CMediaType* pmt) override
    {
        ORVA_COM_METHOD_BEGIN(ORVA_PREROLL_FILTER_NAME "::CheckOutputType")
        {
            namespace MT = Orvanta::MediaType;
            ORVA_ASSERT_POINTER(pmt, orvaComMethodName_);
            if (pmt->bTemporalCompression)
                return S_FALSE;
            WORD wFloatTag = 0;
            if (MT::IsAudio(*pmt) || MT::IsSignalDoubleRate(*pmt))
                wFloatTag = WAVE_FORMAT_IEEE_FLOAT;
            else if (MT::IsSignalIntRate(*pmt))
                wFloatTag = Orvanta::Engine::FormatTagOvxFloat;
            else
                return S_FALSE;
            const WORD wBits = MT::GetBitsPerSample(pmt);
            if (MT::GetFormatTag(pmt) != wFloatTag || (wBits != 32 && wBits != 64))
                return S_FALSE;
            // Downstream is told the output's rate and kind from this type: once the input is
            // connected they must be the input's, with its one channel, or the values would be
            // read at a rate they do not have.
            if (m_pInput != nullptr && m_pInput->IsConnected())
            {
                const CMediaType& mtIn = m_pInput->CurrentMediaType();
                if (MT::GetKind(mtIn) != MT::GetKind(*pmt) || MT::GetChannels(pmt) != MT::GetChannels(mtIn) ||
                    MT::GetSamplesPerSec(pmt) != MT::GetSamplesPerSec(mtIn) / GetDecimateFactor())
                    return S_FALSE;
            }
            return S_OK;
        }
        ORVA_COM_METHOD_END
    }

    // The output's values are floating point whatever the input's were: an audio type says so in
    // its subtype (the wave subtype of the format tag, MEDIASUBTYPE_IEEE_FLOAT for tag 3), and
    // every type in its fixed sample size of one value. Platform consumers read both; the
    // system's signal kinds keep their own subtype.
    static void LabelOutputValues(CMediaType* pmt, WORD wTag, WORD wBits)
    {
        if (Orvanta::MediaType::IsAudio(*pmt))
        {
            const GUID subtype{wTag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
            pmt->SetSubtype(&subtype);
        }
        pmt->SetSampleSize(wBits / 8);
    }

    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override
    {
        ORVA_COM_METHOD_BEGIN(ORVA_PREROLL_FILTER_NAME "::GetMediaType")
        {
            namespace MT = Orvanta::MediaType;
            ORVA_ASSERT_POINTER(pmt, orvaComMethodName_);
            if (m_pInput == nullptr || !m_pInput->IsConnected())
                return VFW_E_NOT_CONNECTED;
            AM_MEDIA_TYPE mt{};
            Orvanta::ThrowIfFailed(m_pInput->ConnectionMediaType(&mt),
                                            ORVA_LOCATION(orvaComMethodName_));
            *pmt = mt;
            FreeMediaType(mt);
            const WORD wNatural = m_nInputBytesPerValue > 4 ? 64 : 32;
            WORD wBits = 0;
            if (iPosition == 0)
                wBits = wNatural;
            else if (iPosition == 1)
                wBits = wNatural == 64 ? 32 : 64;
            else
                return VFW_S_NO_MORE_ITEMS;
            WORD wTag = 0;
            if (MT::IsAudio(*pmt) || MT::IsSignalDoubleRate(*pmt))
                wTag = WAVE_FORMAT_IEEE_FLOAT;
            else if (MT::IsSignalIntRate(*pmt))
                wTag = Orvanta::Engine::FormatTagOvxFloat;
            else
                return E_FAIL;
            MT::SetSamplesPerSec(m_dInputSamplesPerSec / GetDecimateFactor(), pmt);
            MT::SetFormat(wTag, wBits, pmt);
            LabelOutputValues(pmt, wTag, wBits);
            return S_OK;
        }
        ORVA_COM_METHOD_END
    }

    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override
    {
        ORVA_COM_METHOD_BEGIN(ORVA_PREROLL_FILTER_NAME "::SetMediaType")
        {
            namespace MT = Orvanta::MediaType;
            ORVA_ASSERT_POINTER(pmt, orvaComMethodName_);
            if (direction == PINDIR_INPUT)
            {
                m_dInputSamplesPerSec = UpdateFormatFields(pmt, m_nInputFormatTag, m_nInputBytesPerValue);
                if (m_pOutput != nullptr && m_pOutput->IsConnected() && IsStopped())
                {
                    // The output follows the input's kind and rate; ask for a type to match.
                    CMediaType mtOut(m_pOutput->CurrentMediaType());
                    const WORD wBits = m_nInputBytesPerValue > 4 ? 64 : 32;
                    WORD wTag = 0;
                    if (MT::IsAudio(mtOut) || MT::IsSignalDoubleRate(mtOut))
                        wTag = WAVE_FORMAT_IEEE_FLOAT;
                    else if (MT::IsSignalIntRate(mtOut))
                        wTag = Orvanta::Engine::FormatTagOvxFloat;
                    if (wTag != 0)
                    {
                        MT::SetSamplesPerSec(m_dInputSamplesPerSec / GetDecimateFactor(), &mtOut);
                        MT::SetFormat(wTag, wBits, &mtOut);
                        LabelOutputValues(&mtOut, wTag, wBits);
                    }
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
        return hr;
    }

    STDMETHODIMP Pause() override
    {
        CAutoLock lock(&m_csFilter);
        return COrvaTransformFilter::Pause();
    }

    HRESULT StartStreaming() override { return CreateFilterObjects(); }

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

    HRESULT Receive(IMediaSample* pSampleIn) override
    {
        ORVA_COM_METHOD_BEGIN(ORVA_PREROLL_FILTER_NAME "::Receive")
        {
            using Orvanta::ThrowIfComFailed;
            using Orvanta::ThrowIfFailed;
            using Microsoft::WRL::ComPtr;
            if (m_pInput == nullptr || !m_pInput->IsConnected())
                return E_FAIL;
            ORVA_ASSERT_POINTER(pSampleIn, orvaComMethodName_);
            ORVA_ASSERT_POINTER(m_pOutput, orvaComMethodName_);

            // Samples of other streams (control data) pass untouched.
            if (m_pInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA)
                return m_pOutput->Deliver(pSampleIn);

            ComPtr<IOvxMediaSamplePropOut> spProp;
            const HRESULT hrQuery = pSampleIn->QueryInterface(
                IID_IOvxMediaSamplePropOut, reinterpret_cast<void**>(spProp.GetAddressOf()));
            if (hrQuery == E_NOINTERFACE || (SUCCEEDED(hrQuery) && !spProp))
                throw _com_error(E_POINTER);
            if (FAILED(hrQuery))
                throw _com_error(hrQuery);
            IUnknown* pObject = spProp.Get();
            REFIID iidProp = IID_IOvxMediaSampleProp;

            BOOL bBlockStart = FALSE;
            ThrowIfComFailed(spProp->GetBlockStart(&bBlockStart), pObject, iidProp);
            // Values of an interrupted block never enter the next one: they go out as a short
            // sample of their phase, stamped as part of their own block, before anything of this
            // sample changes the flags, counts or time origins.
            if (bBlockStart && m_pSampleOut != nullptr && m_nOutputFilled > 0)
                DeliverFilledSample(m_dPendingFactor);

            // After a stop or a flush the first sample restarts the element and the time origin
            // as a discontinuity does.
            const bool bDiscontinuity = pSampleIn->IsDiscontinuity() == S_OK || m_bRestartPending;
            if (bDiscontinuity)
            {
                ThrowIfFailed(InitIntDiff(), ORVA_LOCATION(orvaComMethodName_));
                m_bRestartPending = false;
                m_bDiscontinuityPending = true;
                m_tStart = 0;
            }

            const UINT nInputBytes =
                Orvanta::MediaType::GetBitsPerSample(m_pInput->CurrentMediaType()) / 8u;
            // A type without whole bytes per value was never accepted; dividing by it would not
            // return.
            ORVA_ASSERT(nInputBytes > 0, orvaComMethodName_);
            const int nIn = pSampleIn->GetActualDataLength() / static_cast<int>(nInputBytes);

            BYTE* pInBuffer = nullptr;
            ThrowIfFailed(pSampleIn->GetPointer(&pInBuffer), ORVA_LOCATION(orvaComMethodName_));
            ORVA_ASSERT_POINTER(pInBuffer, orvaComMethodName_);

            const bool bPreroll = pSampleIn->IsPreroll() == S_OK;
            double dFactor = 1.0;

            {
                BOOL bTimeReset = FALSE, bLastBlock = FALSE, bStreamEnd = FALSE;
                ThrowIfComFailed(spProp->GetTimeReset(&bTimeReset), pObject, iidProp);
                if (bTimeReset)
                    m_bTimeResetPending = TRUE;
                if (bBlockStart)
                    m_bBlockStartPending = TRUE;
                ThrowIfComFailed(spProp->GetLastBlock(&bLastBlock), pObject, iidProp);
                ThrowIfComFailed(spProp->GetStreamEnd(&bStreamEnd), pObject, iidProp);
                if (bStreamEnd)
                    m_bStreamEndPending = TRUE;
                if (bLastBlock)
                    m_bLastBlockPending = TRUE;

                if (bBlockStart || bTimeReset || bDiscontinuity)
                {
                    m_bConditionPending = false;
                    m_bOverrangePending = FALSE;
                }
                BOOL bOverrange = FALSE, bCondition = FALSE;
                ThrowIfComFailed(spProp->GetOverrange(&bOverrange), pObject, iidProp);
                if (bOverrange)
                    m_bOverrangePending = TRUE;
                ThrowIfComFailed(spProp->GetConditionFlag(&bCondition), pObject, iidProp);
                if (bCondition)
                    m_bConditionPending = true;

                double dStart = 0.0, dStop = 0.0;
                BOOL bValid = FALSE;
                ThrowIfComFailed(spProp->GetBlockTime(&dStart, &dStop, &bValid), pObject, iidProp);
                ThrowIfComFailed(spProp->GetFactor(&dFactor), pObject, iidProp);
                m_dPendingFactor = dFactor;

                if (bValid && (bBlockStart || bTimeReset || bDiscontinuity))
                    m_dBlockTimeOrigin = dStart;
                if (bTimeReset || bDiscontinuity)
                {
                    REFERENCE_TIME rtStart = 0, rtStop = 0;
                    if (FAILED(pSampleIn->GetTime(&rtStart, &rtStop)))
                        rtStart = 0;
                    m_rtStreamTimeOrigin = rtStart;
                    double dSecondary = 0.0, dSecondaryStop = 0.0;
                    ThrowIfComFailed(spProp->GetSecondaryTime(&dSecondary, &dSecondaryStop), pObject,
                                     IID_IOvxMediaSamplePropOut);
                    m_dSecondaryTimeOrigin = dSecondary;
                }
                if (bBlockStart)
                {
                    m_nLeadingDelivered = 0;
                    m_nTrailingDelivered = 0;
                    m_nMainDelivered = 0;
                    m_nMainLimit = OpenMainLimit;
                    m_nInputReceived = 0;
                    if (!bValid)
                        dStart = 0.0;
                }
                if (m_nMainLimit == OpenMainLimit)
                {
                    if (m_nInputPrerollSampleCount == 0 && bLastBlock)
                        m_nMainLimit = ToOutputCount(m_nInputReceived + nIn);
                    else if (bPreroll && dStart > DBL_EPSILON)
                        m_nMainLimit = ToOutputCount(m_nInputReceived -
                                                     static_cast<LONGLONG>(m_nInputPrerollSampleCount));
                    // An input that enters its trailing preroll too early would put the end of
                    // the main data behind what has been delivered already: the main data ends
                    // now instead, so that no chunk size turns negative.
                    if (m_nMainLimit != OpenMainLimit && m_nMainLimit < m_nMainDelivered)
                        m_nMainLimit = m_nMainDelivered;
                }
            }
            spProp.Reset();
            m_nInputReceived += nIn;

            const UINT nInCount = nIn > 0 ? static_cast<UINT>(nIn) : 0u;
            UINT nConsumed = 0;
            bool bDone = false;
            while (!bDone)
            {
                ThrowIfFailed(GetAndInitOutputMediaSample(m_pSampleOut.GetAddressOf(), pSampleIn),
                              ORVA_LOCATION(orvaComMethodName_));
                const UINT nEnd = GetOutputChunkSize();
                if (m_nOutputFilled > nEnd)
                {
                    // The phase now takes fewer values than the pending sample holds (the
                    // preroll count asked downstream shrank while it was being filled): they fit
                    // no phase of the block, so they are not delivered. (An interrupted block's
                    // values have gone out as a short sample at the block start.)
                    m_nOutputFilled = 0;
                }
                // Without room the element takes nothing and the loop would never end.
                ORVA_ASSERT(nEnd > 0 || IsBlockComplete(), orvaComMethodName_);
                // The element writes through this pointer: a sample without a buffer ends here.
                BYTE* pOut = nullptr;
                ThrowIfFailed(m_pSampleOut->GetPointer(&pOut), ORVA_LOCATION(orvaComMethodName_));
                ORVA_ASSERT_POINTER(pOut, orvaComMethodName_);
                ThrowIfFailed(ProcessSamples(&bDone, pInBuffer, nInCount, &nConsumed, pOut, nEnd,
                                             &m_nOutputFilled),
                              ORVA_LOCATION(orvaComMethodName_));
                if (m_nOutputFilled == nEnd && nEnd != 0)
                    DeliverFilledSample(dFactor);
                if (IsBlockComplete())
                    bDone = true;
            }

            if (!m_bStreamEndPending && !m_bLastBlockPending)
                return S_OK;

            // Values already computed for a partly filled sample belong to the stream that is
            // ending: they go out as a short sample of their phase before the end marker.
            if (m_pSampleOut != nullptr && m_nOutputFilled > 0)
                DeliverFilledSample(dFactor);

            // The end marker: an empty sample that carries the end flags, after the data.
            ThrowIfFailed(GetAndInitOutputMediaSample(m_pSampleOut.GetAddressOf(), pSampleIn),
                          ORVA_LOCATION(orvaComMethodName_));
            const Orvanta::Preroll::OutputTimes t = TimesAt();
            ThrowIfFailed(SetMediaSamplePropOut(m_bTimeResetPending, m_bStreamEndPending,
                                                m_bBlockStartPending, m_bLastBlockPending,
                                                m_bDiscontinuityPending, FALSE, FALSE, false, 0, dFactor,
                                                t, t),
                          ORVA_LOCATION(orvaComMethodName_));
            m_pSampleOut->SetActualDataLength(0);
            const HRESULT hrDeliver = DeliverPendingSample();
            ClearPendingFlags();
            ThrowIfFailed(hrDeliver, ORVA_LOCATION(orvaComMethodName_));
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
        m_nLeadingDelivered = 0;
        m_nTrailingDelivered = 0;
        m_nMainDelivered = 0;
        m_nMainLimit = 0;
        m_nInputReceived = 0;
        ClearPendingFlags();
        m_bRestartPending = true;
    }

    // No flag waits for the next output sample any more.
    void ClearPendingFlags()
    {
        m_bConditionPending = false;
        m_bDiscontinuityPending = false;
        m_bTimeResetPending = FALSE;
        m_bBlockStartPending = FALSE;
        m_bStreamEndPending = FALSE;
        m_bLastBlockPending = FALSE;
        m_bOverrangePending = FALSE;
    }

    // Stamps the pending sample with the pending flags and the times of its place in the block
    // and delivers it; raises every failure.
    void DeliverFilledSample(double dFactor)
    {
        using Orvanta::ThrowIfFailed;
        static constexpr const char* pszFunction = ORVA_PREROLL_FILTER_NAME "::Receive";
        const Orvanta::Preroll::OutputTimes t0 = TimesAt();
        switch (m_ePhase)
        {
        case MainData: m_nMainDelivered += m_nOutputFilled; break;
        case LeadingPreroll: m_nLeadingDelivered += m_nOutputFilled; break;
        default: m_nTrailingDelivered += m_nOutputFilled; break;
        }
        const Orvanta::Preroll::OutputTimes t1 = TimesAt();
        ThrowIfFailed(SetMediaSamplePropOut(m_bTimeResetPending, FALSE, m_bBlockStartPending, FALSE,
                                            m_bDiscontinuityPending, m_bOverrangePending, m_bConditionPending,
                                            m_ePhase != MainData, m_nOutputFilled, dFactor, t0, t1),
                      ORVA_LOCATION(pszFunction));
        m_bConditionPending = false;
        m_bDiscontinuityPending = false;
        m_bOverrangePending = FALSE;
        m_bTimeResetPending = FALSE;
        m_bBlockStartPending = FALSE;
        ThrowIfFailed(m_pSampleOut->SetActualDataLength(static_cast<LONG>(m_nOutputFilled * m_nOutputBytesPerValue)),
                      ORVA_LOCATION(pszFunction));
        ThrowIfFailed(DeliverPendingSample(), ORVA_LOCATION(pszFunction));
    }

    // Input sample count to output sample count at the decimation factor.
    LONGLONG ToOutputCount(LONGLONG nInput)
    {
        LONGLONG n = 0;
        if (HasDecimateFactorInteger())
            n = nInput / static_cast<LONGLONG>(GetDecimateFactorInteger());
        else
            n = AdjustDecimatedCount(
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
        const LONGLONG nP = m_nOutputPrerollSampleCount;
        LONGLONG nResult = 0;
        if (m_nLeadingDelivered < m_nOutputPrerollSampleCount)
        {
            m_ePhase = LeadingPreroll;
            nResult = std::min<LONGLONG>(nP - m_nLeadingDelivered, nCap);
        }
        else if (m_nMainDelivered == m_nMainLimit && m_nTrailingDelivered < m_nOutputPrerollSampleCount)
        {
            m_ePhase = TrailingPreroll;
            nResult = std::min<LONGLONG>(nP - m_nTrailingDelivered, nCap);
        }
        else
        {
            m_ePhase = MainData;
            nResult = nCap;
            if (m_nMainLimit != OpenMainLimit && m_nMainLimit - m_nMainDelivered < nCap)
                nResult = m_nMainLimit - m_nMainDelivered;
        }
        // A main limit below the delivered count leaves no room rather than a negative one.
        return nResult > 0 ? static_cast<UINT>(nResult) : 0u;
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
            Orvanta::ThrowIfFailed(
                m_pOutput->GetDeliveryBuffer(
                    ppSampleOut, (pProps->dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &pProps->tStart : nullptr,
                    (pProps->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &pProps->tStop : nullptr, 0),
                ORVA_LOCATION(orvaComMethodName_));
            ORVA_ASSERT_POINTER(*ppSampleOut, orvaComMethodName_);
            const HRESULT hr = InitializeOutputSample(m_pInput, m_pOutput, pSampleIn, *ppSampleOut);
            if (FAILED(hr))
            {
                // The new sample is not kept: the next attempt starts with a fresh one.
                (*ppSampleOut)->Release();
                *ppSampleOut = nullptr;
                Orvanta::ThrowIfFailed(hr, ORVA_LOCATION(orvaComMethodName_));
            }
            m_nOutputFilled = 0;
            return S_OK;
        }
        ORVA_COM_METHOD_END
    }

    HRESULT SetMediaSamplePropOut(BOOL bTimeReset, BOOL bStreamEnd, BOOL bBlockStart, BOOL bLastBlock,
                                  bool bDiscontinuity, BOOL bOverrange, bool bCondition, bool bPreroll,
                                  UINT nCount, double dFactor, const Orvanta::Preroll::OutputTimes& t0,
                                  const Orvanta::Preroll::OutputTimes& t1)
    {
        ORVA_COM_METHOD_BEGIN(ORVA_PREROLL_FILTER_NAME "::SetMediaSamplePropOut")
        {
            using Orvanta::ThrowIfComFailed;
            using Orvanta::ThrowIfFailed;
            using Microsoft::WRL::ComPtr;
            ORVA_ASSERT_POINTER(m_pSampleOut, orvaComMethodName_);
            ThrowIfFailed(m_pSampleOut->SetDiscontinuity(bDiscontinuity ? TRUE : FALSE),
                          ORVA_LOCATION(orvaComMethodName_));
            REFERENCE_TIME rtStart = t0.rtStream, rtStop = t1.rtStream;
            ThrowIfFailed(m_pSampleOut->SetTime(&rtStart, &rtStop), ORVA_LOCATION(orvaComMethodName_));
            ThrowIfFailed(m_pSampleOut->SetPreroll(bPreroll ? TRUE : FALSE), ORVA_LOCATION(orvaComMethodName_));

            ComPtr<IOvxMediaSamplePropOut> spIOvxMediaSamplePropOut;
            const HRESULT hrQuery = m_pSampleOut->QueryInterface(
                IID_IOvxMediaSamplePropOut, reinterpret_cast<void**>(spIOvxMediaSamplePropOut.GetAddressOf()));
            if (FAILED(hrQuery) && hrQuery != E_NOINTERFACE)
                throw _com_error(hrQuery);
            ORVA_ASSERT_POINTER(spIOvxMediaSamplePropOut, orvaComMethodName_);
            IUnknown* pObject = spIOvxMediaSamplePropOut.Get();
            REFIID iidProp = IID_IOvxMediaSampleProp;

            UINT bHit = 0;
            if (m_dOverrangeLevel < 100.000000001)
            {
                double dScale = 0.0;
                ThrowIfComFailed(spIOvxMediaSamplePropOut->GetScaleValue(&dScale), pObject, iidProp);
                ORVA_ASSERT_POINTER(m_pcOverrangeChecker, orvaComMethodName_);
                BYTE* pData = nullptr;
                ThrowIfFailed(m_pSampleOut->GetPointer(&pData), ORVA_LOCATION(orvaComMethodName_));
                ORVA_ASSERT_POINTER(pData, orvaComMethodName_);
                ThrowIfFailed(m_pcOverrangeChecker->Check(&bHit, pData, nCount, m_dOverrangeLevel, dScale),
                              ORVA_LOCATION(orvaComMethodName_));
            }

            ThrowIfComFailed(spIOvxMediaSamplePropOut->PutOverrange(bOverrange || bHit ? TRUE : FALSE),
                             pObject, iidProp);
            ThrowIfComFailed(spIOvxMediaSamplePropOut->PutConditionFlag(bCondition ? TRUE : FALSE), pObject,
                             iidProp);
            ThrowIfComFailed(spIOvxMediaSamplePropOut->PutLastBlock(bLastBlock), pObject, iidProp);
            ThrowIfComFailed(spIOvxMediaSamplePropOut->PutStreamEnd(bStreamEnd), pObject, iidProp);
            ThrowIfComFailed(spIOvxMediaSamplePropOut->PutBlockStart(bBlockStart), pObject, iidProp);
            ThrowIfComFailed(spIOvxMediaSamplePropOut->PutTimeReset(bTimeReset), pObject, iidProp);
            ThrowIfComFailed(spIOvxMediaSamplePropOut->PutBlockTime(t0.dBlock, t1.dBlock, TRUE), pObject,
                             iidProp);
            ThrowIfComFailed(spIOvxMediaSamplePropOut->PutSecondaryTime(t0.dSecondary, t1.dSecondary), pObject,
                             IID_IOvxMediaSamplePropOut);

            ComPtr<IOvxMediaProperties> spIn, spOut;
            ThrowIfFailed(static_cast<IOvxPin*>(m_pInput)->GetMediaProperties(spIn.GetAddressOf()),
                          ORVA_LOCATION(orvaComMethodName_));
            ThrowIfFailed(static_cast<IOvxPin*>(m_pOutput)->GetMediaProperties(spOut.GetAddressOf()),
                          ORVA_LOCATION(orvaComMethodName_));
            if (!spIn || !spOut)
                throw _com_error(E_POINTER);
            UINT nInQuantity = 0, nOutQuantity = 0;
            spIn->GetQuantity(&nInQuantity);
            spOut->GetQuantity(&nOutQuantity);
            if (nInQuantity != nOutQuantity)
                ThrowIfComFailed(spIOvxMediaSamplePropOut->PutSourceFactor(dFactor), pObject, iidProp);
            return S_OK;
        }
        ORVA_COM_METHOD_END
    }

    // Output times at the present delivered counts.
    Orvanta::Preroll::OutputTimes TimesAt()
    {
        const double dPos = static_cast<double>(m_nInputPrerollSampleCount) +
                            static_cast<double>(GetDecimateFactorInteger()) *
                                (static_cast<double>(m_nLeadingDelivered) -
                                 static_cast<double>(m_nOutputPrerollSampleCount) +
                                 static_cast<double>(m_nMainDelivered) +
                                 static_cast<double>(m_nTrailingDelivered));
        const double dOffset = dPos / m_dInputSamplesPerSec;
        Orvanta::Preroll::OutputTimes t{};
        t.dBlock = dOffset + m_dBlockTimeOrigin;
        t.dSecondary = dOffset + m_dSecondaryTimeOrigin;
        const double dUnits = dOffset * -10000000.0;
        // Without a rate the offset has no meaning; a stream time outside the 64-bit range could
        // not be converted at all.
        const REFERENCE_TIME rtOffset =
            std::isfinite(dUnits) && std::fabs(dUnits) < 9.2e18 ? static_cast<REFERENCE_TIME>(dUnits) : 0;
        t.rtStream = m_rtStreamTimeOrigin - rtOffset;
        return t;
    }

    // The block is complete: both preroll phases delivered and the main data reached its limit.
    bool IsBlockComplete() const
    {
        return m_nLeadingDelivered == m_nOutputPrerollSampleCount &&
               m_nTrailingDelivered == m_nOutputPrerollSampleCount && m_nMainDelivered == m_nMainLimit;
    }

    UINT Phase() const { return m_ePhase; }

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

    // Whether an input type of an admitted sample type can ever stream: a channel to read, a
    // rate the times and the element's gain can be worked out from, and values that are not
    // compressed. Refusing the others at once keeps the failure at the connection that caused it
    // instead of at the output's.
    static bool CanStream(const CMediaType* pmt)
    {
        namespace MT = Orvanta::MediaType;
        if (pmt->bTemporalCompression || MT::GetChannels(pmt) == 0)
            return false;
        const double dRate = MT::GetSamplesPerSec(pmt);
        // Written so that NaN is refused as well.
        return dRate > 0.0 && dRate < 2147483648.0;
    }

    // The sizes each class of format tags admits.
    static HRESULT CheckFormatClass(const CMediaType* pmt, WORD wIntegerTag, WORD wFloatTag)
    {
        namespace MT = Orvanta::MediaType;
        if (MT::GetChannels(pmt) > 1)
            return E_INVALIDARG;
        const WORD wTag = MT::GetFormatTag(pmt);
        const WORD wBits = MT::GetBitsPerSample(pmt);
        if (wTag == wIntegerTag)
            return (static_cast<WORD>(static_cast<WORD>(wBits - 8u) & 0xFFE7u) == 0 && wBits != 24)
                       ? S_OK
                       : E_INVALIDARG;
        if (wTag == wFloatTag)
            return static_cast<WORD>(static_cast<WORD>(wBits - 32u) & 0xFFDFu) == 0 ? S_OK : E_INVALIDARG;
        return E_INVALIDARG;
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
    UINT m_ePhase = LeadingPreroll;
    Microsoft::WRL::ComPtr<IMediaSample> m_pSampleOut;
    UINT m_nLeadingDelivered = 0;
    UINT m_nTrailingDelivered = 0;
    LONGLONG m_nMainDelivered = 0;
    LONGLONG m_nMainLimit = 0;
    LONGLONG m_nInputReceived = 0;
    bool m_bConditionPending = false;
    bool m_bDiscontinuityPending = false;
    BOOL m_bTimeResetPending = FALSE;
    BOOL m_bBlockStartPending = FALSE;
    BOOL m_bStreamEndPending = FALSE;
    BOOL m_bLastBlockPending = FALSE;
    BOOL m_bOverrangePending = FALSE;
    UINT m_nInputPrerollSampleCount = 0;
    UINT m_nOutputPrerollSampleCount = 0;
    UINT m_nOutputFilled = 0;
    double m_dBlockTimeOrigin = 0.0;
    REFERENCE_TIME m_rtStreamTimeOrigin = 0;
    double m_dSecondaryTimeOrigin = 0.0;
    // The factor of the input that last filled the pending sample, for a short sample.
    double m_dPendingFactor = 1.0;
    // A stop or a flush ended the block: the next sample starts as a discontinuity.
    bool m_bRestartPending = false;

    // Negotiated formats
    UINT m_nInputBytesPerValue = 0;
    UINT m_nOutputBytesPerValue = 0;
    WORD m_nInputFormatTag = 0;
    WORD m_nOutputFormatTag = 0;
    double m_dInputSamplesPerSec = 0.0;
};
