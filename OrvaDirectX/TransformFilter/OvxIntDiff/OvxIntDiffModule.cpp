// OvxIntDiff.ax: the in-process server of the "Orvanta Int / Diff" filter and its property
// page. The platform's class factory serves the two classes of the template table; registration
// writes their COM keys and the filter's mapper entry in the DirectShow category, then files the
// filter under the family's own transform category with its short name.
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OvxIntDiff.h"

#include "Contracts/OvxInterfaces.h"
#include "OrvaDirectX/OvxBaseClasses/OvxRegister.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OvxIntDiffPropPage.h"
#include "Platform/DirectShowBase/DsClassFactory.h"
#include "Platform/DirectShowBase/DsRegister.h"
#include "Shared/Common/System/Library.h"

namespace
{
const AMOVIESETUP_MEDIATYPE sudPinTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL},
    {&MEDIATYPE_SignalDoubleRate, &MEDIASUBTYPE_Signal},
    {&MEDIATYPE_SignalIntRate, &MEDIASUBTYPE_Signal},
};

const AMOVIESETUP_PIN sudPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, L"Output",
     static_cast<UINT>(sizeof sudPinTypes / sizeof sudPinTypes[0]), sudPinTypes},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, L"Input",
     static_cast<UINT>(sizeof sudPinTypes / sizeof sudPinTypes[0]), sudPinTypes},
};

constexpr const wchar_t* FilterName = L"Orvanta Int / Diff";
constexpr const wchar_t* FilterShortName = L"Int / Diff";
}

const AMOVIESETUP_FILTER sudOvxIntDiff = {&CLSID_OvxIntDiff, FilterName, OVX_MERIT_DO_NOT_USE,
                                          static_cast<UINT>(sizeof sudPins / sizeof sudPins[0]), sudPins};

CFactoryTemplate g_Templates[] = {
    {FilterName, &CLSID_OvxIntDiff, COvxIntDiff::CreateInstance, nullptr, &sudOvxIntDiff},
    {L"Orvanta Int / Diff Property Page", &CLSID_OvxIntDiffPropPage, COvxIntDiffPropPage::CreateInstance,
     nullptr, nullptr},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pvReserved)
{
    return DllEntryPoint(hInstance, dwReason, pvReserved);
}

// The common library's unload work (a registry call) runs here, once nothing of the module is
// alive, and not at process detach under the loader lock.
STDAPI DllCanUnloadNow() { return Orvanta::Library::CanUnloadNow(DsDllCanUnloadNow()); }

STDAPI DllRegisterServer()
{
    const HRESULT hr = AMovieDllRegisterServer2(TRUE);
    if (FAILED(hr))
        return hr;
    return g_OvxRegisterFilter(&CATEGORY_OrvaTransformFilter, CLSID_OvxIntDiff, FilterName, FilterShortName,
                               TRUE);
}

STDAPI DllUnregisterServer()
{
    const HRESULT hr = AMovieDllRegisterServer2(FALSE);
    if (FAILED(hr))
        return hr;
    return g_OvxRegisterFilter(&CATEGORY_OrvaTransformFilter, CLSID_OvxIntDiff, FilterName, FilterShortName,
                               FALSE);
}
