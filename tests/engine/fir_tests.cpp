// The FIR stage and the differentiators: coefficient tables, the worked values of the
// per-step sums, priming, room, draining and Init.
#include "EngineTestSupport.h"
#include "tests/support/ComAssertions.h"

#include <cmath>
#include <functional>
#include <numeric>
#include <string>

using namespace EngineTest;

namespace
{
// Reads the bits of both doubles as 64-bit integers. For finite values of the same sign, integer
// order is numeric order, so the difference counts the representable steps between them: equal
// bits give 0, neighbours give 1. Values of opposite sign give no meaningful distance.
double UlpDistance(double a, double b)
{
    int64 ia, ib;
    std::memcpy(&ia, &a, sizeof a);
    std::memcpy(&ib, &b, sizeof b);
    return static_cast<double>(ia > ib ? ia - ib : ib - ia);
}

// Sums c[k] * (k - centre)^power, with k measured from the middle of the table: 7.5 for 16
// coefficients, 10 for 21, 6 for 13. Power 0 is the plain sum, because pow gives 1 even at the
// centre, where the base is 0.
template <size_t N>
double Moment(const std::array<double, N>& c, int power)
{
    // Extended precision, so that the check measures the table and not the summation.
    const long double centre = (N - 1) / 2.0L;
    long double sum = 0.0L;
    for (size_t k = 0; k < N; ++k)
        sum += static_cast<long double>(c[k]) * std::pow(static_cast<long double>(k) - centre, power);
    return static_cast<double>(sum);
}
}

// A zero sum means that a constant input gives zero; a first moment of one means that a ramp gives
// its own slope. The index 15 - k ties the check to a table of 16 entries.
TEST(CoefficientTables, Diff1IsAntisymmetricAndWeightsARampWithOne)
{
    const auto& c = Diff1Coefficients;
    for (size_t k = 0; k < c.size(); ++k)
        EXPECT_EQ(c[15 - k], -c[k]) << k;
    EXPECT_NEAR(Moment(c, 0), 0.0, 1e-18);
    EXPECT_NEAR(Moment(c, 1), 1.0, 2e-15);
}

// The second moment is 2 because the second derivative of k squared is 2.
TEST(CoefficientTables, Diff2IsSymmetricApartFromTheLastBitOfFourPairs)
{
    const auto& c = Diff2Coefficients;
    for (size_t k = 0; k <= 10; ++k)
    {
        // The pairs 2/18, 5/15, 6/14 and 9/11 must differ by exactly one step, so making the table
        // fully symmetric would fail here too. k = 10 compares the centre with itself.
        const bool bAsymmetric = k == 2 || k == 5 || k == 6 || k == 9;
        EXPECT_EQ(UlpDistance(c[20 - k], c[k]), bAsymmetric ? 1.0 : 0.0) << k;
    }
    EXPECT_NEAR(Moment(c, 0), 0.0, 3e-16);
    EXPECT_NEAR(Moment(c, 2), 2.0, 1e-14);
}

// With a sum of one, a constant keeps its level. With symmetry about entry 6 as well, a straight
// line comes out as its value at the middle of the window.
TEST(CoefficientTables, Int1IsSymmetricWithSumOne)
{
    const auto& c = Int1Coefficients;
    for (size_t k = 0; k < c.size(); ++k)
        EXPECT_EQ(c[12 - k], c[k]) << k;
    EXPECT_NEAR(Moment(c, 0), 1.0, 3e-15);
}

