/*
 * Drives a dialog resource as a property page, with most calls checked against a little state. A
 * non-null m_hwnd means the page is active, and Activate, Deactivate, Show and Move test it first;
 * Apply instead needs an object and a site. Activate hands the page pointer to DialogProc, which
 * stores it in the window so that later messages find their way to OnReceiveMessage. Derived pages
 * do their work in the On... hooks, whose failures go back to the caller.
 */
#include "Platform/DirectShowBase/DsPropertyPage.h"

CBasePropertyPage::CBasePropertyPage(LPCWSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId)
    : CUnknown(pName, pUnk), m_TitleId(TitleId), m_DialogId(DialogId)
{
}

CBasePropertyPage::~CBasePropertyPage()
{
    // By now the derived part is gone, so messages sent during this DestroyWindow reach the base
    // OnReceiveMessage, not a derived override.
    if (m_hwnd)
        DestroyWindow(m_hwnd);
    if (m_pPageSite)
        m_pPageSite->Release();
}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IPropertyPage)
        return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBasePropertyPage::SetPageSite(LPPROPERTYPAGESITE pPageSite)
{
    if (pPageSite) {
        // A site is not replaced in place: the caller must first clear the old one with null,
        // which drops the reference taken here.
        if (m_pPageSite)
            return E_UNEXPECTED;
        m_pPageSite = pPageSite;
        m_pPageSite->AddRef();
    } else {
        if (!m_pPageSite)
            return E_UNEXPECTED;
        m_pPageSite->Release();
        m_pPageSite = nullptr;
    }
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG cObjects, LPUNKNOWN* ppUnk)
{
    if (cObjects == 1) {
        if (!ppUnk || !*ppUnk)
            return E_POINTER;
        // Set before the hook runs, so code called from OnConnect already sees an object; a
        // failing hook takes it back.
        m_bObjectSet = TRUE;
        HRESULT hr = OnConnect(*ppUnk);
        if (FAILED(hr))
            m_bObjectSet = FALSE;
        return hr;
    }
    if (cObjects == 0) {
        // A repeated disconnect succeeds without calling OnDisconnect a second time.
        if (!m_bObjectSet)
            return S_OK;
        m_bObjectSet = FALSE;
        return OnDisconnect();
    }
    return E_UNEXPECTED;
}

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    CBasePropertyPage* pPage;
    if (uMsg == WM_INITDIALOG) {
        pPage = reinterpret_cast<CBasePropertyPage*>(lParam);
        // Later messages carry no page pointer, so it is kept in the window's DWLP_USER slot for
        // the other branch to read.
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        if (!pPage)
            return TRUE;
        // The hooks may need the window before CreateDialogParam returns it.
        pPage->m_Dlg = hwnd;
        pPage->m_hwnd = hwnd;
    } else {
        pPage = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
        // Some messages, such as WM_SETFONT, come before WM_INITDIALOG, when the slot is still
        // null; FALSE leaves them to the dialog manager.
        if (!pPage)
            return FALSE;
    }
    INT_PTR r = pPage->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
    // WM_NCDESTROY is the last message of a window. The hook has seen it already, so the link to
    // the page can be cut.
    if (uMsg == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        pPage->m_Dlg = nullptr;
    }
    return r;
}

// Zero means "not handled", so the dialog manager does its default processing.
INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }

