// COvxSignalRecorder: the family's sink (CLSID_OvxSignalRecorder).
//
// Its input pin keeps a record of everything that arrives, in arrival order: every media
// sample (data bytes, sizes, the platform's sample properties and the family's properties read
// through the sample's own interfaces, plus the whole property block), end of stream, begin
// and end of flushing, new segments. It offers IOvxPin as an input pin of the system's
// framework does, with the same shared implementation (PinWalk/OvxPinImpl.h): it adopts the nearest upstream media-property object when its type is set,
// takes the stream-enabled flag from upstream when connected (a disabled pin refuses samples
// with S_FALSE) and passes its preroll count upstream.
//
// The filter answers IMediaSeeking and IMediaPosition as a renderer does, passing them upstream
// through its input pin, so that a graph that ends in the recorder seeks its source.
//
// End of stream while running sends EC_COMPLETE at once; while paused, at the next Run. On
// request the pin keeps received samples referenced (so that an upstream allocator runs dry)
// until the filter stops or flushing begins.
//
// Locks: the record lock guards the records and the held samples and is never held across a
// call into another object; readers may read while the graph streams. The adopted
// media-property object has a mutex of its own (the shared implementation's Lock), because
// readers ask the recorder for it while the graph streams.
#pragma once

#include "Family/OvxFamilyFilters.h"
#include "Family/OvxModuleObject.h"
#include "PinWalk/OvxPinImpl.h"
#include "PinWalk/OvxPinWalk.h"
#include "Platform/DirectShowBase/DsPin.h"

#include <memory>
#include <atomic>
#include <mutex>
#include <vector>

class COvxSignalRecorder;

class COvxSignalRecorderPin : public CBaseInputPin,
                              public Orvanta::PinWalk::COvxInputPinImpl<COvxSignalRecorderPin, std::mutex>
{
    friend class Orvanta::PinWalk::COvxInputPinImpl<COvxSignalRecorderPin, std::mutex>;

public:
    COvxSignalRecorderPin(COvxSignalRecorder* pFilter, CCritSec* pLock, HRESULT* phr);
    ~COvxSignalRecorderPin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPin / IMemInputPin
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT BreakConnect() override;
    HRESULT CheckStreaming() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // The stream-enabled flag, as taken from upstream.
    UINT IsStreamEnabled() const { return m_bStreamEnabled; }
    HRESULT SetAcceptedMediaType(const AM_MEDIA_TYPE* pmt);
    void ReleaseHeldSamples();
    // Whether a received sample may still be held (not stopping, not flushing).
    bool MayHold() const { return !m_bInactive && !m_bFlushing; }

private:
    COvxSignalRecorder* Recorder() const;

    // IOvxPin hooks: the walk upstream; the recorder only keeps the object and the flag it is
    // given, and sets its own count on the pins upstream.
    HRESULT FindNeighbourPins(std::vector<Microsoft::WRL::ComPtr<IOvxPin>>& pins);
    void OnMediaPropertyObjectAdopted() {}
    void OnStreamEnabledStored(UINT) {}
    HRESULT PassPrerollSampleCountTo(IOvxPin& upstream)
    {
        return upstream.SetPrerollSampleCount(m_nPrerollSampleCount);
    }

    std::unique_ptr<CMediaType> m_pAccepted;
    // Set from the start of Inactive until the next Active: the filter still reports its old
    // state then, but a sample that arrives must not be taken (or held) any more.
    volatile LONG m_bInactive = TRUE;
};

class COvxSignalRecorder : public CBaseFilter, public IOvxSignalRecorder, public IAMFilterMiscFlags
{
public:
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr);
    ~COvxSignalRecorder() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return m_pPin ? 1 : 0; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pPin.get() : nullptr; }

    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP Pause() override;

    // IOvxSignalRecorder
    STDMETHODIMP SetAcceptedMediaType(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetRecordCount(ULONG* pnRecords) override;
    STDMETHODIMP GetRecord(ULONG nIndex, OVX_RECORD* pRecord) override;
    STDMETHODIMP GetRecordData(ULONG nIndex, ULONG cb, BYTE* pBuffer, ULONG* pcbCopied) override;
    STDMETHODIMP GetRecordPropertyBlock(ULONG nIndex, ULONG cb, BYTE* pBuffer, ULONG* pcbCopied) override;
    STDMETHODIMP ClearRecords() override;
    STDMETHODIMP GetMediaPropertyObject(IOvxMediaPropertyObject** ppObject) override;
    STDMETHODIMP GetStreamEnabled(UINT* pbEnabled) override;
    STDMETHODIMP SetPrerollSampleCount(UINT nCount) override;
    STDMETHODIMP SetHeldSampleLimit(ULONG nSamples) override;
    STDMETHODIMP GetHeldSampleCount(ULONG* pnSamples) override;
    STDMETHODIMP SetCountOnly(BOOL bCountOnly) override;
    STDMETHODIMP GetReceivedCount(ULONGLONG* pnSamples, ULONGLONG* pnBytes) override;
    STDMETHODIMP SetRecordHandler(IOvxRecordHandler* pHandler) override;

    // IAMFilterMiscFlags
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    // For the pin.
    struct Record
    {
        OVX_RECORD header{};
        std::vector<BYTE> data;
        std::vector<BYTE> propertyBlock;
    };
    void AddRecord(Record&& record, IMediaSample* pHold);
    // Counts a received sample; true when it is to be recorded as well.
    bool CountSample(LONG lBytes);
    IOvxRecordHandler* Handler() const { return m_spHandler.Get(); }
    void OnEndOfStream();
    std::vector<Microsoft::WRL::ComPtr<IMediaSample>> TakeHeldSamples();

private:
    COvxSignalRecorder(LPUNKNOWN pUnkOuter, HRESULT* phr);

    CCritSec m_csFilter;
    std::unique_ptr<COvxSignalRecorderPin> m_pPin;
    bool m_bCompletePending = false;   // end of stream arrived while paused

    std::mutex m_mRecords;
    std::vector<Record> m_records;
    std::vector<Microsoft::WRL::ComPtr<IMediaSample>> m_held;
    ULONG m_nHeldLimit = 0;
    std::atomic<bool> m_bCountOnly{false};
    Microsoft::WRL::ComPtr<IOvxRecordHandler> m_spHandler;
    std::atomic<ULONGLONG> m_nReceivedSamples{0};
    std::atomic<ULONGLONG> m_nReceivedBytes{0};
    IUnknown* m_pPosition = nullptr;   // the seeking pass-through, made on first demand
};
