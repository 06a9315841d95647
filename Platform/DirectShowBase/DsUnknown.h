// COM identity for every object of the base classes: a non-delegating IUnknown that supports
// aggregation, and the module-wide object count that DllCanUnloadNow reads.
//
// An object derives from CUnknown, implements NonDelegatingQueryInterface for its own
// interfaces (falling back to CUnknown's), and writes DECLARE_IUNKNOWN in its class body so
// that the interfaces' IUnknown methods delegate to the owner (the outer object when
// aggregated, else the object itself). Constructing a CUnknown counts a module object;
// destroying it uncounts it.
#pragma once

#include "Platform/DirectShowBase/DsCommon.h"

struct INonDelegatingUnknown
{
    virtual STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual STDMETHODIMP_(ULONG) NonDelegatingAddRef() = 0;
    virtual STDMETHODIMP_(ULONG) NonDelegatingRelease() = 0;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

// Module object and lock counts.
LONG DsModuleObjectCount();
LONG DsModuleLockCount();
void DsModuleAddObject();
void DsModuleRemoveObject();
void DsModuleLockServer(BOOL fLock);

class CUnknown : public INonDelegatingUnknown
{
public:
    CUnknown(LPCWSTR pName, LPUNKNOWN pUnk);
    CUnknown(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    virtual ~CUnknown();
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    // The IUnknown that the object's interfaces delegate to.
    LPUNKNOWN GetOwner() const { return m_pUnknown; }
    LPCWSTR Name() const { return m_pName; }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

protected:
    volatile LONG m_cRef;

private:
    const LPUNKNOWN m_pUnknown;
    LPCWSTR m_pName;
};

// Hands out interface pointer pUnk with one reference added.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

#define DECLARE_IUNKNOWN                                                        \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override               \
    { return GetOwner()->QueryInterface(riid, ppv); }                           \
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }     \
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