// One call over a whole stream; the expected values are those of the per-step conversion in
// the output type, then the gain.
TEST(Differentiators, WorkedValuesOfOneCall)
{
    struct Case
    {
        const char* pszName;
        std::function<std::vector<double>(CallResult&)> run;
        UINT nConsumed;
        std::vector<double> expected;
        double dTolerance;
    };
    const std::vector<int> ramp100 = Ramp(20, 100);
    // The order -1 cases use 16 taps, so 20 inputs give 20 - 15 = 5 outputs. With integer outputs
    // each step truncates, and the slope of 100 arrives as 96, 98, 98, 96, 100 before the gain of
    // 1000. In int16 the products then wrap: 96000 - 65536 = 30464 and 100000 - 131072 = -31072.
    const Case cases[] = {
        {"CDiff1 short->double at 1000/s",
         [&](CallResult& r) {
             return ToDouble(FilterOnce<int16, float64>(-1, 1000.0, {ramp100.begin(), ramp100.end()}, &r));
         },
         20, {100000, 100000, 100000, 100000, 100000}, 1e-6},
        {"CDiff1 int->int at 1000/s",
         [&](CallResult& r) { return ToDouble(FilterOnce<int32, int32>(-1, 1000.0, {ramp100.begin(), ramp100.end()}, &r)); },
         20, {96000, 98000, 98000, 96000, 100000}, 0.0},
        {"CDiff1 short->short at 1000/s wraps in the gain step",
         [&](CallResult& r) { return ToDouble(FilterOnce<int16, int16>(-1, 1000.0, {ramp100.begin(), ramp100.end()}, &r)); },
         20, {30464, 32464, 32464, 30464, -31072}, 0.0},
        {"CDiff1 char->char at 1/s has no gain step",
         [&](CallResult& r) { return ToDouble(FilterOnce<int8, int8>(-1, 1.0, Ramp<int8>(20, 2), &r)); },
         20, {0, 0, 1, 0, 2}, 0.0},
        {"CDiff2 int->double at 10/s on k squared",
         [&](CallResult& r) {
             // 21 taps over 25 squares leave 5 outputs. The second difference of k * k is 2, and
             // order -2 scales by the rate squared: 2 * 10 * 10 = 200.
             std::vector<int32> squares(25);
             for (int k = 0; k < 25; ++k)
                 squares[k] = k * k;
             return ToDouble(FilterOnce<int32, float64>(-2, 10.0, squares, &r));
         },
         25, {200, 200, 200, 200, 200}, 1e-9},
    };
    for (const Case& c : cases)
    {
        CallResult r{};
        const std::vector<double> actual = c.run(r);
        EXPECT_EQ(r.nIn, c.nConsumed) << c.pszName;
        ASSERT_EQ(actual.size(), c.expected.size()) << c.pszName;
        // The integer cases have tolerance 0.0, so EXPECT_NEAR demands equality there.
        for (size_t i = 0; i < actual.size(); ++i)
            EXPECT_NEAR(actual[i], c.expected[i], c.dTolerance) << c.pszName << " [" << i << "]";
    }
}