STDMETHODIMP CBasePropertyPage::Activate(HWND hwndParent, LPCRECT prect, BOOL)
{
    CheckPointer(prect, E_POINTER);
    if (m_hwnd)
        return E_UNEXPECTED;
    HWND hwnd = CreateDialogParamW(DsModuleInstance(), MAKEINTRESOURCEW(m_DialogId), hwndParent,
                                   DialogProc, reinterpret_cast<LPARAM>(this));
    if (!hwnd) {
        DWORD err = GetLastError();
        // WM_INITDIALOG may have stored a handle before creation failed. The error code is read
        // first, so that no later call can overwrite it.
        m_hwnd = nullptr;
        return err ? HRESULT_FROM_WIN32(err) : E_FAIL;
    }
    m_hwnd = hwnd;
    // OnActivate runs with the window made but not yet moved to prect. If it fails, the window is
    // destroyed and the page counts as inactive again.
    HRESULT hr = OnActivate();
    if (FAILED(hr)) {
        DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
        return hr;
    }
    Move(prect);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Deactivate()
{
    if (!m_hwnd)
        return E_UNEXPECTED;
    // The hook runs while the controls still exist, so it can read them. Its failure is returned,
    // but the window is destroyed all the same.
    HRESULT hr = OnDeactivate();
    DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
    return hr;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(LPPROPPAGEINFO pPageInfo)
{
    CheckPointer(pPageInfo, E_POINTER);
    HINSTANCE hInst = DsModuleInstance();

    // LoadStringW with a zero length gives a read-only pointer to the resource text.
    LPCWSTR pszTitle = nullptr;
    int cchTitle = LoadStringW(hInst, UINT(m_TitleId), reinterpret_cast<LPWSTR>(&pszTitle), 0);
    // The text in the resource has no terminator, hence the extra character. A missing string
    // gives an empty title. The caller owns the buffer and frees it with CoTaskMemFree.
    LPWSTR pTitle = static_cast<LPWSTR>(CoTaskMemAlloc((size_t(cchTitle > 0 ? cchTitle : 0) + 1) * sizeof(WCHAR)));
    if (!pTitle)
        return E_OUTOFMEMORY;
    if (cchTitle > 0 && pszTitle)
        memcpy(pTitle, pszTitle, size_t(cchTitle) * sizeof(WCHAR));
    pTitle[cchTitle > 0 ? cchTitle : 0] = L'\0';

    // The dialog's size from its template, in dialog units converted with the system's base
    // units (the page may not have a window yet).
    SIZE size{0, 0};
    HRSRC hRes = FindResourceW(hInst, MAKEINTRESOURCEW(m_DialogId), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    if (hRes) {
        HGLOBAL hGlob = LoadResource(hInst, hRes);
        auto p = static_cast<const BYTE*>(hGlob ? LockResource(hGlob) : nullptr);
        if (p) {
            const WORD* w = reinterpret_cast<const WORD*>(p);
            short cx, cy;
            // An extended template starts with version 1 and signature 0xFFFF; a plain DLGTEMPLATE
            // has its style there, and its size lies at another offset.
            if (w[0] == 1 && w[1] == 0xFFFF) {
                // DLGTEMPLATEEX: version, signature, help id, ex style, style, items, x, y, cx, cy
                const BYTE* q = p + 2 * sizeof(WORD) + 3 * sizeof(DWORD) + sizeof(WORD) + 2 * sizeof(short);
                // The skipped fields take 4 + 12 + 2 + 4 = 22 bytes, which leaves q at cx with cy
                // right after it.
                cx = reinterpret_cast<const short*>(q)[0];
                cy = reinterpret_cast<const short*>(q)[1];
            } else {
                auto t = reinterpret_cast<const DLGTEMPLATE*>(p);
                cx = t->cx;
                cy = t->cy;
            }
            LONG units = GetDialogBaseUnits();
            // A horizontal unit is a quarter of the base width, a vertical one an eighth of the
            // base height. With base units of 8 by 16, a 200 by 100 template gives 400 by 200
            // pixels.
            size.cx = MulDiv(cx, LOWORD(units), 4);
            size.cy = MulDiv(cy, HIWORD(units), 8);
        }
    }
    // Once the dialog exists, its real size replaces the estimate from the template.
    if (m_hwnd) {
        RECT rc;
        if (GetWindowRect(m_hwnd, &rc)) {
            size.cx = rc.right - rc.left;
            size.cy = rc.bottom - rc.top;
        }
    }

    pPageInfo->cb = sizeof(PROPPAGEINFO);
    pPageInfo->pszTitle = pTitle;
    pPageInfo->size = size;
    pPageInfo->pszDocString = nullptr;
    pPageInfo->pszHelpFile = nullptr;
    pPageInfo->dwHelpContext = 0;
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Show(UINT nCmdShow)
{
    if (!m_hwnd)
        return E_UNEXPECTED;
    if (nCmdShow != SW_SHOW && nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_HIDE)
        return E_INVALIDARG;
    ShowWindow(m_hwnd, int(nCmdShow));
    InvalidateRect(m_hwnd, nullptr, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT prect)
{
    CheckPointer(prect, E_POINTER);
    if (!m_hwnd)
        return E_UNEXPECTED;
    // MoveWindow wants a width and height, not corners: left 10, top 20, right 210, bottom 120
    // becomes 200 by 100 at (10, 20).
    MoveWindow(m_hwnd, prect->left, prect->top, prect->right - prect->left,
               prect->bottom - prect->top, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Apply()
{
    // Applying without an object or a site has nothing to apply to.
    if (!m_bObjectSet || !m_pPageSite)
        return E_UNEXPECTED;
    if (!m_bDirty)
        return S_OK;
    HRESULT hr = OnApplyChanges();
    // After a failure the page stays dirty, so the next Apply tries the changes again.
    if (SUCCEEDED(hr))
        m_bDirty = FALSE;
    return hr;
}

void CBasePropertyPage::SetDirty()
{
    // Set before the site is told, so a frame that calls IsPageDirty from the notification gets
    // S_OK.
    m_bDirty = TRUE;
    if (m_pPageSite)
        m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}
