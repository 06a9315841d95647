// Stream information between filters in a real graph: the media-property object and the
// stream-enabled flag downstream, the preroll sample count upstream, through framework
// transforms and past filters without IOvxPin.
#include "tests/framework/GraphFixture.h"
#include "tests/support/ComAssertions.h"

namespace {

// Each parameter is turned by BuildChain into a row of connected filters in m_chain, upstream
// first, with the letter of each kept in its kind. The loops below treat 'S', 'T' and 'K' as
// framework filters and pass over 'P' and 's', so one walk covers direct links as well as links
// that cross filters without IOvxPin.
class ChainTest : public GraphTest, public testing::WithParamInterface<std::string>
{
};

// Every framework input pin holds the object of the nearest framework output pin upstream.
TEST_P(ChainTest, InputsHoldTheObjectOfTheNearestFrameworkOutputUpstream)
{
    BuildChain(GetParam());
    // The walk carries the last framework output seen. In "SPTPK" the input of 'T' is checked
    // against the output of 'S' and the input of 'K' against the output of 'T', while the two 'P'
    // filters leave the pointer as it is.
    IPin* pLastOutput = nullptr;
    for (const ChainElement& e : m_chain) {
        const bool framework = e.kind == 'S' || e.kind == 'T' || e.kind == 'K';
        // A missing input or output pin is skipped by these two tests, so the ends of a chain need
        // no case of their own.
        if (framework && e.In()) {
            IOvxMediaPropertyObject* pExpected = pLastOutput ? ObjectOf(pLastOutput) : nullptr;
            ComPtr<IOvxMediaPropertyObject> held;
            // The pin is asked directly instead of through ObjectOf because the result code is
            // part of the check: E_FAIL is the answer for "no object".
            HRESULT hr = OvxPin(e.In())->GetMediaPropertyObject(&held);
            if (pExpected) {
                EXPECT_HR(S_OK, hr) << e.kind;
                EXPECT_EQ(pExpected, held.Get()) << e.kind;
            } else {
                // In "sPTK" the pointer is still null at 'T', whose input must fail here. 'K'
                // comes after the output of 'T' and must hold that object.
                EXPECT_HR(E_FAIL, hr) << e.kind << " holds no object without a framework pin upstream";
            }
        }
        if (framework && e.Out()) {
            // A framework output has an object even when its filter's input has none, as 'T' in
            // "sPTK" shows.
            ASSERT_NE(nullptr, ObjectOf(e.Out()));
            if (pLastOutput) {
                EXPECT_NE(ObjectOf(pLastOutput), ObjectOf(e.Out())) << "never shared across a filter";
            }
            pLastOutput = e.Out();
        }
    }
}

TEST_P(ChainTest, PrerollCountOfTheSinkArrivesAtEveryFrameworkOutputUpstream)
{
    BuildChain(GetParam());
    // The count is set at the downstream end and has to travel against the data flow. In "sK" no
    // element matches the loop below, so there only the call itself is checked.
    ASSERT_HR(S_OK, OvxPin(m_chain.back().In())->SetPrerollSampleCount(20));
    for (const ChainElement& e : m_chain) {
        if (e.kind == 'S' || e.kind == 'T') {
            EXPECT_EQ(20u, PrerollOf(e.Out())) << e.kind;
        }
        // The transform has to take the count over from its output to its input before the next
        // filter upstream can learn of it.
        if (e.kind == 'T') {
            EXPECT_EQ(20u, PrerollOf(e.In()));
        }
    }
}

TEST_P(ChainTest, StreamEnabledFlagOfTheSourceArrivesAtEveryFrameworkPinDownstream)
{
    BuildChain(GetParam());
    if (m_chain.front().kind != 'S') {
        // Nothing upstream offers IOvxPin: the pins downstream are enabled.
        for (const ChainElement& e : m_chain) {
            if (e.kind == 'T' || e.kind == 'K') {
                EXPECT_EQ(UINT(TRUE), StreamEnabledOf(e.In())) << e.kind;
            }
        }
        return;
    }
    // FALSE goes first because pins may already be enabled, in which case a TRUE that never
    // arrived would go unnoticed. The second round shows that the flag can be switched back.
    for (UINT flag : {UINT(FALSE), UINT(TRUE)}) {
        ASSERT_HR(S_OK, OvxPin(m_chain.front().Out())->SetStreamEnabled(flag));
        for (const ChainElement& e : m_chain) {
            if (e.kind == 'T' || e.kind == 'K') {
                EXPECT_EQ(flag, StreamEnabledOf(e.In())) << e.kind;
            }
            if (e.kind == 'T') {
                EXPECT_EQ(flag, StreamEnabledOf(e.Out()));
            }
        }
    }
}

// "SK" is the direct link, "SPPK" crosses two filters in a row without IOvxPin, "STTK" passes from
// one transform to the next, and the chains starting with 's' have no framework source.
INSTANTIATE_TEST_SUITE_P(Chains, ChainTest,
                         testing::Values("SK", "SPK", "SPPK", "STK", "STPK", "SPTPK", "STTK", "sK", "sPTK"));

// An input pin holds the very object of the output upstream, while a transform's output has a
// separate one that is filled by copying. The scale factors 2.5 and 4.0 tell the two apart.
TEST_F(GraphTest, ATransformCopiesItsInputsPropertiesAndPushesAreCopiedAgain)
{
    ChainElement src = Add('S');
    ChainElement tr = Add('T');
    ChainElement sink = Add('K');
    IPin* pSrcOut = src.Out();
    ComPtr<IOvxMediaPropertyObject> srcObject;
    ASSERT_HR(S_OK, OvxPin(pSrcOut)->GetMediaPropertyObject(&srcObject));
    // The values are set before anything is connected and not pushed, so the connections
    // themselves must carry them over.
    ASSERT_HR(S_OK, srcObject->PutScaleFactor(2.5));
    ASSERT_HR(S_OK, srcObject->PutQuantity(OVX_QUANTITY_VELOCITY));

    ASSERT_HR(S_OK, Connect(pSrcOut, tr.In()));
    ASSERT_HR(S_OK, Connect(tr.Out(), sink.In()));
    EXPECT_GE(tr.pTransform->m_nMediaPropertiesChanged, 1);

    double d = 0;
    UINT q = 0;
    ASSERT_HR(S_OK, ObjectOf(tr.Out())->GetScaleFactor(&d));
    EXPECT_EQ(2.5, d);
    ASSERT_HR(S_OK, ObjectOf(tr.Out())->GetQuantity(&q));
    EXPECT_EQ(UINT(OVX_QUANTITY_VELOCITY), q);

    // A change inside the source's object is seen by the transform's input at once, but reaches
    // its output (and the sink) only when the source pushes it.
    ASSERT_HR(S_OK, srcObject->PutScaleFactor(4.0));
    ASSERT_HR(S_OK, ObjectOf(tr.In())->GetScaleFactor(&d));
    EXPECT_EQ(4.0, d);
    ASSERT_HR(S_OK, ObjectOf(sink.In())->GetScaleFactor(&d));
    EXPECT_EQ(2.5, d);
    // The push makes the transform copy 4.0 into its output's object. The sink holds that same
    // object, so it sees the new value without being given another one.
    ASSERT_HR(S_OK, OvxPin(pSrcOut)->NotifyMediaPropertiesChanged());
    ASSERT_HR(S_OK, ObjectOf(sink.In())->GetScaleFactor(&d));
    EXPECT_EQ(4.0, d);
    EXPECT_EQ(ObjectOf(tr.Out()), ObjectOf(sink.In()));
}

TEST_F(GraphTest, WhileRunningInputsRefuseNewObjectsAndPushesFail)
{
    BuildChain("STK");
    ASSERT_HR(S_OK, m_control->Run());
    IPin* pSinkIn = m_chain[2].In();
    IOvxMediaPropertyObject* pBefore = ObjectOf(pSinkIn);
    ASSERT_NE(nullptr, pBefore);
    // The source's object differs from the one held, because the transform has its own in between.
    // Had the pin accepted it, the comparison that follows would show it.
    EXPECT_HR(E_FAIL, OvxPin(pSinkIn)->SetMediaPropertyObject(ObjectOf(m_chain[0].Out())));
    EXPECT_EQ(pBefore, ObjectOf(pSinkIn));
    EXPECT_HR(E_FAIL, OvxPin(pSinkIn)->SetMediaPropertyObject(nullptr));
    EXPECT_EQ(pBefore, ObjectOf(pSinkIn));
    // The source's push runs into the same refusal on its way downstream, and the error comes back
    // to the caller.
    EXPECT_HR(E_FAIL, OvxPin(m_chain[0].Out())->NotifyMediaPropertiesChanged());
    ASSERT_HR(S_OK, m_control->Stop());
    // The same call failed while running, so its success now shows that the state and not the null
    // pointer was the cause.
    EXPECT_HR(S_OK, OvxPin(pSinkIn)->SetMediaPropertyObject(nullptr));
}

// The order of the two counts matters. A pin that merely kept the latest count would pass 3 then
// 5, but would end at 3 instead of 5 for 5 then 3.
struct SplitCase
{
    UINT first, second;   // set on the two sinks in this order
    bool throughTransform;
};

// GoogleTest finds this overload by argument type and names a failing case with it, for example "5
// then 3 through a transform".
void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.first << " then " << c.second << (c.throughTransform ? " through a transform" : "");
}