// Consumed and written counts of successive calls on one element.
TEST(Differentiators, PrimingAndRoom)
{
    struct Step
    {
        int nIn, nOutMax;
        HRESULT hr;
        UINT nConsumed, nWritten;
    };
    // The history holds one value less than the taps: 15 for order -1, 20 for order -2. Filling it
    // writes nothing; after that each input needs one place of room, so room 2 consumes 15 + 2 =
    // 17 of 20. An empty call drains only once the element is Running, and from then on input is
    // refused, even after all 15 drained values (4 + 11) have been fetched.
    struct Case
    {
        const char* pszName;
        int nOrder;
        std::vector<Step> steps;
    } cases[] = {
        {"CDiff1 10 + 10", -1, {{10, 100, S_OK, 10, 0}, {10, 100, S_OK, 10, 5}}},
        {"CDiff2 exactly 20, then 1", -2, {{20, 100, S_OK, 20, 0}, {1, 100, S_OK, 1, 1}}},
        {"CDiff1 with room 2", -1, {{20, 2, S_OK, 17, 2}, {3, 100, S_OK, 3, 3}}},
        {"room 0 while Running", -1, {{15, 100, S_OK, 15, 0}, {5, 0, S_OK, 0, 0}, {5, 5, S_OK, 5, 5}}},
        {"empty call while Priming", -2, {{0, 10, S_OK, 0, 0}, {20, 10, S_OK, 20, 0}}},
        {"empty call drains, input then fails", -1,
         {{16, 100, S_OK, 16, 1}, {0, 4, S_OK, 0, 4}, {3, 100, E_FAIL, 0, 0xDEADBEEF}, {0, 100, S_OK, 0, 11},
          {0, 100, S_OK, 0, 0}, {1, 100, E_FAIL, 0, 0xDEADBEEF}}},
        {"negative counts are refused", -1, {{15, 100, S_OK, 15, 0}, {-1, 10, E_FAIL, 0, 0xDEADBEEF}, {5, -1, E_FAIL, 0, 0xDEADBEEF}}},
    };
    const std::vector<float64> stream = Ramp<float64>(100, 100.0);
    for (const Case& c : cases)
    {
        auto element = MakeElement<float64, float64>(c.nOrder);
        ASSERT_HR(S_OK, element->Init(1.0));
        size_t pos = 0;
        for (const Step& s : c.steps)
        {
            // The fill of -7.0 shows whether a refused call has touched the buffer.
            std::vector<double> out(100, -7.0);
            const CallResult r = Call(*element, stream.data() + pos, s.nIn, out.data(), s.nOutMax);
            EXPECT_EQ(r.hr, s.hr) << c.pszName;
            EXPECT_EQ(r.nIn, s.nConsumed) << c.pszName;
            EXPECT_EQ(r.nOut, s.nWritten) << c.pszName;
            if (r.hr != S_OK)
            {
                EXPECT_EQ(out[0], -7.0) << c.pszName << ": a refused call writes nothing";
            }
            // Advances by what was consumed, not by what was offered, so values left over for lack
            // of room are offered again in the next step.
            pos += r.nIn;
        }
    }
}

// Of 20 values offered, 17 are consumed, and the history must be the 15 before that point,
// stream[2] to stream[16]. If it held any of the last three, the caller would feed them a second
// time when continuing from nIn.
TEST(Differentiators, RoomTwoLeavesTheHistoryAtTheConsumptionPoint)
{
    Diff1Probe<float64, float64> element;
    ASSERT_HR(S_OK, element.Init(1.0));
    const std::vector<float64> stream = Ramp<float64>(20, 100.0);
    double out[2];
    const CallResult r = Call(element, stream.data(), 20, out, 2);
    EXPECT_EQ(r.nIn, 17u);
    EXPECT_EQ(element.m_lstHistory, (std::vector<double>(stream.begin() + 2, stream.begin() + 17)));
    EXPECT_EQ(element.m_eState, Running);
}

// A constant has derivative zero, and this must hold through the drain as well: if the end were
// padded with zeros, the filter would see a step from 5 to 0. The 15 history values come out as 6,
// limited by the room, and then 9, although there is room for 30.
TEST(Differentiators, DrainOfASteadySignalIsSteady)
{
    auto element = MakeElement<float64, float64>(-1);
    ASSERT_HR(S_OK, element->Init(1000.0));
    const std::vector<float64> level(30, 5.0);
    double out[40];
    ASSERT_EQ(Call(*element, level.data(), 30, out, 40).nOut, 15u);
    // Drained over two calls, in total one value per history value.
    CallResult r = Call(*element, level.data(), 0, out, 6);
    EXPECT_EQ(r.nOut, 6u);
    r = Call(*element, level.data(), 0, out + 6, 30);
    EXPECT_EQ(r.nOut, 9u);
    for (int i = 0; i < 15; ++i)
        EXPECT_NEAR(out[i], 0.0, 1e-9) << i;
}

