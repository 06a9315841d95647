// Setup data that a module gives for each filter it registers: pins and their media types,
// in the shapes the filter mapper understands. The pin entry mirrors REGFILTERPINS field for
// field, with constant strings so that the tables can be static data.
#pragma once

#include "Platform/DirectShowBase/DsCommon.h"

typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef AMOVIESETUP_MEDIATYPE* PAMOVIESETUP_MEDIATYPE;
typedef AMOVIESETUP_MEDIATYPE* LPAMOVIESETUP_MEDIATYPE;

struct AMOVIESETUP_PIN
{
    const WCHAR* strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    const CLSID* clsConnectsToFilter;
    const WCHAR* strConnectsToPin;
    UINT nMediaTypes;
    const AMOVIESETUP_MEDIATYPE* lpMediaType;
};
typedef AMOVIESETUP_PIN* PAMOVIESETUP_PIN;
typedef AMOVIESETUP_PIN* LPAMOVIESETUP_PIN;

struct AMOVIESETUP_FILTER
{
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};
typedef AMOVIESETUP_FILTER* PAMOVIESETUP_FILTER;
typedef AMOVIESETUP_FILTER* LPAMOVIESETUP_FILTER;

// Registers (or, with bRegister FALSE, unregisters) one filter's setup data with the filter
// mapper in the DirectShow filter category. An unregistration of a filter that is not there
// succeeds.
HRESULT DsRegisterFilterSetup(IFilterMapper2* pMapper, const AMOVIESETUP_FILTER* pSetup,
                              BOOL bRegister);
