// The integrator: running sums in the output type, the smoothing stage, the rewind to the
// consumption point, and Init.
#include "EngineTestSupport.h"
#include "tests/support/ComAssertions.h"

#include <limits>

using namespace EngineTest;

namespace
{
// The running sums of the ones are 1 to 20. The first window of 13 covers 1 to 13 and smooths to
// its middle value 7, which at 10 samples per second becomes 0.7; the last covers 8 to 20 and
// gives 1.4.
const std::vector<double> kOnesAt10 = {0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4};
}

// A stream of 20 ones at 10 samples per second cut into calls of various sizes and rooms.
TEST(Integrator, OnesInCallsOfVariousSizes)
{
    // dRunningSum is the sum expected after the call, which must cover the consumed values only.
    // With room 3, 12 + 3 = 15 of the 20 ones are consumed and the sum stands at 15; if it stayed
    // at 20, the five ones offered again would be counted twice.
    struct Step
    {
        int nIn, nOutMax;
        UINT nConsumed;
        double dRunningSum;
    };
    struct Case
    {
        const char* pszName;
        std::vector<Step> steps;
    } cases[] = {
        {"one call", {{20, 100, 20, 20.0}}},
        {"room 3, then the rest", {{20, 3, 15, 15.0}, {5, 100, 5, 20.0}}},
        {"12 and 3", {{12, 100, 12, 12.0}, {3, 100, 3, 15.0}}},
        {"room 0 while Running consumes nothing", {{12, 100, 12, 12.0}, {8, 0, 0, 12.0}, {8, 100, 8, 20.0}}},
    };
    const std::vector<double> ones(20, 1.0);
    for (const Case& c : cases)
    {
        IntegratorProbe<float64, float64> element;
        ASSERT_HR(S_OK, element.Init(10.0));
        std::vector<double> written;
        size_t pos = 0;
        for (const Step& s : c.steps)
        {
            double out[100];
            const CallResult r = Call(element, ones.data() + pos, s.nIn, out, s.nOutMax);
            EXPECT_HR(S_OK, r.hr) << c.pszName;
            EXPECT_EQ(r.nIn, s.nConsumed) << c.pszName;
            EXPECT_EQ(element.m_vStages.at(0).m_tLast, s.dRunningSum) << c.pszName;
            written.insert(written.end(), out, out + r.nOut);
            pos += r.nIn;
        }
        // Guards the indexing of kOnesAt10 below. The next check holds for any way of cutting the
        // stream: the first 12 inputs fill the history, and each later one gives one output.
        ASSERT_LE(written.size(), kOnesAt10.size()) << c.pszName;
        ASSERT_EQ(written.size(), pos - 12) << c.pszName;
        for (size_t i = 0; i < written.size(); ++i)
            EXPECT_NEAR(written[i], kOnesAt10[i], 1e-12) << c.pszName << " [" << i << "]";
    }
}

// Exact arithmetic would give 70, 80, ... 140. Truncation at each smoothing step leaves most
// values slightly short, so the gain step truncates 70 to 69; only the fifth value reaches its
// exact 110. The running sum loses nothing: 20 * 100 = 2000.
TEST(Integrator, IntegerSumsAreTruncatedPerStep)
{
    IntegratorProbe<int32, int32> element;
    ASSERT_HR(S_OK, element.Init(10.0));
    const std::vector<int32> in(20, 100);
    int32 out[20];
    const CallResult r = Call(element, in.data(), 20, out, 20);
    EXPECT_EQ(r.nIn, 20u);
    ASSERT_EQ(r.nOut, 8u);
    EXPECT_THAT(std::vector<int32>(out, out + 8), testing::ElementsAre(69, 79, 89, 99, 110, 119, 129, 139));
    EXPECT_EQ(element.m_vStages.at(0).m_tLast, 2000);
}

// Three inputs are too few to fill the history, so only the running sum can be observed. It wraps
// to 60000 - 65536 = -5536, and the next call carries on from there to -5537.
TEST(Integrator, Int16RunningSumWraps)
{
    IntegratorProbe<float32, int16> element;
    ASSERT_HR(S_OK, element.Init(1.0));
    // 30000.7 is truncated into int16 before it is added.
    const float in[] = {30000.7f, 30000.0f, -1.0f};
    int16 out[3];
    EXPECT_EQ(Call(element, in, 2, out, 3).nIn, 2u);
    EXPECT_EQ(element.m_vStages.at(0).m_tLast, static_cast<int16>(60000 - 65536));
    EXPECT_EQ(Call(element, in + 2, 1, out, 3).nIn, 1u);
    EXPECT_EQ(element.m_vStages.at(0).m_tLast, static_cast<int16>(60000 - 65536 - 1));
}

// The 17 values leave both a sum and a full history behind. Init must clear both, and calling it
// again must change nothing, so the outputs afterwards equal those of a fresh element exactly,
// without a tolerance.
TEST(Integrator, InitTwiceRestartsSumsAndHistory)
{
    const std::vector<double> ramp = Ramp<double>(30, 0.5);
    const std::vector<double> reference = FilterOnce<float64, float64>(1, 4.0, ramp);
    IntegratorProbe<float64, float64> element;
    ASSERT_HR(S_OK, element.Init(4.0));
    double out[30];
    Call(element, ramp.data(), 17, out, 30);
    ASSERT_HR(S_OK, element.Init(4.0));
    ASSERT_HR(S_OK, element.Init(4.0));
    EXPECT_EQ(element.m_vStages.at(0).m_tLast, 0.0);
    EXPECT_EQ(element.m_eState, Priming);
    const CallResult r = Call(element, ramp.data(), 30, out, 30);
    ASSERT_EQ(r.nOut, reference.size());
    for (size_t i = 0; i < reference.size(); ++i)
        EXPECT_EQ(out[i], reference[i]) << i;
}

