/*
 * Shows the pins of one filter as a table of texts and renews it when the filter reports a change.
 * OnConnect takes the filter and, if offered, its notification interface; OnActivate hands that
 * interface the page's window and message numbers. A notification arrives in OnReceiveMessage,
 * which posts a refresh to itself, and FillTable then rebuilds the table from a new ReadPins
 * snapshot. ReadPins keeps no state, so it can be used without a page.
 */
#include "Family/OvxFilterPropertyPage.h"
#include "Family/OvxFamilyResource.h"
#include "Family/OvxModuleObject.h"
#include "Family/OvxPhysicalQuantities.h"

#include "Contracts/OvxSignalFormats.h"
#include "Platform/DirectShowBase/DsMediaType.h"

#include <commctrl.h>
#include <mmreg.h>
#include <uuids.h>

#include <cwchar>
#include <new>

using Microsoft::WRL::ComPtr;

namespace
{
// Indices into PinColumn::values. The order must match the texts in RowNames, because FillTable
// pairs the two by position; RowCount is the length of a column.
enum ERow
{
    ConnectedRow,
    KindRow,
    RateRow,
    BitsRow,
    QuantityRow,
    ScaleRow,
    PrerollRow,
    EnabledRow,
    RowCount,
};

// The family's integer and floating-point tags beside the platform's (what the family's
// filters and the system's put into their format blocks).
constexpr WORD kTagSignedInteger = 0xB370;
constexpr WORD kTagSignedInteger2 = 0xB380;
constexpr WORD kTagFloat = 0xB381;

// Stands in a cell whose value could not be read or does not apply.
const wchar_t* const kNone = L"-";

// Formats into 64 characters, enough for the short formats used here: 48000.0 with "%.10g Hz"
// gives "48000 Hz".
std::wstring Number(const wchar_t* pszFormat, double d)
{
    wchar_t sz[64] = {};
    swprintf(sz, 64, pszFormat, d);
    return sz;
}

// Takes ownership of the string and frees it. Null gives an empty text, so a getter that failed
// and left its pointer null needs no separate case.
std::wstring TakeBstr(BSTR b)
{
    std::wstring s = b ? std::wstring(b, SysStringLen(b)) : std::wstring();
    SysFreeString(b);
    return s;
}

// Kind, rate and bits of a connection's media type.
void DescribeType(const AM_MEDIA_TYPE& mt, std::vector<std::wstring>& values)
{
    // 0 bits and a negative rate mean "not known" and show as a dash. They stay so when the format
    // block is missing or too short for the structure it is read as.
    WORD wTag = 0, wBits = 0;
    double dRate = -1.0;
    if (mt.majortype == MEDIATYPE_Audio)
    {
        values[KindRow] = L"audio";
        if (mt.formattype == FORMAT_WaveFormatEx && mt.pbFormat && mt.cbFormat >= sizeof(WAVEFORMATEX))
        {
            const auto* pwfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
            wTag = pwfx->wFormatTag;
            wBits = pwfx->wBitsPerSample;
            dRate = pwfx->nSamplesPerSec;
            // An extensible block names its real format in the first field of the subformat GUID.
            // A 32-bit float stream carries 3 there, which is WAVE_FORMAT_IEEE_FLOAT, and shows as
            // "32, floating point".
            if (wTag == WAVE_FORMAT_EXTENSIBLE && mt.cbFormat >= sizeof(WAVEFORMATEXTENSIBLE))
                wTag = static_cast<WORD>(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mt.pbFormat)->SubFormat.Data1);
        }
    }
    else if (mt.majortype == MEDIATYPE_SignalIntRate)
    {
        values[KindRow] = L"signal, whole-number rate";
        if (mt.pbFormat && mt.cbFormat >= sizeof(SignalIntRateFormat))
        {
            const auto* p = reinterpret_cast<const SignalIntRateFormat*>(mt.pbFormat);
            wTag = p->wFormatTag;
            wBits = p->wBitsPerSample;
            dRate = p->nSamplesPerSec;
        }
    }
    else if (mt.majortype == MEDIATYPE_SignalDoubleRate)
    {
        values[KindRow] = L"signal, decimal rate";
        if (mt.pbFormat && mt.cbFormat >= sizeof(SignalDoubleRateFormat))
        {
            const auto* p = reinterpret_cast<const SignalDoubleRateFormat*>(mt.pbFormat);
            wTag = p->wFormatTag;
            wBits = p->wBitsPerSample;
            dRate = p->dSamplesPerSec;
        }
    }
    else if (mt.majortype == MEDIATYPE_SignalExtended)
    {
        values[KindRow] = L"signal, timed by its source";
        if (mt.pbFormat && mt.cbFormat >= sizeof(SignalExtendedFormat))
        {
            // No rate is read for this kind, so the rate row keeps its dash.
            const auto* p = reinterpret_cast<const SignalExtendedFormat*>(mt.pbFormat);
            wTag = p->wFormatTag;
            wBits = p->wBitsPerSample;
        }
    }
    else
    {
        values[KindRow] = L"other";
    }
    values[RateRow] = dRate >= 0.0 ? Number(L"%.10g Hz", dRate) : kNone;
    if (wBits == 0)
        values[BitsRow] = kNone;
    else
    {
        // A tag in neither group still shows its width, without a word for the value type: 24 bits
        // under an unlisted tag gives "24".
        const bool bInteger = wTag == WAVE_FORMAT_PCM || wTag == kTagSignedInteger || wTag == kTagSignedInteger2;
        const bool bFloat = wTag == WAVE_FORMAT_IEEE_FLOAT || wTag == kTagFloat;
        values[BitsRow] = std::to_wstring(wBits) + (bInteger ? L", integer" : bFloat ? L", floating point" : L"");
    }
}

