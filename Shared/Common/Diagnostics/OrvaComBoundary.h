// The COM method boundary: whatever a method body throws becomes an HRESULT with error
// information.
//
// Every COM method whose body may throw wraps the body like this:
//
//     STDMETHODIMP COvxIntDiff::GetBwToSampleFreq(double* pdRatio)
//     {
//         ORVA_COM_METHOD_BEGIN("COvxIntDiff::GetBwToSampleFreq")
//         {
//             ORVA_ASSERT_POINTER(pdRatio, orvaComMethodName_);
//             *pdRatio = m_dBwToSampleFreq;
//             return S_OK;
//         }
//         ORVA_COM_METHOD_END
//     }
//
// orvaComMethodName_ is the name given to ORVA_COM_METHOD_BEGIN; assertions and raised failures
// inside the body use it, so the method's name is written once. A failed call is raised at its
// site the same way:
//
//             ORVA_THROW_IF_FAILED(pSample->GetPointer(&pData));
//
// A helper that raises on behalf of one method (a step of its body) names that method once with
// ORVA_RAISES_FOR, and its failures read as the method's.
//
// A body that finishes returns its own HRESULT and leaves the error information alone. When it
// throws, the handler converts the exception (FromCurrentException, located in the method with
// the file and the line of ORVA_COM_METHOD_END), writes it into the thread's COM error
// information (Description: the message text; Source: the innermost raising site; HelpContext:
// the HRESULT itself) and returns its HRESULT. The body must return on every path. The first
// method call also runs the library's start-up (memory reserve, module list, stored language), so
// that a module's first failure is reported like every later one.
//
// Code that meets a failed HRESULT and wants to report it without throwing (registration):
//
//     return Orvanta::ReportHResult(hr, ORVA_LOCATION("OvxRegister::RegisterFilters"));
//
// Threads: every function here is safe from several threads. ReportToCOM composes and writes
// the error information under a process-wide reporting mutex (one report at a time; the
// information written is the calling thread's own); the memory reserve has a process-wide lock
// of its own.
#pragma once

#include "Shared/Common/Diagnostics/OrvaAssert.h"
#include "Shared/Common/Diagnostics/OrvaException.h"
#include "Shared/Common/System/Library.h"

namespace Orvanta
{
// Called inside a catch-all handler: the exception being handled, as COrvaException. Never
// throws.
COrvaException FromCurrentException(const SourceLocation& location) noexcept;
// Writes the exception into the thread's error information; returns its HRESULT. Never throws.
HRESULT ReportToCOM(COrvaException& exception) noexcept;
// The handler of the boundary: converts the exception being handled and reports it.
HRESULT ReportCurrentException(const SourceLocation& location) noexcept;
// Reports a failed HRESULT (code-and-text form, located) without throwing.
HRESULT ReportHResult(HRESULT hr, const SourceLocation& location) noexcept;

// Inside a boundary: raises a failed platform or framework call as the code-and-text form,
// located at the raising site.
void ThrowIfFailed(HRESULT hr, const SourceLocation& location);
// Inside a boundary: raises a failed operation of a family interface as the platform's COM error
// (_com_error), with the error object the component left for it when it says it leaves one for
// that interface (ISupportErrorInfo).
void ThrowIfComFailed(HRESULT hr, IUnknown* pObject, REFIID riid);

namespace Detail
{
// The block that keeps an out-of-memory failure reportable.
void AllocateMemoryReserve() noexcept;
void FreeMemoryReserve() noexcept;
bool IsMemoryReserveHeld() noexcept;
}
}

#define ORVA_COM_METHOD_BEGIN(qualifiedName)                                                   \
    {                                                                                          \
        static constexpr const char* orvaComMethodName_ = (qualifiedName);                     \
        ::Orvanta::Library::EnsureStarted();                                                   \
        try

// Raises a failed call as the enclosing method's, located at the call.
#define ORVA_THROW_IF_FAILED(hr) ::Orvanta::ThrowIfFailed((hr), ORVA_LOCATION(orvaComMethodName_))

// Names the method a helper raises for, as ORVA_COM_METHOD_BEGIN does for its body.
#define ORVA_RAISES_FOR(qualifiedName) static constexpr const char* orvaComMethodName_ = (qualifiedName)

#define ORVA_COM_METHOD_END                                                                    \
        catch (...)                                                                            \
        {                                                                                      \
            return ::Orvanta::ReportCurrentException(ORVA_LOCATION(orvaComMethodName_));       \
        }                                                                                      \
    }
