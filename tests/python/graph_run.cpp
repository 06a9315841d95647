// Runs one stream through the real graph (the family's signal source -> Int / Diff -> the
// family's recorder, in Wine's filter graph manager) and writes what the recorder received, so
// that a test outside the Windows build (the Python module's) can compare its own results with
// the filter's bytes.
//
//     intdiff_graph_run ORDER IN OUT RATE VALUES_PER_SAMPLE PREROLL INPUT PUSHES OUTPUT REPORT
//
// IN: int8, int16, int32, int64, float32 or float64 (the raw little-endian values of INPUT); OUT:
// float32 or float64. The stream is one block as a recording source sends it: the leading
// preroll the filter asks upstream for (D values, PREROLL asked downstream included), the main
// data in pushes of the sizes listed in PUSHES (used in turn until the main data is used up), and
// D trailing values with the last-block flag. The source cuts every push into media samples of at
// most VALUES_PER_SAMPLE values. OUTPUT receives the delivered values; REPORT the line
// "preroll D" and the line "chunks" followed by the value count of every delivered data sample.
#include "Contracts/OvxInterfaces.h"
#include "Contracts/OvxSignalFormats.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OvxIntDiff.h"
#include "tests/harness/OvxGraphHarness.h"

#include <dshow.h>
#include <mmreg.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using Microsoft::WRL::ComPtr;
using Orvanta::Testing::CGraphHarness;
using Orvanta::Testing::RecordedSample;

int Fail(const std::string& strWhat, HRESULT hr)
{
    std::fprintf(stderr, "intdiff_graph_run: %s (0x%08lX)\n", strWhat.c_str(), static_cast<unsigned long>(hr));
    return 1;
}

OVX_SIGNAL_SAMPLE_PROPERTIES Props(DWORD dwSampleFlags, DWORD dwFlags, double dBlockStart)
{
    OVX_SIGNAL_SAMPLE_PROPERTIES p{};
    p.dwSampleFlags = dwSampleFlags;
    p.dwFlags = dwFlags;
    p.bBlockTimeValid = TRUE;
    p.dBlockStart = dBlockStart;
    p.dScaleValue = 1.0;
    p.dFactor = 1.0;
    return p;
}

bool TypeOf(const std::string& name, WORD* pwTag, WORD* pnBytes)
{
    struct Type
    {
        const char* pszName;
        WORD wTag;
        WORD nBytes;
    };
    // The family's integer tag and IEEE float, in the signal type of fractional rates.
    static const Type types[] = {{"int8", 0xB370, 1},  {"int16", 0xB370, 2},  {"int32", 0xB370, 4},
                                 {"int64", 0xB370, 8}, {"float32", 3, 4}, {"float64", 3, 8}};
    for (const Type& t : types)
        if (name == t.pszName)
        {
            *pwTag = t.wTag;
            *pnBytes = t.nBytes;
            return true;
        }
    return false;
}

