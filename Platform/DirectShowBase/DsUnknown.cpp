/*
 * Gives COM objects their reference count and identity, and keeps the module-wide counts of live
 * objects and server locks. Each CUnknown adds itself to the object count when constructed and
 * leaves it when destroyed.
 */
#include "Platform/DirectShowBase/DsUnknown.h"

namespace {
volatile LONG s_cObjects = 0;
volatile LONG s_cLocks = 0;
}

LONG DsModuleObjectCount() { return s_cObjects; }
LONG DsModuleLockCount() { return s_cLocks; }
void DsModuleAddObject() { InterlockedIncrement(&s_cObjects); }
void DsModuleRemoveObject() { InterlockedDecrement(&s_cObjects); }
void DsModuleLockServer(BOOL fLock)
{
    if (fLock)
        InterlockedIncrement(&s_cLocks);
    else
        InterlockedDecrement(&s_cLocks);
}

// The count starts at zero, so the creator must take a first reference, for example through
// NonDelegatingQueryInterface, before a release can delete the object.
CUnknown::CUnknown(LPCWSTR pName, LPUNKNOWN pUnk)
    : m_cRef(0),
      // Not aggregated: the object is its own owner. The cast goes through
      // INonDelegatingUnknown, whose vtable layout matches IUnknown's.
      m_pUnknown(pUnk ? pUnk : reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this))),
      m_pName(pName)
{
    DsModuleAddObject();
}

CUnknown::CUnknown(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT*) : CUnknown(pName, pUnk) {}

CUnknown::~CUnknown() { DsModuleRemoveObject(); }

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    // Hands out the object's own identity, not the owner's. References taken through this pointer
    // therefore count on the inner object even when it is aggregated.
    if (riid == IID_IUnknown)
        return GetInterface(reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this)), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease()
{
    LONG c = InterlockedDecrement(&m_cRef);
    if (c == 0) {
        // Guard against a destructor that takes and drops references on itself.
        m_cRef = 1;
        // With the count at 1, an AddRef and Release pair in the destructor goes 1, 2, 1 and does
        // not start a second delete.
        delete this;
        return 0;
    }
    return static_cast<ULONG>(c);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    *ppv = pUnk;
    // The reference is counted through the pointer handed out, so an interface that delegates
    // counts on the owner. pUnk must not be null.
    pUnk->AddRef();
    return S_OK;
}
