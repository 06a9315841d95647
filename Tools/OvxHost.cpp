// Host program: builds a real filter graph around "Orvanta Int / Diff" and streams a signal
// through it, once for every order of integration.
//
// The graph is the family's signal source -> the filter, created from the registry by its class
// identifier -> the family's recorder, connected and run by the platform's filter graph manager.
// The recorder asks for 20 preroll samples; the source delivers one block of an int16 sine
// (leading preroll, main data, trailing preroll, as many preroll values as the filter asked
// for upstream) and the input's media properties (velocity in m/s per count). The host prints
// what the graph agreed (preroll counts, output type, the output's physical quantity and scale
// factor) and the amplitude of the main data at the signal's frequency beside the analytic
// A * omega^-order of the integral or derivative.
#include "Family/OvxFamilyFilters.h"
#include "Contracts/OvxInterfaces.h"

#include <dshow.h>
#include <wrl/client.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace
{
// Rate and frequency give 1000 / 10 = 100 values per period, and the main data 20000 / 100 = 200
// periods or 20 s. AmplitudeAt rounds the period to whole values, so the quotient has to stay
// whole for the projection to be exact.
constexpr double SampleRate = 1000.0;
constexpr double Frequency = 10.0;
// Has to stay below 32767, because the generated sine is stored in a short.
constexpr double Amplitude = 20000.0;
constexpr size_t MainCount = 20000;  // whole periods of the sine
constexpr UINT DownstreamPreroll = 20;
constexpr ULONG ValuesPerSample = 256;
// Only announced through the media properties: the samples stay in counts, and the expected
// amplitudes in main leave this factor out as well.
constexpr double InputScaleFactor = 1e-3;  // m/s per count
constexpr double BwToSampleFreq = 0.5;

// Thrown by value and caught in main. The text is kept as a plain pointer, so it must outlive the
// throw; the callers here pass string literals.
struct Failure
{
    const char* what;
    HRESULT hr;
};

// Only failure codes throw. S_FALSE and other success codes pass, so a caller that needs exactly
// S_OK has to compare for itself.
void Check(HRESULT hr, const char* what)
{
    if (FAILED(hr))
        throw Failure{what, hr};
}

// Walks the filter's pins and returns the first one of the wanted direction, holding a reference.
// It throws when there is none, so callers can use the result without a null test.
ComPtr<IPin> FirstPin(IBaseFilter* pFilter, PIN_DIRECTION direction)
{
    ComPtr<IEnumPins> spEnum;
    Check(pFilter->EnumPins(&spEnum), "EnumPins");
    ComPtr<IPin> spPin;
    // ReleaseAndGetAddressOf drops the pin of the previous round before Next stores a new one;
    // otherwise each skipped pin would keep a reference.
    while (spEnum->Next(1, spPin.ReleaseAndGetAddressOf(), nullptr) == S_OK)
    {
        PIN_DIRECTION d{};
        if (SUCCEEDED(spPin->QueryDirection(&d)) && d == direction)
            return spPin;
    }
    throw Failure{"no pin of that direction", E_FAIL};
}

// Builds "name [unit]". The number serves as a fallback name, so quantity 7 without a name prints
// as "#7", and a missing unit leaves the brackets out.
std::wstring QuantityText(IPhysQuantities2* pQuantities, UINT nQuantity)
{
    if (nQuantity == 0)
        return L"none";
    BSTR name = nullptr, unit = nullptr;
    std::wstring text = L"#" + std::to_wstring(nQuantity);
    if (SUCCEEDED(pQuantities->GetName(nQuantity, &name)) && name)
        text = name;
    if (SUCCEEDED(pQuantities->GetUnit(nQuantity, &unit)) && unit)
        text += L" [" + std::wstring(unit) + L"]";
    // Both strings belong to the caller once returned. SysFreeString accepts null, so a lookup
    // that failed needs no case of its own.
    SysFreeString(name);
    SysFreeString(unit);
    return text;
}

// Starts from a zeroed structure and sets a neutral scaling of 1 for both factors; left at zero
// they would not describe the samples as they are. The block start is in seconds.
OVX_SIGNAL_SAMPLE_PROPERTIES BlockProperties(DWORD dwSampleFlags, DWORD dwFlags, double dBlockStart)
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

// Amplitude at the signal's frequency, by projection on sine and cosine over whole periods.
double AmplitudeAt(const std::vector<double>& values)
{
    const size_t period = static_cast<size_t>(std::lround(SampleRate / Frequency));
    // Cuts the data to whole periods, for example 20050 values to 20000. Over whole periods sine
    // and cosine are orthogonal and each sums to zero, which the projection relies on. Fewer
    // values than one period give 0.
    const size_t n = values.size() / period * period;
    if (n == 0)
        return 0.0;
    // An integral carries a constant offset that depends on where it started, so the mean is taken
    // out before projecting.
    double mean = 0.0;
    for (size_t i = 0; i < n; ++i)
        mean += values[i];
    mean /= static_cast<double>(n);
    double a = 0.0, b = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(period);
        a += (values[i] - mean) * std::sin(phase);
        b += (values[i] - mean) * std::cos(phase);
    }
    // Each projection of a sine of amplitude A sums to A * n / 2 at most, hence the factor 2 / n.
    // Taking the hypotenuse makes the result independent of phase, which matters because
    // integration and differentiation each turn the sine by a quarter period.
    return 2.0 * std::hypot(a, b) / static_cast<double>(n);
}