class SplitterTest : public GraphTest, public testing::WithParamInterface<SplitCase>
{
};

// Two framework inputs behind a splitter without IOvxPin: the upstream output pin asks for the
// larger of their counts, whichever was set last.
TEST_P(SplitterTest, UpstreamOutputTakesTheLargestCountOfAllBranches)
{
    const SplitCase& c = GetParam();
    ChainElement src = Add('S');
    ChainElement tr;
    // pFeed is the output pin directly upstream of the splitter: the source's, or the transform's
    // when there is one.
    IPin* pFeed = src.Out();
    if (c.throughTransform) {
        tr = Add('T');
        ASSERT_HR(S_OK, Connect(pFeed, tr.In()));
        pFeed = tr.Out();
    }
    ChainElement split = Add('X');
    ChainElement a = Add('K'), b = Add('K');
    ASSERT_HR(S_OK, Connect(pFeed, split.In()));
    ASSERT_HR(S_OK, Connect(split.pPlain->Out(0), a.In()));
    ASSERT_HR(S_OK, Connect(split.pPlain->Out(1), b.In()));

    // Both branches are connected before any count is set, so each call has to find its way up
    // through the splitter.
    ASSERT_HR(S_OK, OvxPin(a.In())->SetPrerollSampleCount(c.first));
    ASSERT_HR(S_OK, OvxPin(b.In())->SetPrerollSampleCount(c.second));
    const UINT expected = std::max(c.first, c.second);
    EXPECT_EQ(expected, PrerollOf(pFeed));
    // Without a transform this is the same pin as pFeed. With one, it shows that the combined
    // count went on through the transform to the source.
    EXPECT_EQ(expected, PrerollOf(src.Out()));
    // Both branches also see the same media properties.
    EXPECT_EQ(ObjectOf(pFeed), ObjectOf(a.In()));
    EXPECT_EQ(ObjectOf(pFeed), ObjectOf(b.In()));
}

