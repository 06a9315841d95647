// COvxIntDiffPropPage: the property page of the Int / Diff filter.
//
// One edit field, "Order of Integration:". The page holds the filter's IOvxIntDiff between
// OnConnect and OnDisconnect, shows the order read when the dialog opens and writes the field
// back as soon as it loses the focus. Nothing waits for Apply: the page never marks itself
// dirty, it only tells the site so that the frame knows something changed. A refusal by the
// filter (it is not stopped) is left silent; the field keeps what was typed.
//
// The dialog and the title string live in the module that links this page
// (OvxIntDiffPropPage.rc), found through the base classes' module instance handle.
#pragma once

#include "Platform/DirectShowBase/DsPropertyPage.h"
#include "Contracts/OvxInterfaces.h"

#include <wrl/client.h>

class COvxIntDiffPropPage : public CBasePropertyPage
{
public:
    // Creation function of the page's factory template.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

private:
    explicit COvxIntDiffPropPage(LPUNKNOWN pUnk);

    // The filter's parameter interface while the page is connected.
    Microsoft::WRL::ComPtr<IOvxIntDiff> m_pIOvxIntDiff;
};
