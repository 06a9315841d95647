// Graphs of the platform's own filters around the signal adapter: File Source (Async) -> WAVE
// Parser -> Orvanta Signal Adapter -> [Orvanta Int / Diff] -> family recorder, or Sample
// Grabber -> Null Renderer at the end. WAV files are written by the test into the temporary
// folder.
#pragma once

#include "Family/OvxFamilyFilters.h"
#include "Platform/DirectShowBase/DsGraphCompletion.h"
#include "tests/filter/FilterTestSupport.h"
#include "tests/harness/IntDiffReference.h"
#include "tests/support/TestWatchdog.h"

#include <qedit.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>

namespace AdapterTest
{
using Orvanta::Testing::Reference;

using Orvanta::Testing::ChunkSizes;
using Orvanta::Testing::FirstPin;
using Orvanta::Testing::RecordedSample;

inline constexpr GUID kCLSID_WAVEParser = {0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};
inline constexpr GUID kCLSID_SampleGrabber = {0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
inline constexpr GUID kCLSID_NullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
inline constexpr GUID kIID_ISampleGrabber = {0x6b652fff, 0x11fe, 0x4fce, {0x92, 0xad, 0x02, 0x66, 0xb5, 0xd7, 0xc7, 0x8f}};
inline constexpr GUID kIID_ISampleGrabberCB = {0x0579154a, 0x2b53, 0x4994, {0xb0, 0xd0, 0xe7, 0x73, 0x14, 0x8e, 0xff, 0x85}};

enum class WavKind
{
    Pcm8,
    Pcm16,
    Pcm24,
    Float32,
    Float64,
};

inline WORD BitsOf(WavKind k)
{
    switch (k)
    {
    case WavKind::Pcm8: return 8;
    case WavKind::Pcm16: return 16;
    case WavKind::Pcm24: return 24;
    case WavKind::Float32: return 32;
    default: return 64;
    }
}

inline bool IsFloat(WavKind k) { return k == WavKind::Float32 || k == WavKind::Float64; }

// A WAV file of frames[frame][channel], each value already in the file's own units (8-bit
// values 0..255, 24-bit values -2^23..2^23-1). Float and multi-channel files are written with
// WAVE_FORMAT_EXTENSIBLE, as recorders write them; mono integer files with the plain header.
// The temporary folder is shared by every test process of the prefix: the name carries this
// process's id, so that no other run opens, overwrites or deletes the file while a graph reads it.
inline std::wstring WriteWav(const std::wstring& name, WavKind kind, DWORD nRate,
                             const std::vector<std::vector<double>>& frames)
{
    wchar_t dir[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, dir);
    const std::wstring path = std::wstring(dir) + std::to_wstring(GetCurrentProcessId()) + L"_" + name;
    const WORD nChannels = static_cast<WORD>(frames.empty() ? 1 : frames[0].size());
    const WORD nBits = BitsOf(kind);
    const WORD nAlign = static_cast<WORD>(nChannels * nBits / 8);
    const bool bExtensible = IsFloat(kind) || nChannels > 1;
    std::string data;
    for (const auto& frame : frames)
        for (double v : frame)
        {
            switch (kind)
            {
            case WavKind::Pcm8: data.push_back(static_cast<char>(static_cast<uint8_t>(v))); break;
            case WavKind::Pcm16: { int16_t x = static_cast<int16_t>(v); data.append(reinterpret_cast<char*>(&x), 2); break; }
            case WavKind::Pcm24: { int32_t x = static_cast<int32_t>(v); data.append(reinterpret_cast<char*>(&x), 3); break; }
            case WavKind::Float32: { float x = static_cast<float>(v); data.append(reinterpret_cast<char*>(&x), 4); break; }
            case WavKind::Float64: data.append(reinterpret_cast<const char*>(&v), 8); break;
            }
        }
    std::string fmt;
    auto put16 = [](std::string& s, uint16_t x) { s.append(reinterpret_cast<char*>(&x), 2); };
    auto put32 = [](std::string& s, uint32_t x) { s.append(reinterpret_cast<char*>(&x), 4); };
    put16(fmt, bExtensible ? 0xFFFE : 1);
    put16(fmt, nChannels);
    put32(fmt, nRate);
    put32(fmt, nRate * nAlign);
    put16(fmt, nAlign);
    put16(fmt, nBits);
    if (bExtensible)
    {
        put16(fmt, 22);
        put16(fmt, nBits);
        put32(fmt, nChannels == 1 ? 0x4 : 0x3);
        const GUID sub{static_cast<unsigned long>(IsFloat(kind) ? 3 : 1), 0x0000, 0x0010,
                       {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
        fmt.append(reinterpret_cast<const char*>(&sub), sizeof sub);
    }
    std::string file = "RIFF";
    put32(file, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size()));
    file += "WAVEfmt ";
    put32(file, static_cast<uint32_t>(fmt.size()));
    file += fmt;
    file += "data";
    put32(file, static_cast<uint32_t>(data.size()));
    file += data;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, h);
    DWORD cb = 0;
    WriteFile(h, file.data(), static_cast<DWORD>(file.size()), &cb, nullptr);
    CloseHandle(h);
    return path;
}

// The event that ended the graph's run (EC_COMPLETE or an abort); 0, and a failure, when none
// came within dwTimeout.
inline LONG WaitForEnd(IMediaEventEx* pEvents, DWORD dwTimeout = 20000)
{
    GraphWait wait;
    wait.dwTimeoutMs = dwTimeout;
    const GraphEnd end = WaitForGraphEnd(pEvents, wait);
    if (end.eEnd == EGraphEnd::TimedOut)
        ADD_FAILURE() << "no end of the stream (EC_COMPLETE) from the graph within " << dwTimeout / 1000
                      << " s";
    return end.lCode;
}

// The graph's state changes, named for the watchdog: a filter that deadlocks blocks them for good.
inline HRESULT RunGraph(IMediaControl* p)
{
    OrvaTest::Awaiting waiting("IMediaControl::Run");
    return p->Run();
}
inline HRESULT PauseGraph(IMediaControl* p)
{
    OrvaTest::Awaiting waiting("IMediaControl::Pause");
    return p->Pause();
}
inline HRESULT StopGraph(IMediaControl* p)
{
    OrvaTest::Awaiting waiting("IMediaControl::Stop");
    return p->Stop();
}

// A new graph without a clock (the renderers take samples as fast as they come), with its
// control, events and seeking; stopped and released under the watchdog when it goes.
struct PlatformGraph
{
    ComPtr<IFilterGraph2> spGraph;
    ComPtr<IMediaControl> spControl;
    ComPtr<IMediaEventEx> spEvents;
    ComPtr<IMediaSeeking> spSeeking;

    HRESULT Create()
    {
        HRESULT hr =
            CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spGraph));
        if (FAILED(hr) || FAILED(hr = spGraph.As(&spControl)) ||
            FAILED(hr = spGraph->QueryInterface(IID_IMediaEventEx, &spEvents)) ||
            FAILED(hr = spGraph.As(&spSeeking)))
            return hr;
        ComPtr<IMediaFilter> spMediaFilter;
        if (FAILED(hr = spGraph.As(&spMediaFilter)))
            return hr;
        return spMediaFilter->SetSyncSource(nullptr);
    }