// The case 0 then 4 has a branch that needs no preroll, and the other branch's 4 must still
// arrive.
INSTANTIATE_TEST_SUITE_P(Counts, SplitterTest,
                         testing::Values(SplitCase{3, 5, false}, SplitCase{5, 3, false}, SplitCase{0, 4, false},
                                         SplitCase{3, 5, true}, SplitCase{5, 3, true}));

TEST_F(GraphTest, ConnectingPullsTheDownstreamCountAndTheUpstreamFlag)
{
    ChainElement src = Add('S'), tr = Add('T'), sink = Add('K');
    // Count and flag are set while the pins are unconnected and can reach nobody. The later
    // connections have to fetch them.
    ASSERT_HR(S_OK, OvxPin(sink.In())->SetPrerollSampleCount(9));
    ASSERT_HR(S_OK, OvxPin(src.Out())->SetStreamEnabled(FALSE));
    ASSERT_HR(S_OK, Connect(src.Out(), tr.In()));
    EXPECT_EQ(UINT(FALSE), StreamEnabledOf(tr.In()));
    EXPECT_EQ(UINT(FALSE), StreamEnabledOf(tr.Out()));
    // The sink with its 9 is not attached yet, so the source has nothing to take over.
    EXPECT_EQ(0u, PrerollOf(src.Out()));
    ASSERT_HR(S_OK, Connect(tr.Out(), sink.In()));
    EXPECT_EQ(UINT(FALSE), StreamEnabledOf(sink.In()));
    EXPECT_EQ(9u, PrerollOf(tr.Out()));
    EXPECT_EQ(9u, PrerollOf(tr.In()));
    // The second connection is made at the transform's output, yet its count must go back over the
    // connection that already existed.
    EXPECT_EQ(9u, PrerollOf(src.Out()));
}