// The filter's output type with nBits per value among those its output pin offers.
HRESULT OutputType(IPin* pOut, WORD nBits, AM_MEDIA_TYPE** ppmt)
{
    ComPtr<IEnumMediaTypes> spEnum;
    HRESULT hr = pOut->EnumMediaTypes(&spEnum);
    if (FAILED(hr))
        return hr;
    AM_MEDIA_TYPE* pmt = nullptr;
    while (spEnum->Next(1, &pmt, nullptr) == S_OK)
    {
        WORD nTypeBits = 0;
        if (pmt->formattype == FORMAT_WaveFormatEx && pmt->pbFormat && pmt->cbFormat >= sizeof(WAVEFORMATEX))
            nTypeBits = reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat)->wBitsPerSample;
        else if (pmt->formattype == FORMAT_SignalDoubleRate && pmt->pbFormat &&
                 pmt->cbFormat >= sizeof(SignalDoubleRateFormat))
            nTypeBits = reinterpret_cast<const SignalDoubleRateFormat*>(pmt->pbFormat)->wBitsPerSample;
        if (nTypeBits == nBits)
        {
            *ppmt = pmt;
            return S_OK;
        }
        if (pmt->pbFormat != nullptr)
            CoTaskMemFree(pmt->pbFormat);
        CoTaskMemFree(pmt);
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

int Run(int argc, char** argv)
{
    if (argc != 11)
    {
        std::fprintf(stderr, "usage: intdiff_graph_run ORDER IN OUT RATE VALUES_PER_SAMPLE PREROLL INPUT PUSHES "
                             "OUTPUT REPORT\n");
        return 2;
    }
    const int nOrder = std::atoi(argv[1]);
    WORD wTag = 0, nInBytes = 0, wOutTag = 0, nOutBytes = 0;
    if (!TypeOf(argv[2], &wTag, &nInBytes) || !TypeOf(argv[3], &wOutTag, &nOutBytes) || wOutTag != 3 || nOutBytes < 4)
        return Fail("unknown input or output type", E_INVALIDARG);
    const double dRate = std::atof(argv[4]);
    const ULONG nValuesPerSample = static_cast<ULONG>(std::atol(argv[5]));
    const UINT nPreroll = static_cast<UINT>(std::atol(argv[6]));
    std::ifstream inputFile(argv[7], std::ios::binary);
    const std::vector<char> input((std::istreambuf_iterator<char>(inputFile)), std::istreambuf_iterator<char>());
    std::ifstream pushesFile(argv[8]);
    std::vector<size_t> pushes;
    for (size_t n; pushesFile >> n;)
        if (n > 0)
            pushes.push_back(n);
    if (pushes.empty())
        return Fail("no push sizes", E_INVALIDARG);
    const size_t nValues = input.size() / nInBytes;

    CGraphHarness h;
    if (FAILED(h.Status()))
        return Fail("the graph harness", h.Status());
    ComPtr<IBaseFilter> spFilter;
    ComPtr<IOvxIntDiff2> spParams;
    if (FAILED(CoCreateInstance(CLSID_OvxIntDiff, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spFilter))) ||
        FAILED(spFilter.As(&spParams)))
        return Fail("the registered Int / Diff", E_NOINTERFACE);
    HRESULT hr = spParams->SetOrderOfIntegration(nOrder);
    if (FAILED(hr))
        return Fail("SetOrderOfIntegration", hr);
    if (FAILED(hr = h.Graph()->AddFilter(spFilter.Get(), L"Int / Diff")))
        return Fail("AddFilter", hr);
    if (FAILED(hr = h.SetFormat(OVX_SIGNAL_FORMAT{MEDIATYPE_SignalDoubleRate, wTag, nInBytes, dRate}, nValuesPerSample, 8)))
        return Fail("SetFormat", hr);
    // Source -> filter by the harness's own rule, filter -> recorder in the output type asked for.
    ComPtr<IPin> spIn = Orvanta::Testing::FindFreePin(spFilter.Get(), PINDIR_INPUT);
    ComPtr<IPin> spOut = Orvanta::Testing::FindFreePin(spFilter.Get(), PINDIR_OUTPUT);
    if (!spIn || !spOut)
        return Fail("the filter's pins", E_FAIL);
    if (FAILED(hr = h.Graph()->ConnectDirect(h.SourcePin(), spIn.Get(), nullptr)))
        return Fail("connecting the source", hr);
    AM_MEDIA_TYPE* pmt = nullptr;
    if (FAILED(hr = OutputType(spOut.Get(), static_cast<WORD>(nOutBytes * 8), &pmt)))
        return Fail("the filter offers no such output", hr);
    hr = h.Graph()->ConnectDirect(spOut.Get(), h.RecorderPin(), pmt);
    if (pmt->pbFormat != nullptr)
        CoTaskMemFree(pmt->pbFormat);
    CoTaskMemFree(pmt);
    if (FAILED(hr))
        return Fail("connecting the recorder", hr);
    if (FAILED(hr = h.Recorder()->SetPrerollSampleCount(nPreroll)))
        return Fail("SetPrerollSampleCount", hr);
    UINT nUpstream = 0;
    ULONG nNotifications = 0;
    if (FAILED(hr = h.Source()->GetPrerollSampleCount(&nUpstream, &nNotifications)))
        return Fail("GetPrerollSampleCount", hr);
    const size_t D = nUpstream;
    if (nValues < 2 * D + 1)
        return Fail("the input is shorter than its preroll", E_INVALIDARG);

    const char* p = input.data();
    auto push = [&](size_t nFrom, size_t nCount, const OVX_SIGNAL_SAMPLE_PROPERTIES& props) {
        return h.PushBytes(p + nFrom * nInBytes, static_cast<ULONG>(nCount * nInBytes), props);
    };
    if (FAILED(hr = push(0, D, Props(AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY,
                                     OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_TIMERESET, -static_cast<double>(D) / dRate))))
        return Fail("pushing", hr);
    size_t nPos = D, nPush = 0;
    while (nPos < nValues - D)
    {
        const size_t n = std::min(pushes[nPush++ % pushes.size()], nValues - D - nPos);
        if (FAILED(hr = push(nPos, n, Props(0, 0, static_cast<double>(nPos - D) / dRate))))
            return Fail("pushing", hr);
        nPos += n;
    }
    if (FAILED(hr = push(nValues - D, D, Props(AM_SAMPLE_PREROLL, OVX_SAMPLE_FLAG_LASTBLOCK,
                                               static_cast<double>(nValues - 2 * D) / dRate))))
        return Fail("pushing", hr);
    if (FAILED(hr = h.Run(120000)))
        return Fail("running the graph", hr);
    ULONG nDelivered = 0;
    HRESULT hrLast = E_FAIL;
    h.Source()->GetDeliveryState(&nDelivered, &hrLast);
    if (FAILED(hrLast))
        return Fail("the filter refused a sample", hrLast);

    std::ofstream output(argv[9], std::ios::binary);
    std::ofstream report(argv[10]);
    report << "preroll " << D << "\nchunks";
    for (const RecordedSample& r : h.Records())
        if (r.IsSample() && r.record.lActualDataLength > 0)
        {
            output.write(reinterpret_cast<const char*>(r.data.data()), static_cast<std::streamsize>(r.data.size()));
            report << ' ' << r.data.size() / nOutBytes;
        }
    report << '\n';
    return output && report ? 0 : Fail("writing the results", E_FAIL);
}
}

int main(int argc, char** argv)
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    const int nResult = Run(argc, argv);
    CoUninitialize();
    return nResult;
}