    // Adds the filters and connects each one's first output pin to the next one's first input.
    HRESULT AddAndConnect(std::initializer_list<IBaseFilter*> chain)
    {
        HRESULT hr = S_OK;
        for (IBaseFilter* p : chain)
            if (FAILED(hr = spGraph->AddFilter(p, nullptr)))
                return hr;
        IBaseFilter* pPrevious = nullptr;
        for (IBaseFilter* p : chain)
        {
            if (pPrevious != nullptr)
            {
                ComPtr<IPin> spOut, spIn;
                if (!FirstPin(pPrevious, PINDIR_OUTPUT, &spOut) || !FirstPin(p, PINDIR_INPUT, &spIn))
                    return E_FAIL;
                if (FAILED(hr = spGraph->ConnectDirect(spOut.Get(), spIn.Get(), nullptr)))
                    return hr;
            }
            pPrevious = p;
        }
        return S_OK;
    }

    ~PlatformGraph()
    {
        if (spControl)
            StopGraph(spControl.Get());
        // Releasing the graph's last reference stops and removes its filters once more.
        OrvaTest::Awaiting waiting("the release of the graph");
        spSeeking.Reset();
        spEvents.Reset();
        spControl.Reset();
        spGraph.Reset();
    }
};

// File Source (Async) -> WAVE Parser -> adapter, in a new graph; further filters are added by the
// test.
struct WavGraph : PlatformGraph
{
    ComPtr<IBaseFilter> spFileSource, spParser, spAdapterFilter;
    ComPtr<IOvxSignalAdapter> spAdapter;
    ComPtr<IPin> spAdapterOut;

