// A property page site for tests: it records every status change the page reports and answers
// nothing else. It lives on the test's stack, so its count only checks the page's balance.
#pragma once

#include <ocidl.h>

#include <vector>

class CRecordingPageSite : public IPropertyPageSite
{
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
            *ppv = static_cast<IPropertyPageSite*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override { return ULONG(--m_cRef); }
    STDMETHODIMP OnStatusChange(DWORD dwFlags) override
    {
        m_status.push_back(dwFlags);
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

    LONG m_cRef = 1;
    std::vector<DWORD> m_status;
};
