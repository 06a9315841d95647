#include "OrvaDirectX/TransformFilter/OvxIntDiff/OvxIntDiffPropPage.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OvxIntDiffResource.h"

#include <commctrl.h>

#include <charconv>
#include <cmath>
#include <string>

namespace
{
// Shortest text that reads back as the same double, independent of the C runtime's locale.
std::wstring FormatDecimal(double d)
{
    char sz[64];
    const auto result = std::to_chars(sz, sz + sizeof(sz), d);
    return std::wstring(sz, result.ptr);
}

// A finite decimal number, optionally surrounded by blanks; anything else is no number.
bool ParseDecimal(const std::wstring& text, double* pd)
{
    const size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos)
        return false;
    const size_t last = text.find_last_not_of(L" \t");
    std::string narrow;
    for (size_t i = first; i <= last; ++i) {
        if (text[i] > 0x7F)
            return false;
        narrow += static_cast<char>(text[i]);
    }
    // from_chars takes no leading plus sign.
    const char* p = narrow.c_str();
    const char* end = p + narrow.size();
    if (*p == '+')
        ++p;
    double d = 0;
    const auto result = std::from_chars(p, end, d);
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(d))
        return false;
    *pd = d;
    return true;
}

std::wstring FieldText(HWND hwnd, int id)
{
    HWND field = GetDlgItem(hwnd, id);
    const int cch = field ? GetWindowTextLengthW(field) : 0;
    std::wstring text(static_cast<size_t>(cch) + 1, L'\0');
    if (cch > 0)
        GetWindowTextW(field, text.data(), cch + 1);
    text.resize(static_cast<size_t>(cch));
    return text;
}
}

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
    if (FAILED(pUnknown->QueryInterface(IID_PPV_ARGS(&m_pIOvxIntDiff))) ||
        !m_pIOvxIntDiff) {
        m_pIOvxIntDiff.Reset();
        return E_NOINTERFACE;
    }
    return S_OK;
}

HRESULT COvxIntDiffPropPage::OnDisconnect()
{
    if (!m_pIOvxIntDiff)
        return E_UNEXPECTED;
    m_pIOvxIntDiff.Reset();
    return S_OK;
}

Microsoft::WRL::ComPtr<IOvxIntDiff2> COvxIntDiffPropPage::RatioInterface() const
{
    Microsoft::WRL::ComPtr<IOvxIntDiff2> sp;
    if (m_pIOvxIntDiff &&
        FAILED(m_pIOvxIntDiff->QueryInterface(IID_PPV_ARGS(&sp))))
        sp.Reset();
    return sp;
}

int COvxIntDiffPropPage::FieldId(EField field)
{
    switch (field) {
    case OrderField:
        return IDC_ORDER_OF_INTEGRATION;
    case RatioField:
        return IDC_BW_TO_SAMPLE_FREQ;
    default:
        return IDC_OVERRANGE_LEVEL;
    }
}

void COvxIntDiffPropPage::ShowValue(HWND hwnd, EField field)
{
    m_abEdited[field] = false;
    if (!m_pIOvxIntDiff)
        return;
    m_bShowing = true;
    const int id = FieldId(field);
    if (field == OrderField) {
        // A filter that cannot say its order leaves the field empty rather than showing an
        // invented number.
        int nOrder = 0;
        if (SUCCEEDED(m_pIOvxIntDiff->GetOrderOfIntegration(&nOrder)))
            SetDlgItemInt(hwnd, id, UINT(nOrder), TRUE);
        else
            SetDlgItemTextW(hwnd, id, L"");
    } else {
        double d = 0;
        const auto spRatio = field == RatioField ? RatioInterface() : Microsoft::WRL::ComPtr<IOvxIntDiff2>();
        const HRESULT hr = field == LevelField ? m_pIOvxIntDiff->GetOverrangeLevel(&d)
                           : spRatio           ? spRatio->GetBwToSampleFreq(&d)
                                               : E_NOINTERFACE;
        SetDlgItemTextW(hwnd, id, SUCCEEDED(hr) ? FormatDecimal(d).c_str() : L"");
    }
    m_bShowing = false;
}

HRESULT COvxIntDiffPropPage::WriteField(HWND hwnd, EField field)
{
    m_abEdited[field] = false;
    if (!m_pIOvxIntDiff)
        return E_UNEXPECTED;
    HRESULT hr = E_INVALIDARG;
    if (field == OrderField) {
        const int nOrder = int(GetDlgItemInt(hwnd, IDC_ORDER_OF_INTEGRATION, nullptr, TRUE));
        hr = m_pIOvxIntDiff->SetOrderOfIntegration(nOrder);
    } else {
        double d = 0;
        const auto spRatio = field == RatioField ? RatioInterface() : Microsoft::WRL::ComPtr<IOvxIntDiff2>();
        if (ParseDecimal(FieldText(hwnd, FieldId(field)), &d))
            hr = field == LevelField ? m_pIOvxIntDiff->SetOverrangeLevel(d)
                 : spRatio           ? spRatio->SetBwToSampleFreq(d)
                                     : E_NOINTERFACE;
    }
    // Whatever the filter did not take, the field must not pretend it has.
    if (FAILED(hr))
        ShowValue(hwnd, field);
    return hr;
}

