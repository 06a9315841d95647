// CBasePropertyPage in Wine's dialog manager: site and objects, the dialog made from the
// module's resource as a child of the frame's window, messages to the page's hook, page info,
// dirty state and Apply.
#include <gtest/gtest.h>

#include "tests/directshowbase/TestFilters.h"
#include "tests/support/RecordingPageSite.h"
#include "tests/support/ComAssertions.h"

#include <string>

namespace {

// Resource ids that the page hands to its base class: the dialog template and the title string.
// The edit control inside the dialog is what the init and dirty tests write to.
constexpr int IDD_TESTPAGE = 100;
constexpr int IDC_TESTEDIT = 1001;
constexpr int IDS_TESTTITLE = 200;

// A page that records the hook calls it receives in public members. The tests drive it through
// IPropertyPage and then read those members to see which calls got through and in what state.
class CTestPage : public CBasePropertyPage
{
public:
    CTestPage() : CBasePropertyPage(L"TestPage", nullptr, IDD_TESTPAGE, IDS_TESTTITLE) {}

    HRESULT OnConnect(IUnknown* pUnk) override
    {
        // Kept without a reference and only compared by address, so it must not be dereferenced.
        // It is stored even when m_hrConnect makes the connection fail.
        m_pConnected = pUnk;
        return m_hrConnect;
    }
    HRESULT OnDisconnect() override
    {
        ++m_nDisconnect;
        return S_OK;
    }
    HRESULT OnActivate() override
    {
        ++m_nActivate;
        // Sampled inside the hook, because checking Window() after Activate returns could not tell
        // whether the dialog existed before the hook ran.
        m_bHadWindowOnActivate = Window() != nullptr;
        return S_OK;
    }
    HRESULT OnDeactivate() override
    {
        ++m_nDeactivate;
        return S_OK;
    }
    HRESULT OnApplyChanges() override
    {
        ++m_nApply;
        return S_OK;
    }
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override
    {
        if (uMsg == WM_INITDIALOG) {
            // Filling the field is no change by the user.
            m_bLoading = true;
            // The edit control sends EN_CHANGE while SetDlgItemTextW is still running, so this
            // method is re-entered with WM_COMMAND before the flag is cleared. Without the flag, a
            // freshly activated page would already be dirty.
            SetDlgItemTextW(hwnd, IDC_TESTEDIT, L"from init");
            m_bLoading = false;
            return TRUE;
        }
        // WM_COMMAND packs the control id in the low word and the notification code in the high
        // word. After SetDirty the message still goes on to the base class.
        if (uMsg == WM_COMMAND && LOWORD(wParam) == IDC_TESTEDIT && HIWORD(wParam) == EN_CHANGE && !m_bLoading)
            SetDirty();
        if (uMsg == WM_APP) {
            m_appParam = lParam;
            return TRUE;
        }
        return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
    }

    // Result that OnConnect gives back; a test sets it to a failure code before SetObjects.
    HRESULT m_hrConnect = S_OK;
    IUnknown* m_pConnected = nullptr;
    int m_nDisconnect = 0, m_nActivate = 0, m_nDeactivate = 0, m_nApply = 0;
    bool m_bHadWindowOnActivate = false;
    bool m_bLoading = false;
    LPARAM m_appParam = 0;
};

// Owns the parent window, the page and the recording site for one test. The page is used both
// through its interface and through the raw pointer, which gives access to the recorded members.
class PropertyPageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The frame's window: a dialog page is a child window and needs a parent.
        m_frame = CreateWindowExW(0, L"STATIC", L"frame", WS_POPUP, 0, 0, 600, 400, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(nullptr, m_frame) << GetLastError();
        // The new object starts with a reference count of zero, and the query below takes the
        // first reference. From then on m_pp keeps the page alive, and m_page is valid only as
        // long as m_pp holds it.
        m_page = new CTestPage();
        m_page->NonDelegatingQueryInterface(IID_PPV_ARGS(&m_pp));
        ASSERT_NE(nullptr, m_pp.Get());
    }
    void TearDown() override
    {
        // Releasing the page comes first, so that its destructor runs while the frame still exists
        // and before the site's count is read. A count of 1 means that only the site's own initial
        // reference is left.
        m_pp.Reset();
        // TearDown also runs when the assertion in SetUp failed, and then there is no window to
        // destroy.
        if (m_frame)
            DestroyWindow(m_frame);
        EXPECT_EQ(1, m_site.m_cRef) << "the page released its site";
    }

