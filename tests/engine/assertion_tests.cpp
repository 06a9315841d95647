// The null-pointer assertions of the FIR stage: what they carry, and when they are raised
// relative to the stage's state change.
#include "EngineTestSupport.h"
#include "tests/support/ComAssertions.h"

#include "Shared/Common/Diagnostics/OrvaException.h"

#include <functional>
#include <string>

using namespace EngineTest;
using Orvanta::COrvaException;

namespace
{
// The raising sites' lines, read from the stage's header by the build.
constexpr int kLinePTDataOut = ORVA_FIR_LINE_PTDATAOUT;
// Each checked pointer has its own raising line, so a wrong line in a report also shows that the
// wrong check fired.
constexpr int kLinePiValuesInFiltered = ORVA_FIR_LINE_PIVALUESINFILTERED;
constexpr int kLinePiValuesOutFiltered = ORVA_FIR_LINE_PIVALUESOUTFILTERED;

// Runs the call and returns a copy of the exception, so the caller can inspect it after the
// handler has ended. If nothing is thrown, the test is marked as failed and a default exception
// lets the caller's comparisons go on. Exceptions of other types pass through.
COrvaException Caught(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const COrvaException& e)
    {
        return e;
    }
    ADD_FAILURE() << "nothing was thrown";
    return COrvaException();
}

// Selects which one of Filter's three output pointers is passed as null; the other two stay valid.
enum class ENull
{
    Output,
    InCount,
    OutCount
};

// Primes a fresh element with 15 values, then calls it with 10 more and one pointer missing.
template <typename TIn, typename TOut>
COrvaException RaiseFor(int nOrder, ENull eNull)
{
    auto element = MakeElement<TIn, TOut>(nOrder);
    EXPECT_HR(S_OK, element->Init(10.0));
    std::vector<TIn> in(40, TIn{1});
    std::vector<TOut> out(40);
    UINT nIn = 0, nOut = 0;
    // Fifteen values fill the history of order -1 exactly (16 coefficients less one), while order
    // 1 needs only 12 and already produces output here. The call under test therefore meets an
    // element in mid-stream.
    element->Filter(in.data(), 15, out.data(), 40, &nIn, &nOut);
    return Caught([&] {
        element->Filter(in.data(), 10, eNull == ENull::Output ? nullptr : out.data(), 40,
                        eNull == ENull::InCount ? nullptr : &nIn, eNull == ENull::OutCount ? nullptr : &nOut);
    });
}

// Widens byte by byte, which is correct only for plain ASCII such as the function names below.
std::wstring Widen(const char* psz)
{
    return std::wstring(psz, psz + std::strlen(psz));
}
}

TEST(FilterAssertions, CarryTemplateArgumentFunctionFileAndLine)
{
    // The expected names show how the element types reach the stage. A differentiator uses input,
    // output, input: int16 to float64 gives short,double,short. The integrator computes in the
    // output type, so the same pair gives double,double,short.
    struct Case
    {
        std::function<COrvaException(ENull)> raise;
        const char* pszFunction;
    } cases[] = {
        {[](ENull e) { return RaiseFor<int16, float64>(-1, e); }, "CFIR<short,double,short>::Filter"},
        {[](ENull e) { return RaiseFor<int16, float64>(1, e); }, "CFIR<double,double,short>::Filter"},
        {[](ENull e) { return RaiseFor<int8, int8>(-2, e); }, "CFIR<char,char,char>::Filter"},
        {[](ENull e) { return RaiseFor<float32, int64>(1, e); }, "CFIR<__int64,__int64,float>::Filter"},
        {[](ENull e) { return RaiseFor<int64, float32>(-1, e); }, "CFIR<__int64,float,__int64>::Filter"},
        {[](ENull e) { return RaiseFor<int32, int32>(1, e); }, "CFIR<int,int,int>::Filter"},
    };
    struct Pointer
    {
        ENull eNull;
        const wchar_t* pszName;
        int nLine;
    } pointers[] = {{ENull::Output, L"pTDataOut", kLinePTDataOut},
                    {ENull::InCount, L"piValuesInFiltered", kLinePiValuesInFiltered},
                    {ENull::OutCount, L"piValuesOutFiltered", kLinePiValuesOutFiltered}};
    for (const Case& c : cases)
    {
        for (const Pointer& p : pointers)
        {
            // A new element is built for each pair of case and pointer, so no exception leaves its
            // mark on the next check.
            const COrvaException e = c.raise(p.eNull);
            EXPECT_HR(E_ORVA_ASSERTION, e.GetHResult());
            EXPECT_EQ(e.GetMessage(), std::wstring(L"This pointer is NULL:\n\n   '") + p.pszName + L"'");
            EXPECT_EQ(e.GetArguments(), std::wstring(L"\nArg1: '") + p.pszName + L"'");
            // The source text has to match exactly, including the trailing blanks and line breaks
            // between function, file and line.
            EXPECT_EQ(e.GetSource(), L"Function: '" + Widen(c.pszFunction) + L"()'   \n"
                                     L"File: 'OrvaDirectX/TransformFilter/OvxIntDiff/OrvaFIR.h'   \n"
                                     L"Line: " + std::to_wstring(p.nLine));
        }
    }
}

