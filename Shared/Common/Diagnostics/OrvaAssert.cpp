/*
 * Builds and throws the assertion failures: each function picks the message template for its kind
 * of check, stamps the raising site and fills the inserts with the tested expression. The steps
 * change one temporary exception in place, so Throw has to end the chain.
 */
#include "Shared/Common/Diagnostics/OrvaAssert.h"

namespace Orvanta::Detail
{
void RaiseConditionFalse(const SourceLocation& location, const wchar_t* pszCondition)
{
    COrvaException(Assertion, AssertionTemplate::ConditionFalse)
        .SetLocation(location)
        .SetArguments(pszCondition)
        .Throw();
}

void RaisePointerNull(const SourceLocation& location, const wchar_t* pszPointer)
{
    COrvaException(Assertion, AssertionTemplate::PointerNull)
        .SetLocation(location)
        .SetArguments(pszPointer)
        .Throw();
}

void RaiseConditionFalseExplained(const SourceLocation& location, const wchar_t* pszCondition,
                                  const wchar_t* pszExplanation)
{
    COrvaException(Assertion, AssertionTemplate::ConditionFalseExplained)
        .SetLocation(location)
        .SetArguments(pszCondition, pszExplanation)
        .Throw();
}
}