// What one run yields. The defaults are what main sees when something did not arrive: quantity 0
// prints as "none", and a missing end marker counts as a failure.
struct Result
{
    UINT nUpstreamPreroll = 0;
    size_t nSamples = 0;
    size_t nMain = 0;
    size_t nPreroll = 0;
    WORD nOutputBits = 0;
    UINT nQuantity = 0;
    double dScaleFactor = 0.0;
    double dAmplitude = 0.0;
    bool bEndMarker = false;
};

// Each call builds its own graph, so no filter state carries over from one order to the next. The
// sequence is fixed: set the filter's parameters, announce the input's properties, connect, ask
// for preroll, queue blocks of the resulting length, run, then read the records. A failing step
// throws, and the smart pointers release the graph.
Result RunOrder(int nOrder)
{
    Result r;
    ComPtr<IFilterGraph2> spGraph;
    Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spGraph)),
          "creating the filter graph");
    ComPtr<IBaseFilter> spSourceFilter, spFilter, spRecorderFilter;
    Check(CoCreateInstance(CLSID_OvxSignalSource, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spSourceFilter)),
          "creating the signal source (is OvxFamily.dll registered?)");
    Check(CoCreateInstance(CLSID_OvxIntDiff, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spFilter)),
          "creating Orvanta Int / Diff (is OvxIntDiff.ax registered?)");
    Check(CoCreateInstance(CLSID_OvxSignalRecorder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spRecorderFilter)),
          "creating the recorder");
    ComPtr<IOvxSignalSource> spSource;
    ComPtr<IOvxSignalRecorder> spRecorder;
    ComPtr<IOvxIntDiff2> spParameters;
    Check(spSourceFilter.As(&spSource), "IOvxSignalSource");
    Check(spRecorderFilter.As(&spRecorder), "IOvxSignalRecorder");
    Check(spFilter.As(&spParameters), "IOvxIntDiff2");
    Check(spParameters->SetOrderOfIntegration(nOrder), "SetOrderOfIntegration");
    // A differentiating filter scales its output by the measurement bandwidth, which it needs
    // before the input's media properties arrive.
    Check(spParameters->SetBwToSampleFreq(BwToSampleFreq), "SetBwToSampleFreq");

    // The filters have to be in the graph before the graph manager can connect their pins.
    Check(spGraph->AddFilter(spSourceFilter.Get(), L"Signal Source"), "AddFilter source");
    Check(spGraph->AddFilter(spFilter.Get(), L"Orvanta Int / Diff"), "AddFilter filter");
    Check(spGraph->AddFilter(spRecorderFilter.Get(), L"Recorder"), "AddFilter recorder");

    // The input is a velocity measured in counts of 1 mm/s.
    ComPtr<IOvxMediaPropertyObject> spInputProperties;
    Check(spSource->GetMediaPropertyObject(&spInputProperties), "source media properties");
    Check(spInputProperties->PutQuantity(OVX_QUANTITY_VELOCITY), "PutQuantity");
    Check(spInputProperties->PutScaleFactor(InputScaleFactor), "PutScaleFactor");

    const OVX_SIGNAL_FORMAT format{MEDIATYPE_Audio, WAVE_FORMAT_PCM, sizeof(short), SampleRate};
    Check(spSource->SetSignalFormat(&format), "SetSignalFormat");
    Check(spSource->SetSampleLayout(ValuesPerSample, 8), "SetSampleLayout");
    // ConnectDirect puts no converter between the pins, so a connection proves that the two
    // filters agree on a type by themselves. The temporary pin pointers live until the end of the
    // full expression and so stay valid during the call.
    Check(spGraph->ConnectDirect(FirstPin(spSourceFilter.Get(), PINDIR_OUTPUT).Get(),
                                 FirstPin(spFilter.Get(), PINDIR_INPUT).Get(), nullptr),
          "connecting source and filter");
    // Kept in a variable because the agreed media type is read from this pin again after the
    // connection.
    const ComPtr<IPin> spFilterOut = FirstPin(spFilter.Get(), PINDIR_OUTPUT);
    Check(spGraph->ConnectDirect(spFilterOut.Get(), FirstPin(spRecorderFilter.Get(), PINDIR_INPUT).Get(), nullptr),
          "connecting filter and recorder");
    // The request is made at the downstream end once both connections exist. What the filter makes
    // of it arrives at the source and is read there next, since it fixes how much preroll the
    // input needs.
    Check(spRecorder->SetPrerollSampleCount(DownstreamPreroll), "SetPrerollSampleCount");

    ULONG nNotifications = 0;
    Check(spSource->GetPrerollSampleCount(&r.nUpstreamPreroll, &nNotifications), "GetPrerollSampleCount");
    AM_MEDIA_TYPE mt{};
    Check(spFilterOut->ConnectionMediaType(&mt), "ConnectionMediaType");
    if (mt.formattype == FORMAT_WaveFormatEx && mt.pbFormat && mt.cbFormat >= sizeof(WAVEFORMATEX))
        r.nOutputBits = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->wBitsPerSample;
    // ConnectionMediaType hands out a copy whose format block and optional pUnk belong to the
    // caller, so both are released here after the bit width has been read.
    CoTaskMemFree(mt.pbFormat);
    if (mt.pUnk)
        mt.pUnk->Release();

    // The properties are optional: without them the run goes on and the table shows quantity 0 and
    // scale factor 0.
    ComPtr<IOvxMediaPropertyObject> spOutputProperties;
    if (spRecorder->GetMediaPropertyObject(&spOutputProperties) == S_OK && spOutputProperties)
    {
        spOutputProperties->GetQuantity(&r.nQuantity);
        spOutputProperties->GetScaleFactor(&r.dScaleFactor);
    }

    // One block: leading preroll, main data, trailing preroll, each as long as asked for.
    const size_t D = r.nUpstreamPreroll;
    // Index D has phase zero, so the main data starts at a rising zero crossing and the preroll
    // continues the same sine to both sides. With D = 25, index 0 lies at -0.025 s. The array
    // holds D + 20000 + D values.
    const double omega = 2.0 * std::numbers::pi * Frequency;
    std::vector<short> input(2 * D + MainCount);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<short>(std::lround(
            Amplitude * std::sin(omega * (static_cast<double>(i) - static_cast<double>(D)) / SampleRate)));
    // Takes offset and count in values, while QueueBlock wants bytes: the 20000 main values make
    // 40000 bytes.
    auto queue = [&](size_t first, size_t count, const OVX_SIGNAL_SAMPLE_PROPERTIES& props) {
        Check(spSource->QueueBlock(static_cast<ULONG>(count * sizeof(short)),
                                   reinterpret_cast<const BYTE*>(input.data() + first), &props),
              "QueueBlock");
    };
    // The three parts are queued in stream order and their start times join without a gap: -D /
    // 1000 s, 0 s and 20000 / 1000 = 20 s. The first part opens the block and resets the time; the
    // last one carries the flag that the end marker check looks for at the recorder.
    queue(0, D, BlockProperties(AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY,
                                OVX_SAMPLE_FLAG_BLOCKSTART | OVX_SAMPLE_FLAG_TIMERESET,
                                -static_cast<double>(D) / SampleRate));
    queue(D, MainCount, BlockProperties(0, 0, 0.0));
    queue(D + MainCount, D, BlockProperties(AM_SAMPLE_PREROLL, OVX_SAMPLE_FLAG_LASTBLOCK, MainCount / SampleRate));

    ComPtr<IMediaControl> spControl;
    ComPtr<IMediaEvent> spEvents;
    Check(spGraph.As(&spControl), "IMediaControl");
    Check(spGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(spEvents.GetAddressOf())), "IMediaEvent");
    Check(spControl->Run(), "Run");
    LONG code = 0;
    // Waits at most 30 s, so a graph that never finishes ends as a failure instead of blocking the
    // program. A timeout comes back as a failure code.
    const HRESULT hrWait = spEvents->WaitForCompletion(30000, &code);
    // The graph is stopped before the wait result is checked, so a timeout or abort does not throw
    // while it is still running.
    spControl->Stop();
    Check(hrWait, "waiting for the end of the stream");
    // The wait also succeeds when the stream ended through an abort or error event, so the event
    // code needs its own test.
    if (code != EC_COMPLETE)
        throw Failure{"the stream did not complete", E_FAIL};
    // A completed stream does not prove that the samples were accepted, so the source is asked for
    // the result of its last delivery too.
    ULONG nDelivered = 0;
    HRESULT hrLastDelivery = S_OK;
    Check(spSource->GetDeliveryState(&nDelivered, &hrLastDelivery), "GetDeliveryState");
    Check(hrLastDelivery, "the filter refused a sample");

    ULONG nRecords = 0;
    Check(spRecorder->GetRecordCount(&nRecords), "GetRecordCount");
    std::vector<double> main;
    for (ULONG i = 0; i < nRecords; ++i)
    {
        OVX_RECORD record{};
        Check(spRecorder->GetRecord(i, &record), "GetRecord");
        // The recorder logs other kinds of event as well; only samples count here.
        if (record.eKind != OVX_RECORD_SAMPLE)
            continue;
        ++r.nSamples;
        // An empty sample carries no values but may carry the end-of-block flag. It still counts
        // as a sample, and where several are empty the last one decides bEndMarker.
        if (record.lActualDataLength == 0)
        {
            r.bEndMarker = (record.properties.dwFlags & OVX_SAMPLE_FLAG_LASTBLOCK) != 0;
            continue;
        }
        // The buffer is sized from the record, and cb then tells how many bytes were written,
        // which is what the loops below go by.
        std::vector<BYTE> data(static_cast<size_t>(record.lActualDataLength));
        ULONG cb = 0;
        Check(spRecorder->GetRecordData(i, static_cast<ULONG>(data.size()), data.data(), &cb), "GetRecordData");
        std::vector<double> values;
        // The values are copied out with memcpy because a byte buffer must not be read through a
        // float pointer. The loop condition drops an incomplete value at the end.
        if (r.nOutputBits == 32)
            for (size_t k = 0; k + sizeof(float) <= cb; k += sizeof(float))
            {
                float v;
                std::memcpy(&v, data.data() + k, sizeof v);
                values.push_back(v);
            }
        else
            for (size_t k = 0; k + sizeof(double) <= cb; k += sizeof(double))
            {
                double v;
                std::memcpy(&v, data.data() + k, sizeof v);
                values.push_back(v);
            }
        // Preroll is only counted; the amplitude comes from the main data alone, where the result
        // has no edge effects from the ends of the signal.
        if (record.properties.dwSampleFlags & AM_SAMPLE_PREROLL)
            r.nPreroll += values.size();
        else
            main.insert(main.end(), values.begin(), values.end());
    }
    r.nMain = main.size();
    r.dAmplitude = AmplitudeAt(main);
    return r;
}
}

