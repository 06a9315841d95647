// Shared helpers of the family component tests: COM for the test thread, creation from the
// registry, and texts out of BSTRs.
#pragma once

#include "Contracts/OvxInterfaces.h"

#include <gtest/gtest.h>

#include <wrl/client.h>

#include <string>

using Microsoft::WRL::ComPtr;

// Every test runs on a COM thread of the multithreaded apartment, as filter graph threads do.
class ComTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

template <typename I>
ComPtr<I> CreateFromRegistry(REFCLSID clsid)
{
    ComPtr<I> sp;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&sp));
    EXPECT_EQ(hr, S_OK);
    return sp;
}

// Takes ownership of the BSTR.
inline std::wstring TakeText(BSTR bstr)
{
    std::wstring s = bstr ? std::wstring(bstr, SysStringLen(bstr)) : std::wstring();
    SysFreeString(bstr);
    return s;
}

#define EXPECT_HR(expected, call) EXPECT_EQ(static_cast<HRESULT>(call), static_cast<HRESULT>(expected))
#define ASSERT_HR(expected, call) ASSERT_EQ(static_cast<HRESULT>(call), static_cast<HRESULT>(expected))
