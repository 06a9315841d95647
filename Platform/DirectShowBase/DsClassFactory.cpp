/*
 * Looks a class id up in a template table and wraps the matching entry in a factory, whose
 * CreateInstance then runs that entry's creation routine. A factory stores only a pointer to its
 * entry, so the table must outlive it. Live factories add to the module object count and
 * LockServer changes the lock count; DsDllCanUnloadNow reads both.
 */
#include "Platform/DirectShowBase/DsClassFactory.h"

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate) : m_pTemplate(pTemplate)
{
    // A factory in a client's hands keeps the module loaded like any object of it.
    DsModuleAddObject();
}

CClassFactory::~CClassFactory() { DsModuleRemoveObject(); }

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CClassFactory::Release()
{
    // The new count is kept in a local because m_cRef no longer exists once the object is deleted.
    LONG c = InterlockedDecrement(&m_cRef);
    if (c == 0)
        delete this;
    return static_cast<ULONG>(c);
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    *ppv = nullptr;
    // An aggregated object is handed out only as its inner IUnknown.
    if (pUnkOuter && riid != IID_IUnknown)
        return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    CUnknown* pObj = m_pTemplate->CreateInstance(pUnkOuter, &hr);
    // A null object with a success code still has to be reported as a failure, hence
    // E_OUTOFMEMORY.
    if (!pObj)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // The constructor reported failure through hr; no reference has been taken yet, so the object
    // is deleted directly.
    if (FAILED(hr)) {
        delete pObj;
        return hr;
    }
    // This temporary reference carries the object through the query: on success the count goes 1,
    // 2, 1 and the caller owns the last one, on failure the release drops it to zero. The
    // non-delegating calls act on the object itself, even when it is aggregated.
    pObj->NonDelegatingAddRef();
    hr = pObj->NonDelegatingQueryInterface(riid, ppv);
    pObj->NonDelegatingRelease();
    return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock)
{
    DsModuleLockServer(fLock);
    return S_OK;
}

HRESULT DsGetClassObject(const CFactoryTemplate* pTemplates, int cTemplates, REFCLSID rclsid,
                         REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    *ppv = nullptr;
    // Tested before the search, so an unsupported interface gives E_NOINTERFACE even for a class
    // that is not in the table.
    if (riid != IID_IUnknown && riid != IID_IClassFactory)
        return E_NOINTERFACE;
    for (int i = 0; i < cTemplates; ++i) {
        if (!pTemplates[i].IsClassID(rclsid))
            continue;
        auto pFactory = new (std::nothrow) CClassFactory(&pTemplates[i]);
        if (!pFactory)
            return E_OUTOFMEMORY;
        // The count starts at zero; this reference belongs to the caller.
        pFactory->AddRef();
        *ppv = static_cast<IClassFactory*>(pFactory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DsDllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    return DsGetClassObject(g_Templates, g_cTemplates, rclsid, riid, ppv);
}

HRESULT DsDllCanUnloadNow()
{
    return (DsModuleObjectCount() == 0 && DsModuleLockCount() == 0) ? S_OK : S_FALSE;
}

BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID)
{
    switch (ulReason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(hInstance);
        g_hInst = hInstance;
        for (int i = 0; i < g_cTemplates; ++i)
            if (g_Templates[i].m_lpfnInit)
                g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
        break;
    case DLL_PROCESS_DETACH:
        for (int i = 0; i < g_cTemplates; ++i)
            if (g_Templates[i].m_lpfnInit)
                g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
        break;
    default:
        break;
    }
    return TRUE;
}
