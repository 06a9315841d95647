// The element the filter builds for the negotiated pair of sample types and its order, and
// when it drops it again.
#include "tests/filter/FilterTestSupport.h"
#include "tests/support/ComAssertions.h"

#include <typeinfo>

#include <ostream>

using namespace FilterTest;
using namespace Orvanta::Engine;

namespace
{
// Sets the format fields the way connection does: through the media type hook.
void Negotiate(COvxIntDiff* p, const CMediaType& mtIn, const CMediaType& mtOut)
{
    // A failed assertion leaves only this helper, not the calling test, and the output type is
    // then not set.
    ASSERT_HR(S_OK, p->SetMediaType(PINDIR_INPUT, &mtIn));
    ASSERT_HR(S_OK, p->SetMediaType(PINDIR_OUTPUT, &mtOut));
}
}

// The order asked of the filter and the order its element reports are separate fields because they
// differ where the filter falls back to CIdentity: order 2 gives an element of order 0.
struct FactoryCase
{
    int nOrder;
    WORD wInTag, wInBits, wOutTag, wOutBits;
    // Objects named by typeid live as long as the program, so keeping their address in a static
    // table is sound.
    const std::type_info* pType;
    int nElementOrder;
    UINT nCoefficients;
    UINT nPreroll;
};

inline void PrintTo(const FactoryCase& c, std::ostream* os)
{
    *os << "order " << c.nOrder << ", tags 0x" << std::hex << c.wInTag << "/0x" << c.wOutTag << std::dec << ", bits "
        << c.wInBits << "/" << c.wOutBits;
}

class ElementFactory : public testing::TestWithParam<FactoryCase>
{
};

TEST_P(ElementFactory, BuildsTheElementOfOrderAndPair)
{
    const FactoryCase& c = GetParam();
    LocalFilter f;
    ASSERT_NE(nullptr, f.p);
    ASSERT_HR(S_OK, f.Params()->SetOrderOfIntegration(c.nOrder));
    Negotiate(f.p, MakeType(TypeKind::Audio, c.wInTag, c.wInBits), MakeType(TypeKind::Audio, c.wOutTag, c.wOutBits));
    // Agreeing on the formats builds nothing; the element appears only with CreateFilterObjects.
    EXPECT_EQ(nullptr, f.p->IntDiff());
    ASSERT_HR(S_OK, f.p->CreateFilterObjects());
    CIntDiff* pElement = f.p->IntDiff();
    ASSERT_NE(nullptr, pElement);
    ASSERT_NE(nullptr, f.p->OverrangeChecker());
    // The pointer is dereferenced so that typeid gives the class of the actual object. Applied to
    // the pointer it would give the declared pointer type for every row.
    EXPECT_EQ(*c.pType, typeid(*pElement));
    EXPECT_EQ(c.nElementOrder, pElement->GetOrderOfIntegration());
    EXPECT_EQ(c.nCoefficients, pElement->GetCoefficientCount());
    EXPECT_EQ(c.nPreroll, pElement->GetPrerollSampleCount());
}

// Orders -1, -2 and 1 have elements of their own; the others here (0, 2, -3 and 5) get CIdentity,
// with no coefficients and no preroll. The preroll is half the coefficient count, rounded down: 16
// gives 8, 21 gives 10, 13 gives 6. Tag and bits together choose the sample type, so 0xB370 stands
// for int8, int16 or int32 at 8, 16 or 32 bits.
INSTANTIATE_TEST_SUITE_P(Table, ElementFactory, testing::Values(
    FactoryCase{-1, 0xB370, 16, 3, 64, &typeid(CDiff1<int16, float64>), -1, 16, 8},
    FactoryCase{-2, 1, 16, 3, 32, &typeid(CDiff2<int16, float32>), -2, 21, 10},
    FactoryCase{1, 3, 64, 0xB381, 32, &typeid(CInt1<float64, float32>), 1, 13, 6},
    FactoryCase{1, 3, 64, 0xB370, 32, &typeid(CInt1<float64, int32>), 1, 13, 6},
    FactoryCase{0, 0xB370, 8, 3, 32, &typeid(CIdentity<int8, float32>), 0, 0, 0},
    FactoryCase{2, 0xB380, 64, 3, 64, &typeid(CIdentity<int64, float64>), 0, 0, 0},
    FactoryCase{-3, 3, 32, 3, 32, &typeid(CIdentity<float32, float32>), 0, 0, 0},
    FactoryCase{5, 0xB381, 32, 3, 64, &typeid(CIdentity<float32, float64>), 0, 0, 0}));

