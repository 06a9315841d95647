// COvxIntDiffPropPage: the property page of the Int / Diff filter.
//
// Three edit fields: "Order of Integration:" (IOvxIntDiff), "Bandwidth Ratio:" (the
// bandwidth-to-sample-frequency ratio of IOvxIntDiff2, disabled for a filter without it) and
// "Overrange Level (%):". The page holds the filter's interfaces between OnConnect and
// OnDisconnect and shows the values read when the dialog opens.
//
// A field the user edits is written when the user confirms it with Enter, when it loses the
// focus, and on Apply: a frame's OK or Apply need not move the focus first (and Enter in a
// field presses the frame's default button, which the page never hears as a command), so an
// edit marks the page dirty, Apply writes every field edited since it was last written, and
// each field is subclassed to see the Enter that the dialog manager asks it about. A write the filter
// refuses (a new order while it is not stopped, a level it does not take) or text that is not
// a number for the two decimal fields puts the filter's own value back into the field and is
// not reported as a change; the order keeps the dialog manager's reading, where text without a
// number is 0.
//
// The dialog and the title string live in the module that links this page
// (OvxIntDiffPropPage.rc), found through the base classes' module instance handle. All hooks
// run on the thread that owns the dialog.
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
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

private:
    enum EField { OrderField, RatioField, LevelField, FieldCount };

    explicit COvxIntDiffPropPage(LPUNKNOWN pUnk);

    static int FieldId(EField field);
    // Shows the filter's value in the field; an unreadable value leaves the field empty.
    void ShowValue(HWND hwnd, EField field);
    // Writes the field to the filter; a refusal shows the filter's value again. S_OK when the
    // filter took the value.
    HRESULT WriteField(HWND hwnd, EField field);
    bool IsAnyFieldEdited() const;
    // Writes an edited field the way leaving it does.
    void ConfirmField(HWND hwnd, EField field);
    static LRESULT CALLBACK FieldProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR uIdSubclass, DWORD_PTR dwRefData);

    // The ratio's interface of the connected filter, null when it has none.
    Microsoft::WRL::ComPtr<IOvxIntDiff2> RatioInterface() const;

    // The filter's parameter interface while the page is connected.
    Microsoft::WRL::ComPtr<IOvxIntDiff> m_pIOvxIntDiff;
    // Fields the user changed since they were shown or written.
    bool m_abEdited[FieldCount] = {};
    // Set while the page itself fills a field, whose change notification is not the user's.
    bool m_bShowing = false;
};
