#include "OrvaDirectX/TransformFilter/OvxIntDiff/OvxIntDiffPropPage.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OvxIntDiffResource.h"

COvxIntDiffPropPage::COvxIntDiffPropPage(LPUNKNOWN pUnk)
    : CBasePropertyPage(nullptr, pUnk, IDD_PROPPAGE_INTDIFF, IDS_PROPPAGE_TITLE)
{
}

CUnknown* WINAPI COvxIntDiffPropPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr)
{
    auto* pPage = new (std::nothrow) COvxIntDiffPropPage(pUnk);
    if (!pPage && phr)
        *phr = E_OUTOFMEMORY;
    return pPage;
}

HRESULT COvxIntDiffPropPage::OnConnect(IUnknown* pUnknown)
{
    CheckPointer(pUnknown, E_POINTER);
    m_pIOvxIntDiff.Reset();
    if (FAILED(pUnknown->QueryInterface(IID_IOvxIntDiff, reinterpret_cast<void**>(m_pIOvxIntDiff.GetAddressOf()))) ||
        !m_pIOvxIntDiff)
        return E_NOINTERFACE;
    return S_OK;
}

HRESULT COvxIntDiffPropPage::OnDisconnect()
{
    if (!m_pIOvxIntDiff)
        return E_UNEXPECTED;
    m_pIOvxIntDiff.Reset();
    return S_OK;
}

INT_PTR COvxIntDiffPropPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM)
{
    switch (uMsg) {
    case WM_DESTROY:
        return TRUE;

    case WM_INITDIALOG:
        if (m_pIOvxIntDiff) {
            // A filter that cannot say its order leaves the field empty rather than showing
            // an invented number.
            int nOrder = 0;
            if (SUCCEEDED(m_pIOvxIntDiff->GetOrderOfIntegration(&nOrder)))
                SetDlgItemInt(hwnd, IDC_ORDER_OF_INTEGRATION, UINT(nOrder), TRUE);
        }
        return TRUE;

    case WM_COMMAND:
        // The field can lose the focus while the dialog is torn down after the frame has
        // already taken the object away; there is nothing to write to then.
        if (LOWORD(wParam) == IDC_ORDER_OF_INTEGRATION && HIWORD(wParam) == EN_KILLFOCUS && m_pIOvxIntDiff) {
            const int nOrder = int(GetDlgItemInt(hwnd, IDC_ORDER_OF_INTEGRATION, nullptr, TRUE));
            // A filter that is not stopped refuses; the field keeps the typed text, and the
            // user may try again once the graph is stopped.
            (void)m_pIOvxIntDiff->SetOrderOfIntegration(nOrder);
            if (IPropertyPageSite* pSite = PageSite())
                pSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
        }
        return TRUE;

    default:
        return FALSE;
    }
}
