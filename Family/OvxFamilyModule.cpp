// OvxFamily.dll: the family components that the system's filters call. The platform's class
// factory serves the classes of the template table below; registration writes their COM keys
// (in-process, ThreadingModel Both). The signal source and recorder are filters, but they are
// made by class identifier only (tests, the host tool), so nothing goes to the mapper. The
// signal adapter goes to the mapper like the system's filters: in the DirectShow category from
// its setup data and in the family's transform category with its short name. The common filter
// property page, which every framework filter lists behind its own, is a plain COM class.
#include "Family/OvxFamilyRegister.h"
#include "Family/OvxFilterPropertyPage.h"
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
HRESULT RegisterAdapterCategory(BOOL bRegister)
{
    return OvxFamilyRegisterInCategory(CATEGORY_OrvaTransformFilter, L"Orvanta Transform Filter",
                                       CLSID_OvxSignalAdapter, L"Orvanta Signal Adapter", L"Signal Adapter",
                                       sudOvxSignalAdapter.dwMerit, bRegister);
}
}

STDAPI DllRegisterServer()
{
    const HRESULT hr = AMovieDllRegisterServer2(TRUE);
    if (FAILED(hr))
        return hr;
    return RegisterAdapterCategory(TRUE);
}

STDAPI DllUnregisterServer()
{
    // The category entry goes first: it needs the mapper while the keys are still there.
    const HRESULT hrCategory = RegisterAdapterCategory(FALSE);
    const HRESULT hr = AMovieDllRegisterServer2(FALSE);
    return FAILED(hr) ? hr : hrCategory;
}
