// The Int / Diff filter driven from several threads at once, as a host with a property page and
// a measurement loop does: one thread runs, pauses and stops the graph, others change the order
// of integration, the overrange level, the ratio and the downstream preroll count, while the
// source streams blocks. Bounded by count. Nothing may crash or hang, and no output sample may
// mix two blocks: every block is a run of one value, so a sample with two values mixes.
#include "tests/harness/HarnessTestSupport.h"

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

using namespace Orvanta::Testing;

namespace
{
constexpr int kStateChanges = 3000;
constexpr ULONG kValuesPerSample = 16;
constexpr size_t kBlockLength = 21;   // not a multiple of the sample size: blocks interrupt samples
constexpr DWORD kHangMs = 120000;

struct Shared
{
    std::atomic<bool> bDone{false};
    std::atomic<ULONG> nPushed{0};
    std::atomic<int> nMixed{0};
    std::atomic<int> nSamplesChecked{0};
};

// Every sample record holds values of one block only.
void CheckAndClear(CGraphHarness& h, Shared& shared)
{
    for (const RecordedSample& s : h.Samples()) {
        const std::vector<float> v = s.Values<float>();
        for (float f : v)
            if (f != v.front()) {
                ++shared.nMixed;
                break;
            }
        ++shared.nSamplesChecked;
    }
    h.Recorder()->ClearRecords();
}

TEST(HostStress, SettersAndStateChangesFromSeveralThreadsNeverMixBlocks)
{
    ComPtr<IBaseFilter> spFilter;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_OvxIntDiff, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spFilter)));
    ComPtr<IOvxIntDiff2> spParams;
    ASSERT_HR(S_OK, spFilter.As(&spParams));
    CGraphHarness h;
    ASSERT_HR(S_OK, h.Status());
    ASSERT_HR(S_OK, h.SetFormat(Int16Audio(1000), kValuesPerSample, 4));
    ASSERT_HR(S_OK, h.Connect(spFilter.Get()));
    ASSERT_HR(S_OK, h.Source()->SetEndOfStream(FALSE));
    ComPtr<IMediaControl> spControl;
    ASSERT_HR(S_OK, h.Graph()->QueryInterface(IID_PPV_ARGS(&spControl)));

    Shared shared;
    std::atomic<bool> bFinished{false};
    std::thread worker([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Pass-through orders only (any order but 1, -1 and -2 builds one): the values stay the
        // block's, while each change still replaces the element.
        std::thread setter([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            const int orders[] = {0, 5, 7, 0, 9};
            for (unsigned i = 0; !shared.bDone; ++i) {
                spParams->SetOrderOfIntegration(orders[i % 5]);
                spParams->SetOverrangeLevel(i % 2 ? 50.0 : 110.0);
                spParams->SetBwToSampleFreq(0.25 * (i % 4));
                int nOrder = 0;
                spParams->GetOrderOfIntegration(&nOrder);
                std::this_thread::yield();
            }
            CoUninitialize();
        });
        std::thread preroll([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (unsigned i = 0; !shared.bDone; ++i) {
                h.Recorder()->SetPrerollSampleCount(i % 4);
                std::this_thread::yield();
            }
            CoUninitialize();
        });
        std::thread pusher([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (short k = 1; !shared.bDone;) {
                ULONG nDelivered = 0;
                h.Source()->GetDeliveryState(&nDelivered, nullptr);
                if (shared.nPushed - nDelivered > 24) {
                    Sleep(1);
                    continue;
                }
                const std::vector<short> block(kBlockLength, k);
                h.Push(block, BlockProperties()
                                  .Flags(OVX_SAMPLE_FLAG_BLOCKSTART)
                                  .SampleFlags(AM_SAMPLE_DATADISCONTINUITY)
                                  .BlockTime(0.0));
                shared.nPushed += (kBlockLength + kValuesPerSample - 1) / kValuesPerSample;
                k = static_cast<short>(k % 30000 + 1);
            }
            CoUninitialize();
        });

        std::mt19937 random(12345);
        for (int i = 0; i < kStateChanges; ++i) {
            switch (random() % 4) {
            case 0: spControl->Pause(); break;
            case 1:
            case 2:
                spControl->Run();
                // Some streaming between the changes.
                Sleep(random() % 2);
                break;
            default:
                spControl->Stop();
                CheckAndClear(h, shared);
                // Delivered counts start again with the queue.
                h.Source()->ClearQueue();
                shared.nPushed = 0;
                break;
            }
        }
        shared.bDone = true;
        setter.join();
        preroll.join();
        pusher.join();
        spControl->Stop();
        CheckAndClear(h, shared);
        CoUninitialize();
        bFinished = true;
    });

    const ULONGLONG tEnd = GetTickCount64() + kHangMs;
    while (!bFinished && GetTickCount64() < tEnd)
        Sleep(10);
    if (!bFinished) {
        std::fprintf(stderr, "HostStress: no progress within %lu ms: a hang\n", kHangMs);
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    worker.join();
    std::printf("HostStress: %d state changes, %d output samples checked\n", kStateChanges,
                shared.nSamplesChecked.load());
    EXPECT_EQ(shared.nMixed.load(), 0) << "of " << shared.nSamplesChecked.load() << " samples";
    EXPECT_GT(shared.nSamplesChecked.load(), 100) << "the graph streamed between the state changes";
}
}