    HWND m_frame = nullptr;
    CTestPage* m_page = nullptr;
    ComPtr<IPropertyPage> m_pp;
    CRecordingPageSite m_site;
};

TEST_F(PropertyPageTest, ActivateMakesTheDialogAndRoutesItsMessagesToThePage)
{
    ASSERT_HR(S_OK, m_pp->SetPageSite(&m_site));
    EXPECT_HR(E_UNEXPECTED, m_pp->SetPageSite(&m_site)) << "one site at a time";
    // The site doubles as the object to edit, since the page only needs some IUnknown whose
    // address can be compared.
    IUnknown* objects[] = {&m_site};
    ASSERT_HR(S_OK, m_pp->SetObjects(1, objects));
    EXPECT_EQ(&m_site, m_page->m_pConnected);
    EXPECT_HR(E_UNEXPECTED, m_pp->Show(SW_SHOW)) << "no dialog before Activate";

    // Edges, not sizes: left 10 and right 310 give a width of 300, top 20 and bottom 220 a height
    // of 200, in the frame's client coordinates.
    RECT rc{10, 20, 310, 220};
    ASSERT_HR(S_OK, m_pp->Activate(m_frame, &rc, FALSE));
    // Saved now because Window() becomes null on Deactivate, while the old handle is still needed
    // to check that the dialog was destroyed.
    HWND dlg = m_page->Window();
    ASSERT_NE(nullptr, dlg);
    EXPECT_EQ(1, m_page->m_nActivate);
    EXPECT_TRUE(m_page->m_bHadWindowOnActivate);
    EXPECT_EQ(m_frame, GetParent(dlg));
    EXPECT_HR(E_UNEXPECTED, m_pp->Activate(m_frame, &rc, FALSE));

    wchar_t text[32] = {};
    GetDlgItemTextW(dlg, IDC_TESTEDIT, text, 32);
    EXPECT_STREQ(L"from init", text) << "WM_INITDIALOG reached the page";
    // SendMessageW returns only after the dialog procedure has handled the message, so the
    // recorded value can be read at once.
    SendMessageW(dlg, WM_APP, 0, 41);
    EXPECT_EQ(41, m_page->m_appParam) << "later messages reach the page too";

    RECT wr{};
    GetWindowRect(dlg, &wr);
    // GetWindowRect reports screen coordinates. Mapping both corners as two points makes them
    // comparable with the rectangle given to Activate.
    MapWindowPoints(HWND_DESKTOP, m_frame, reinterpret_cast<POINT*>(&wr), 2);
    EXPECT_EQ(10, wr.left);
    EXPECT_EQ(20, wr.top);
    EXPECT_EQ(300, wr.right - wr.left);
    RECT moved{0, 0, 100, 50};
    ASSERT_HR(S_OK, m_pp->Move(&moved));
    GetWindowRect(dlg, &wr);
    EXPECT_EQ(100, wr.right - wr.left);
    EXPECT_EQ(50, wr.bottom - wr.top);

    EXPECT_HR(S_OK, m_pp->Show(SW_SHOW));
    // The frame itself is hidden, so the page's own style tells.
    EXPECT_TRUE(GetWindowLongW(dlg, GWL_STYLE) & WS_VISIBLE);
    EXPECT_HR(S_OK, m_pp->Show(SW_HIDE));
    EXPECT_FALSE(GetWindowLongW(dlg, GWL_STYLE) & WS_VISIBLE);
    EXPECT_HR(E_INVALIDARG, m_pp->Show(SW_MAXIMIZE));
    EXPECT_HR(E_NOTIMPL, m_pp->Help(nullptr));
    EXPECT_HR(E_NOTIMPL, m_pp->TranslateAccelerator(nullptr));

    ASSERT_HR(S_OK, m_pp->Deactivate());
    EXPECT_EQ(1, m_page->m_nDeactivate);
    EXPECT_FALSE(IsWindow(dlg));
    EXPECT_EQ(nullptr, m_page->Window());
    EXPECT_HR(E_UNEXPECTED, m_pp->Deactivate());

    // Undoing the setup in reverse order: no objects means disconnect, and a null site drops the
    // reference that TearDown checks for.
    ASSERT_HR(S_OK, m_pp->SetObjects(0, nullptr));
    EXPECT_EQ(1, m_page->m_nDisconnect);
    ASSERT_HR(S_OK, m_pp->SetPageSite(nullptr));
}