// Quantity, scale, preroll and flag of a family pin.
void DescribeFamilyPin(IOvxPin* pPin, IPhysQuantities* pQuantities, std::vector<std::wstring>& values)
{
    // The queries below are independent: one that fails leaves its own row at the dash and the
    // others are still tried.
    ComPtr<IOvxMediaProperties> spProperties;
    ComPtr<IOvxMediaPropertyObject> spObject;
    if (SUCCEEDED(pPin->GetMediaProperties(spProperties.GetAddressOf())) && spProperties)
    {
        UINT nQuantity = 0;
        spProperties->GetQuantity(&nQuantity);
        BSTR bUnit = nullptr;
        spProperties->GetUnit(&bUnit);
        const std::wstring unit = TakeBstr(bUnit);
        std::wstring name;
        BSTR bName = nullptr;
        // Quantity 0 shows as "none". When the name cannot be had, the number stands in for it:
        // quantity 7 with the unit "V" then reads "quantity 7 [V]".
        if (nQuantity == 0)
            name = L"none";
        else if (pQuantities && SUCCEEDED(pQuantities->GetName(nQuantity, &bName)))
            name = TakeBstr(bName);
        else
            name = L"quantity " + std::to_wstring(nQuantity);
        values[QuantityRow] = unit.empty() ? name : name + L" [" + unit + L"]";
    }
    if (SUCCEEDED(pPin->GetMediaPropertyObject(spObject.GetAddressOf())) && spObject)
    {
        double dScale = 0.0;
        if (SUCCEEDED(spObject->GetScaleFactor(&dScale)))
            values[ScaleRow] = Number(L"%.6g", dScale);
    }
    UINT nPreroll = 0;
    if (SUCCEEDED(pPin->GetPrerollSampleCount(&nPreroll)))
        values[PrerollRow] = std::to_wstring(nPreroll);
    UINT bEnabled = FALSE;
    if (SUCCEEDED(pPin->GetStreamEnabled(&bEnabled)))
        values[EnabledRow] = bEnabled ? L"yes" : L"no";
}
}

COvxFilterPropertyPage::COvxFilterPropertyPage(LPUNKNOWN pUnk)
    : CBasePropertyPage(nullptr, pUnk, IDD_PROPPAGE_SIGNAL, IDS_PROPPAGE_SIGNAL_TITLE)
{
    // The table's window class, before the dialog that holds it is made.
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&icc);
}

CUnknown* WINAPI COvxFilterPropertyPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr)
{
    // The non-throwing new returns null when memory runs out, which becomes E_OUTOFMEMORY, since
    // an exception must not cross the COM boundary.
    auto* pPage = new (std::nothrow) COvxFilterPropertyPage(pUnk);
    if (!pPage && phr)
        *phr = E_OUTOFMEMORY;
    return pPage;
}

