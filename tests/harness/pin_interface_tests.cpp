// What travels along the pins through IOvxPin between source and recorder: the media-property
// object and the stream-enabled flag downstream, the preroll count upstream.
#include "tests/harness/HarnessTestSupport.h"

#include <optional>
#include <ostream>
#include <string>

using namespace Orvanta::Testing;

namespace
{
// Asks a pin for IOvxPin and returns an owned reference. The check is EXPECT, not ASSERT, because
// gtest's fatal checks need a function that returns void.
ComPtr<IOvxPin> OvxPin(IPin* pPin)
{
    ComPtr<IOvxPin> sp;
    EXPECT_HR(S_OK, pPin->QueryInterface(IID_PPV_ARGS(&sp)));
    return sp;
}

// Interface pointers to one COM object may differ, but a query for IUnknown gives the same pointer
// each time, so comparing two results of this tells whether they are one object. Null in gives
// null out, so two nulls compare equal.
ComPtr<IUnknown> Identity(IUnknown* p)
{
    ComPtr<IUnknown> sp;
    if (p)
        p->QueryInterface(IID_PPV_ARGS(&sp));
    return sp;
}

TEST(MediaPropertyObject, TheSourcesOwnObjectArrivesAtTheRecorderSharedAndGoesOnDisconnect)
{
    CGraphHarness h;
    ASSERT_HR(S_OK, h.Status());
    ComPtr<IOvxMediaPropertyObject> spSourceObject;
    ASSERT_HR(S_OK, h.Source()->GetMediaPropertyObject(&spSourceObject));
    // Set before the connection, so that finding 0.25 and the velocity quantity downstream shows
    // the object's state came along with it.
    ASSERT_HR(S_OK, spSourceObject->PutScaleFactor(0.25));
    ASSERT_HR(S_OK, spSourceObject->PutQuantity(OVX_QUANTITY_VELOCITY));
    ComPtr<IOvxMediaPropertyObject> spNone;
    // Having no object is S_FALSE, a success code, with a null pointer. A caller that tests with
    // SUCCEEDED alone can't tell this from having one.
    EXPECT_HR(S_FALSE, h.Recorder()->GetMediaPropertyObject(&spNone)) << "nothing before a connection";
    EXPECT_EQ(spNone.Get(), nullptr);

    ConnectDirect(h, Float32Signal(1000));
    ComPtr<IOvxMediaPropertyObject> spArrived;
    ASSERT_HR(S_OK, h.Recorder()->GetMediaPropertyObject(&spArrived));
    EXPECT_EQ(Identity(spArrived.Get()), Identity(spSourceObject.Get())) << "the very object, by reference";
    double d = 0;
    UINT q = 0;
    EXPECT_HR(S_OK, spArrived->GetScaleFactor(&d));
    EXPECT_EQ(d, 0.25);
    ComPtr<IOvxMediaProperties> spProps;
    // The quantity is read by a second route, the recorder pin's own IOvxPin, and not through the
    // filter's interface.
    ASSERT_HR(S_OK, OvxPin(h.RecorderPin())->GetMediaProperties(&spProps));
    EXPECT_HR(S_OK, spProps->GetQuantity(&q));
    EXPECT_EQ(q, static_cast<UINT>(OVX_QUANTITY_VELOCITY));
    // Written through the source's reference and read through the recorder's. A copy made at
    // connection would still say 0.25.
    ASSERT_HR(S_OK, spSourceObject->PutScaleFactor(4.0));
    EXPECT_HR(S_OK, spArrived->GetScaleFactor(&d));
    EXPECT_EQ(d, 4.0) << "a change upstream is seen downstream at once";

    ASSERT_HR(S_OK, h.Disconnect());
    // The test lets go of its old pointer first, so the null check below can't be looking at the
    // object from the connection.
    spArrived.Reset();
    EXPECT_HR(S_FALSE, h.Recorder()->GetMediaPropertyObject(&spArrived));
    EXPECT_EQ(spArrived.Get(), nullptr);
}

TEST(MediaPropertyObject, TheRecorderRefusesANewObjectUnlessStopped)
{
    CGraphHarness h;
    ConnectDirect(h, Float32Signal(1000));
    ComPtr<IOvxPin> spIn = OvxPin(h.RecorderPin());
    ComPtr<IOvxMediaPropertyObject> spOther;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_OvxMediaProperties, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spOther)));
    // No block is queued and end of stream is off, so nothing ends the stream while the running
    // recorder is offered another object.
    ASSERT_HR(S_OK, h.Source()->SetEndOfStream(FALSE));
    ASSERT_HR(S_OK, h.Start());
    EXPECT_HR(E_FAIL, spIn->SetMediaPropertyObject(spOther.Get()));
    ASSERT_HR(S_OK, h.Stop());
    // The refusal must also leave the held object alone: after Stop the recorder still has the one
    // it took from the source.
    ComPtr<IOvxMediaPropertyObject> spHeld, spSourceObject;
    ASSERT_HR(S_OK, h.Recorder()->GetMediaPropertyObject(&spHeld));
    ASSERT_HR(S_OK, h.Source()->GetMediaPropertyObject(&spSourceObject));
    EXPECT_EQ(Identity(spHeld.Get()), Identity(spSourceObject.Get())) << "the object stays";

    // Pushed again from the source while stopped: the recorder takes the source's object anew.
    ASSERT_HR(S_OK, spIn->SetMediaPropertyObject(spOther.Get()));
    // The recorder holds the other object at this point, so the identity check below can pass only
    // if this call really pushes the source's object down again.
    ASSERT_HR(S_OK, OvxPin(h.SourcePin())->NotifyMediaPropertiesChanged());
    spHeld.Reset();
    ASSERT_HR(S_OK, h.Recorder()->GetMediaPropertyObject(&spHeld));
    EXPECT_EQ(Identity(spHeld.Get()), Identity(spSourceObject.Get()));
}

