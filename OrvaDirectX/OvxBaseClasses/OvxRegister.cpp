#include "OrvaDirectX/OvxBaseClasses/OvxRegister.h"

#include "Contracts/OvxInterfaces.h"
#include "Shared/Common/Diagnostics/OrvaComBoundary.h"

#include <dshow.h>
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace
{
struct CategoryEntry
{
    const GUID* pCategory;
    const wchar_t* pszDescription;
};

constexpr CategoryEntry kCategories[] = {
    {&CATEGORY_OrvaSourceFilter, L"Orvanta Source Filter"},
    {&CATEGORY_OrvaTransformFilter, L"Orvanta Transform Filter"},
    {&CATEGORY_OrvaRenderFilter, L"Orvanta Render Filter"},
    {&CATEGORY_OrvaAuxFilter, L"Orvanta Aux Filter"},
    {&CATEGORY_OrvaFeatureFilter, L"Orvanta Feature Filter"},
    {&CATEGORY_OrvaClassifierFilter, L"Orvanta Classifier Filter"},
};

const wchar_t* CategoryDescription(const CLSID* pCategory)
{
    if (!pCategory)
        return nullptr;
    // Compares GUID values, not addresses, so a caller's own copy of a category id matches too.
    for (const CategoryEntry& e : kCategories)
        if (*e.pCategory == *pCategory)
            return e.pszDescription;
    return nullptr;
}

HRESULT Report(HRESULT hr)
{
    return Orvanta::ReportHResult(hr, ORVA_LOCATION("g_OvxRegisterFilter"));
}
}

HRESULT g_OvxRegisterFilter(const CLSID* pCategory, REFCLSID clsidFilter, LPCWSTR pszName,
                            LPCWSTR pszShortName, BOOL bRegister)
{
    ComPtr<IFilterMapper2> pMapper;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(&pMapper));
    if (FAILED(hr))
        return Report(hr);

    if (!bRegister) {
        hr = pMapper->UnregisterFilter(pCategory, pszName, clsidFilter);
        return FAILED(hr) ? Report(hr) : S_OK;
    }

    const wchar_t* pszDescription = CategoryDescription(pCategory);
    if (!pszDescription)
        return E_INVALIDARG;

    hr = pMapper->CreateCategory(*pCategory, OVX_MERIT_DO_NOT_USE, pszDescription);
    if (FAILED(hr))
        return Report(hr);

    REGFILTER2 info{};
    info.dwVersion = 1;
    info.dwMerit = OVX_MERIT_DO_NOT_USE;
    info.cPins = 0;
    info.rgPins = nullptr;
    ComPtr<IMoniker> pMoniker;
    hr = pMapper->RegisterFilter(clsidFilter, pszName, &pMoniker, pCategory, pszName, &info);
    if (FAILED(hr))
        return Report(hr);

    if (pMoniker) {
        ComPtr<IBindCtx> pBindCtx;
        hr = CreateBindCtx(0, &pBindCtx);
        if (FAILED(hr))
            return Report(hr);
        ComPtr<IPropertyBag> pBag;
        hr = pMoniker->BindToStorage(pBindCtx.Get(), nullptr, IID_PPV_ARGS(&pBag));
        if (FAILED(hr))
            return Report(hr);
        VARIANT var;
        VariantInit(&var);
        var.vt = VT_BSTR;
        var.bstrVal = SysAllocString(pszShortName ? pszShortName : L"");
        if (!var.bstrVal)
            return Report(E_OUTOFMEMORY);
        hr = pBag->Write(L"ShortName", &var);
        VariantClear(&var);
        if (FAILED(hr))
            return Report(hr);
    }
    return S_OK;
}
