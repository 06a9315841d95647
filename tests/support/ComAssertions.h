// HRESULT comparisons that print both codes as HRESULTs (signed, so 0x8000xxxx codes compare
// with the constants as written).
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#define EXPECT_HR(expected, call) EXPECT_EQ(static_cast<HRESULT>(call), static_cast<HRESULT>(expected))
#define ASSERT_HR(expected, call) ASSERT_EQ(static_cast<HRESULT>(call), static_cast<HRESULT>(expected))