// The parameter is the flag's value at connection. Running with TRUE and with FALSE also covers
// the later change in both directions.
class StreamEnabled : public ::testing::TestWithParam<UINT>
{
};

TEST_P(StreamEnabled, TheSourcesFlagArrivesAtConnectionAndOnEveryChange)
{
    const UINT bEnabled = GetParam();
    CGraphHarness h;
    ASSERT_HR(S_OK, h.Status());
    ComPtr<IOvxPin> spOut = OvxPin(h.SourcePin());
    // Set while unconnected, so the value read from the recorder below must have come with the
    // connection.
    ASSERT_HR(S_OK, spOut->SetStreamEnabled(bEnabled));
    ConnectDirect(h, Float32Signal(1000));
    // 99 is neither TRUE nor FALSE, so a call that succeeds without writing the value fails the
    // comparison.
    UINT b = 99;
    ASSERT_HR(S_OK, h.Recorder()->GetStreamEnabled(&b));
    EXPECT_EQ(b, bEnabled);

    ASSERT_HR(S_OK, h.Push(Ramp<float>(10)));
    ASSERT_HR(S_OK, h.Source()->SetEndOfStream(FALSE));
    if (bEnabled) {
        ASSERT_HR(S_OK, h.Start());
        // Delivery goes on beside the test, so without this wait Stop could come before the sample
        // has arrived.
        EXPECT_TRUE(h.WaitForRecords(1));
    } else {
        // A disabled output neither activates nor delivers: nothing can arrive.
        ASSERT_HR(S_OK, h.Start());
    }
    ASSERT_HR(S_OK, h.Stop());
    EXPECT_EQ(h.Samples().size(), bEnabled ? 1u : 0u);

    // The negation gives 0 for TRUE and 1 for FALSE. It is an int, hence the cast in the
    // comparison below.
    ASSERT_HR(S_OK, spOut->SetStreamEnabled(!bEnabled));
    ASSERT_HR(S_OK, h.Recorder()->GetStreamEnabled(&b));
    EXPECT_EQ(b, static_cast<UINT>(!bEnabled)) << "a change is pushed while connected";
}

INSTANTIATE_TEST_SUITE_P(Flags, StreamEnabled, ::testing::Values(TRUE, FALSE),
                         [](const auto& info) { return std::string(info.param ? "Enabled" : "Disabled"); });

// An empty nBeforeConnecting means that no call is made, which differs from setting 0. The counts
// in whileConnected are set in order after the connection, and nExpected is what the source must
// report at the end.
struct PrerollCase
{
    const char* name;
    std::optional<UINT> nBeforeConnecting;
    std::vector<UINT> whileConnected;
    UINT nExpected;
};

// Test names and failure messages show the case by its name.
void PrintTo(const PrerollCase& c, std::ostream* os) { *os << c.name; }

// In the third row 20 is set first, then 5 and 3 while connected, and 3 remains. In the fourth, 0
// must replace the 7 and not be taken for "not set".
const PrerollCase kPreroll[] = {
    {"AskedBeforeConnecting", 28, {}, 28},
    {"AskedWhileConnected", std::nullopt, {5}, 5},
    {"TheLatestCountCounts", 20, {5, 3}, 3},
    {"ZeroIsACount", 7, {0}, 0},
    {"NothingAsked", std::nullopt, {}, 0},
};

