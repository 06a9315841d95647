// COvxFilterPropertyPage: the family's common filter property page "Signal"
// (CLSID_OvxFilterPropertyPage), which every framework filter lists behind its own pages.
//
// It shows, read-only, for each pin of the filter it is given: whether the pin is connected, the
// kind of its stream, the sample rate, the bits per value, the physical quantity with its unit,
// the scale factor, the preroll count the pin asks for (an input pin) or was asked for (an
// output pin), and whether the stream is enabled. A table of one row per property and one
// column per pin.
//
// While active, the page is the filter's notification window (IOvxNotifyPropertyPage): a
// change of the filter's state, connections or media properties refreshes the table. The
// notification only posts the refresh, so the table is read after the sender has returned
// (it reads the pins, which take the filter's lock). A filter without IOvxNotifyPropertyPage is
// shown as it was on opening.
//
// The dialog and the title live in OvxFamily.dll (OvxFamily.rc). All hooks run on the thread
// that owns the dialog.
#pragma once

#include "Contracts/OvxInterfaces.h"
#include "Platform/DirectShowBase/DsPropertyPage.h"

#include <strmif.h>
#include <wrl/client.h>

#include <string>
#include <vector>

class COvxFilterPropertyPage : public CBasePropertyPage
{
public:
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    // The rows of the table, in order.
    static const std::vector<std::wstring>& RowNames();
    // One pin's column: its name, then one text per row.
    struct PinColumn
    {
        std::wstring name;
        std::vector<std::wstring> values;
    };
    // What the table shows for a filter's pins, read now.
    static std::vector<PinColumn> ReadPins(IBaseFilter* pFilter);

    // The filter's notifications, and the refresh they post.
    static constexpr UINT StateMessage = WM_APP + 1;
    static constexpr UINT ConnectionMessage = WM_APP + 2;
    static constexpr UINT PropertiesMessage = WM_APP + 3;
    static constexpr UINT RefreshMessage = WM_APP + 4;

private:
    explicit COvxFilterPropertyPage(LPUNKNOWN pUnk);

    void FillTable(HWND hwnd);

    Microsoft::WRL::ComPtr<IBaseFilter> m_spFilter;
    Microsoft::WRL::ComPtr<IOvxNotifyPropertyPage> m_spNotify;
    bool m_bRefreshPosted = false;
};