TEST(Integrator, InitFailures)
{
    // Order 0 (and negative orders): no stages to build.
    for (int nOrder : {0, -1})
    {
        IntegratorProbe<int16, float64> element;
        element.SetOrderOfIntegration(nOrder);
        EXPECT_HR(E_FAIL, element.Init(10.0)) << nOrder;
        EXPECT_TRUE(element.m_vStages.empty());
    }
    // An invalid rate changes nothing: the stream goes on as if Init had not been called.
    const std::vector<double> ramp = Ramp<double>(40, 1.0);
    const std::vector<double> reference = FilterOnce<float64, float64>(1, 4.0, ramp);
    for (double dRate : {0.0, -4.0, std::nan("")})
    {
        IntegratorProbe<float64, float64> element;
        ASSERT_HR(S_OK, element.Init(4.0));
        double out[40];
        CallResult r = Call(element, ramp.data(), 20, out, 40);
        EXPECT_HR(E_FAIL, element.Init(dRate)) << dRate;
        // 190 is 0 + 1 + ... + 19, the sum of the first 20 ramp values; a reset would show 0.
        EXPECT_EQ(element.m_vStages.at(0).m_tLast, 190.0) << dRate;
        // The first call wrote 20 - 12 = 8 values, so the rest goes to out + 8. Getting 20 outputs
        // for 20 inputs shows that the history was kept too.
        r = Call(element, ramp.data() + 20, 20, out + 8, 32);
        EXPECT_EQ(r.nOut, 20u);
        // The tolerance is relative because the integrated ramp grows along the stream.
        for (size_t i = 0; i < reference.size(); ++i)
            EXPECT_NEAR(out[i], reference[i], 1e-12 * std::abs(reference[i])) << dRate << " [" << i << "]";
    }
}

// Covers two ways to be unready: no Init at all, and an Init that succeeded with a coefficient
// table too short to filter with.
TEST(Integrator, WithoutSuccessfulInitFilterRefuses)
{
    const double in[20] = {};
    double out[20];
    auto element = MakeElement<float64, float64>(1);
    CallResult r = Call(*element, in, 20, out, 20);
    EXPECT_HR(E_FAIL, r.hr);
    EXPECT_EQ(r.nIn, 0u);
    element->SetCoefficients(Int1Coefficients.data(), 1);
    EXPECT_HR(S_OK, element->Init(10.0));  // too few coefficients: Init succeeds, Filter refuses
    r = Call(*element, in, 20, out, 20);
    EXPECT_HR(E_FAIL, r.hr);
}

// After a drain the smoothing stage refuses further input. The integrator must pass that E_FAIL on
// and report nothing as consumed.
TEST(Integrator, FailureOfTheStageIsReturned)
{
    auto element = MakeElement<int32, float64>(1);
    ASSERT_HR(S_OK, element->Init(10.0));
    const int32 in[20] = {};
    double out[20];
    EXPECT_EQ(Call(*element, in, 20, out, 20).nOut, 8u);
    EXPECT_HR(S_OK, Call(*element, in, 0, out, 20).hr);  // drains
    const CallResult r = Call(*element, in, 5, out, 20);
    EXPECT_HR(E_FAIL, r.hr);
    EXPECT_EQ(r.nIn, 0u);
}

// Adaptors: integrating input or running sums through one interface, and ownership.
TEST(Integrator, AdaptorsIntegrateAndClone)
{
    using Adaptors = CSimpleIIRIntegrateAdaptor<int8, int16>;
    Adaptors::IntegrationStage first, second;
    // The sums pass the int8 maximum of 127, so they are right only if they are accumulated in
    // int16: 100, 200, 300, then 300 - 56 = 244.
    const int8 in[] = {100, 100, 100, -56};
    Adaptors::CSmartIntegrateAdaptor smart(new Adaptors::CTypeIntegrateAdaptor<int8>(in));
    smart.Integrate(first, 4);
    EXPECT_THAT(first.m_vData, testing::ElementsAre(100, 200, 300, 244));
    EXPECT_EQ(first.m_tLast, 244);
    // Reset switches the same holder to another input type. The adaptor is given only an address
    // and learns the count in Integrate, so first.m_vData must stay alive and must not be
    // reallocated while this adaptor or its clone is in use.
    smart.Reset(new Adaptors::CTypeIntegrateAdaptor<int16>(first.m_vData.data()));
    // The caller owns what Clone returns, hence the unique_ptr.
    std::unique_ptr<Adaptors::CAbstractIntegrateAdaptor> clone(smart.Clone());
    clone->Integrate(second, 3);
    EXPECT_THAT(second.m_vData, testing::ElementsAre(100, 300, 600));
    EXPECT_EQ(second.m_nCount, 3u);
    // A shorter call keeps the storage and counts only its own values.
    clone->Integrate(second, 1);
    EXPECT_EQ(second.m_vData.size(), 3u);
    EXPECT_EQ(second.m_nCount, 1u);
    // The sum continues from 600, but the adaptor reads from the start of its data again, so the
    // first value, 100, is added once more: 600 + 100 = 700.
    EXPECT_EQ(second.m_tLast, 700);
}