class PrerollCount : public ::testing::TestWithParam<PrerollCase>
{
};

TEST_P(PrerollCount, TheRecordersCountArrivesAtTheSourceAndIsForgottenOnDisconnect)
{
    const PrerollCase& c = GetParam();
    CGraphHarness h;
    ASSERT_HR(S_OK, h.Status());
    if (c.nBeforeConnecting) {
        ASSERT_HR(S_OK, h.Recorder()->SetPrerollSampleCount(*c.nBeforeConnecting));
    }
    ConnectDirect(h, Float32Signal(1000));
    ULONG nAtConnection = 0;
    // With null for the count this asks for the number of notifications alone. That number is the
    // baseline for the check after the loop, so it has to be read before more counts are set.
    ASSERT_HR(S_OK, h.Source()->GetPrerollSampleCount(nullptr, &nAtConnection));
    EXPECT_GE(nAtConnection, 1u) << "the source asks downstream when it connects";
    for (UINT n : c.whileConnected)
        ASSERT_HR(S_OK, h.Recorder()->SetPrerollSampleCount(n));

    UINT nCount = 99;
    ULONG nNotifications = 0;
    ASSERT_HR(S_OK, h.Source()->GetPrerollSampleCount(&nCount, &nNotifications));
    EXPECT_EQ(nCount, c.nExpected);
    // With {5, 3} set while connected, the number must be two above the baseline: each count is
    // announced, even one that is soon replaced.
    EXPECT_EQ(nNotifications, nAtConnection + c.whileConnected.size()) << "one notification per count set";
    UINT nPin = 99;
    ASSERT_HR(S_OK, OvxPin(h.SourcePin())->GetPrerollSampleCount(&nPin));
    EXPECT_EQ(nPin, c.nExpected);

    ASSERT_HR(S_OK, h.Disconnect());
    // nCount still holds the count from the connection, so after a case such as 28 the zero must
    // be written by this call.
    ASSERT_HR(S_OK, h.Source()->GetPrerollSampleCount(&nCount, nullptr));
    EXPECT_EQ(nCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrerollCount, ::testing::ValuesIn(kPreroll),
                         [](const auto& info) { return std::string(info.param.name); });
}

namespace
{
// The platform's Smart Tee knows nothing of IOvxPin: everything crosses it to the nearest pins
// that do, in both directions.
TEST(AcrossAFilterWithoutIOvxPin, ObjectFlagAndPrerollCountReachTheFarPins)
{
    // Declared before the harness, so it is destroyed after it: the graph is gone before the test
    // drops its own reference to the tee.
    ComPtr<IBaseFilter> spTee;
    if (FAILED(CoCreateInstance(CLSID_SmartTee, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spTee))))
        GTEST_SKIP() << "no Smart Tee on this system";
    CGraphHarness h;
    ASSERT_HR(S_OK, h.Status());
    // FALSE is set at the source before connecting, and b below starts as TRUE, so the recorder's
    // answer must have been written by the call.
    ASSERT_HR(S_OK, OvxPin(h.SourcePin())->SetStreamEnabled(FALSE));
    ASSERT_HR(S_OK, h.SetFormat(Float32Signal(1000)));
    ASSERT_HR(S_OK, h.Connect(spTee.Get()));

    ComPtr<IOvxMediaPropertyObject> spArrived, spSourceObject;
    ASSERT_HR(S_OK, h.Recorder()->GetMediaPropertyObject(&spArrived));
    ASSERT_HR(S_OK, h.Source()->GetMediaPropertyObject(&spSourceObject));
    EXPECT_EQ(Identity(spArrived.Get()), Identity(spSourceObject.Get()));
    UINT b = TRUE;
    ASSERT_HR(S_OK, h.Recorder()->GetStreamEnabled(&b));
    EXPECT_EQ(b, static_cast<UINT>(FALSE));
    // The source connected before the tee's output had a peer, so only a push can tell it.
    UINT n = 99;
    // 0 is the count before anything is asked. Reading it first shows that the 31 below comes from
    // the recorder's call.
    ASSERT_HR(S_OK, h.Source()->GetPrerollSampleCount(&n, nullptr));
    EXPECT_EQ(n, 0u);
    ASSERT_HR(S_OK, h.Recorder()->SetPrerollSampleCount(31));
    ASSERT_HR(S_OK, h.Source()->GetPrerollSampleCount(&n, nullptr));
    EXPECT_EQ(n, 31u) << "pushed across the tee";
}
}
