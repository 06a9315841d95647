// Files a family filter under one of the family's own filter categories (created when missing,
// with its description), with its short name in the filter's property bag; unregistration
// removes the entry and leaves the category. The category is created at OVX_MERIT_DO_NOT_USE;
// the entry carries the filter's own merit (that of its setup data). This is the
// family's side of what the system's framework does for its filters, kept here because the
// family builds on the platform layer only.
#pragma once

#include "Contracts/OvxInterfaces.h"

HRESULT OvxFamilyRegisterInCategory(REFCLSID category, LPCWSTR pszCategoryDescription, REFCLSID clsidFilter,
                                    LPCWSTR pszName, LPCWSTR pszShortName, DWORD dwMerit, BOOL bRegister);

// The same at OVX_MERIT_DO_NOT_USE, the merit of a family filter that intelligent connect must
// never insert on its own.
inline HRESULT OvxFamilyRegisterInCategory(REFCLSID category, LPCWSTR pszCategoryDescription, REFCLSID clsidFilter,
                                           LPCWSTR pszName, LPCWSTR pszShortName, BOOL bRegister)
{
    return OvxFamilyRegisterInCategory(category, pszCategoryDescription, clsidFilter, pszName, pszShortName,
                                       OVX_MERIT_DO_NOT_USE, bRegister);
}
