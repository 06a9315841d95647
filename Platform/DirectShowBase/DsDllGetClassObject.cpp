// Default DllGetClassObject of a module, linked in only when the module does not define its own.
// (Each default entry point has a file of its own, so a module may replace either one alone.)
#include "Platform/DirectShowBase/DsClassFactory.h"

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    return DsDllGetClassObject(rclsid, riid, ppv);
}
