// OvxFamily.dll: the family components that the system's filters call. The platform's class
// factory serves the classes of the template table below; registration writes their COM keys
// (in-process, ThreadingModel Both). The signal source and recorder are filters, but they are
// made by class identifier only (tests, the host tool), so nothing goes to the mapper. The
// signal adapter and the high-pass filter go to the mapper like the system's filters: in the
// DirectShow category from their setup data and in the family's transform category with their
// short names. The common filter property page, which every framework filter lists behind its
// own, is a plain COM class.
#include "Family/OvxFamilyRegister.h"
#include "Family/OvxFilterPropertyPage.h"
#include "Family/OvxHighPass.h"
#include "Family/OvxMediaProperties.h"
#include "Family/OvxMemAllocator.h"
#include "Family/OvxPhysicalQuantities.h"
#include "Family/OvxSignalAdapter.h"
#include "Family/OvxSignalRecorder.h"
#include "Family/OvxSignalSource.h"

#include "Platform/DirectShowBase/DsClassFactory.h"
#include "Platform/DirectShowBase/DsRegister.h"

CFactoryTemplate g_Templates[] = {
    {L"Orvanta Media Properties", &CLSID_OvxMediaProperties, COvxMediaProperties::CreateInstance,
     nullptr, nullptr},
    {L"Orvanta Memory Allocator", &CLSID_OvxMemAllocator, COvxMemAllocator::CreateInstance, nullptr,
     nullptr},
    {L"Orvanta Physical Quantities", &CLSID_PhysicalQuantities, COvxPhysicalQuantities::CreateInstance,
     nullptr, nullptr},
    {L"Orvanta Signal Source", &CLSID_OvxSignalSource, COvxSignalSource::CreateInstance, nullptr, nullptr},
    {L"Orvanta Signal Recorder", &CLSID_OvxSignalRecorder, COvxSignalRecorder::CreateInstance, nullptr,
     nullptr},
    {L"Orvanta Signal Adapter", &CLSID_OvxSignalAdapter, COvxSignalAdapter::CreateInstance, nullptr,
     &sudOvxSignalAdapter},
    {L"Orvanta High-pass", &CLSID_OvxHighPass, COvxHighPass::CreateInstance, nullptr, &sudOvxHighPass},
    {L"Orvanta Filter Property Page", &CLSID_OvxFilterPropertyPage, COvxFilterPropertyPage::CreateInstance,
     nullptr, nullptr},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pvReserved)
{
    return DllEntryPoint(hInstance, dwReason, pvReserved);
}

namespace
{
// The family's transform filters in the family's transform category.
HRESULT RegisterTransformCategory(BOOL bRegister)
{
    struct Entry
    {
        const CLSID* pClsid;
        LPCWSTR pszName;
        LPCWSTR pszShortName;
        DWORD dwMerit;   // the filter's own, from its setup data
    };
    const Entry entries[] = {
        {&CLSID_OvxSignalAdapter, L"Orvanta Signal Adapter", L"Signal Adapter", sudOvxSignalAdapter.dwMerit},
        {&CLSID_OvxHighPass, L"Orvanta High-pass", L"High-pass", sudOvxHighPass.dwMerit},
    };
    HRESULT hrFirst = S_OK;
    for (const Entry& e : entries) {
        const HRESULT hr = OvxFamilyRegisterInCategory(CATEGORY_OrvaTransformFilter, L"Orvanta Transform Filter",
                                                       *e.pClsid, e.pszName, e.pszShortName, e.dwMerit, bRegister);
        if (FAILED(hr) && SUCCEEDED(hrFirst))
            hrFirst = hr;
        // Registration stops at the first failure; unregistration removes what it can.
        if (FAILED(hr) && bRegister)
            break;
    }
    return hrFirst;
}
}

STDAPI DllRegisterServer()
{
    const HRESULT hr = AMovieDllRegisterServer2(TRUE);
    if (FAILED(hr))
        return hr;
    return RegisterTransformCategory(TRUE);
}

STDAPI DllUnregisterServer()
{
    // The category entries go first: they need the mapper while the keys are still there.
    const HRESULT hrCategory = RegisterTransformCategory(FALSE);
    const HRESULT hr = AMovieDllRegisterServer2(FALSE);
    return FAILED(hr) ? hr : hrCategory;
}
