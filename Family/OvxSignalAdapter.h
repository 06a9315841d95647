// COvxSignalAdapter: "Orvanta Signal Adapter" (CLSID_OvxSignalAdapter), the family's entry for
// plain DirectShow audio streams: a file parser, a capture device or any other platform source
// in front, the system's filters behind.
//
// The input pin takes the uncompressed audio types of OvxAudioConversion.h. The output pin
// delivers the selected channel alone, converted there, in samples of the framework allocator
// that carry the family's properties, and it offers IOvxPin, so the filters downstream find the
// media-property object (quantity, unit and scale factor set through IOvxSignalAdapter) and ask
// this pin for their preroll count.
//
// Blocks. The first input sample after a start, a flush or a platform discontinuity opens a
// block: before its values the adapter delivers the preroll count asked for from downstream
// (D) of leading preroll values; at the end of the stream it delivers D trailing preroll
// values, then an empty sample with the last-block and stream-end flags, then the end of
// stream. The preroll continues the recording beyond its edges as IOvxSignalAdapter's edge mode
// says (Family/OvxEdgeExtension.h): by default each value is a copy of the edge value (the
// recording continued as constant), so the filters downstream settle on real values and their
// main data covers every input value. Reflection needs the block's first D + 1 values before
// its leading preroll: the adapter holds the main data back until it has them (or the block
// ends). A discontinuity inside a block first closes the open block with its trailing preroll.
// The block's first sample carries block start, time reset and the platform's discontinuity;
// preroll samples carry the platform's preroll flag. Block times count from 0 at the first main
// value at the input's rate (leading preroll negative); secondary times equal the block times;
// stream times are the input sample's, advanced at the rate within it, and extrapolated for
// preroll. Output samples hold at most kMaxValuesPerSample values and follow the input's cut
// otherwise; a sample never mixes preroll and main values.
//
// Threads and locks: the filter lock guards the settings, connections and state changes; the
// receive lock guards the block state, taken by Receive and EndOfStream on the upstream
// filter's streaming thread and by Stop and EndFlush (after the filter lock).
#pragma once

#include "Family/OvxAudioConversion.h"
#include "Family/OvxEdgeExtension.h"
#include "Family/OvxFamilyFilters.h"
#include "Family/OvxFamilyInputPin.h"
#include "Family/OvxFamilyOutputPin.h"
#include "Platform/DirectShowBase/DsPersistStream.h"
#include "Platform/DirectShowBase/DsPin.h"

#include <wrl/client.h>

#include <memory>
#include <vector>

class COvxSignalAdapter;

extern const AMOVIESETUP_FILTER sudOvxSignalAdapter;

class COvxSignalAdapterInputPin : public COvxFamilyInputPin<COvxSignalAdapter>
{
public:
    COvxSignalAdapterInputPin(COvxSignalAdapter* pFilter, CCritSec* pLock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT BreakConnect() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
};

class COvxSignalAdapterOutputPin : public COvxFamilyOutputPin
{
public:
    COvxSignalAdapterOutputPin(COvxSignalAdapter* pFilter, CCritSec* pLock, HRESULT* phr);
    ~COvxSignalAdapterOutputPin() override;

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;

private:
    COvxSignalAdapter* Adapter() const;
};

class COvxSignalAdapter : public CBaseFilter, public IOvxSignalAdapter, public CPersistStream
{
public:
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr);
    ~COvxSignalAdapter() override;

    // Values per output sample at most (the samples stay small for live sources too).
    static constexpr UINT kMaxValuesPerSample = 4096;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;
    const AMOVIESETUP_FILTER* GetSetupData() override;

    // IPersist, shared by IBaseFilter and IPersistStream.
    STDMETHODIMP GetClassID(CLSID* pClsID) override { return CBaseFilter::GetClassID(pClsID); }

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    // IOvxSignalAdapter
    STDMETHODIMP GetChannel(UINT* pnChannel) override;
    STDMETHODIMP SetChannel(UINT nChannel) override;
    STDMETHODIMP GetQuantity(UINT* pnQuantity) override;
    STDMETHODIMP SetQuantity(UINT nQuantity) override;
    STDMETHODIMP GetScaleFactor(double* pdScaleFactor) override;
    STDMETHODIMP SetScaleFactor(double dScaleFactor) override;
    STDMETHODIMP GetEdges(UINT* pnEdges) override;
    STDMETHODIMP SetEdges(UINT nEdges) override;
    STDMETHODIMP SetMainRange(LONGLONG tStart, LONGLONG tStop) override;
    STDMETHODIMP GetMainRange(LONGLONG* ptStart, LONGLONG* ptStop) override;

