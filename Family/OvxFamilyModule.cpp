// OvxFamily.dll: the family components that the system's filters call. The platform's class
// factory serves the classes of the template table below; registration writes their COM keys
// (in-process, ThreadingModel Both). The signal source and recorder are filters, but they are
// made by class identifier only (tests, the host tool), so nothing goes to the mapper.
#include "Family/OvxMediaProperties.h"
#include "Family/OvxMemAllocator.h"
#include "Family/OvxPhysicalQuantities.h"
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
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pvReserved)
{
    return DllEntryPoint(hInstance, dwReason, pvReserved);
}

STDAPI DllRegisterServer()
{
    return AMovieDllRegisterServer2(TRUE);
}

STDAPI DllUnregisterServer()
{
    return AMovieDllRegisterServer2(FALSE);
}
