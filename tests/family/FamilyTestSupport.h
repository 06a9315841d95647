// Shared helpers of the family component tests: creation from the registry and texts out of
// BSTRs. COM comes from the test process's environment (tests/support).
#pragma once

#include "Contracts/OvxInterfaces.h"
#include "tests/support/ComAssertions.h"

#include <gtest/gtest.h>

#include <wrl/client.h>

#include <string>

using Microsoft::WRL::ComPtr;

template <typename I>
ComPtr<I> CreateFromRegistry(REFCLSID clsid)
{
    ComPtr<I> sp;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&sp));
    EXPECT_HR(S_OK, hr);
    return sp;
}

// Takes ownership of the BSTR.
inline std::wstring TakeText(BSTR bstr)
{
    std::wstring s = bstr ? std::wstring(bstr, SysStringLen(bstr)) : std::wstring();
    SysFreeString(bstr);
    return s;
}
