/*
 * Adds or removes one filter's entry in a filter mapper category. Registering runs in a fixed
 * order: category, entry, then the short name, which is written through the moniker that the
 * mapper returns for the new entry.
 */
#include "Family/OvxFamilyRegister.h"

#include <dshow.h>
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

HRESULT OvxFamilyRegisterInCategory(REFCLSID category, LPCWSTR pszCategoryDescription, REFCLSID clsidFilter,
                                    LPCWSTR pszName, LPCWSTR pszShortName, DWORD dwMerit, BOOL bRegister)
{
    ComPtr<IFilterMapper2> spMapper;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spMapper));
    if (FAILED(hr))
        return hr;
    if (!bRegister) {
        // An entry that is not there is unregistered already.
        hr = spMapper->UnregisterFilter(&category, pszName, clsidFilter);
        return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
    }

    hr = spMapper->CreateCategory(category, OVX_MERIT_DO_NOT_USE, pszCategoryDescription);
    if (FAILED(hr))
        return hr;
    // Version 1 with the other fields zero registers the entry without pin descriptions.
    REGFILTER2 info{};
    info.dwVersion = 1;
    info.dwMerit = dwMerit;
    ComPtr<IMoniker> spMoniker;
    // The name also serves as the instance, which is what UnregisterFilter above looks up, so both
    // calls must get the same name.
    hr = spMapper->RegisterFilter(clsidFilter, pszName, &spMoniker, &category, pszName, &info);
    if (FAILED(hr) || !spMoniker)
        return hr;
    ComPtr<IBindCtx> spContext;
    hr = CreateBindCtx(0, &spContext);
    if (FAILED(hr))
        return hr;
    ComPtr<IPropertyBag> spBag;
    hr = spMoniker->BindToStorage(spContext.Get(), nullptr, IID_PPV_ARGS(&spBag));
    if (FAILED(hr))
        return hr;
    VARIANT var;
    VariantInit(&var);
    var.vt = VT_BSTR;
    var.bstrVal = SysAllocString(pszShortName);
    if (!var.bstrVal)
        return E_OUTOFMEMORY;
    hr = spBag->Write(L"ShortName", &var);
    // Frees the string whether or not the write succeeded; hr keeps the write's result.
    VariantClear(&var);
    return hr;
}