struct RefusedCase
{
    const char* name;
    WORD wInTag, wInBits, wOutTag, wOutBits;
    HRESULT hrExpected;
};

inline void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class ElementFactoryRefusal : public testing::TestWithParam<RefusedCase>
{
};

// A size that a known tag does not have is refused; a tag of neither class builds nothing, and
// a filter left without an element reports that as out of memory.
TEST_P(ElementFactoryRefusal, BuildsNothing)
{
    const RefusedCase& c = GetParam();
    LocalFilter f;
    ASSERT_NE(nullptr, f.p);
    ASSERT_HR(S_OK, f.Params()->SetOrderOfIntegration(-1));
    // A valid pair is built first, so that there is an element whose removal can be observed.
    Negotiate(f.p, MakeType(TypeKind::Audio, 1, 16), MakeType(TypeKind::Audio, 3, 32));
    ASSERT_HR(S_OK, f.p->CreateFilterObjects());
    ASSERT_NE(nullptr, f.p->IntDiff());

    // Setting the bad format succeeds. The refusal comes only when the element is to be built, so
    // both results are checked separately.
    Negotiate(f.p, MakeType(TypeKind::Audio, c.wInTag, c.wInBits), MakeType(TypeKind::Audio, c.wOutTag, c.wOutBits));
    EXPECT_EQ(nullptr, f.p->IntDiff()) << "a changed format drops the element";
    EXPECT_EQ(c.hrExpected, f.p->CreateFilterObjects());
    EXPECT_EQ(nullptr, f.p->IntDiff());
    EXPECT_EQ(nullptr, f.p->OverrangeChecker());
}

