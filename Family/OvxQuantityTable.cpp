/*
 * Holds the constant table of physical quantities and the two ways through it: lookup by
 * identifier, and stepping along the integral and derivative links. The data is never modified, so
 * the returned pointers stay valid and need no lock or release.
 */
#include "Family/OvxQuantityTable.h"

namespace OvxFamily
{
namespace
{
// Units in ASCII so that they survive every code page a host may print them in.
constexpr QuantityInfo kNone = {OVX_QUANTITY_NONE, L"", L"", L"", 0, OVX_QUANTITY_NONE, OVX_QUANTITY_NONE};

// The links must mirror each other: velocity names acceleration as its derivative, and
// acceleration names velocity as its integral. Each derivative step lowers the time exponent, the
// power of seconds in the unit, by one, as from -1 for m/s to -2 for m/s^2.
constexpr QuantityInfo kTable[] = {
    {OVX_QUANTITY_DISPLACEMENT, L"Displacement", L"m", L"s", 0, OVX_QUANTITY_NONE, OVX_QUANTITY_VELOCITY},
    {OVX_QUANTITY_VELOCITY, L"Velocity", L"m/s", L"v", -1, OVX_QUANTITY_DISPLACEMENT, OVX_QUANTITY_ACCELERATION},
    {OVX_QUANTITY_ACCELERATION, L"Acceleration", L"m/s^2", L"a", -2, OVX_QUANTITY_VELOCITY, OVX_QUANTITY_JERK},
    {OVX_QUANTITY_JERK, L"Jerk", L"m/s^3", L"j", -3, OVX_QUANTITY_ACCELERATION, OVX_QUANTITY_NONE},
    {OVX_QUANTITY_ANGLE, L"Angle", L"rad", L"phi", 0, OVX_QUANTITY_NONE, OVX_QUANTITY_ANGULAR_VELOCITY},
    {OVX_QUANTITY_ANGULAR_VELOCITY, L"Angular Velocity", L"rad/s", L"omega", -1, OVX_QUANTITY_ANGLE,
     OVX_QUANTITY_ANGULAR_ACCELERATION},
    {OVX_QUANTITY_ANGULAR_ACCELERATION, L"Angular Acceleration", L"rad/s^2", L"alpha", -2,
     OVX_QUANTITY_ANGULAR_VELOCITY, OVX_QUANTITY_NONE},
    {OVX_QUANTITY_FORCE, L"Force", L"N", L"F", -2, OVX_QUANTITY_NONE, OVX_QUANTITY_NONE},
    {OVX_QUANTITY_PRESSURE, L"Pressure", L"Pa", L"p", -2, OVX_QUANTITY_NONE, OVX_QUANTITY_NONE},
    {OVX_QUANTITY_STRAIN, L"Strain", L"m/m", L"epsilon", 0, OVX_QUANTITY_NONE, OVX_QUANTITY_NONE},
    {OVX_QUANTITY_TEMPERATURE, L"Temperature", L"K", L"T", 0, OVX_QUANTITY_NONE, OVX_QUANTITY_NONE},
    {OVX_QUANTITY_VOLTAGE, L"Voltage", L"V", L"U", -3, OVX_QUANTITY_NONE, OVX_QUANTITY_NONE},
    {OVX_QUANTITY_CURRENT, L"Current", L"A", L"I", 0, OVX_QUANTITY_NONE, OVX_QUANTITY_NONE},
    {OVX_QUANTITY_SOUND_PRESSURE, L"Sound Pressure", L"Pa", L"p_s", -2, OVX_QUANTITY_NONE, OVX_QUANTITY_NONE},
};
constexpr size_t kCount = sizeof kTable / sizeof kTable[0];
}

const QuantityInfo* QuantityTable(size_t* pnCount)
{
    if (pnCount)
        *pnCount = kCount;
    return kTable;
}

// None yields a real entry, while an unknown identifier yields null, so callers can tell the two
// apart.
const QuantityInfo* FindQuantity(UINT nId)
{
    if (nId == OVX_QUANTITY_NONE)
        return &kNone;
    for (const QuantityInfo& q : kTable)
        if (q.nId == nId)
            return &q;
    return nullptr;
}

// Positive orders follow integrals and negative ones derivatives: jerk with order 2 gives
// velocity, angle with order -2 gives angular acceleration. Order 0 returns nId unchanged, even if
// it is unknown; any other order turns an unknown identifier into none.
UINT StepQuantity(UINT nId, long long nOrder)
{
    // No chain is longer than the table, so a longer walk always ends at none.
    const long long nSteps = nOrder < 0 ? -nOrder : nOrder;
    if (nSteps > static_cast<long long>(kCount))
        return OVX_QUANTITY_NONE;
    UINT n = nId;
    for (long long i = 0; i < nSteps && n != OVX_QUANTITY_NONE; ++i)
    {
        const QuantityInfo* q = FindQuantity(n);
        n = q == nullptr ? OVX_QUANTITY_NONE : (nOrder > 0 ? q->nIntegral : q->nDerivative);
    }
    return n;
}
}
