// Module registration from the template table.
//
// AMovieDllRegisterServer2(TRUE) writes, for every template, HKCR\CLSID\{clsid} (default value:
// the template name) with InprocServer32 (default value: the module path, ThreadingModel
// "Both"), then registers every template that has setup data with the filter mapper in the
// DirectShow filter category (CLSID_LegacyAmFilterCategory). FALSE removes the same: the mapper
// entries first, then the keys. The first failure is returned; the remaining templates are
// still processed so that a partial registration can be undone.
#pragma once

#include "Platform/DirectShowBase/DsClassFactory.h"

STDAPI AMovieDllRegisterServer2(BOOL bRegister);
// The same over an explicit table and module path, for modules with several tables.
HRESULT DsRegisterTemplates(const CFactoryTemplate* pTemplates, int cTemplates,
                            LPCWSTR pszModulePath, BOOL bRegister);
STDAPI AMovieDllRegisterServer();
STDAPI AMovieDllUnregisterServer();
