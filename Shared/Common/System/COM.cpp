/*
 * Probes, makes and undoes COM initialisation per thread, keeping each successful initialisation
 * paired with one CoUninitialize.
 */
#include "Shared/Common/System/COM.h"

#include "Shared/Common/Diagnostics/OrvaAssert.h"
#include "Shared/Common/Diagnostics/OrvaException.h"
#include "Shared/Common/System/RegistryAccess.h"

namespace Orvanta::COM
{
bool IsInitialized()
{
    const HRESULT hr = CoInitialize(nullptr);
    // S_FALSE also raised the thread's count, so it has to be undone like S_OK.
    if (SUCCEEDED(hr))
        CoUninitialize();
    // S_FALSE and RPC_E_CHANGED_MODE both mean that COM was there before.
    return hr != S_OK;
}

bool IgnoreCoInitializeExError()
{
    static const bool bIgnore = Registry::GetProfileBool(
        Registry::RegistryLocation(false, L"OrvaTask", L"COM", L""), L"IgnoreCoInitializeExError", false);
    return bIgnore;
}

CComGuard InitCOM(DWORD dwCoInit, bool bOnlyIfNotInitialized)
{
    if (bOnlyIfNotInitialized && IsInitialized())
        return CComGuard(false);
    const DWORD dwFlags = dwCoInit | COINIT_DISABLE_OLE1DDE;
    HRESULT hr = CoInitializeEx(nullptr, dwFlags);
    if (hr == RPC_E_CHANGED_MODE && IgnoreCoInitializeExError())
    {
        // Undoes one level only: if the thread was initialised more than once, the second attempt
        // meets the same error and raises.
        CoUninitialize();
        hr = CoInitializeEx(nullptr, dwFlags);
    }
    COrvaException(hr, nullptr).SetLocation(ORVA_LOCATION("Orvanta::COM::InitCOM")).ThrowIfFailed();
    return CComGuard(true);
}
}