// Each error code appears once for the input and once for the output, with a valid format on the
// other side, so a check made on one pin only would show.
INSTANTIATE_TEST_SUITE_P(Table, ElementFactoryRefusal, testing::Values(
    RefusedCase{"FloatInputOfTwoBytes", 3, 16, 3, 32, E_FAIL},
    RefusedCase{"IntegerOutputOfThreeBytes", 1, 16, 1, 24, E_FAIL},
    RefusedCase{"UnknownInputTag", 0x0055, 16, 3, 32, E_OUTOFMEMORY},
    RefusedCase{"UnknownOutputTag", 1, 16, 0x0002, 32, E_OUTOFMEMORY}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(ElementLifetime, KeptForTheSameTypeDroppedForAnotherOrOtherOrder)
{
    LocalFilter f;
    ASSERT_NE(nullptr, f.p);
    ASSERT_HR(S_OK, f.Params()->SetOrderOfIntegration(1));
    const CMediaType mtIn = MakeType(TypeKind::Audio, 1, 16, 1, 1000.0);
    const CMediaType mtOut = MakeType(TypeKind::Audio, 3, 32, 1, 1000.0);
    Negotiate(f.p, mtIn, mtOut);
    ASSERT_HR(S_OK, f.p->CreateFilterObjects());
    // The address is kept to tell an element that stayed from one that was built again.
    CIntDiff* pElement = f.p->IntDiff();
    ASSERT_NE(nullptr, pElement);

    Negotiate(f.p, mtIn, mtOut);
    EXPECT_EQ(pElement, f.p->IntDiff()) << "the same types keep the element";
    // Setting the order it already has must not count as a change, or the element would be lost.
    EXPECT_HR(S_OK, f.Params()->SetOrderOfIntegration(1));
    EXPECT_EQ(pElement, f.p->IntDiff()) << "the same order keeps the element";

    // Another rate alone is no other pair of sample types.
    f.p->SetMediaType(PINDIR_INPUT, &static_cast<const CMediaType&>(MakeType(TypeKind::Audio, 1, 16, 1, 2000.0)));
    EXPECT_EQ(pElement, f.p->IntDiff());

    // An element is made for one order, so a new order drops it together with its overrange
    // checker.
    EXPECT_HR(S_OK, f.Params()->SetOrderOfIntegration(-1));
    EXPECT_EQ(nullptr, f.p->IntDiff());
    EXPECT_EQ(nullptr, f.p->OverrangeChecker());

    // A new element is needed before each of the next steps, since each one checks that a change
    // removes it.
    ASSERT_HR(S_OK, f.p->CreateFilterObjects());
    ASSERT_NE(nullptr, f.p->IntDiff());
    f.p->SetMediaType(PINDIR_OUTPUT, &static_cast<const CMediaType&>(MakeType(TypeKind::Audio, 3, 64)));
    EXPECT_EQ(nullptr, f.p->IntDiff()) << "other output bits drop the element";
    ASSERT_HR(S_OK, f.p->CreateFilterObjects());
    // At 16 bits, tags 1 and 0xB370 both stand for int16, yet the element goes: an equal sample
    // type alone is not enough to keep it.
    f.p->SetMediaType(PINDIR_INPUT, &static_cast<const CMediaType&>(MakeType(TypeKind::DoubleRate, 0xB370, 16)));
    EXPECT_EQ(nullptr, f.p->IntDiff()) << "another input tag drops the element";

    // A direction that is neither pin changes nothing.
    ASSERT_HR(S_OK, f.p->CreateFilterObjects());
    pElement = f.p->IntDiff();
    // The valid directions are 0 and 1, so 2 names neither pin. The call fails and leaves the
    // element in place.
    EXPECT_HR(E_FAIL, f.p->SetMediaType(static_cast<PIN_DIRECTION>(2), &mtOut));
    EXPECT_EQ(pElement, f.p->IntDiff());
}

// The upstream count is the downstream count plus the preroll of the element for that order.
struct PrerollCase
{
    int nOrder;
    UINT nDownstream;
    UINT nUpstream;
};

inline void PrintTo(const PrerollCase& c, std::ostream* os)
{
    *os << "order " << c.nOrder << ", downstream " << c.nDownstream;
}

class PrerollWithoutElement : public testing::TestWithParam<PrerollCase>
{
};

// Without an element the filter still knows its own preroll: a temporary element tells it and is
// gone again afterwards.
TEST_P(PrerollWithoutElement, AddsTheElementsPreroll)
{
    const PrerollCase& c = GetParam();
    LocalFilter f;
    ASSERT_NE(nullptr, f.p);
    // No media type is set in this test, so the preroll has to be found from the order alone.
    ASSERT_HR(S_OK, f.Params()->SetOrderOfIntegration(c.nOrder));
    ASSERT_NE(nullptr, f.p->GetPin(0));
    // The hook is called directly with no pin. For order -1 and 20 values downstream, the element
    // adds 8 and the input side has to ask for 28.
    EXPECT_HR(S_OK, f.p->OutputPrerollSampleCountChanged(nullptr, c.nDownstream));
    EXPECT_EQ(c.nDownstream, f.p->OutputPrerollSampleCount());
    EXPECT_EQ(c.nUpstream, f.p->InputPrerollSampleCount());
    EXPECT_EQ(nullptr, f.p->IntDiff());
    EXPECT_EQ(nullptr, f.p->OverrangeChecker());
    UINT nPin = 0;
    // The pin is asked as well, because the filter's count and the one its input pin reports have
    // to agree.
    EXPECT_HR(S_OK, static_cast<IOvxPin*>(static_cast<COrvaInputPin*>(f.p->GetInputPin(0)))->GetPrerollSampleCount(&nPin));
    EXPECT_EQ(c.nUpstream, nPin);
}

// The additions are 8, 10, 6 and 0 for orders -1, -2, 1 and 0. Order 7 falls back to the identity
// and adds nothing, and a downstream count of 0 still leaves the element's own 8.
INSTANTIATE_TEST_SUITE_P(Table, PrerollWithoutElement, testing::Values(
    PrerollCase{-1, 20, 28}, PrerollCase{-2, 20, 30}, PrerollCase{1, 20, 26}, PrerollCase{0, 20, 20},
    PrerollCase{7, 3, 3}, PrerollCase{-1, 0, 8}));

// A downstream count whose sum with the element's preroll does not fit in 32 bits would wrap to a
// tiny upstream count: it is refused through the output pin, with error information, and every
// count stays as it was.
TEST(PrerollCounts, SumThatDoesNotFitIsRefusedAndChangesNothing)
{
    struct Case
    {
        int nOrder;
        UINT nDownstream;
        HRESULT hrExpected;
    };
    // The rows sit at the edge of 32 bits. Order -1 adds 8, so 0xFFFFFFF7 gives 0xFFFFFFFF and
    // just fits, while 0xFFFFFFF8 would wrap to 0. Orders -2 and 1 add 10 and 6 and reach the same
    // limit at 0xFFFFFFF6 and 0xFFFFFFFA. Order 0 adds nothing, so even the largest count is
    // accepted.
    const Case cases[] = {
        {-1, 0xFFFFFFF8u, E_INVALIDARG}, {-1, 0xFFFFFFFFu, E_INVALIDARG}, {-1, 0xFFFFFFF7u, S_OK},
        {-2, 0xFFFFFFF6u, E_INVALIDARG}, {1, 0xFFFFFFFAu, E_INVALIDARG},  {0, 0xFFFFFFFFu, S_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "order " << c.nOrder << ", downstream " << c.nDownstream);
        // Each row gets its own filter, so counts left by one row cannot reach the next.
        LocalFilter f;
        ASSERT_NE(nullptr, f.p);
        ASSERT_HR(S_OK, f.Params()->SetOrderOfIntegration(c.nOrder));
        IOvxPin* pOutput = static_cast<IOvxPin*>(f.p->GetOutputPin(0));
        IOvxPin* pInput = static_cast<IOvxPin*>(f.p->GetInputPin(0));
        // A small count is accepted first, which gives a refusal known values to preserve: for
        // order -1 that is 4 downstream and 12 upstream.
        ASSERT_HR(S_OK, pOutput->SetPrerollSampleCount(4));
        const UINT nUpstreamBefore = f.p->InputPrerollSampleCount();

        // Error information belongs to the thread and outlives calls, so it is cleared here to
        // make sure that what is found later comes from the call under test.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(c.hrExpected, pOutput->SetPrerollSampleCount(c.nDownstream));
        UINT nOutputPin = 0, nInputPin = 0;
        pOutput->GetPrerollSampleCount(&nOutputPin);
        pInput->GetPrerollSampleCount(&nInputPin);
        if (c.hrExpected == S_OK)
        {
            EXPECT_EQ(c.nDownstream, f.p->OutputPrerollSampleCount());
            // A wrapped sum would be smaller than the downstream count, so this comparison is
            // enough to show that it did not wrap.
            EXPECT_GE(f.p->InputPrerollSampleCount(), c.nDownstream);
            continue;
        }
        const ErrorInfoTexts info = TakeErrorInfo();
        EXPECT_TRUE(info.bPresent);
        // The error information carries the result code in its help context.
        EXPECT_EQ(static_cast<DWORD>(E_INVALIDARG), info.helpContext);
        EXPECT_EQ(4u, f.p->OutputPrerollSampleCount());
        EXPECT_EQ(nUpstreamBefore, f.p->InputPrerollSampleCount());
        // Filter and pins each report a count, and a refusal that came after one of them was
        // updated would leave them apart. All four are therefore compared.
        EXPECT_EQ(4u, nOutputPin);
        EXPECT_EQ(nUpstreamBefore, nInputPin);
        // A refusal, too, must leave no element behind.
        EXPECT_EQ(nullptr, f.p->IntDiff());
    }
}
