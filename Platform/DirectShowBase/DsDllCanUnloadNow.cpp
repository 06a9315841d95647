// Default DllCanUnloadNow of a module, linked in only when the module does not define its own.
#include "Platform/DirectShowBase/DsClassFactory.h"

STDAPI DllCanUnloadNow() { return DsDllCanUnloadNow(); }