    // S_OK when the parser and the adapter connected; otherwise the failing step's HRESULT.
    HRESULT Build(const std::wstring& path, UINT nChannel = 0)
    {
        HRESULT hr = Create();
        if (FAILED(hr))
            return hr;
        if (FAILED(hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_PPV_ARGS(&spFileSource))))
            return hr;
        ComPtr<IFileSourceFilter> spFile;
        if (FAILED(hr = spFileSource.As(&spFile)) || FAILED(hr = spFile->Load(path.c_str(), nullptr)))
            return hr;
        if (FAILED(hr = CoCreateInstance(kCLSID_WAVEParser, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_PPV_ARGS(&spParser))))
            return hr;
        if (FAILED(hr = CoCreateInstance(CLSID_OvxSignalAdapter, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_PPV_ARGS(&spAdapterFilter))))
            return hr;
        spAdapterFilter.As(&spAdapter);
        if (FAILED(hr = spAdapter->SetChannel(nChannel)))
            return hr;
        if (FAILED(hr = AddAndConnect({spFileSource.Get(), spParser.Get(), spAdapterFilter.Get()})))
            return hr;
        FirstPin(spAdapterFilter.Get(), PINDIR_OUTPUT, &spAdapterOut);
        return S_OK;
    }

    // Adds a filter made by class and connects its input to pFrom; its output pin, if any, goes
    // to *pspOut.
    HRESULT Append(const CLSID& clsid, IPin* pFrom, ComPtr<IBaseFilter>* pspFilter, ComPtr<IPin>* pspOut)
    {
        HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_PPV_ARGS(pspFilter->ReleaseAndGetAddressOf()));
        if (FAILED(hr))
            return hr;
        spGraph->AddFilter(pspFilter->Get(), nullptr);
        ComPtr<IPin> spIn;
        if (!FirstPin(pspFilter->Get(), PINDIR_INPUT, &spIn))
            return E_FAIL;
        if (FAILED(hr = spGraph->ConnectDirect(pFrom, spIn.Get(), nullptr)))
            return hr;
        if (pspOut)
            FirstPin(pspFilter->Get(), PINDIR_OUTPUT, pspOut);
        return S_OK;
    }

    ~WavGraph()
    {
        // Stopped before the filters go, as the graph would be.
        if (spControl)
            StopGraph(spControl.Get());
        spAdapterOut.Reset();
        spAdapter.Reset();
    }
};

inline std::vector<RecordedSample> Records(IOvxSignalRecorder* pRecorder)
{
    std::vector<RecordedSample> records;
    ULONG n = 0;
    pRecorder->GetRecordCount(&n);
    for (ULONG i = 0; i < n; ++i)
    {
        RecordedSample r;
        pRecorder->GetRecord(i, &r.record);
        ULONG cb = 0;
        pRecorder->GetRecordData(i, 0, nullptr, &cb);
        r.data.resize(cb);
        if (cb)
            pRecorder->GetRecordData(i, cb, r.data.data(), &cb);
        records.push_back(std::move(r));
    }
    return records;
}

// The values of the data samples that are (bPreroll false) or are not preroll.
template <class T>
std::vector<T> Values(const std::vector<RecordedSample>& records, bool bPreroll)
{
    std::vector<T> v;
    for (const RecordedSample& r : records)
        if (r.IsSample() && ((r.SampleFlags() & AM_SAMPLE_PREROLL) != 0) == bPreroll)
        {
            const std::vector<T> part = r.Values<T>();
            v.insert(v.end(), part.begin(), part.end());
        }
    return v;
}

// The data samples' values one vector per sample, in order.
template <class T>
std::vector<std::vector<T>> Pieces(const std::vector<RecordedSample>& records)
{
    std::vector<std::vector<T>> pieces;
    for (const RecordedSample& r : records)
        if (r.IsSample() && r.record.lActualDataLength > 0)
            pieces.push_back(r.Values<T>());
    return pieces;
}
}