TEST_F(GraphTest, DisconnectingDropsTheObjectAndResetsTheOutputCount)
{
    BuildChain("STK");
    IPin* pTrOut = m_chain[1].Out();
    IPin* pSinkIn = m_chain[2].In();
    ASSERT_HR(S_OK, OvxPin(pSinkIn)->SetPrerollSampleCount(20));
    ASSERT_EQ(20u, PrerollOf(pTrOut));
    // Connecting has already raised this counter, so the check at the end compares with the value
    // from here.
    const int nChangedBefore = m_chain[1].pTransform->m_nMediaPropertiesChanged;

    // IFilterGraph::Disconnect breaks one side only, so each connection takes two calls, one for
    // each pin.
    ASSERT_HR(S_OK, m_graph->Disconnect(pTrOut));
    ASSERT_HR(S_OK, m_graph->Disconnect(pSinkIn));
    EXPECT_EQ(0u, PrerollOf(pTrOut));
    EXPECT_EQ(20u, PrerollOf(m_chain[1].In())) << "the filter is not told";
    EXPECT_EQ(nullptr, ObjectOf(pSinkIn));
    EXPECT_EQ(20u, PrerollOf(pSinkIn)) << "an input keeps its last count";

    ASSERT_HR(S_OK, m_graph->Disconnect(m_chain[0].Out()));
    ASSERT_HR(S_OK, m_graph->Disconnect(m_chain[1].In()));
    EXPECT_EQ(nullptr, ObjectOf(m_chain[1].In()));
    EXPECT_GT(m_chain[1].pTransform->m_nMediaPropertiesChanged, nChangedBefore) << "the filter hears of it";
}

TEST_F(GraphTest, OutputPinsAgreeOnTheFrameworkAllocatorOnly)
{
    // Downstream of a framework output pin: a platform pin offers its own allocator, which is not
    // the framework's; the framework output makes its own instead.
    ChainElement src = Add('S'), plain = Add('P'), sink = Add('K');
    ASSERT_HR(S_OK, Connect(src.Out(), plain.In()));
    ASSERT_HR(S_OK, Connect(plain.Out(), sink.In()));
    IMemAllocator* pAlloc = src.pTest->Out(0)->Allocator();
    ASSERT_NE(nullptr, pAlloc);
    ComPtr<IUnknown> ovx;
    // The framework's allocator is recognised by the interface it offers, which is why the query
    // stands in for a comparison of pointers.
    EXPECT_HR(S_OK, pAlloc->QueryInterface(IID_IOvxAllocator, &ovx));
    // The platform input was told of the same allocator, so both ends of the connection work with
    // one pool of samples.
    EXPECT_EQ(pAlloc, plain.pPlain->m_in.Allocator());
    // The platform output pin took the framework input pin's allocator.
    EXPECT_EQ(plain.pPlain->Out(0)->Allocator(), sink.pTest->In(0)->Allocator());
}

TEST_F(GraphTest, SinkAllocatorRequirementsAreHonoured)
{
    ChainElement src = Add('S'), sink = Add('K');
    // Requirements are asked for while the pins connect, so they must be in place before Connect.
    // Here they mean 6 buffers of 8192 bytes, with alignment and prefix left at 0.
    sink.pTest->In(0)->m_bAskRequirements = true;
    sink.pTest->In(0)->m_requirements = ALLOCATOR_PROPERTIES{6, 8192, 0, 0};
    ASSERT_HR(S_OK, Connect(src.Out(), sink.In()));
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_HR(S_OK, src.pTest->Out(0)->Allocator()->GetProperties(&actual));
    EXPECT_EQ(6, actual.cBuffers);
    EXPECT_EQ(8192, actual.cbBuffer);
    EXPECT_EQ(sink.pTest->In(0)->Allocator(), src.pTest->Out(0)->Allocator());
}

