/*
 * Answers COM queries about the family's static quantity table: listing its rows, finding a
 * quantity by name, unit or symbol, and following the links between a quantity and its time
 * integral or derivative. Lookups by identifier go through FindQuantity, and multi-step walks
 * through StepQuantity, where a positive order integrates and a negative one differentiates. An
 * unknown identifier gives E_INVALIDARG, except in IsKnownQuantity, while a search or relation
 * without a result gives S_FALSE. Returned strings are new BSTRs that the caller frees.
 */
#include "Family/OvxPhysicalQuantities.h"

#include "Family/OvxQuantityTable.h"

#include <initializer_list>
#include <new>

using OvxFamily::FindQuantity;
using OvxFamily::QuantityInfo;

namespace
{
// Raised when quantities are added to the table, so that callers can tell what they talk to.
constexpr ULONG kTableVersion = 1;

HRESULT CopyText(const wchar_t* psz, BSTR* pbstr)
{
    *pbstr = SysAllocString(psz);
    return *pbstr ? S_OK : E_OUTOFMEMORY;
}

// Scans the table in order and stops at the first row that match accepts, so row order decides
// between duplicates: the unit "Pa" gives pressure, not sound pressure, which stands further down.
// Without a match the output is set to OVX_QUANTITY_NONE and the result is S_FALSE, which
// SUCCEEDED also accepts, so callers must compare with S_OK.
template <typename Match>
HRESULT FindFirst(LPCWSTR psz, UINT* pnQuantity, Match match)
{
    if (psz == nullptr || pnQuantity == nullptr)
        return E_POINTER;
    size_t n = 0;
    const QuantityInfo* table = OvxFamily::QuantityTable(&n);
    for (size_t i = 0; i < n; ++i)
    {
        if (match(table[i], psz))
        {
            *pnQuantity = table[i].nId;
            return S_OK;
        }
    }
    *pnQuantity = OVX_QUANTITY_NONE;
    return S_FALSE;
}
}

COvxPhysicalQuantities::COvxPhysicalQuantities(LPUNKNOWN pUnkOuter)
    : CUnknown(L"COvxPhysicalQuantities", pUnkOuter)
{
}

// *phr is written only on failure, so the caller must initialise it to a success code.
CUnknown* WINAPI COvxPhysicalQuantities::CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr)
{
    auto p = new (std::nothrow) COvxPhysicalQuantities(pUnkOuter);
    if (!p && phr)
        *phr = E_OUTOFMEMORY;
    return p;
}

