// HRESULT comparisons that print both codes as HRESULTs (signed, so 0x8000xxxx codes compare
// with the constants as written).
#pragma once

#include <gtest/gtest.h>

// The platform's HRESULT, or natively (the engine's tests) the engine's stand-in for it.
#if defined(_WIN32)
#include <windows.h>
#else
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaEnginePlatform.h"
#endif

#define EXPECT_HR(expected, call) EXPECT_EQ(static_cast<HRESULT>(call), static_cast<HRESULT>(expected))
#define ASSERT_HR(expected, call) ASSERT_EQ(static_cast<HRESULT>(call), static_cast<HRESULT>(expected))