// Exit code 0 means that each order passed, 1 that at least one failed, and 2 that COM could not
// be joined. One failing order does not keep the others from running.
int main()
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
    {
        std::fprintf(stderr, "COM could not be initialised\n");
        return 2;
    }
    int failures = 0;
    {
        // The inner block ends the life of this pointer before CoUninitialize. The creation result
        // is not checked because names are a convenience: with a null pointer the table prints the
        // quantity's number.
        ComPtr<IPhysQuantities2> spQuantities;
        CoCreateInstance(CLSID_PhysicalQuantities, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spQuantities));

        std::printf("Orvanta Int / Diff in a filter graph: signal source -> filter -> recorder\n");
        std::printf("input: int16 sine, amplitude %.0f counts, %.0f Hz, %.0f samples/s, %zu main values in "
                    "samples of %lu,\n       velocity at %g m/s per count; downstream asks for %u preroll values; "
                    "bandwidth / sample frequency %g\n\n",
                    Amplitude, Frequency, SampleRate, MainCount, static_cast<unsigned long>(ValuesPerSample),
                    InputScaleFactor, DownstreamPreroll, BwToSampleFreq);
        std::printf("%5s  %8s  %7s  %6s  %8s  %-26s  %12s  %16s  %16s  %9s\n", "order", "upstream", "samples", "output",
                    "main", "output quantity", "scale factor", "expected ampl.", "measured ampl.", "error ppm");
        for (int nOrder : {-2, -1, 0, 1})
        {
            try
            {
                const Result r = RunOrder(nOrder);
                // Omega is about 62.83, so 20000 counts become about 318.31 for order 1, stay
                // 20000 for order 0 and grow to about 1256637 for order -1.
                const double expected = Amplitude * std::pow(2.0 * std::numbers::pi * Frequency, -nOrder);
                const double ppm = (r.dAmplitude / expected - 1.0) * 1e6;
                const std::wstring quantity =
                    spQuantities ? QuantityText(spQuantities.Get(), r.nQuantity) : std::to_wstring(r.nQuantity);
                std::printf("%5d  %8u  %7zu  %4ubit  %8zu  %-26ls  %12.6g  %16.3f  %16.3f  %9.1f\n", nOrder,
                            r.nUpstreamPreroll, r.nSamples, static_cast<unsigned>(r.nOutputBits), r.nMain,
                            quantity.c_str(), r.dScaleFactor, expected, r.dAmplitude, ppm);
                // The preroll has to come back on both sides, 2 * 20 = 40 values, beside the full
                // main data and the end marker. The limit of 1000 ppm is the 0.1 % named in the
                // closing line.
                const bool ok = r.nMain == MainCount && r.nPreroll == 2 * DownstreamPreroll && r.bEndMarker &&
                                std::fabs(ppm) < 1000.0;
                if (!ok)
                {
                    std::printf("       unexpected: %zu main values, %zu preroll values, end marker %s\n", r.nMain,
                                r.nPreroll, r.bEndMarker ? "yes" : "no");
                    ++failures;
                }
            }
            catch (const Failure& f)
            {
                std::printf("%5d  failed: %s (0x%08lX)\n", nOrder, f.what, static_cast<unsigned long>(f.hr));
                ++failures;
            }
        }
        std::printf("\n%s\n", failures == 0 ? "Every order streamed its block and agrees with the analytic result "
                                              "within 0.1 %."
                                            : "Some orders failed.");
    }
    CoUninitialize();
    return failures == 0 ? 0 : 1;
}