STDMETHODIMP COvxPhysicalQuantities::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IPhysQuantities2 || riid == IID_IPhysQuantities)
        return GetInterface(static_cast<IPhysQuantities2*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Counts the table rows only. OVX_QUANTITY_NONE has its entry outside the table, so GetQuantityAt
// does not list it.
STDMETHODIMP COvxPhysicalQuantities::GetQuantityCount(UINT* pnCount)
{
    CheckPointer(pnCount, E_POINTER);
    size_t n = 0;
    OvxFamily::QuantityTable(&n);
    *pnCount = static_cast<UINT>(n);
    return S_OK;
}

STDMETHODIMP COvxPhysicalQuantities::GetQuantityAt(UINT nIndex, UINT* pnQuantity)
{
    CheckPointer(pnQuantity, E_POINTER);
    size_t n = 0;
    const QuantityInfo* table = OvxFamily::QuantityTable(&n);
    if (nIndex >= n)
        return E_INVALIDARG;
    *pnQuantity = table[nIndex].nId;
    return S_OK;
}

// OVX_QUANTITY_NONE counts as known, because FindQuantity has an entry for it.
STDMETHODIMP COvxPhysicalQuantities::IsKnownQuantity(UINT nQuantity)
{
    return FindQuantity(nQuantity) ? S_OK : S_FALSE;
}

STDMETHODIMP COvxPhysicalQuantities::GetName(UINT nQuantity, BSTR* pbstrName)
{
    CheckPointer(pbstrName, E_POINTER);
    *pbstrName = nullptr;
    const QuantityInfo* q = FindQuantity(nQuantity);
    return q ? CopyText(q->pszName, pbstrName) : E_INVALIDARG;
}

STDMETHODIMP COvxPhysicalQuantities::GetUnit(UINT nQuantity, BSTR* pbstrUnit)
{
    CheckPointer(pbstrUnit, E_POINTER);
    *pbstrUnit = nullptr;
    const QuantityInfo* q = FindQuantity(nQuantity);
    return q ? CopyText(q->pszUnit, pbstrUnit) : E_INVALIDARG;
}

STDMETHODIMP COvxPhysicalQuantities::GetSymbol(UINT nQuantity, BSTR* pbstrSymbol)
{
    CheckPointer(pbstrSymbol, E_POINTER);
    *pbstrSymbol = nullptr;
    const QuantityInfo* q = FindQuantity(nQuantity);
    return q ? CopyText(q->pszSymbol, pbstrSymbol) : E_INVALIDARG;
}

// Names are compared without regard to case, so "velocity" finds "Velocity"; units and symbols
// must match exactly.
STDMETHODIMP COvxPhysicalQuantities::FindByName(LPCWSTR pszName, UINT* pnQuantity)
{
    return FindFirst(pszName, pnQuantity,
                     [](const QuantityInfo& q, LPCWSTR psz) { return _wcsicmp(q.pszName, psz) == 0; });
}

STDMETHODIMP COvxPhysicalQuantities::FindByUnit(LPCWSTR pszUnit, UINT* pnQuantity)
{
    // Units are case-sensitive ("m" is not "M"); the first quantity of a shared unit answers.
    return FindFirst(pszUnit, pnQuantity,
                     [](const QuantityInfo& q, LPCWSTR psz) { return wcscmp(q.pszUnit, psz) == 0; });
}

STDMETHODIMP COvxPhysicalQuantities::FindBySymbol(LPCWSTR pszSymbol, UINT* pnQuantity)
{
    return FindFirst(pszSymbol, pnQuantity,
                     [](const QuantityInfo& q, LPCWSTR psz) { return wcscmp(q.pszSymbol, psz) == 0; });
}

STDMETHODIMP COvxPhysicalQuantities::GetTimeExponent(UINT nQuantity, int* pnExponent)
{
    CheckPointer(pnExponent, E_POINTER);
    const QuantityInfo* q = FindQuantity(nQuantity);
    if (!q)
        return E_INVALIDARG;
    *pnExponent = q->nTimeExponent;
    return S_OK;
}

STDMETHODIMP COvxPhysicalQuantities::GetIntegral(UINT nQuantity, UINT* pnIntegral)
{
    CheckPointer(pnIntegral, E_POINTER);
    const QuantityInfo* q = FindQuantity(nQuantity);
    if (!q)
        return E_INVALIDARG;
    *pnIntegral = q->nIntegral;
    return S_OK;
}

STDMETHODIMP COvxPhysicalQuantities::GetDerivative(UINT nQuantity, UINT* pnDerivative)
{
    CheckPointer(pnDerivative, E_POINTER);
    const QuantityInfo* q = FindQuantity(nQuantity);
    if (!q)
        return E_INVALIDARG;
    *pnDerivative = q->nDerivative;
    return S_OK;
}

// Follows the integral links until a quantity has none and counts the steps: jerk passes through
// acceleration and velocity to displacement, giving 3. A quantity without an integral is its own
// base with 0 steps. The loop relies on the table: every integral link must name an existing row,
// and the links must not form a cycle.
STDMETHODIMP COvxPhysicalQuantities::GetBaseQuantity(UINT nQuantity, UINT* pnBase, UINT* pnDerivatives)
{
    CheckPointer(pnBase, E_POINTER);
    CheckPointer(pnDerivatives, E_POINTER);
    const QuantityInfo* q = FindQuantity(nQuantity);
    if (!q)
        return E_INVALIDARG;
    UINT nSteps = 0;
    while (q->nIntegral != OVX_QUANTITY_NONE)
    {
        q = FindQuantity(q->nIntegral);
        ++nSteps;
    }
    *pnBase = q->nId;
    *pnDerivatives = nSteps;
    return S_OK;
}

// Finds the signed number of integrations that lead from nFrom to nTo. Displacement to
// acceleration gives -2, the reverse gives 2, and a quantity to itself gives 0. Unrelated
// quantities give S_FALSE with order 0, so the order alone does not tell them from equal ones.
STDMETHODIMP COvxPhysicalQuantities::GetRelation(UINT nFrom, UINT nTo, int* pnOrder)
{
    CheckPointer(pnOrder, E_POINTER);
    *pnOrder = 0;
    if (!FindQuantity(nFrom) || !FindQuantity(nTo))
        return E_INVALIDARG;
    // Every chain ends at none, so without this test displacement would seem related to none by
    // order 1.
    if (nFrom == OVX_QUANTITY_NONE || nTo == OVX_QUANTITY_NONE)
        return S_FALSE;
    size_t nCount = 0;
    OvxFamily::QuantityTable(&nCount);
    // Orders are tried by growing distance, both directions at each, so the shortest relation
    // wins. The row count is a sufficient limit because no chain is longer than the table.
    for (int nOrder = 0; nOrder <= static_cast<int>(nCount); ++nOrder)
    {
        for (int sign : {1, -1})
        {
            if (OvxFamily::StepQuantity(nFrom, sign * nOrder) == nTo)
            {
                *pnOrder = sign * nOrder;
                return S_OK;
            }
        }
    }
    return S_FALSE;
}

STDMETHODIMP COvxPhysicalQuantities::GetIntegratedUnit(UINT nQuantity, int nOrder, BSTR* pbstrUnit)
{
    CheckPointer(pbstrUnit, E_POINTER);
    *pbstrUnit = nullptr;
    UINT nResult = OVX_QUANTITY_NONE;
    // The null argument skips the time exponent, which is not needed here. After success nResult
    // has an entry, possibly the one for none, so the lookup below cannot return null.
    HRESULT hr = GetIntegratedQuantity(nQuantity, nOrder, &nResult, nullptr);
    if (FAILED(hr))
        return hr;
    return CopyText(FindQuantity(nResult)->pszUnit, pbstrUnit);
}

STDMETHODIMP COvxPhysicalQuantities::GetTableVersion(ULONG* pnVersion)
{
    CheckPointer(pnVersion, E_POINTER);
    *pnVersion = kTableVersion;
    return S_OK;
}

// Applies nOrder integrations, or differentiations when it is negative: acceleration with order 2
// gives displacement and time exponent 0. Walking past the end of a chain is still S_OK, with
// OVX_QUANTITY_NONE as the result. pnTimeExponent may be null.
STDMETHODIMP COvxPhysicalQuantities::GetIntegratedQuantity(UINT nQuantity, int nOrder, UINT* pnResult,
                                                           int* pnTimeExponent)
{
    CheckPointer(pnResult, E_POINTER);
    // An identifier from outside the table is a request that cannot be served; answering 0
    // would let a caller carry on as if the signal simply had no integral.
    if (!FindQuantity(nQuantity))
        return E_INVALIDARG;
    const UINT nResult = OvxFamily::StepQuantity(nQuantity, nOrder);
    *pnResult = nResult;
    if (pnTimeExponent)
        *pnTimeExponent = FindQuantity(nResult)->nTimeExponent;
    return S_OK;
}