const std::vector<std::wstring>& COvxFilterPropertyPage::RowNames()
{
    // In the order of ERow: "Sample rate" is the third text, and RateRow is 2. A new row needs an
    // entry in both places.
    static const std::vector<std::wstring> names = {L"Connected",    L"Kind",          L"Sample rate",
                                                    L"Bits per value", L"Quantity",    L"Scale factor",
                                                    L"Preroll count", L"Stream enabled"};
    return names;
}

std::vector<COvxFilterPropertyPage::PinColumn> COvxFilterPropertyPage::ReadPins(IBaseFilter* pFilter)
{
    std::vector<PinColumn> columns;
    ComPtr<IEnumPins> spEnum;
    if (!pFilter || FAILED(pFilter->EnumPins(&spEnum)) || !spEnum)
        return columns;
    ComPtr<IPhysQuantities> spQuantities;
    // Without the quantities object the table is still filled; DescribeFamilyPin then shows
    // quantity numbers instead of names.
    if (FAILED(Orvanta::Family::CreateModuleObject(COvxPhysicalQuantities::CreateInstance, IID_IPhysQuantities,
                                  spQuantities.GetAddressOf())))
        spQuantities.Reset();
    for (;;)
    {
        ComPtr<IPin> spPin;
        ULONG nFetched = 0;
        if (spEnum->Next(1, &spPin, &nFetched) != S_OK || nFetched != 1 || !spPin)
            break;
        PinColumn column;
        // A column starts with a dash in each of its RowCount rows, so FillTable can index it by
        // row whatever could be read below.
        column.values.assign(RowCount, kNone);
        PIN_INFO info{};
        if (SUCCEEDED(spPin->QueryPinInfo(&info)))
        {
            column.name = info.achName;
            // QueryPinInfo returns the pin's filter with a reference added, which has to be given
            // back or the filter would stay alive.
            if (info.pFilter)
                info.pFilter->Release();
        }
        ComPtr<IPin> spPeer;
        const bool bConnected = SUCCEEDED(spPin->ConnectedTo(&spPeer)) && spPeer;
        column.values[ConnectedRow] = bConnected ? L"yes" : L"no";
        AM_MEDIA_TYPE mt{};
        // Asked of a connected pin only. The call hands over a copy of the type whose format block
        // belongs to the caller, hence FreeMediaType.
        if (bConnected && SUCCEEDED(spPin->ConnectionMediaType(&mt)))
        {
            DescribeType(mt, column.values);
            FreeMediaType(mt);
        }
        ComPtr<IOvxPin> spOvxPin;
        // A pin without IOvxPin keeps the dash in the quantity, scale, preroll and enabled rows.
        if (SUCCEEDED(spPin.As(&spOvxPin)))
            DescribeFamilyPin(spOvxPin.Get(), spQuantities.Get(), column.values);
        columns.push_back(std::move(column));
    }
    return columns;
}

HRESULT COvxFilterPropertyPage::OnConnect(IUnknown* pUnknown)
{
    CheckPointer(pUnknown, E_POINTER);
    // Both pointers are dropped first, so a refused object leaves the page with no filter rather
    // than the previous one.
    m_spFilter.Reset();
    m_spNotify.Reset();
    if (FAILED(pUnknown->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(m_spFilter.GetAddressOf()))) ||
        !m_spFilter)
    {
        m_spFilter.Reset();
        return E_NOINTERFACE;
    }
    // The notification interface is optional; without it the page connects normally and is not
    // refreshed.
    if (FAILED(pUnknown->QueryInterface(IID_IOvxNotifyPropertyPage, reinterpret_cast<void**>(m_spNotify.GetAddressOf()))))
        m_spNotify.Reset();
    return S_OK;
}

HRESULT COvxFilterPropertyPage::OnDisconnect()
{
    if (!m_spFilter)
        return E_UNEXPECTED;
    // The window is withdrawn while the interface is still held, because afterwards there would be
    // no way to tell the filter.
    if (m_spNotify)
        m_spNotify->SetNotifyWindow(nullptr);
    m_spNotify.Reset();
    m_spFilter.Reset();
    return S_OK;
}

