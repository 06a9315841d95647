// The family's table of physical quantities: each quantity with its name, SI unit, symbol and
// its neighbours along the time axis (the quantity of its time integral and of its time
// derivative). The physical-quantities component answers from it, and the media-property
// object uses it to give a quantity its standard unit.
#pragma once

#include "Contracts/OvxInterfaces.h"

#include <cstddef>

namespace OvxFamily
{
struct QuantityInfo
{
    UINT nId;
    const wchar_t* pszName;
    const wchar_t* pszUnit;
    const wchar_t* pszSymbol;
    int nTimeExponent;   // power of the second in the SI unit
    UINT nIntegral;      // OVX_QUANTITY_NONE when the table has none
    UINT nDerivative;
};

// The quantities of the table, OVX_QUANTITY_NONE excluded.
const QuantityInfo* QuantityTable(size_t* pnCount);
// The entry of nId; the empty entry for OVX_QUANTITY_NONE; null for an identifier that the
// table does not hold.
const QuantityInfo* FindQuantity(UINT nId);
// The quantity reached by nOrder steps (positive: integrals), OVX_QUANTITY_NONE when the chain
// ends first. nId must be known.
UINT StepQuantity(UINT nId, long long nOrder);
}
