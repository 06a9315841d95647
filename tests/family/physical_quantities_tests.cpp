// The physical-quantities component: the quantity of a signal's time integral or derivative,
// from the table of quantities, and the refusal of requests it cannot serve.
#include "FamilyTestSupport.h"

#include <string>
#include <vector>

namespace
{
// Checks a COM object that maps physical quantities to their time integrals and derivatives. The
// fixture creates a fresh object from the registry for each test, so the class has to be
// registered beforehand, and the tests reach the object through m_sp. A parameterized suite runs a
// list of expected results against GetIntegratedQuantity. The plain tests cover refused requests,
// the agreement of single steps with that general call, the texts with their reverse lookups, and
// the relation between two quantities.
class PhysicalQuantities : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_sp = CreateFromRegistry<IPhysQuantities2>(CLSID_PhysicalQuantities);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use m_sp
        // without checking it again.
        ASSERT_NE(m_sp.Get(), nullptr);
    }
    ComPtr<IPhysQuantities2> m_sp;
};

// One expected answer. A positive order integrates that many times and a negative one
// differentiates: acceleration with order 2 gives displacement, displacement with order -2 gives
// acceleration.
struct IntegratedCase
{
    UINT quantity;
    int order;
    UINT result;
    // The power of the second in the unit of the result, not of the input. Jerk integrated once
    // gives acceleration in m/s^2, hence -2. Rows that end at no quantity expect 0.
    int timeExponent;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// IntegratedCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const IntegratedCase& c, std::ostream* os) { *os << c.quantity << " order " << c.order; }

class IntegratedQuantity : public PhysicalQuantities, public ::testing::WithParamInterface<IntegratedCase>
{
};

TEST_P(IntegratedQuantity, FollowsTheChainOfIntegralsAndDerivatives)
{
    const IntegratedCase& c = GetParam();
    // Both outputs are preloaded so that a call which succeeds without writing them is noticed.
    // 0xBEEF is 48879, while the rows expect exponents from 0 down to -3.
    UINT result = 0xDEAD;
    int exponent = 0xBEEF;
    // Running off the end of a chain is not an error: displacement with order 1 still has to
    // return S_OK, with no quantity as the result.
    ASSERT_HR(S_OK, m_sp->GetIntegratedQuantity(c.quantity, c.order, &result, &exponent));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(exponent, c.timeExponent);
    // The further result is optional.
    result = 0xDEAD;
    // The result was reset just before, so this call has to write it by itself even though the
    // exponent pointer is null.
    ASSERT_HR(S_OK, m_sp->GetIntegratedQuantity(c.quantity, c.order, &result, nullptr));
    EXPECT_EQ(result, c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntegratedQuantity,
    ::testing::Values(
        // Translation: displacement, velocity, acceleration, jerk.
        IntegratedCase{OVX_QUANTITY_VELOCITY, 1, OVX_QUANTITY_DISPLACEMENT, 0},
        IntegratedCase{OVX_QUANTITY_ACCELERATION, 1, OVX_QUANTITY_VELOCITY, -1},
        IntegratedCase{OVX_QUANTITY_JERK, 1, OVX_QUANTITY_ACCELERATION, -2},
        IntegratedCase{OVX_QUANTITY_ACCELERATION, 2, OVX_QUANTITY_DISPLACEMENT, 0},
        IntegratedCase{OVX_QUANTITY_JERK, 3, OVX_QUANTITY_DISPLACEMENT, 0},
        IntegratedCase{OVX_QUANTITY_DISPLACEMENT, -1, OVX_QUANTITY_VELOCITY, -1},
        IntegratedCase{OVX_QUANTITY_DISPLACEMENT, -2, OVX_QUANTITY_ACCELERATION, -2},
        IntegratedCase{OVX_QUANTITY_VELOCITY, -2, OVX_QUANTITY_JERK, -3},
        IntegratedCase{OVX_QUANTITY_ACCELERATION, -1, OVX_QUANTITY_JERK, -3},
        IntegratedCase{OVX_QUANTITY_DISPLACEMENT, 1, OVX_QUANTITY_NONE, 0},
        IntegratedCase{OVX_QUANTITY_JERK, -1, OVX_QUANTITY_NONE, 0},
        IntegratedCase{OVX_QUANTITY_VELOCITY, 2, OVX_QUANTITY_NONE, 0},
        IntegratedCase{OVX_QUANTITY_DISPLACEMENT, -4, OVX_QUANTITY_NONE, 0},
        // Rotation: angle, angular velocity, angular acceleration.
        IntegratedCase{OVX_QUANTITY_ANGULAR_VELOCITY, 1, OVX_QUANTITY_ANGLE, 0},
        IntegratedCase{OVX_QUANTITY_ANGULAR_ACCELERATION, 2, OVX_QUANTITY_ANGLE, 0},
        IntegratedCase{OVX_QUANTITY_ANGLE, -1, OVX_QUANTITY_ANGULAR_VELOCITY, -1},
        IntegratedCase{OVX_QUANTITY_ANGLE, -2, OVX_QUANTITY_ANGULAR_ACCELERATION, -2},
        IntegratedCase{OVX_QUANTITY_ANGULAR_ACCELERATION, -1, OVX_QUANTITY_NONE, 0},
        IntegratedCase{OVX_QUANTITY_ANGLE, 1, OVX_QUANTITY_NONE, 0},
        // The two chains never meet.
        IntegratedCase{OVX_QUANTITY_ANGULAR_VELOCITY, 2, OVX_QUANTITY_NONE, 0},
        // Quantities without integral or derivative.
        IntegratedCase{OVX_QUANTITY_FORCE, 1, OVX_QUANTITY_NONE, 0},
        IntegratedCase{OVX_QUANTITY_TEMPERATURE, -1, OVX_QUANTITY_NONE, 0},
        IntegratedCase{OVX_QUANTITY_VOLTAGE, -2, OVX_QUANTITY_NONE, 0},
        IntegratedCase{OVX_QUANTITY_PRESSURE, 1, OVX_QUANTITY_NONE, 0},
        // Order 0 keeps the quantity.
        IntegratedCase{OVX_QUANTITY_FORCE, 0, OVX_QUANTITY_FORCE, -2},
        IntegratedCase{OVX_QUANTITY_VELOCITY, 0, OVX_QUANTITY_VELOCITY, -1},
        // A signal without a quantity has none after integration either.
        IntegratedCase{OVX_QUANTITY_NONE, 1, OVX_QUANTITY_NONE, 0},
        IntegratedCase{OVX_QUANTITY_NONE, -2, OVX_QUANTITY_NONE, 0},
        // Orders far outside the filter's range end at none, without overflow.
        IntegratedCase{OVX_QUANTITY_JERK, 2147483647, OVX_QUANTITY_NONE, 0},
        IntegratedCase{OVX_QUANTITY_DISPLACEMENT, -2147483647 - 1, OVX_QUANTITY_NONE, 0}));

// Separates an unknown id, which is an error, from a known quantity without a neighbour, which
// succeeds and yields none.
TEST_F(PhysicalQuantities, RequestsThatCannotBeServedFail)
{
    const UINT unknown[] = {5, 13, 999, 0xFFFFFFFFu};
    for (UINT q : unknown)
    {
        UINT result = 0xDEAD;
        EXPECT_HR(E_INVALIDARG, m_sp->GetIntegratedQuantity(q, 1, &result, nullptr)) << q;
        // Order 0 takes no step along a chain, so the id has to be checked even when there is
        // nothing to look up.
        EXPECT_HR(E_INVALIDARG, m_sp->GetIntegratedQuantity(q, 0, &result, nullptr)) << q;
        // Only failure is required here; the test leaves the exact error code open.
        EXPECT_FALSE(SUCCEEDED(m_sp->GetIntegral(q, &result)));
        // S_FALSE is a success code, so SUCCEEDED cannot tell a known quantity from an unknown
        // one. Callers have to compare with S_OK.
        EXPECT_HR(S_FALSE, m_sp->IsKnownQuantity(q));
    }
    // The result pointer is mandatory, unlike the exponent pointer after it.
    EXPECT_HR(E_POINTER, m_sp->GetIntegratedQuantity(OVX_QUANTITY_VELOCITY, 1, nullptr, nullptr));
}

// Every quantity of the table: one step up and one step down lead back, and the time exponent
// moves by one with each step.
TEST_F(PhysicalQuantities, NeighboursOfEveryQuantityAreConsistent)
{
    UINT count = 0;
    ASSERT_HR(S_OK, m_sp->GetQuantityCount(&count));
    // The lower bound keeps the loop below from passing on an empty or nearly empty table.
    ASSERT_GE(count, 7u);
    for (UINT i = 0; i < count; ++i)
    {
        UINT q = 0, integral = 0, derivative = 0, back = 0;
        int exponent = 0, neighbourExponent = 0;
        ASSERT_HR(S_OK, m_sp->GetQuantityAt(i, &q));
        // None marks a missing neighbour in the checks below, so it must not appear as an entry of
        // the table itself.
        ASSERT_NE(q, UINT(OVX_QUANTITY_NONE));
        EXPECT_HR(S_OK, m_sp->IsKnownQuantity(q));
        ASSERT_HR(S_OK, m_sp->GetTimeExponent(q, &exponent));
        ASSERT_HR(S_OK, m_sp->GetIntegral(q, &integral));
        ASSERT_HR(S_OK, m_sp->GetDerivative(q, &derivative));
        // The upper end of a chain and quantities outside the chains have no integral, so there is
        // no way back to test.
        if (integral != OVX_QUANTITY_NONE)
        {
            ASSERT_HR(S_OK, m_sp->GetDerivative(integral, &back));
            EXPECT_EQ(back, q);
            ASSERT_HR(S_OK, m_sp->GetTimeExponent(integral, &neighbourExponent));
            // Velocity has exponent -1 and its integral, displacement, has 0, which is -1 + 1.
            EXPECT_EQ(neighbourExponent, exponent + 1);
        }
        if (derivative != OVX_QUANTITY_NONE)
        {
            ASSERT_HR(S_OK, m_sp->GetIntegral(derivative, &back));
            EXPECT_EQ(back, q);
            ASSERT_HR(S_OK, m_sp->GetTimeExponent(derivative, &neighbourExponent));
            // In the other direction velocity with -1 leads to acceleration with -2.
            EXPECT_EQ(neighbourExponent, exponent - 1);
        }
        UINT result = 0;
        // The general call with order 1 or -1 must agree with GetIntegral and GetDerivative, also
        // at the ends of a chain, where both sides report none.
        ASSERT_HR(S_OK, m_sp->GetIntegratedQuantity(q, 1, &result, nullptr));
        EXPECT_EQ(result, integral);
        ASSERT_HR(S_OK, m_sp->GetIntegratedQuantity(q, -1, &result, nullptr));
        EXPECT_EQ(result, derivative);
    }
    UINT q = 0;
    // Valid indices run from 0 to count - 1, so count itself is the first one to be refused.
    EXPECT_HR(E_INVALIDARG, m_sp->GetQuantityAt(count, &q));
}

// Expected texts of one quantity. A row fits here only if its name, its unit and its symbol each
// lead back to that quantity, because the test reverses all three.
struct DescriptionCase
{
    UINT quantity;
    const wchar_t* name;
    const wchar_t* unit;
    const wchar_t* symbol;
};

TEST_F(PhysicalQuantities, NamesUnitsAndSymbolsLeadBackToTheirQuantity)
{
    const DescriptionCase cases[] = {
        {OVX_QUANTITY_DISPLACEMENT, L"Displacement", L"m", L"s"},
        {OVX_QUANTITY_VELOCITY, L"Velocity", L"m/s", L"v"},
        {OVX_QUANTITY_ACCELERATION, L"Acceleration", L"m/s^2", L"a"},
        {OVX_QUANTITY_JERK, L"Jerk", L"m/s^3", L"j"},
        {OVX_QUANTITY_ANGLE, L"Angle", L"rad", L"phi"},
        {OVX_QUANTITY_ANGULAR_VELOCITY, L"Angular Velocity", L"rad/s", L"omega"},
        {OVX_QUANTITY_ANGULAR_ACCELERATION, L"Angular Acceleration", L"rad/s^2", L"alpha"},
        {OVX_QUANTITY_TEMPERATURE, L"Temperature", L"K", L"T"},
    };
    for (const DescriptionCase& c : cases)
    {
        BSTR b = nullptr;
        ASSERT_HR(S_OK, m_sp->GetName(c.quantity, &b));
        EXPECT_EQ(TakeText(b), c.name);
        ASSERT_HR(S_OK, m_sp->GetUnit(c.quantity, &b));
        EXPECT_EQ(TakeText(b), c.unit);
        ASSERT_HR(S_OK, m_sp->GetSymbol(c.quantity, &b));
        EXPECT_EQ(TakeText(b), c.symbol);
        UINT found = 0;
        // The reverse lookups take the expected texts of the row, so both directions are held to
        // the same literals.
        ASSERT_HR(S_OK, m_sp->FindByName(c.name, &found));
        EXPECT_EQ(found, c.quantity);
        ASSERT_HR(S_OK, m_sp->FindByUnit(c.unit, &found));
        EXPECT_EQ(found, c.quantity);
        ASSERT_HR(S_OK, m_sp->FindBySymbol(c.symbol, &found));
        EXPECT_EQ(found, c.quantity);
    }
    UINT found = 77;
    // Names are matched without regard to case.
    EXPECT_HR(S_OK, m_sp->FindByName(L"aNGULAR vELOCITY", &found));
    EXPECT_EQ(found, UINT(OVX_QUANTITY_ANGULAR_VELOCITY));
    // Units are case-sensitive: "m" finds displacement in the loop above, but "M" finds nothing.
    EXPECT_HR(S_FALSE, m_sp->FindByUnit(L"M", &found));
    // A lookup without a match has to overwrite its output. The variable still held the angular
    // velocity from the call before and must now be 0.
    EXPECT_EQ(found, 0u);
    EXPECT_HR(S_FALSE, m_sp->FindByName(L"Snap", &found));
    // A null text is an error, whereas a text that matches nothing only gives S_FALSE.
    EXPECT_HR(E_POINTER, m_sp->FindBySymbol(nullptr, &found));
    BSTR b = nullptr;
    EXPECT_HR(E_INVALIDARG, m_sp->GetName(999, &b));
    // A refused call must not hand out a string, since a caller seeing the failure would not free
    // it.
    EXPECT_EQ(b, nullptr);
}

TEST_F(PhysicalQuantities, RelationsBaseQuantitiesAndIntegratedUnits)
{
    // The order is the number of integrations that lead from the first quantity to the second, so
    // displacement to jerk, three derivatives away, is -3.
    const struct
    {
        UINT from, to;
        HRESULT hr;
        int order;
    } relations[] = {
        {OVX_QUANTITY_ACCELERATION, OVX_QUANTITY_DISPLACEMENT, S_OK, 2},
        {OVX_QUANTITY_DISPLACEMENT, OVX_QUANTITY_JERK, S_OK, -3},
        {OVX_QUANTITY_VELOCITY, OVX_QUANTITY_VELOCITY, S_OK, 0},
        {OVX_QUANTITY_ANGLE, OVX_QUANTITY_ANGULAR_ACCELERATION, S_OK, -2},
        {OVX_QUANTITY_VELOCITY, OVX_QUANTITY_ANGULAR_VELOCITY, S_FALSE, 0},
        {OVX_QUANTITY_FORCE, OVX_QUANTITY_PRESSURE, S_FALSE, 0},
        {OVX_QUANTITY_NONE, OVX_QUANTITY_VELOCITY, S_FALSE, 0},
        {999, OVX_QUANTITY_VELOCITY, E_INVALIDARG, 0},
    };
    for (const auto& r : relations)
    {
        // No row expects 99, so the unrelated and the refused pairs must actively write 0.
        int order = 99;
        // The order alone is ambiguous: 0 with S_OK means the same quantity, 0 with S_FALSE means
        // that the two are unrelated.
        EXPECT_HR(r.hr, m_sp->GetRelation(r.from, r.to, &order)) << r.from << "->" << r.to;
        EXPECT_EQ(order, r.order) << r.from << "->" << r.to;
    }

    UINT base = 0, derivatives = 0;
    // The base is the top of the chain, and the count tells how many derivatives lie between: jerk
    // is the third derivative of displacement.
    ASSERT_HR(S_OK, m_sp->GetBaseQuantity(OVX_QUANTITY_JERK, &base, &derivatives));
    EXPECT_EQ(base, UINT(OVX_QUANTITY_DISPLACEMENT));
    EXPECT_EQ(derivatives, 3u);
    ASSERT_HR(S_OK, m_sp->GetBaseQuantity(OVX_QUANTITY_ANGULAR_VELOCITY, &base, &derivatives));
    EXPECT_EQ(base, UINT(OVX_QUANTITY_ANGLE));
    EXPECT_EQ(derivatives, 1u);

    BSTR b = nullptr;
    // The unit returned is that of the integral: m/s^2 integrated once is m/s.
    ASSERT_HR(S_OK, m_sp->GetIntegratedUnit(OVX_QUANTITY_ACCELERATION, 1, &b));
    EXPECT_EQ(TakeText(b), L"m/s");
    // Force has no integral, which gives success with an empty text rather than an error.
    ASSERT_HR(S_OK, m_sp->GetIntegratedUnit(OVX_QUANTITY_FORCE, 1, &b));
    EXPECT_EQ(TakeText(b), L"");
    EXPECT_HR(E_INVALIDARG, m_sp->GetIntegratedUnit(999, 1, &b));

    ULONG version = 0;
    ASSERT_HR(S_OK, m_sp->GetTableVersion(&version));
    EXPECT_GE(version, 1u);
}
}