HRESULT COvxFilterPropertyPage::OnActivate()
{
    if (m_spNotify && m_hwnd)
    {
        // The message numbers are set before the window: once the filter has a window it may send
        // at once, and must then use the numbers that OnReceiveMessage handles.
        m_spNotify->SetStateMessage(StateMessage);
        m_spNotify->SetConnectionMessage(ConnectionMessage);
        m_spNotify->SetPropertiesMessage(PropertiesMessage);
        m_spNotify->SetNotifyWindow(m_hwnd);
    }
    return S_OK;
}

HRESULT COvxFilterPropertyPage::OnDeactivate()
{
    // The window goes next: the filter must not send to it any more.
    if (m_spNotify)
        m_spNotify->SetNotifyWindow(nullptr);
    return S_OK;
}

INT_PTR COvxFilterPropertyPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg)
    {
    case WM_INITDIALOG:
    {
        HWND hTable = GetDlgItem(hwnd, IDC_SIGNAL_TABLE);
        if (hTable)
            SendMessageW(hTable, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT,
                         LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
        // The first fill happens here, before OnActivate asks for notifications, so a filter that
        // sends none is shown too.
        FillTable(hwnd);
        return 1;
    }
    // m_bRefreshPosted folds a burst into one refresh: three notifications before the refresh is
    // handled post one message. If posting fails the flag stays false, and the next notification
    // tries again.
    case StateMessage:
    case ConnectionMessage:
    case PropertiesMessage:
        // Sent on the thread of whoever changed the filter: the table is read once that call is over.
        if (!m_bRefreshPosted)
            m_bRefreshPosted = PostMessageW(hwnd, RefreshMessage, 0, 0) != FALSE;
        return 1;
    case RefreshMessage:
        // Cleared before the pins are read, so a change reported during the fill posts another
        // refresh instead of being lost.
        m_bRefreshPosted = false;
        FillTable(hwnd);
        return 1;
    default:
        return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
    }
}

void COvxFilterPropertyPage::FillTable(HWND hwnd)
{
    HWND hTable = GetDlgItem(hwnd, IDC_SIGNAL_TABLE);
    if (!hTable)
        return;
    // The pins are read before redrawing is switched off, so the old table stays visible while the
    // filter answers.
    const std::vector<PinColumn> pins = ReadPins(m_spFilter.Get());
    SendMessageW(hTable, WM_SETREDRAW, FALSE, 0);
    SendMessageW(hTable, LVM_DELETEALLITEMS, 0, 0);
    // Column 0 is deleted until the control reports that none is left. The number of pins may have
    // changed, so the columns are built anew.
    while (SendMessageW(hTable, LVM_DELETECOLUMN, 0, 0))
        ;
    auto insertColumn = [&](int i, const std::wstring& text) {
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_SUBITEM | LVCF_FMT;
        col.fmt = LVCFMT_LEFT;
        col.pszText = const_cast<LPWSTR>(text.c_str());
        col.iSubItem = i;
        SendMessageW(hTable, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col));
    };
    // Column 0 holds the property names, so pin p goes into column p + 1, here and in the cells
    // below.
    insertColumn(0, L"");
    for (size_t p = 0; p < pins.size(); ++p)
        insertColumn(static_cast<int>(p + 1), L"Pin " + pins[p].name);
    const std::vector<std::wstring>& rows = RowNames();
    for (size_t r = 0; r < rows.size(); ++r)
    {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(r);
        item.pszText = const_cast<LPWSTR>(rows[r].c_str());
        // Creates the row with its property name; the pins' texts can be set only in a row that
        // exists.
        SendMessageW(hTable, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        for (size_t p = 0; p < pins.size(); ++p)
        {
            LVITEMW sub{};
            sub.iSubItem = static_cast<int>(p + 1);
            sub.pszText = const_cast<LPWSTR>(pins[p].values[r].c_str());
            // For this message the row travels in wParam and the structure gives just the column
            // and the text.
            SendMessageW(hTable, LVM_SETITEMTEXTW, r, reinterpret_cast<LPARAM>(&sub));
        }
    }
    // The bound includes pins.size() because of the name column: two pins make columns 0, 1 and 2.
    for (size_t c = 0; c <= pins.size(); ++c)
        SendMessageW(hTable, LVM_SETCOLUMNWIDTH, c, LVSCW_AUTOSIZE_USEHEADER);
    // Redrawing was off during the rebuild to avoid flicker. The table must be invalidated as
    // well, or the new contents might not be painted.
    SendMessageW(hTable, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(hTable, nullptr, TRUE);
}
