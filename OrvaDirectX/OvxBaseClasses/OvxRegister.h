// Registration of a filter in one of the family's own filter categories, with a short name in
// the filter's property bag, on top of the platform's registration in the DirectShow category.
//
// Failures are reported into the thread's COM error information and returned as HRESULTs;
// nothing is thrown.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

HRESULT g_OvxRegisterFilter(const CLSID* pCategory, REFCLSID clsidFilter, LPCWSTR pszName,
                            LPCWSTR pszShortName, BOOL bRegister);
