// The physical-quantities component (CLSID_PhysicalQuantities): answers questions about the
// family's quantity table, above all which quantity the time integral or derivative of a
// signal has. It has no state; one object may be used from any thread.
#pragma once

#include "Contracts/OvxInterfaces.h"
#include "Platform/DirectShowBase/DsUnknown.h"

class COvxPhysicalQuantities : public CUnknown, public IPhysQuantities2
{
public:
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPhysQuantities
    STDMETHODIMP GetQuantityCount(UINT* pnCount) override;
    STDMETHODIMP GetQuantityAt(UINT nIndex, UINT* pnQuantity) override;
    STDMETHODIMP IsKnownQuantity(UINT nQuantity) override;
    STDMETHODIMP GetName(UINT nQuantity, BSTR* pbstrName) override;
    STDMETHODIMP GetUnit(UINT nQuantity, BSTR* pbstrUnit) override;
    STDMETHODIMP GetSymbol(UINT nQuantity, BSTR* pbstrSymbol) override;
    STDMETHODIMP FindByName(LPCWSTR pszName, UINT* pnQuantity) override;
    STDMETHODIMP FindByUnit(LPCWSTR pszUnit, UINT* pnQuantity) override;
    STDMETHODIMP FindBySymbol(LPCWSTR pszSymbol, UINT* pnQuantity) override;
    STDMETHODIMP GetTimeExponent(UINT nQuantity, int* pnExponent) override;
    STDMETHODIMP GetIntegral(UINT nQuantity, UINT* pnIntegral) override;
    STDMETHODIMP GetDerivative(UINT nQuantity, UINT* pnDerivative) override;
    STDMETHODIMP GetBaseQuantity(UINT nQuantity, UINT* pnBase, UINT* pnDerivatives) override;
    STDMETHODIMP GetRelation(UINT nFrom, UINT nTo, int* pnOrder) override;
    STDMETHODIMP GetIntegratedUnit(UINT nQuantity, int nOrder, BSTR* pbstrUnit) override;
    STDMETHODIMP GetTableVersion(ULONG* pnVersion) override;

    // IPhysQuantities2
    STDMETHODIMP GetIntegratedQuantity(UINT nQuantity, int nOrder, UINT* pnResult,
                                       int* pnTimeExponent) override;

private:
    explicit COvxPhysicalQuantities(LPUNKNOWN pUnkOuter);
};
