// The element and checker factories, and the overrange test of output blocks.
#include "EngineTestSupport.h"
#include "tests/support/ComAssertions.h"

#include <cmath>
#include <limits>
#include <typeinfo>

using namespace EngineTest;

TEST(IntDiffAllocator, BuildsTheElementOfTheOrder)
{
    // Orders without a filter, from 2 up or -3 down, fall back to the pass-through element and
    // read back as 0, not as the order requested. For the filters, preroll and postroll add up to
    // the coefficient count, for example 10 + 11 = 21.
    struct Case
    {
        int nOrder;
        int nOrderReadBack;
        // A reference, because type_info objects cannot be copied; they live until the program
        // ends.
        const std::type_info& type;
        const double* pdTable;
        UINT nCoefficients, nPreroll, nPostroll;
    } cases[] = {
        {-2, -2, typeid(CDiff2<int16, float64>), Diff2Coefficients.data(), 21, 10, 11},
        {-1, -1, typeid(CDiff1<int16, float64>), Diff1Coefficients.data(), 16, 8, 8},
        {1, 1, typeid(CInt1<int16, float64>), Int1Coefficients.data(), 13, 6, 7},
        {0, 0, typeid(CIdentity<int16, float64>), nullptr, 0, 0, 0},
        {2, 0, typeid(CIdentity<int16, float64>), nullptr, 0, 0, 0},
        {-3, 0, typeid(CIdentity<int16, float64>), nullptr, 0, 0, 0},
        {std::numeric_limits<int>::min(), 0, typeid(CIdentity<int16, float64>), nullptr, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        auto element = MakeElement<int16, float64>(c.nOrder);
        ASSERT_NE(element, nullptr);
        // typeid on the dereferenced pointer yields the dynamic type, so a class derived from the
        // expected one would not pass.
        EXPECT_TRUE(typeid(*element) == c.type) << c.nOrder;
        EXPECT_EQ(element->GetOrderOfIntegration(), c.nOrderReadBack) << c.nOrder;
        EXPECT_EQ(element->GetAttribute(), 1u);
        EXPECT_EQ(element->GetCoefficientCount(), c.nCoefficients) << c.nOrder;
        EXPECT_EQ(element->GetPrerollSampleCount(), c.nPreroll) << c.nOrder;
        EXPECT_EQ(element->GetPostrollSampleCount(), c.nPostroll) << c.nOrder;
        // With no coefficients the loop does not run, so the null table of the pass-through rows
        // is not read.
        for (UINT k = 0; k < c.nCoefficients; ++k)
            EXPECT_EQ(element->GetCoefficients()[k], c.pdTable[k]) << c.nOrder << " [" << k << "]";
    }
    // With differing types this also pins the order of the template arguments: input first, then
    // output.
    auto integrator = MakeElement<float64, int32>(1);
    EXPECT_NE((dynamic_cast<CInt1<double, int>*>(integrator.get())), nullptr);
    EXPECT_EQ(integrator->GetPrerollSampleCount(), 6u);
}

TEST(IntDiffAllocator, NullPointersAndAttribute)
{
    int nOrder = -1;
    EXPECT_HR(E_POINTER, (CIntDiffAllocator::Allocate<int8, int8>(&nOrder, nullptr)));
    // The address is a dummy that must not be dereferenced or freed, which is why it is not put
    // into a unique_ptr.
    CIntDiff* pElement = reinterpret_cast<CIntDiff*>(0x1);
    EXPECT_HR(E_POINTER, (CIntDiffAllocator::Allocate<int8, int8>(nullptr, &pElement)));
    auto element = MakeElement<int8, int8>(-1);
    // The setters return the value they were given, and the getters must agree with it.
    EXPECT_EQ(element->SetAttribute(7), 7u);
    EXPECT_EQ(element->GetAttribute(), 7u);
    EXPECT_EQ(element->SetOrderOfIntegration(-2), -2);
    EXPECT_EQ(element->GetOrderOfIntegration(), -2);
}

TEST(OverrangeCheckerAllocator, BuildsTheCheckerOfThePair)
{
    // Allocate hands over ownership, so the checker is deleted through its base class.
    std::unique_ptr<COverrangeChecker> checker(CDefaultOverrangeCheckerAllocator::Allocate<int32, float32>());
    EXPECT_NE((dynamic_cast<CDefaultOverrangeChecker<int32, float32>*>(checker.get())), nullptr);
}

// Rows: output type, level, scale, one block of values, the flag.
TEST(OverrangeChecker, LimitsAndTheirWrapAround)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The limit is level / 100 / scale: 50 percent at 1/32768 gives 16384. The range is lopsided
    // like two's complement: a value equal to the limit is reported, but its negative only once it
    // goes below. So 16384 and -16385 set the flag, and -16384 does not. One such value anywhere
    // in the block is enough, and NaN does not set it.
    struct Case
    {
        ESampleType eOut;
        // Scale 0 makes the limit infinite. A floating-point type keeps it, so nothing exceeds it;
        // an integer type turns it into its minimum, so even 0 or -5 is reported.
        double dLevel, dScale;
        std::vector<double> values;
        UINT bExpected;
    } cases[] = {
        {ESampleType::Int16, 50, 1.0 / 32768, {16384}, 1},
        {ESampleType::Int16, 50, 1.0 / 32768, {16383, -16384}, 0},
        {ESampleType::Int16, 50, 1.0 / 32768, {-16385}, 1},
        {ESampleType::Int16, 50, 1.0 / 32768, {0, 0, 0, 20000}, 1},
        {ESampleType::Float32, 100, 0.5, {2.0}, 1},
        {ESampleType::Float32, 100, 0.5, {1.999, -2.0}, 0},
        {ESampleType::Float32, 100, 0.5, {-2.0001}, 1},
        {ESampleType::Float32, 100, 0.5, {nan, nan}, 0},
        {ESampleType::Int8, 100, 0.01, {100}, 1},
        {ESampleType::Int8, 100, 0.01, {99, -100}, 0},
        {ESampleType::Int8, 100, 0.01, {-101}, 1},
        // The limit 32768 wraps to -32768: every value of a non-empty block is reported.
        {ESampleType::Int16, 100, 1.0 / 32768, {0}, 1},
        {ESampleType::Int16, 100, 1.0 / 32768, {-32768}, 1},
        {ESampleType::Int16, 100, 1.0 / 32768, {}, 0},
        // Scale 0: an infinite limit.
        {ESampleType::Float64, 100, 0.0, {1e308, -1e308}, 0},
        {ESampleType::Int32, 100, 0.0, {0}, 1},
        {ESampleType::Int64, 100, 0.0, {-5}, 1},
        {ESampleType::Int64, 110, 1.0 / 1000, {1099, -1100}, 0},
        {ESampleType::Int64, 110, 1.0 / 1000, {1100}, 1},
        {ESampleType::Float64, 110, 2.0, {0.55}, 1},
        {ESampleType::Float64, 110, 2.0, {0.5499999}, 0},
    };
    for (const Case& c : cases)
    {
        DispatchSampleType(c.eOut, [&](auto tag) {
            using TOut = typename decltype(tag)::type;
            // The table holds doubles for all rows, and here they become the output type under
            // test.
            std::vector<TOut> block;
            for (double v : c.values)
                block.push_back(static_cast<TOut>(v));
            // The input type is fixed at int8 because only the output type varies in this table.
            std::unique_ptr<COverrangeChecker> checker(CDefaultOverrangeCheckerAllocator::Allocate<int8, TOut>());
            // Neither 0 nor 1, so a checker that leaves the flag unwritten fails in both kinds of
            // row, including the one with the empty block.
            UINT bOverrange = 77;
            EXPECT_HR(S_OK, checker->Check(&bOverrange, block.data(), static_cast<UINT>(block.size()), c.dLevel, c.dScale));
            EXPECT_EQ(bOverrange, c.bExpected)
                << SampleTypeName<TOut>() << " level " << c.dLevel << " scale " << c.dScale << " first "
                << (c.values.empty() ? 0.0 : c.values[0]);
        });
    }
}
