// A harness for filter tests: a real filter graph (CLSID_FilterGraph) with the family's signal
// source, an optional filter under test and the family's signal recorder, all created from the
// registered modules. A test sets the signal format, pushes blocks of values with their
// per-sample properties, runs the graph to completion and reads back every record of the
// recorder (samples with values, flags and times; end of stream; flushes; new segments).
//
//     CGraphHarness h;
//     ASSERT_HR(S_OK, h.SetFormat(Float32Signal(1000.0)));
//     ASSERT_HR(S_OK, h.Connect(spFilterUnderTest.Get()));
//     h.Push<float>({1, 2, 3}, BlockProperties().Flags(OVX_SAMPLE_FLAG_BLOCKSTART).BlockTime(0.0));
//     ASSERT_HR(S_OK, h.Run());
//     for (const RecordedSample& s : h.Samples()) ...
//
// The caller's thread must have joined COM (any apartment; the graph's threads are its own).
// Every method returns the HRESULT of the first step that failed; nothing throws.
#pragma once

#include "Family/OvxFamilyFilters.h"

#include <dshow.h>
#include <wrl/client.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace Orvanta::Testing
{
using Microsoft::WRL::ComPtr;

// The properties of a pushed block; defaults as a fresh framework sample (scale values 1).
struct BlockProperties : OVX_SIGNAL_SAMPLE_PROPERTIES
{
    BlockProperties() : OVX_SIGNAL_SAMPLE_PROPERTIES{} { dScaleValue = dFactor = dSourceFactor = 1.0; }
    BlockProperties& Flags(DWORD dw) { dwFlags = dw; return *this; }
    BlockProperties& SampleFlags(DWORD dw) { dwSampleFlags = dw; return *this; }
    BlockProperties& StreamTime(REFERENCE_TIME t) { dwSampleFlags |= AM_SAMPLE_TIMEVALID; tStart = t; return *this; }
    BlockProperties& BlockTime(double d) { bBlockTimeValid = TRUE; dBlockStart = d; return *this; }
    BlockProperties& SecondaryTime(double d) { dSecondaryStart = d; return *this; }
    BlockProperties& Scale(double d) { dScaleValue = d; return *this; }
    BlockProperties& Factor(double d) { dFactor = d; return *this; }
};

// One record of the recorder, with its bytes.
struct RecordedSample
{
    OVX_RECORD record{};
    std::vector<BYTE> data;
    std::vector<BYTE> propertyBlock;

    bool IsSample() const { return record.eKind == OVX_RECORD_SAMPLE; }
    DWORD Flags() const { return record.properties.dwFlags; }
    DWORD SampleFlags() const { return record.properties.dwSampleFlags; }
    const OVX_SIGNAL_SAMPLE_PROPERTIES& Properties() const { return record.properties; }
    bool Has(DWORD dwOvxFlag) const { return (record.properties.dwFlags & dwOvxFlag) == dwOvxFlag; }
    bool IsPreroll() const { return (record.properties.dwSampleFlags & AM_SAMPLE_PREROLL) != 0; }
    bool IsDiscontinuity() const { return (record.properties.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0; }
    template <typename T>
    std::vector<T> Values() const
    {
        std::vector<T> v(data.size() / sizeof(T));
        if (!v.empty())
            std::memcpy(v.data(), data.data(), v.size() * sizeof(T));
        return v;
    }
};

// Formats of one channel.
OVX_SIGNAL_FORMAT SignalFormat(REFGUID majortype, WORD wFormatTag, WORD nBytesPerValue, double dSamplesPerSec);
inline OVX_SIGNAL_FORMAT Int16Audio(double dRate) { return SignalFormat(MEDIATYPE_Audio, 1, 2, dRate); }
inline OVX_SIGNAL_FORMAT Float32Signal(double dRate) { return SignalFormat(MEDIATYPE_SignalDoubleRate, 3, 4, dRate); }

class CGraphHarness
{
public:
    // Creates the graph, the source and the recorder and adds both; Status() tells how it went.
    CGraphHarness();
    ~CGraphHarness();
    CGraphHarness(const CGraphHarness&) = delete;
    CGraphHarness& operator=(const CGraphHarness&) = delete;

    HRESULT Status() const { return m_hrStatus; }

    // Before Connect: the offered type, values per media sample and allocator buffers.
    HRESULT SetFormat(const OVX_SIGNAL_FORMAT& format, ULONG nValuesPerSample = 256, ULONG nBuffers = 4);
    // Connects source -> [pFilterUnderTest: its first input and first output pin] -> recorder
    // with ConnectDirect (no intermediate filters). The filter is added to the graph first
    // unless it is in the graph already.
    HRESULT Connect(IBaseFilter* pFilterUnderTest = nullptr);
    // Disconnects every pin the harness connected.
    HRESULT Disconnect();

    HRESULT PushBytes(const void* pValues, ULONG cbValues, const OVX_SIGNAL_SAMPLE_PROPERTIES& props);
    template <typename T>
    HRESULT Push(const std::vector<T>& values, const OVX_SIGNAL_SAMPLE_PROPERTIES& props = BlockProperties())
    {
        return PushBytes(values.data(), static_cast<ULONG>(values.size() * sizeof(T)), props);
    }
    template <typename T>
    HRESULT Push(std::initializer_list<T> values, const OVX_SIGNAL_SAMPLE_PROPERTIES& props = BlockProperties())
    {
        return Push(std::vector<T>(values), props);
    }

    // Runs, waits for the graph's EC_COMPLETE (at most dwTimeoutMs) and stops. S_OK when the
    // graph completed; E_ABORT on timeout; the error of EC_ERRORABORT and the like.
    HRESULT Run(DWORD dwTimeoutMs = 10000);
    HRESULT Start();
    HRESULT Stop();
    // Polls the recorder until it holds at least nRecords records (false after dwTimeoutMs).
    bool WaitForRecords(ULONG nRecords, DWORD dwTimeoutMs = 10000);

    std::vector<RecordedSample> Records() const;
    std::vector<RecordedSample> Samples() const;   // the sample records only

    IFilterGraph2* Graph() const { return m_spGraph.Get(); }
    IOvxSignalSource* Source() const { return m_spSource.Get(); }
    IOvxSignalRecorder* Recorder() const { return m_spRecorder.Get(); }
    IBaseFilter* SourceFilter() const { return m_spSourceFilter.Get(); }
    IBaseFilter* RecorderFilter() const { return m_spRecorderFilter.Get(); }
    IPin* SourcePin() const { return m_spSourcePin.Get(); }
    IPin* RecorderPin() const { return m_spRecorderPin.Get(); }

    // Releases everything the harness holds, stopping the graph first unless told not to.
    void Release(bool bStopFirst = true);

private:
    HRESULT m_hrStatus = S_OK;
    ComPtr<IFilterGraph2> m_spGraph;
    ComPtr<IMediaControl> m_spControl;
    ComPtr<IMediaEvent> m_spEvent;
    ComPtr<IBaseFilter> m_spSourceFilter;
    ComPtr<IBaseFilter> m_spRecorderFilter;
    ComPtr<IOvxSignalSource> m_spSource;
    ComPtr<IOvxSignalRecorder> m_spRecorder;
    ComPtr<IPin> m_spSourcePin;
    ComPtr<IPin> m_spRecorderPin;
    std::vector<ComPtr<IPin>> m_connected;   // output pins the harness connected
};

// The first pin of a filter in a direction that is not connected yet (null when none).
ComPtr<IPin> FindFreePin(IBaseFilter* pFilter, PIN_DIRECTION eDirection);
// The first pin of a filter in a direction, connected or not: kept in *pspPin and returned
// (null when there is none).
IPin* FirstPin(IBaseFilter* pFilter, PIN_DIRECTION eDirection, ComPtr<IPin>* pspPin);

// DllCanUnloadNow of the loaded OvxFamily.dll, without adding a reference to the module:
// S_OK when nothing of it is alive, S_FALSE otherwise, E_FAIL when it is not loaded.
HRESULT FamilyCanUnloadNow();
bool FamilyModuleLoaded();
}
