// Class factories from the module's template table, and the module entry points built on it.
//
// Each module defines g_Templates (one CFactoryTemplate per class it serves) and g_cTemplates.
// DsDllGetClassObject hands out a CClassFactory for a class of the table; DsDllCanUnloadNow
// answers S_OK only when no object of the module (CUnknown-derived objects and factories) and
// no server lock exists. DllEntryPoint records the module instance handle and runs the
// templates' initialisation routines at load and unload; a module's DllMain calls it.
// The library also defines DllGetClassObject and DllCanUnloadNow over these, each in a file of
// its own, for modules that export them without defining them.
#pragma once

#include "Platform/DirectShowBase/DsSetup.h"
#include "Platform/DirectShowBase/DsUnknown.h"

typedef CUnknown* (WINAPI* LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
typedef void (CALLBACK* LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

class CFactoryTemplate
{
public:
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
    CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// Defined by each module.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

class CClassFactory : public IClassFactory
{
public:
    explicit CClassFactory(const CFactoryTemplate* pTemplate);
    virtual ~CClassFactory();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

private:
    volatile LONG m_cRef = 0;
    const CFactoryTemplate* m_pTemplate;
};

// The factory lookup over a template table; the module-wide forms use g_Templates.
HRESULT DsGetClassObject(const CFactoryTemplate* pTemplates, int cTemplates, REFCLSID rclsid,
                         REFIID riid, void** ppv);
HRESULT DsDllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
HRESULT DsDllCanUnloadNow();

BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);
