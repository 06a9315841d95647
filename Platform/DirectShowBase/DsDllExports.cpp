// Default COM entry points of a module, linked in only when the module does not define them.
#include "Platform/DirectShowBase/DsClassFactory.h"

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    return DsDllGetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return DsDllCanUnloadNow(); }