    // CPersistStream: channel, quantity, scale factor, edge mode (20 bytes after the version
    // text; version 1 records, without the edge mode, load with the default).
    DWORD GetSoftwareVersion() override { return 2; }
    int SizeMax() override { return 20; }
    HRESULT WriteToStream(IStream* pStream) override;
    HRESULT ReadFromStream(IStream* pStream) override;

    // For the pins.
    HRESULT CheckInputType(const CMediaType* pmt);
    HRESULT SetInputType(const CMediaType* pmt);
    void ClearInputType();
    HRESULT GetOutputType(CMediaType* pmt);
    bool HasInputType() const { return m_bHasInputFormat; }
    WORD OutputBytesPerValue() const;
    HRESULT Receive(IMediaSample* pSample, const AM_SAMPLE2_PROPERTIES& props);
    HRESULT EndOfStream();
    void BeginFlush();
    void EndFlush();
    void NewSegment(REFERENCE_TIME tStart);
    IPin* InputPin() { return m_pInput.get(); }

private:
    COvxSignalAdapter(LPUNKNOWN pUnkOuter, HRESULT* phr);

    // The block state, under the receive lock.
    struct Block
    {
        bool bOpen = false;
        bool bStartPending = true;     // the next sample opens a block
        bool bFirstPending = false;    // the next delivered sample is the block's first
        UINT nPreroll = 0;             // D of the open block
        LONGLONG nMain = 0;            // main values delivered
        bool bHeadPending = false;     // the leading preroll waits for the block's first values
        REFERENCE_TIME tHead = 0;      // stream time of the first held value
        REFERENCE_TIME tNext = 0;      // stream time after the last main value
        bool bTimeValid = false;
        LONGLONG nSequence = 0;
        // With a main range: the index of the next value from the stream's start, whether the
        // main data has begun, trailing preroll values delivered, and the block ended.
        LONGLONG nNextIndex = 0;
        bool bMainStarted = false;
        UINT nTrailing = 0;
        bool bRangeDone = false;
    };

    enum class EPiece
    {
        LeadingPreroll,
        Main,
        TrailingPreroll,
        End,
    };
    // Delivers nValues values (copies of the one value at pFill, or pValues) as one or more
    // samples of the piece's kind; the first sample of a block carries its start flags.
    // nPosition is the piece's first value counted from the block's first main value, tStart
    // that value's stream time.
    HRESULT DeliverPiece(EPiece ePiece, const BYTE* pValues, const BYTE* pFill, UINT nValues,
                         LONGLONG nPosition, REFERENCE_TIME tStart, bool bTimeValid);
    HRESULT DeliverOne(EPiece ePiece, const BYTE* pValues, const BYTE* pFill, UINT nValues,
                       LONGLONG nPosition, REFERENCE_TIME tStart, bool bTimeValid);
    REFERENCE_TIME Ticks(LONGLONG nValues) const;
    HRESULT CloseBlock(bool bStreamEnd);
    // Receive's work with a main range: nFrames converted values, the first at stream time tStart.
    HRESULT ReceiveInRange(UINT nFrames, REFERENCE_TIME tStart, bool bTimeValid);
    bool HasMainRange() const { return m_tRangeStart < m_tRangeStop; }
    // Delivers the leading preroll from the held first values, then those values.
    HRESULT DeliverHead();
    // The block's last values, as many as the trailing preroll reaches back.
    void KeepTail(const BYTE* pValues, UINT nValues);
    // nValues of preroll beyond an edge, from the block's values nearest to it.
    const BYTE* Extension(const std::vector<BYTE>& nearest, bool bBefore, UINT nValues);
    bool OutputIsFloat() const;
    HRESULT ApplyMediaProperties();
    HRESULT ReportError(HRESULT hr, const wchar_t* pszText);

    CCritSec m_csFilter;
    CCritSec m_csReceive;
    std::unique_ptr<COvxSignalAdapterInputPin> m_pInput;
    std::unique_ptr<COvxSignalAdapterOutputPin> m_pOutput;

    UINT m_nChannel = 0;
    UINT m_nQuantity = 0;
    double m_dScaleFactor = 1.0;
    Orvanta::Family::EEdgeMode m_eEdges = Orvanta::Family::EEdgeMode::Repeat;
    LONGLONG m_tRangeStart = 0;
    LONGLONG m_tRangeStop = 0;
    REFERENCE_TIME m_tSegmentStart = 0;   // media time of stream time 0, from the last new segment

    Orvanta::Family::AudioInputFormat m_inputFormat;
    bool m_bHasInputFormat = false;

    Block m_block;
    std::vector<BYTE> m_converted;
    std::vector<BYTE> m_head;        // held first values of the block (reflection)
    std::vector<BYTE> m_tail;        // the block's last values
    std::vector<BYTE> m_extension;   // preroll values being delivered
};
