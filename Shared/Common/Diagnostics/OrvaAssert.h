// One-line assertions at a raising site.
//
//     ORVA_ASSERT_POINTER(pTDataOut, "CFIR<short,double,short>::Filter");
//     ORVA_ASSERT(sizeRead == sizeToRead, "Orvanta::IO::Detail::ReadStreamBuffer");
//     ORVA_ASSERT_EXPLAINED(n < 4096, L"the entry is too long", "Orvanta::Registry::ReadValue");
//
// The argument is the tested expression exactly as written. The function name is the qualified
// name as a narrow text (it may be built at run time, for templates); file and line are the
// site's own.
#pragma once

#include "Shared/Common/Diagnostics/OrvaException.h"

#define ORVA_WIDEN_(text) L##text
#define ORVA_WIDEN(text) ORVA_WIDEN_(text)

#define ORVA_LOCATION(function) (::Orvanta::SourceLocation{(function), __FILE__, __LINE__})

namespace Orvanta::Detail
{
[[noreturn]] void RaiseConditionFalse(const SourceLocation& location, const wchar_t* pszCondition);
[[noreturn]] void RaisePointerNull(const SourceLocation& location, const wchar_t* pszPointer);
[[noreturn]] void RaiseConditionFalseExplained(const SourceLocation& location,
                                               const wchar_t* pszCondition,
                                               const wchar_t* pszExplanation);
}

#define ORVA_ASSERT(condition, function)                                                       \
    do                                                                                         \
    {                                                                                          \
        if (!(condition))                                                                      \
            ::Orvanta::Detail::RaiseConditionFalse(ORVA_LOCATION(function), ORVA_WIDEN(#condition)); \
    } while (false)

#define ORVA_ASSERT_POINTER(pointer, function)                                                 \
    do                                                                                         \
    {                                                                                          \
        if ((pointer) == nullptr)                                                              \
            ::Orvanta::Detail::RaisePointerNull(ORVA_LOCATION(function), ORVA_WIDEN(#pointer)); \
    } while (false)

#define ORVA_ASSERT_EXPLAINED(condition, explanation, function)                                \
    do                                                                                         \
    {                                                                                          \
        if (!(condition))                                                                      \
            ::Orvanta::Detail::RaiseConditionFalseExplained(ORVA_LOCATION(function),           \
                                                            ORVA_WIDEN(#condition), (explanation)); \
    } while (false)

// For a condition whose text names it as it reads in the message, where that differs from the
// C++ spelling of the test.
#define ORVA_ASSERT_AS(condition, text, function)                                              \
    do                                                                                         \
    {                                                                                          \
        if (!(condition))                                                                      \
            ::Orvanta::Detail::RaiseConditionFalse(ORVA_LOCATION(function), (text));           \
    } while (false)
