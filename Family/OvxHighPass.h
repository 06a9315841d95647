// COvxHighPass: "Orvanta High-pass" (CLSID_OvxHighPass), a family transform filter that removes
// drift from one channel of a family stream: a Butterworth high-pass (Dsp/OrvaHighPass.h) in
// float64, set through IOvxHighPass.
//
// Types. The input takes what Int / Diff takes (audio and fractional-rate signals with int16
// PCM, the family's 8/16/32-bit integers or float 32/64) and integer-rate signals with the
// family's integer or float tags; the output is the input's type with floating-point values,
// the input's width first for 8-byte values and single precision first otherwise, as Int / Diff
// offers them. A rate at or below twice the cut-off is refused at connection.
//
// Properties. The output pin hands downstream a copy of the media-property object adopted from
// upstream (quantity, unit, scale factor unchanged) and passes the stream-enabled flag on. Every
// output sample carries its input sample's per-sample properties, with times moved where values
// were dropped.
//
// Preroll. The filter asks upstream for the downstream's count (D) plus its settling count (S,
// the values after which a restart's transient has decayed, from the design and the rate). The
// filter's state restarts at every block start (family block start or platform discontinuity),
// after a flush and after a stop; of a block's leading preroll the first S values only settle
// the filter and are dropped, the rest goes downstream; of its trailing preroll the first D
// values go downstream and the rest is dropped. The filter has no delay, so every other value
// leaves in the sample it came in.
//
// Threads and locks: the filter lock guards the settings, connections and state changes; the
// receive lock guards the block state and the cascade, taken by Receive on the upstream
// filter's streaming thread and by Pause, Stop and EndFlush (after the filter lock).
#pragma once

#include "Dsp/OrvaHighPass.h"
#include "Family/OvxFamilyFilters.h"
#include "Family/OvxFamilyInputPin.h"
#include "Family/OvxFamilyOutputPin.h"
#include "PinWalk/OvxPinImpl.h"
#include "PinWalk/OvxPinWalk.h"
#include "Platform/DirectShowBase/DsPersistStream.h"
#include "Platform/DirectShowBase/DsPin.h"

#include <memory>
#include <mutex>
#include <vector>

class COvxHighPass;

extern const AMOVIESETUP_FILTER sudOvxHighPass;

// The value layout of a connected pin.
struct OvxHighPassFormat
{
    enum class EValue
    {
        Int8,
        Int16,
        Int32,
        Float32,
        Float64,
    };
    EValue eValue = EValue::Float64;
    WORD nBytesPerValue = 0;
    double dSamplesPerSec = 0.0;
};

