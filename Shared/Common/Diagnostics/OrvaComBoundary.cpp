#include "Shared/Common/Diagnostics/OrvaComBoundary.h"

#include "Shared/Common/Diagnostics/OrvaNativeException.h"
#include "Shared/Common/Include/Algorithm/ScopeGuard.h"
#include "Shared/Common/System/Library.h"
#include "Shared/Common/Text/OrvaConvert.h"

#include <boost/system/system_error.hpp>
#include <comdef.h>
#include <wrl/client.h>

#include <mutex>
#include <new>

namespace Orvanta
{
namespace
{
constexpr size_t MemoryReserveSize = 10000;

struct MemoryReserve
{
    std::mutex lock;
    void* pBlock = nullptr;
};

// Allocated once and never deleted, so it stays usable while static objects are destroyed at exit.
// If that one allocation fails, the static keeps the null, so callers have to test for it.
MemoryReserve* Reserve()
{
    static MemoryReserve* pReserve = new (std::nothrow) MemoryReserve;
    return pReserve;
}

// Never deleted either. The first call allocates and may throw, so ReportToCOM calls it inside its
// outer try.
std::mutex& ReportingLock()
{
    static std::mutex* pLock = new std::mutex;
    return *pLock;
}

COrvaException OutOfMemory(const wchar_t* pszText)
{
    COrvaException e(pszText);
    e.SetHResult(E_OUTOFMEMORY);
    return e;
}

// Valid only while an exception is being handled; otherwise the bare rethrow ends the process.
// Handler order matters: bad_alloc and COrvaException derive from std::exception, so they must be
// caught before it, or their codes would be lost and only their what() text kept. A type not
// listed leaves this function and becomes a general failure in FromCurrentException.
COrvaException Convert(const SourceLocation& location)
{
    try
    {
        throw;
    }
    catch (const std::bad_alloc&)
    {
        // Give the report that follows some memory to work with.
        Detail::FreeMemoryReserve();
        return OutOfMemory(L"Out of memory - bad_alloc(STD)");
    }
    catch (const boost::system::system_error& error)
    {
        // 12: ENOMEM of the generic category.
        if (error.code().value() == 12)
            return OutOfMemory(L"Out of memory - Boost").SetLocation(location);
        const std::wstring text = Text::FromAnsi(error.what());
        COrvaException e(static_cast<HRESULT>(error.code().value()), text.c_str());
        return e.SetLocation(location);
    }
    catch (const COrvaException& error)
    {
        return error;
    }
    catch (long hr)
    {
        // HRESULT is a long, so a thrown HRESULT arrives here, while a thrown int is taken as a
        // string resource id further down.
        return COrvaException(hr, nullptr);
    }
    catch (const _com_error& error)
    {
        // ErrorInfo() adds a reference, which the scope guard below gives back.
        IErrorInfo* pErrorInfo = error.ErrorInfo();
        std::wstring description;
        // The guard does not exist yet, so an exception leaving this step would leak the reference
        // and lose the error code as well.
        try
        {
            description = NativeException::DescriptionFromErrorInfo(pErrorInfo);
        }
        catch (...)
        {
            description.clear();
        }
        auto release = MakeScopeGuard([pErrorInfo] {
            if (pErrorInfo != nullptr)
                pErrorInfo->Release();
        });
        COrvaException e(error.Error(), description.c_str());
        // The object's own information fills only what the thread's did not.
        if (pErrorInfo != nullptr)
            e.AnalyzeWith(pErrorInfo);
        return e;
    }
    catch (const wchar_t* pszText)
    {
        return COrvaException(pszText).SetLocation(location);
    }
    catch (int nStringId)
    {
        return COrvaException(ResourceText, nStringId).SetLocation(location);
    }
    catch (const std::exception& error)
    {
        const std::wstring text = Text::FromAnsi(error.what());
        return COrvaException(text.c_str()).SetLocation(location);
    }
}
}

void IgnoreError::OnError() noexcept
{
    try
    {
        // The conversion is only for its side effects (a freed reserve); the failure is dropped.
        static_cast<void>(FromCurrentException({"Orvanta::ScopeGuard::~ScopeGuard", __FILE__, __LINE__}));
    }
    catch (...)
    {
    }
    // Leaves no last error or error object behind that a later, unrelated failure could pick up as
    // its own.
    ForgetFailure();
}

COrvaException FromCurrentException(const SourceLocation& location) noexcept
{
    try
    {
        try
        {
            return Convert(location);
        }
        catch (...)
        {
            // A kind outside the table, or a failure while one was being converted. It must
            // still reach a COM caller as a failure, never as a success code.
            ForgetFailure();
            // SetHResult returns a reference, so this return copies the exception; if the copy
            // throws, the outer handler catches it.
            return COrvaException().SetHResult(E_ORVA_GENERAL);
        }
    }
    catch (...)
    {
        // Even the empty exception could not be returned (no memory for it).
        ForgetFailure();
        return COrvaException();
    }
}

// The code is read first and returned whatever happens to the texts. A code of 0 or above clears
// the thread's error information instead of writing it.
HRESULT ReportToCOM(COrvaException& exception) noexcept
{
    const HRESULT hr = exception.GetHResult();
    if (hr >= 0)
    {
        SetErrorInfo(0, nullptr);
        return hr;
    }
    try
    {
        std::lock_guard lock(ReportingLock());
        try
        {
            const std::wstring description = exception.GetMessageText(false);
            const std::wstring source = exception.HasSource() ? exception.GetSource() : std::wstring();
            NativeException::SetErrorInfoDescription(description, source, static_cast<DWORD>(hr), false);
        }
        catch (...)
        {
            // Without this the caller could read an older description next to this code.
            ForgetFailure();
        }
    }
    catch (...)
    {
        // The lock could not be taken: the caller still learns the failure.
    }
    return hr;
}

HRESULT ReportCurrentException(const SourceLocation& location) noexcept
{
    COrvaException exception = FromCurrentException(location);
    return ReportToCOM(exception);
}

HRESULT ReportHResult(HRESULT hr, const SourceLocation& location) noexcept
{
    try
    {
        // The constructor's analysis may turn a Win32 code into an HRESULT, so the returned value
        // can differ from hr.
        COrvaException exception(hr, nullptr);
        exception.SetLocation(location);
        return ReportToCOM(exception);
    }
    catch (...)
    {
        return ReportCurrentException(location);
    }
}

namespace Detail
{
void AllocateMemoryReserve() noexcept
{
    MemoryReserve* pReserve = Reserve();
    if (pReserve == nullptr)
        return;
    MemoryReserve& reserve = *pReserve;
    try
    {
        std::lock_guard lock(reserve.lock);
        // A block already held is kept, so repeated calls do not leak.
        if (reserve.pBlock == nullptr)
            reserve.pBlock = ::operator new(MemoryReserveSize, std::nothrow);
    }
    catch (...)
    {
    }
}

void FreeMemoryReserve() noexcept
{
    MemoryReserve* pReserve = Reserve();
    if (pReserve == nullptr)
        return;
    MemoryReserve& reserve = *pReserve;
    try
    {
        std::lock_guard lock(reserve.lock);
        ::operator delete(reserve.pBlock);
        // Resetting the pointer makes a second call harmless and lets AllocateMemoryReserve take a
        // new block.
        reserve.pBlock = nullptr;
    }
    catch (...)
    {
    }
}

bool IsMemoryReserveHeld() noexcept
{
    MemoryReserve* pReserve = Reserve();
    if (pReserve == nullptr)
        return false;
    MemoryReserve& reserve = *pReserve;
    try
    {
        std::lock_guard lock(reserve.lock);
        return reserve.pBlock != nullptr;
    }
    catch (...)
    {
        return false;
    }
}
}
}

namespace Orvanta
{
void ThrowIfFailed(HRESULT hr, const SourceLocation& location)
{
    if (FAILED(hr))
        COrvaException(hr, nullptr).SetLocation(location).Throw();
}

void ThrowIfComFailed(HRESULT hr, IUnknown* pObject, REFIID riid)
{
    if (SUCCEEDED(hr))
        return;
    IErrorInfo* pErrorInfo = nullptr;
    Microsoft::WRL::ComPtr<ISupportErrorInfo> spSupport;
    if (pObject != nullptr &&
        SUCCEEDED(pObject->QueryInterface(IID_PPV_ARGS(&spSupport))) &&
        spSupport && spSupport->InterfaceSupportsErrorInfo(riid) == S_OK)
    {
        // The _com_error below takes over this reference.
        if (GetErrorInfo(0, &pErrorInfo) != S_OK)
            pErrorInfo = nullptr;
    }
    throw _com_error(hr, pErrorInfo, false);
}
}