TEST_F(PropertyPageTest, DirtyPagesNotifyTheSiteAndApplyClearsThem)
{
    EXPECT_HR(E_UNEXPECTED, m_pp->Apply()) << "no object and no site";
    ASSERT_HR(S_OK, m_pp->SetPageSite(&m_site));
    IUnknown* objects[] = {&m_site};
    ASSERT_HR(S_OK, m_pp->SetObjects(1, objects));
    RECT rc{0, 0, 200, 100};
    ASSERT_HR(S_OK, m_pp->Activate(m_frame, &rc, FALSE));

    // S_FALSE is the clean answer. It also proves that the text set during WM_INITDIALOG did not
    // count as an edit.
    EXPECT_HR(S_FALSE, m_pp->IsPageDirty());
    EXPECT_HR(S_OK, m_pp->Apply());
    EXPECT_EQ(0, m_page->m_nApply) << "a clean page has nothing to apply";

    // Typing into the field makes the page dirty through its own message hook.
    SetDlgItemTextW(m_page->Window(), IDC_TESTEDIT, L"typed");
    EXPECT_HR(S_OK, m_pp->IsPageDirty());
    // Must stop the test here if nothing was recorded, because back() on an empty container is
    // undefined.
    ASSERT_FALSE(m_site.m_status.empty());
    EXPECT_EQ(DWORD(PROPPAGESTATUS_DIRTY), m_site.m_status.back());
    EXPECT_HR(S_OK, m_pp->Apply());
    EXPECT_EQ(1, m_page->m_nApply);
    EXPECT_HR(S_FALSE, m_pp->IsPageDirty());

    ASSERT_HR(S_OK, m_pp->Deactivate());
    ASSERT_HR(S_OK, m_pp->SetObjects(0, nullptr));
    ASSERT_HR(S_OK, m_pp->SetPageSite(nullptr));
}

TEST_F(PropertyPageTest, PageInfoCarriesTheTitleAndTheDialogSize)
{
    PROPPAGEINFO info{};
    // Neither a site, an object nor an active dialog has been set up, so the page has to answer
    // from its resources alone.
    ASSERT_HR(S_OK, m_pp->GetPageInfo(&info));
    EXPECT_EQ(sizeof(PROPPAGEINFO), info.cb);
    ASSERT_NE(nullptr, info.pszTitle);
    EXPECT_STREQ(L"Test Page Title", info.pszTitle);
    EXPECT_EQ(nullptr, info.pszDocString);
    EXPECT_EQ(nullptr, info.pszHelpFile);
    // 200 x 100 dialog units: wider than tall, and in pixels at least the unit count.
    EXPECT_GE(info.size.cx, 200);
    EXPECT_GE(info.size.cy, 100);
    EXPECT_GT(info.size.cx, info.size.cy);
    // The title string was allocated for the caller, who has to free it with the COM task
    // allocator.
    CoTaskMemFree(info.pszTitle);
    EXPECT_HR(E_POINTER, m_pp->GetPageInfo(nullptr));
}

TEST_F(PropertyPageTest, SetObjectsPassesConnectionFailuresOn)
{
    m_page->m_hrConnect = E_NOINTERFACE;
    IUnknown* objects[] = {&m_site};
    EXPECT_HR(E_NOINTERFACE, m_pp->SetObjects(1, objects));
    EXPECT_HR(S_OK, m_pp->SetObjects(0, nullptr));
    EXPECT_EQ(0, m_page->m_nDisconnect) << "a page that never connected is not disconnected";
    // A count of one with no array is an invalid pointer, unlike the zero count above, where a
    // null array is the normal way to disconnect.
    EXPECT_HR(E_POINTER, m_pp->SetObjects(1, nullptr));
    IUnknown* two[] = {&m_site, &m_site};
    // The page edits a single object, so two are refused even though both pointers are valid.
    EXPECT_HR(E_UNEXPECTED, m_pp->SetObjects(2, two));
}

} // namespace
