// CBasePropertyPage: IPropertyPage over a dialog resource of the module.
//
// The frame gives the page a site (SetPageSite) and its objects (SetObjects with one object
// connects through OnConnect, with none disconnects through OnDisconnect), then Activate makes
// the dialog, as a child of the frame's window, from the module's dialog resource; every dialog
// message goes to OnReceiveMessage. Apply calls OnApplyChanges only when the page is dirty
// (SetDirty marks it and tells the site). GetPageInfo gives the title from the module's string
// table and the dialog's size. Help and TranslateAccelerator are not supported.
#pragma once

#include "Platform/DirectShowBase/DsUnknown.h"

class CBasePropertyPage : public CUnknown, public IPropertyPage
{
public:
    CBasePropertyPage(LPCWSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId);
    CBasePropertyPage(LPCWSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId, HRESULT* phr)
        : CBasePropertyPage(pName, pUnk, DialogId, TitleId)
    {
        (void)phr;
    }
    ~CBasePropertyPage() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPropertyPage
    STDMETHODIMP SetPageSite(LPPROPERTYPAGESITE pPageSite) override;
    STDMETHODIMP Activate(HWND hwndParent, LPCRECT prect, BOOL fModal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(LPPROPPAGEINFO pPageInfo) override;
    STDMETHODIMP SetObjects(ULONG cObjects, LPUNKNOWN* ppUnk) override;
    STDMETHODIMP Show(UINT nCmdShow) override;
    STDMETHODIMP Move(LPCRECT prect) override;
    STDMETHODIMP IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(LPMSG) override { return E_NOTIMPL; }

    // Hooks of the page.
    virtual HRESULT OnConnect(IUnknown*) { return S_OK; }
    virtual HRESULT OnDisconnect() { return S_OK; }
    virtual HRESULT OnActivate() { return S_OK; }
    virtual HRESULT OnDeactivate() { return S_OK; }
    virtual HRESULT OnApplyChanges() { return S_OK; }
    virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    // Marks the page dirty and tells the site, so the frame enables its Apply button.
    void SetDirty();
    HWND Window() const { return m_hwnd; }
    IPropertyPageSite* PageSite() const { return m_pPageSite; }

protected:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    HWND m_hwnd = nullptr;       // the dialog while active
    HWND m_Dlg = nullptr;        // the same, known from WM_INITDIALOG on
    LPPROPERTYPAGESITE m_pPageSite = nullptr;
    BOOL m_bDirty = FALSE;
    BOOL m_bObjectSet = FALSE;
    int m_TitleId;
    int m_DialogId;
};