TEST(Differentiators, InitFailuresLeaveTheStageAsItWas)
{
    const std::vector<float64> stream = Ramp<float64>(40, 3.0);
    const std::vector<float64> reference = FilterOnce<float64, float64>(-1, 50.0, stream);
    // NaN is in the list because it compares false with everything, so a test such as rate <= 0
    // alone would let it through.
    for (double dRate : {0.0, -1.0, std::nan("")})
    {
        auto element = MakeElement<float64, float64>(-1);
        ASSERT_HR(S_OK, element->Init(50.0));
        double out[40];
        CallResult r = Call(*element, stream.data(), 20, out, 40);
        EXPECT_HR(E_FAIL, element->Init(dRate)) << dRate;
        r = Call(*element, stream.data() + 20, 20, out + 5, 35);
        // All 20 inputs give outputs only if the history survived the failed Init; a restarted
        // element would spend 15 of them on priming and write 5. The first call wrote 5 values,
        // hence out + 5 above.
        EXPECT_EQ(r.nOut, 20u) << dRate;
        for (size_t i = 0; i < reference.size(); ++i)
            EXPECT_NEAR(out[i], reference[i], 1e-12) << dRate << " [" << i << "]";
    }
}

// A refusal consumes nothing. With a single coefficient this stage already fails in Init, whereas
// the integrator accepts the same setting in Init and refuses only in Filter.
TEST(Differentiators, NeverInitialisedOrTooFewCoefficientsRefuseToFilter)
{
    const double in[20] = {};
    double out[20];
    auto element = MakeElement<float64, float64>(-2);
    CallResult r = Call(*element, in, 20, out, 20);
    EXPECT_HR(E_FAIL, r.hr);
    EXPECT_EQ(r.nIn, 0u);

    element->SetCoefficients(Diff1Coefficients.data(), 1);
    EXPECT_HR(E_FAIL, element->Init(10.0));
    r = Call(*element, in, 20, out, 20);
    EXPECT_HR(E_FAIL, r.hr);
    EXPECT_EQ(r.nIn, 0u);
}

// The gain is the rate squared for order -2: 8 gives 64. The second Init computes it afresh from
// 0.5, giving 0.25 and not 64 * 0.25.
TEST(Differentiators, InitRestartsPrimingAndSetsTheGain)
{
    Probe<CDiff2<int16, float32>> element;
    element.SetOrderOfIntegration(-2);
    element.SetCoefficients(Diff2Coefficients.data(), Diff2Coefficients.size());
    EXPECT_EQ(element.m_dGain, 1.0);
    ASSERT_HR(S_OK, element.Init(8.0));
    EXPECT_EQ(element.m_dGain, 64.0);
    EXPECT_EQ(element.m_nHistoryLength, 20);
    const int16 in[25] = {};
    float out[25];
    EXPECT_EQ(Call(element, in, 25, out, 25).nOut, 5u);
    ASSERT_HR(S_OK, element.Init(0.5));
    EXPECT_EQ(element.m_dGain, 0.25);
    EXPECT_EQ(element.m_eState, Priming);
    EXPECT_TRUE(element.m_lstHistory.empty());
    // Twenty inputs only fill the new history. Had the old one survived, they would have produced
    // 20 outputs.
    EXPECT_EQ(Call(element, in, 20, out, 25).nOut, 0u);
}

// The difference is measured against the first operand: 1.0 to 1.5 is 0.5 and exceeds 0.4, while
// 2.0 to 1.0 is also 0.5 and stays within 0.6, though it would be 1.0 against the second. Zero and
// a nonzero value differ even at tolerance 1.0, and NaN differs from everything, itself included.
TEST(IsDifferent, RelativeComparison)
{
    const double nan = std::nan("");
    struct Case
    {
        double a, b, tolerance;
        bool bExpected;
    } cases[] = {
        {1.0, 1.0, GainTolerance, false}, {0.0, 0.0, GainTolerance, false},
        {0.0, 1e-300, GainTolerance, true}, {1e-300, 0.0, 1.0, true},
        {1000.0, 1.0, GainTolerance, true}, {1.0, 1.0 + 1e-10, 1e-9, false},
        {1.0, 1.5, 0.6, false},           {1.0, 1.5, 0.4, true},
        {2.0, 1.0, 0.6, false},           {nan, 1.0, GainTolerance, true},
        {1.0, nan, 1.0, true},            {nan, nan, 1.0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDifferent(c.a, c.b, c.tolerance), c.bExpected) << c.a << " " << c.b << " " << c.tolerance;
}