// Upstream of a filter without IOvxPin the stream information must have one origin: a filter
// that merges two connected inputs gives none, and a framework input refuses to connect to it.
TEST_F(GraphTest, InputsRefuseAnUpstreamWithoutASingleOrigin)
{
    ChainElement a = Add('S'), b = Add('S'), mix = Add('M'), sink = Add('K');
    ASSERT_HR(S_OK, Connect(a.Out(), &mix.pPlain->m_in));
    // One connected input is a single origin. The second input pin exists already but does not
    // count until it is connected.
    EXPECT_HR(S_OK, sink.pTest->In(0)->CheckUpstreamPin(mix.Out()));
    ASSERT_HR(S_OK, Connect(b.Out(), &mix.pPlain->m_in2));
    EXPECT_HR(E_FAIL, sink.pTest->In(0)->CheckUpstreamPin(mix.Out()));
    EXPECT_TRUE(FAILED(Connect(mix.Out(), sink.In())));
    EXPECT_FALSE(sink.pTest->In(0)->IsConnected());
    // With one of them gone the way upstream is single again.
    ASSERT_HR(S_OK, m_graph->Disconnect(b.Out()));
    ASSERT_HR(S_OK, m_graph->Disconnect(&mix.pPlain->m_in2));
    // The connection refused above now succeeds, and the sink gets the object of the one source
    // left, past the merging filter.
    ASSERT_HR(S_OK, Connect(mix.Out(), sink.In()));
    EXPECT_EQ(ObjectOf(a.Out()), ObjectOf(sink.In()));
}

TEST_F(GraphTest, AFilterMayRefuseAConnectionOfferedToItsInput)
{
    ChainElement src = Add('S'), sink = Add('K');
    sink.pTest->m_hrRefuse = E_ACCESSDENIED;
    EXPECT_TRUE(FAILED(Connect(src.Out(), sink.In())));
    // Both pins must be unconnected again after the refusal, or the second attempt would fail
    // because a pin is still connected.
    EXPECT_FALSE(sink.pTest->In(0)->IsConnected());
    EXPECT_FALSE(src.pTest->Out(0)->IsConnected());
    sink.pTest->m_hrRefuse = S_OK;
    EXPECT_HR(S_OK, Connect(src.Out(), sink.In()));
}

TEST_F(GraphTest, AFilterThatDisablesItsInputsRefusesSamplesAfterPausing)
{
    ChainElement src = Add('S'), sink = Add('K');
    ASSERT_HR(S_OK, Connect(src.Out(), sink.In()));
    sink.pTest->m_bDisableInputs = true;
    ASSERT_HR(S_OK, m_control->Run());
    // The option was set after connecting, and the flag is down once the graph runs: the state
    // change makes the pin take up its filter's answer.
    EXPECT_EQ(UINT(FALSE), StreamEnabledOf(sink.In()));
    SampleRecord r;
    r.values = {1.0f};
    // S_FALSE is how Receive says "send no more". It is a success code, so a mere check for
    // failure would miss the refusal.
    EXPECT_HR(S_FALSE, src.pTest->Out(0)->Push(r));
    EXPECT_TRUE(sink.pTest->In(0)->Received().empty());
    ASSERT_HR(S_OK, m_control->Stop());
    sink.pTest->m_bDisableInputs = false;
    // Clearing the option is followed by an explicit notification before the next run. The record
    // refused before is then accepted, and the count of 1 below is that second push alone.
    ASSERT_HR(S_OK, OvxPin(sink.In())->NotifyStreamEnabledChanged());
    ASSERT_HR(S_OK, m_control->Run());
    EXPECT_HR(S_OK, src.pTest->Out(0)->Push(r));
    EXPECT_EQ(1u, sink.pTest->In(0)->Received().size());
}

} // namespace