class COvxHighPassInputPin : public COvxFamilyInputPin<COvxHighPass>,
                             public Orvanta::PinWalk::COvxInputPinImpl<COvxHighPassInputPin, std::mutex>
{
    friend class Orvanta::PinWalk::COvxInputPinImpl<COvxHighPassInputPin, std::mutex>;

public:
    COvxHighPassInputPin(COvxHighPass* pFilter, CCritSec* pLock, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT BreakConnect() override;

    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    UINT IsStreamEnabled() const { return m_bStreamEnabled; }
    // Sets the count asked of upstream without passing it on (a setter passes it itself).
    void StorePrerollSampleCount(UINT nCount) { m_nPrerollSampleCount = nCount; }

private:
    // IOvxPin hooks: the walk upstream; the adopted object and the flag go on downstream.
    HRESULT FindNeighbourPins(std::vector<Microsoft::WRL::ComPtr<IOvxPin>>& pins);
    void OnMediaPropertyObjectAdopted();
    void OnStreamEnabledStored(UINT bEnabled);
    HRESULT PassPrerollSampleCountTo(IOvxPin& upstream) { return upstream.SetPrerollSampleCount(m_nPrerollSampleCount); }
};

class COvxHighPassOutputPin : public COvxFamilyOutputPin
{
public:
    COvxHighPassOutputPin(COvxHighPass* pFilter, CCritSec* pLock, HRESULT* phr);
    ~COvxHighPassOutputPin() override;

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;

protected:
    HRESULT OnPrerollSampleCountChanged(UINT nCount) override;

private:
    COvxHighPass* HighPass() const;
};

class COvxHighPass : public CBaseFilter, public IOvxHighPass, public CPersistStream
{
public:
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr);
    ~COvxHighPass() override;

    static constexpr double kDefaultCutoffHz = 1.0;
    static constexpr UINT kDefaultOrder = 4;
    // Values per output sample when the input's allocator says nothing.
    static constexpr UINT kDefaultValuesPerSample = 4096;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;
    const AMOVIESETUP_FILTER* GetSetupData() override;

    // IPersist, shared by IBaseFilter and IPersistStream.
    STDMETHODIMP GetClassID(CLSID* pClsID) override { return CBaseFilter::GetClassID(pClsID); }

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    // IOvxHighPass
    STDMETHODIMP GetCutoffFrequency(double* pdCutoffHz) override;
    STDMETHODIMP SetCutoffFrequency(double dCutoffHz) override;
    STDMETHODIMP GetOrder(UINT* pnOrder) override;
    STDMETHODIMP SetOrder(UINT nOrder) override;

    // CPersistStream: cut-off (float64) and order (uint32), 12 bytes after the version text.
    DWORD GetSoftwareVersion() override { return 1; }
    int SizeMax() override { return 12; }
    HRESULT WriteToStream(IStream* pStream) override;
    HRESULT ReadFromStream(IStream* pStream) override;

    // For the pins.
    HRESULT CheckInputType(const CMediaType* pmt);
    HRESULT SetInputType(const CMediaType* pmt);
    void ClearInputType() { m_bHasInputFormat = false; }
    bool HasInputType() const { return m_bHasInputFormat; }
    HRESULT GetOutputType(int iPosition, CMediaType* pmt);
    HRESULT CheckOutputType(const CMediaType* pmt);
    HRESULT SetOutputType(const CMediaType* pmt);
    LONG OutputBufferSize() const;
    // The count asked of upstream, D + S, for the downstream's count D.
    UINT UpstreamPrerollCount(UINT nDownstream) const;
    void OnMediaPropertyObjectAdopted();
    void OnStreamEnabledStored(UINT bEnabled);
    HRESULT Receive(IMediaSample* pSample, const AM_SAMPLE2_PROPERTIES& props);
    HRESULT EndOfStream();
    void BeginFlush();
    void EndFlush();
    IPin* InputPin() { return m_pInput.get(); }

private:
    COvxHighPass(LPUNKNOWN pUnkOuter, HRESULT* phr);

    // The block state, under the receive lock.
    struct Block
    {
        bool bStartPending = true;     // the next sample opens a block
        bool bFirstPending = false;    // the next delivered sample is the block's first
        bool bMainSeen = false;        // trailing preroll follows main data
        DWORD dwStartFlags = 0;        // block start and time reset of the block's first sample
        UINT nDownstream = 0;          // D of the block
        ULONGLONG nLeadingSeen = 0;    // leading preroll values received
        ULONGLONG nTrailingSeen = 0;   // trailing preroll values received
    };

    // Takes effect completely or not at all: the design, the count upstream, the settings.
    HRESULT ApplySettings(double dCutoffHz, UINT nOrder, const wchar_t* pszWhat);
    UINT SettlingCount(double dCutoffHz, UINT nOrder, double dSamplesPerSec) const;
    HRESULT DeliverRange(IMediaSample* pIn, const AM_SAMPLE2_PROPERTIES& props, const double* pValues,
                         UINT nFirst, UINT nEnd, UINT nTotal);
    HRESULT ReportError(HRESULT hr, const wchar_t* pszText);

    CCritSec m_csFilter;
    CCritSec m_csReceive;
    std::unique_ptr<COvxHighPassInputPin> m_pInput;
    std::unique_ptr<COvxHighPassOutputPin> m_pOutput;

    double m_dCutoffHz = kDefaultCutoffHz;
    UINT m_nOrder = kDefaultOrder;

    OvxHighPassFormat m_inputFormat;
    bool m_bHasInputFormat = false;
    OvxHighPassFormat m_outputFormat;

    Orvanta::Dsp::CHighPassCascade m_cascade;
    UINT m_nSettling = 0;              // S of the streaming design
    Block m_block;
    std::vector<double> m_values;
};