// The missing output or input count is found before anything changes: the stream goes on
// exactly as if the call had not been made.
TEST(FilterAssertions, BeforeAssertionsChangeNothing)
{
    const std::vector<double> ramp = Ramp<double>(30, 2.0);
    for (int nOrder : {-1, 1})
    {
        const std::vector<double> reference = FilterOnce<float64, float64>(nOrder, 10.0, ramp);
        for (ENull eNull : {ENull::Output, ENull::InCount})
        {
            auto element = MakeElement<float64, float64>(nOrder);
            ASSERT_HR(S_OK, element->Init(10.0));
            std::vector<double> out(30);
            // The 77 in nOut shows whether the failing call touched the one count pointer that was
            // valid in both variants.
            UINT nIn = 77, nOut = 77;
            EXPECT_THROW(element->Filter(ramp.data(), 30, eNull == ENull::Output ? nullptr : out.data(), 30,
                                         eNull == ENull::InCount ? nullptr : &nIn, &nOut),
                         COrvaException);
            EXPECT_EQ(nOut, 77u);
            // Starts again from the first value of the ramp. Had the failed call consumed even one
            // value, the history would be shifted and the output would differ from the reference.
            // Both runs use the same single block, so the values are compared exactly.
            ASSERT_HR(S_OK, element->Filter(ramp.data(), 30, out.data(), 30, &nIn, &nOut));
            ASSERT_EQ(nOut, reference.size());
            for (size_t i = 0; i < reference.size(); ++i)
                EXPECT_EQ(out[i], reference[i]) << nOrder << " [" << i << "]";
        }
    }
}

// The missing output count is found only after the call consumed input and wrote output; the
// element has moved on to the consumption point.
TEST(FilterAssertions, AfterAssertionFollowsTheStateChange)
{
    const std::vector<double> ramp = Ramp<double>(40, 1.0);
    for (int nOrder : {-1, 1})
    {
        const std::vector<double> reference = FilterOnce<float64, float64>(nOrder, 10.0, ramp);
        auto element = MakeElement<float64, float64>(nOrder);
        ASSERT_HR(S_OK, element->Init(10.0));
        std::vector<double> out(40, -1.0);
        UINT nIn = 0;
        // Room for three outputs stops the call in the middle of its 20 inputs, so the consumption
        // point lies inside the block.
        EXPECT_THROW(element->Filter(ramp.data(), 20, out.data(), 3, &nIn, nullptr), COrvaException);
        // The history takes one value less than there are coefficients before the first output
        // appears. Order -1 has 16, so 15 + 3 = 18 inputs are consumed; order 1 has 13, so 12 + 3
        // = 15.
        const UINT nPrimed = element->GetCoefficientCount() - 1;
        EXPECT_EQ(nIn, nPrimed + 3) << nOrder;
        // The reference was computed in one block and this stream in two, so a small relative
        // error is allowed. Where the reference is zero, the tolerance is zero too.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(out[i], reference[i], 1e-12 * std::abs(reference[i])) << nOrder;
        // The rest of the stream continues from the consumption point.
        UINT nOut = 0;
        // nIn serves as offset and as result. The arguments are evaluated before the call, so the
        // offset and the length still use the count from the first call. Of the 40 output slots,
        // 37 are left after the first three.
        ASSERT_HR(S_OK, element->Filter(ramp.data() + nIn, static_cast<int>(40 - nIn), out.data() + 3, 37, &nIn, &nOut));
        ASSERT_EQ(nOut + 3, reference.size());
        for (size_t i = 0; i < reference.size(); ++i)
            EXPECT_NEAR(out[i], reference[i], 1e-12 * std::abs(reference[i])) << nOrder << " [" << i << "]";
    }
}
