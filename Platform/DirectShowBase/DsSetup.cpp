/*
 * Turns one filter's static setup data into the structures IFilterMapper2 takes and registers it,
 * or removes the filter by its class id.
 */
#include "Platform/DirectShowBase/DsSetup.h"

#include <vector>

HRESULT DsRegisterFilterSetup(IFilterMapper2* pMapper, const AMOVIESETUP_FILTER* pSetup,
                              BOOL bRegister)
{
    CheckPointer(pMapper, E_POINTER);
    CheckPointer(pSetup, E_POINTER);
    if (!bRegister) {
        HRESULT hr = pMapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *pSetup->clsID);
        // Unregistering what is not registered is not an error.
        if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
            hr = S_OK;
        return hr;
    }
    // rf2 points into this vector and the entries point to the caller's strings and media types,
    // so all of it must stay alive until RegisterFilter returns.
    std::vector<REGFILTERPINS> pins;
    pins.reserve(pSetup->nPins);
    for (UINT i = 0; i < pSetup->nPins; ++i) {
        const AMOVIESETUP_PIN& p = pSetup->lpPin[i];
        REGFILTERPINS r{};
        // REGFILTERPINS declares a non-const string, while the setup tables are constant.
        r.strName = const_cast<LPWSTR>(p.strName);
        r.bRendered = p.bRendered;
        r.bOutput = p.bOutput;
        r.bZero = p.bZero;
        r.bMany = p.bMany;
        r.clsConnectsToFilter = p.clsConnectsToFilter;
        r.strConnectsToPin = p.strConnectsToPin;
        r.nMediaTypes = p.nMediaTypes;
        r.lpMediaType = p.lpMediaType;
        pins.push_back(r);
    }
    REGFILTER2 rf2{};
    // Version 1 selects the REGFILTERPINS form of the pin list, which cPins and rgPins then
    // describe.
    rf2.dwVersion = 1;
    rf2.dwMerit = pSetup->dwMerit;
    rf2.cPins = pSetup->nPins;
    rf2.rgPins = pins.empty() ? nullptr : pins.data();
    return pMapper->RegisterFilter(*pSetup->clsID, pSetup->strName, nullptr,
                                   &CLSID_LegacyAmFilterCategory, nullptr, &rf2);
}