bool COvxIntDiffPropPage::IsAnyFieldEdited() const
{
    for (bool b : m_abEdited)
        if (b)
            return true;
    return false;
}

void COvxIntDiffPropPage::ConfirmField(HWND hwnd, EField field)
{
    if (!m_pIOvxIntDiff || !m_abEdited[field])
        return;
    // Written at once; a value the filter took leaves nothing for Apply, but the site hears
    // that something changed.
    if (SUCCEEDED(WriteField(hwnd, field))) {
        if (IPropertyPageSite* pSite = PageSite())
            pSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
    }
    if (!IsAnyFieldEdited())
        m_bDirty = FALSE;
}

// The dialog manager of whatever window runs the message loop (the frame's, usually) asks the
// focused field with WM_GETDLGCODE, passing the key message, before Enter becomes the frame's
// default button; a loop without one delivers the key itself.
LRESULT CALLBACK COvxIntDiffPropPage::FieldProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                               UINT_PTR uIdSubclass, DWORD_PTR dwRefData)
{
    auto* pThis = reinterpret_cast<COvxIntDiffPropPage*>(dwRefData);
    const auto field = static_cast<EField>(uIdSubclass);
    const MSG* pMsg = uMsg == WM_GETDLGCODE ? reinterpret_cast<const MSG*>(lParam) : nullptr;
    if ((pMsg && pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_RETURN) ||
        (uMsg == WM_KEYDOWN && wParam == VK_RETURN))
        pThis->ConfirmField(GetParent(hwnd), field);
    if (uMsg == WM_NCDESTROY)
        RemoveWindowSubclass(hwnd, &COvxIntDiffPropPage::FieldProc, uIdSubclass);
    return DefSubclassProc(hwnd, uMsg, wParam, lParam);
}

HRESULT COvxIntDiffPropPage::OnApplyChanges()
{
    HRESULT hrFirstRefusal = S_OK;
    if (HWND hwnd = Window()) {
        for (int i = 0; i < FieldCount; ++i) {
            const auto field = static_cast<EField>(i);
            if (!m_abEdited[field])
                continue;
            const HRESULT hr = WriteField(hwnd, field);
            if (FAILED(hr) && SUCCEEDED(hrFirstRefusal))
                hrFirstRefusal = hr;
        }
    }
    // The fields now show what the filter holds: nothing is left to apply, also after a
    // refusal, which is reported to the frame.
    m_bDirty = FALSE;
    return hrFirstRefusal;
}

INT_PTR COvxIntDiffPropPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM)
{
    switch (uMsg) {
    case WM_DESTROY:
        return TRUE;

    case WM_INITDIALOG:
        for (int i = 0; i < FieldCount; ++i)
            m_abEdited[i] = false;
        if (m_pIOvxIntDiff) {
            ShowValue(hwnd, OrderField);
            ShowValue(hwnd, RatioField);
            ShowValue(hwnd, LevelField);
            EnableWindow(GetDlgItem(hwnd, IDC_BW_TO_SAMPLE_FREQ), RatioInterface() ? TRUE : FALSE);
        }
        for (int i = 0; i < FieldCount; ++i)
            if (HWND field = GetDlgItem(hwnd, FieldId(static_cast<EField>(i))))
                SetWindowSubclass(field, &COvxIntDiffPropPage::FieldProc, UINT_PTR(i),
                                  reinterpret_cast<DWORD_PTR>(this));
        return TRUE;

    case WM_COMMAND: {
        EField field = FieldCount;
        for (int i = 0; i < FieldCount; ++i)
            if (LOWORD(wParam) == FieldId(static_cast<EField>(i)))
                field = static_cast<EField>(i);
        // The field can change or lose the focus while the dialog is torn down after the frame
        // has already taken the object away; there is nothing to write to then.
        if (field == FieldCount || !m_pIOvxIntDiff)
            return TRUE;
        if (HIWORD(wParam) == EN_CHANGE && !m_bShowing) {
            m_abEdited[field] = true;
            if (!m_bDirty)
                SetDirty();
        } else if (HIWORD(wParam) == EN_KILLFOCUS) {
            ConfirmField(hwnd, field);
        }
        return TRUE;
    }

    default:
        return FALSE;
    }
}
