// COvxIntDiffPropPage in a frame of our own: a hidden parent window, a page site that records
// status changes, and a fake filter that implements IOvxIntDiff/IOvxIntDiff2, counts its
// references and records every order written to it.
#include <gtest/gtest.h>

#include "OrvaDirectX/TransformFilter/OvxIntDiff/OvxIntDiffPropPage.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OvxIntDiffResource.h"
#include "tests/support/RecordingPageSite.h"
#include "tests/support/ComAssertions.h"

#include <climits>
#include <cstddef>
#include <new>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {
// While set, allocations that may fail do fail: the page's creation is one of them.
bool s_bFailNothrowNew = false;
} // namespace

// This replaces the nothrow allocation function for the whole program, so it has to stand at
// global scope, outside the unnamed namespace that holds the flag. While the flag is set, each new
// (std::nothrow) that reaches it gets null; plain new is not affected.
void* operator new(std::size_t cb, const std::nothrow_t&) noexcept
{
    if (s_bFailNothrowNew)
        return nullptr;
    // The function is noexcept, so a std::bad_alloc leaving it would end the program; it is turned
    // into the null that nothrow callers test for. The memory comes from the ordinary operator new
    // and can therefore go back through the ordinary delete.
    try {
        return ::operator new(cb);
    } catch (...) {
        return nullptr;
    }
}

namespace {

// Stands in for the filter: answers IOvxIntDiff and IOvxIntDiff2 with one pointer, refuses a
// new order while "running", as the filter does when it is not stopped, and a level that is not
// above 0.
class CFakeIntDiff : public IOvxIntDiff2
{
public:
    // With m_bNoRatio set only IOvxIntDiff2 is refused; IOvxIntDiff still succeeds, which is how a
    // page meets an older filter. A refusal clears *ppv and leaves the count alone.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IOvxIntDiff || (riid == IID_IOvxIntDiff2 && !m_bNoRatio)) {
            *ppv = static_cast<IOvxIntDiff2*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count is only a number to check: Release does not delete at 0, because the fake is a
    // fixture member or a local variable. Tests can therefore still read m_cRef after the page has
    // let go.
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override { return ULONG(--m_cRef); }

    // The read is counted before it can fail, so a test can tell one failed read from none at all.
    // On failure *pnOrder stays untouched.
    STDMETHODIMP GetOrderOfIntegration(int* pnOrder) override
    {
        ++m_nGets;
        if (FAILED(m_hrGet))
            return m_hrGet;
        *pnOrder = m_nOrder;
        return S_OK;
    }
    // The order is recorded before the running check, so m_sets holds every attempt while m_nOrder
    // changes only on an accepted one. The refusal tests compare the two.
    STDMETHODIMP SetOrderOfIntegration(int nOrder) override
    {
        m_sets.push_back(nOrder);
        if (m_bRunning)
            return E_FAIL;
        m_nOrder = nOrder;
        return S_OK;
    }
    STDMETHODIMP GetOverrangeLevel(double* pd) override { *pd = m_dLevel; return S_OK; }
    STDMETHODIMP SetOverrangeLevel(double d) override
    {
        m_levelSets.push_back(d);
        // Written as a negated comparison so that NaN is refused along with 0 and negative levels:
        // each comparison with NaN is false. The attempt has already been recorded by then.
        if (!(d > 0))
            return E_INVALIDARG;
        m_dLevel = d;
        return S_OK;
    }
    STDMETHODIMP GetBwToSampleFreq(double* pd) override { *pd = m_dRatio; return S_OK; }
    STDMETHODIMP SetBwToSampleFreq(double d) override
    {
        m_ratioSets.push_back(d);
        m_dRatio = d;
        return S_OK;
    }

    // The starting 1 is the test's own reference. A connected page brings it to 2, and it must be
    // back at 1 when the page is gone.
    LONG m_cRef = 1;
    int m_nOrder = 0;
    bool m_bRunning = false;
    // Result of reading the order alone; the level and the ratio can still be read when this is a
    // failure.
    HRESULT m_hrGet = S_OK;
    int m_nGets = 0;
    std::vector<int> m_sets;
    bool m_bNoRatio = false;   // a filter of the first interface version only
    double m_dLevel = 110.0;
    double m_dRatio = 0.0;
    std::vector<double> m_levelSets, m_ratioSets;
};

// An object with nothing but IUnknown: some other filter.
class CPlainObject : public IUnknown
{
public:
    // Both parameter interfaces fall through to E_NOINTERFACE here, which is what the page has to
    // cope with in SetObjects.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override { return ULONG(--m_cRef); }
    LONG m_cRef = 1;
};

// Holds up to 63 characters and cuts longer text. The buffer starts zeroed, so a failed read gives
// an empty string.
std::wstring WindowText(HWND hwnd)
{
    wchar_t text[64] = {};
    GetWindowTextW(hwnd, text, 64);
    return text;
}

// Top-level windows of this thread: a message box would be one more.
int TopLevelWindows()
{
    int n = 0;
    // The lambda captures nothing, since only then does it convert to the plain callback the API
    // takes; the counter travels through the LPARAM instead. Returning TRUE keeps the enumeration
    // going to the last window.
    EnumThreadWindows(GetCurrentThreadId(), [](HWND, LPARAM p) -> BOOL { ++*reinterpret_cast<int*>(p); return TRUE; },
                      reinterpret_cast<LPARAM>(&n));
    return n;
}

// Creates a fresh page for each test and checks afterwards that nothing leaked. SetUp makes the
// parent window and the page, Open connects site and filter and shows the dialog, and Close undoes
// that in reverse. TearDown then compares the reference counts and the module's object count with
// their starting values, so a test that leaves out Close still has its releases checked. The
// parameterized fixtures below derive from this one.
class PropPageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Taken before the page exists, so that TearDown can ask for exactly this number again,
        // whatever other objects the module holds.
        m_nObjectsBefore = DsModuleObjectCount();
        // The frame's window: the page is a child dialog and needs a parent.
        m_frame = CreateWindowExW(0, L"STATIC", L"frame", WS_POPUP, 0, 0, 600, 400, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(nullptr, m_frame) << GetLastError();
        HRESULT hr = S_OK;
        CUnknown* pUnk = COvxIntDiffPropPage::CreateInstance(nullptr, &hr);
        ASSERT_HR(S_OK, hr);
        ASSERT_NE(nullptr, pUnk);
        // A plain pointer for calls that IPropertyPage does not offer, such as Window and
        // OnConnect. It holds no reference: m_pp keeps the page alive, and m_page must not be used
        // once m_pp is reset.
        m_page = static_cast<COvxIntDiffPropPage*>(pUnk);
        ASSERT_HR(S_OK, pUnk->NonDelegatingQueryInterface(IID_PPV_ARGS(&m_pp)));
    }
    void TearDown() override
    {
        // The page has to go first, because the checks below look at what its destruction
        // released. Resetting an m_pp that a test has already emptied does nothing.
        m_pp.Reset();
        if (m_frame)
            DestroyWindow(m_frame);
        EXPECT_EQ(1, m_site.m_cRef) << "the page released its site";
        EXPECT_EQ(1, m_filter.m_cRef) << "the page released the filter";
        EXPECT_EQ(m_nObjectsBefore, DsModuleObjectCount()) << "the page is gone";
    }

    // Site, filter and dialog, as a frame opens a page.
    void Open()
    {
        // The order matters: the dialog reads the filter's values while it opens, so the filter
        // must be connected before Activate. An Activate without an object gives empty fields.
        ASSERT_HR(S_OK, m_pp->SetPageSite(&m_site));
        IUnknown* objects[] = {&m_filter};
        ASSERT_HR(S_OK, m_pp->SetObjects(1, objects));
        RECT rc{0, 0, 400, 200};
        ASSERT_HR(S_OK, m_pp->Activate(m_frame, &rc, FALSE));
        ASSERT_NE(nullptr, Dialog());
        ASSERT_NE(nullptr, Field());
    }
    void Close()
    {
        // The dialog closes while the filter is still connected, then the filter is dropped, then
        // the site. Other tests drop the object first or skip these calls altogether.
        ASSERT_HR(S_OK, m_pp->Deactivate());
        ASSERT_HR(S_OK, m_pp->SetObjects(0, nullptr));
        ASSERT_HR(S_OK, m_pp->SetPageSite(nullptr));
    }

    HWND Dialog() const { return m_page->Window(); }
    // The order field is the default because most tests work on it; the ratio and level fields are
    // asked for by id.
    HWND Field(int id = IDC_ORDER_OF_INTEGRATION) const { return GetDlgItem(Dialog(), id); }
    // What the edit control tells its dialog when the user moves the focus on.
    void LeaveField(int id = IDC_ORDER_OF_INTEGRATION)
    {
        // Sent rather than posted, so the page has finished any write by the time this returns and
        // the caller can check the filter at once. The control id goes in the low word and the
        // notification code in the high word.
        SendMessageW(Dialog(), WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS), reinterpret_cast<LPARAM>(Field(id)));
    }
    // Typing: the edit control's change notifications reach the page as from the user.
    void Type(const wchar_t* text, int id = IDC_ORDER_OF_INTEGRATION) { ASSERT_TRUE(SetWindowTextW(Field(id), text)); }

    LONG m_nObjectsBefore = 0;
    HWND m_frame = nullptr;
    COvxIntDiffPropPage* m_page = nullptr;
    ComPtr<IPropertyPage> m_pp;
    CRecordingPageSite m_site;
    CFakeIntDiff m_filter;
};

TEST_F(PropPageTest, DialogHasTheOrderFieldAndItsLabel)
{
    Open();
    HWND dlg = Dialog();
    EXPECT_EQ(m_frame, GetParent(dlg));
    EXPECT_TRUE(GetWindowLongW(dlg, GWL_STYLE) & WS_CHILD);

    HWND field = Field();
    wchar_t cls[32] = {};
    GetClassNameW(field, cls, 32);
    EXPECT_STREQ(L"Edit", cls);

    // The label is the one static control; it has no id of its own.
    HWND label = FindWindowExW(dlg, nullptr, L"Static", nullptr);
    // Finds the first static child. The template lists the order label ahead of the other two
    // labels, so this is the one that comes back.
    ASSERT_NE(nullptr, label);
    EXPECT_EQ(L"Order of Integration:", WindowText(label));
    // The template gives the label the id -1. The mask compares only the low 16 bits, so the check
    // holds whether the id is reported as -1 or as 65535.
    EXPECT_EQ(0xFFFF, GetDlgCtrlID(label) & 0xFFFF);

    // The label stands left of the field, on its line.
    RECT rf{}, rl{};
    GetWindowRect(field, &rf);
    GetWindowRect(label, &rl);
    EXPECT_LE(rl.right, rf.left);
    // Two vertical ranges overlap when each starts before the other ends. In template units the
    // label spans 48 to 56 and the field 46 to 58, so both checks hold although the tops differ.
    EXPECT_LT(rf.top, rl.bottom);
    EXPECT_LT(rl.top, rf.bottom);
    Close();
}

// The dialog template as other hosts of the module see it (the edit control drops WS_BORDER
// from its live style in favour of a client edge, so the template is what tells).
struct DialogItem
{
    // The expected table fills this struct by position, so the members must keep this order:
    // styles, position and size, id, class, text.
    DWORD style, exStyle;
    short x, y, cx, cy;
    int id;
    // The class number when the template gives one, or 1 when it gives a class name, which is the
    // value the parser's ordinal reader returns for text.
    WORD classAtom;
    std::wstring text;
};

struct DialogTemplate
{
    DWORD style = 0, exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    // Both start at 0xFFFF while the test expects 0, so the check passes only if the parser really
    // read these two entries.
    WORD menu = 0xFFFF, windowClass = 0xFFFF;
    std::wstring caption, font;
    WORD pointSize = 0;
    std::vector<DialogItem> items;
};

// Reads an extended dialog template; names given by number are not expected here.
bool ParseDialogEx(const BYTE* p, DialogTemplate& t)
{
    // The reader lambdas capture p by reference, so each call moves the function's own position
    // on. Everything below therefore has to be read in exactly the order it is stored, including
    // values nobody needs. memcpy avoids relying on the alignment of p.
    auto word = [&p] { WORD w; memcpy(&w, p, 2); p += 2; return w; };
    auto dword = [&p] { DWORD d; memcpy(&d, p, 4); p += 4; return d; };
    // Reads up to and including the terminating zero word, so p ends on the next entry. An empty
    // text takes one word.
    auto text = [&p, &word] { std::wstring s; for (WORD c = word(); c; c = word()) s += wchar_t(c); return s; };
    // A name or ordinal: 0 for none, 0xFFFF then an atom, or a text.
    auto ordinal = [&word, &text, &p](std::wstring* name) -> WORD {
        WORD w;
        // Looks at the first word without moving p, because a text starts with that very word and
        // text() must read it again. The two numeric forms consume it themselves.
        memcpy(&w, p, 2);
        if (w == 0xFFFF) { word(); return word(); }
        if (w == 0) { word(); return 0; }
        if (name) *name = text(); else text();
        return 1;
    };
    // An extended template opens with version 1 and then the signature 0xFFFF. The old template
    // format fails here, before its different layout could be misread. The left operand is
    // evaluated first, so the words are taken in stored order.
    if (word() != 1 || word() != 0xFFFF)
        return false;
    dword(); // help id
    t.exStyle = dword();
    t.style = dword();
    const WORD cItems = word();
    // Coordinates are signed 16-bit values, hence the casts. Separate statements fix the order of
    // the four reads.
    t.x = short(word()); t.y = short(word()); t.cx = short(word()); t.cy = short(word());
    t.menu = ordinal(nullptr);
    t.windowClass = ordinal(nullptr);
    t.caption = text();
    // The font entries are stored only when this style bit is set. Reading them without it would
    // swallow the start of the first control.
    if (t.style & DS_SETFONT) {
        t.pointSize = word();
        word(); // weight
        // Italic and charset are one byte each, so a single word skips both.
        word(); // italic, charset
        t.font = text();
    }
    for (WORD i = 0; i < cItems; ++i) {
        // Each control starts on a 4-byte boundary. Adding 3 and clearing the low two bits rounds
        // up: an address ending in 5 moves to 8, and one ending in 8 stays.
        p = reinterpret_cast<const BYTE*>((reinterpret_cast<UINT_PTR>(p) + 3) & ~UINT_PTR(3));
        DialogItem item{};
        dword(); // help id
        item.exStyle = dword();
        item.style = dword();
        item.x = short(word()); item.y = short(word()); item.cx = short(word()); item.cy = short(word());
        item.id = int(dword());
        std::wstring className;
        // A class given by name goes into a local that is dropped; only the number, or 1 for a
        // name, is kept.
        item.classAtom = ordinal(&className);
        ordinal(&item.text);
        // The length in bytes of the control's creation data. Skipping that many bytes keeps the
        // next control in step.
        const WORD extra = word();
        p += extra;
        t.items.push_back(item);
    }
    return true;
}

TEST(PropPageResources, DialogTemplateInUsEnglish)
{
    HMODULE h = DsModuleInstance();
    // The type is given as a number through the wide macro, so the argument is a wide pointer
    // whether or not UNICODE is defined, as this W function requires.
    HRSRC res = FindResourceExW(h, MAKEINTRESOURCEW(5) /* RT_DIALOG */, MAKEINTRESOURCEW(IDD_PROPPAGE_INTDIFF),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_NE(nullptr, res) << GetLastError();
    // The pointer leads into the loaded module itself, so there is nothing to free and it stays
    // valid while the module is loaded.
    auto p = static_cast<const BYTE*>(LockResource(LoadResource(h, res)));
    ASSERT_NE(nullptr, p);
    DialogTemplate t;
    ASSERT_TRUE(ParseDialogEx(p, t));
    // The whole style word is compared, not single bits, so an added WS_VISIBLE, caption or border
    // fails the test as well.
    EXPECT_EQ(DWORD(WS_CHILD | DS_SETFONT), t.style);
    EXPECT_EQ(0u, t.exStyle);
    EXPECT_EQ(0, t.x);
    EXPECT_EQ(0, t.y);
    EXPECT_EQ(227, t.cx);
    EXPECT_EQ(107, t.cy);
    EXPECT_EQ(0, t.menu);
    EXPECT_EQ(0, t.windowClass);
    EXPECT_EQ(L"", t.caption);
    EXPECT_EQ(8, t.pointSize);
    EXPECT_EQ(L"MS Shell Dlg", t.font);

    // Compared index by index, so the sequence counts as well as the contents. It also sets the
    // tab order of the three edit fields: order, ratio, level.
    const DialogItem expected[] = {
        {WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 109, 46, 40, 12,
         IDC_ORDER_OF_INTEGRATION, 0x0081 /* Edit */, L""},
        {WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, 0, 8, 48, 97, 8, -1, 0x0082 /* Static */,
         L"Order of Integration:"},
        {WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, 0, 8, 66, 97, 8, -1, 0x0082, L"Bandwidth Ratio:"},
        {WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 109, 64, 40, 12,
         IDC_BW_TO_SAMPLE_FREQ, 0x0081, L""},
        {WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, 0, 8, 84, 97, 8, -1, 0x0082, L"Overrange Level (%):"},
        {WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 109, 82, 40, 12,
         IDC_OVERRANGE_LEVEL, 0x0081, L""},
    };
    // Fatal on purpose: the loop runs over the parsed items and would index past the expected
    // table if the template had more controls.
    ASSERT_EQ(std::size(expected), t.items.size());
    for (size_t i = 0; i < t.items.size(); ++i) {
        const DialogItem& a = t.items[i];
        const DialogItem& e = expected[i];
        EXPECT_EQ(e.style, a.style) << "control " << i;
        EXPECT_EQ(e.exStyle, a.exStyle) << "control " << i;
        EXPECT_EQ(e.x, a.x) << "control " << i;
        EXPECT_EQ(e.y, a.y) << "control " << i;
        EXPECT_EQ(e.cx, a.cx) << "control " << i;
        EXPECT_EQ(e.cy, a.cy) << "control " << i;
        EXPECT_EQ(e.id, a.id) << "control " << i;
        EXPECT_EQ(e.classAtom, a.classAtom) << "control " << i;
        EXPECT_EQ(e.text, a.text) << "control " << i;
    }
}

TEST(PropPageResources, TitleStringInUsEnglish)
{
    HMODULE h = DsModuleInstance();
    // Strings are stored in blocks of sixteen, numbered from 1. An id of 100, for example, would
    // lie in block 100 / 16 + 1 = 7 at position 100 % 16 = 4.
    HRSRC res = FindResourceExW(h, MAKEINTRESOURCEW(6) /* RT_STRING */,
                                MAKEINTRESOURCEW(IDS_PROPPAGE_TITLE / 16 + 1),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_NE(nullptr, res) << GetLastError();
    auto p = static_cast<const WCHAR*>(LockResource(LoadResource(h, res)));
    ASSERT_NE(nullptr, p);
    // Sixteen counted strings per block; skip to the title's entry.
    for (int i = 0; i < IDS_PROPPAGE_TITLE % 16; ++i)
        p += 1 + *p;
    // Each entry is a length word followed by that many characters with no terminating zero, so
    // the string is built from pointer and count.
    EXPECT_EQ(L"Integration / Differentiation", std::wstring(p + 1, *p));
}

TEST_F(PropPageTest, PageInfoGivesTheTitleAndTheDialogSize)
{
    PROPPAGEINFO info{};
    // Asked before Activate: a frame needs title and size to lay out its tabs, so neither may
    // depend on an open dialog.
    ASSERT_HR(S_OK, m_pp->GetPageInfo(&info));
    ASSERT_NE(nullptr, info.pszTitle);
    EXPECT_STREQ(L"Integration / Differentiation", info.pszTitle);
    // The title is allocated by the page and belongs to the caller, who frees it with the COM
    // allocator.
    CoTaskMemFree(info.pszTitle);
    // 227 x 107 dialog units in the dialog font's units.
    const LONG units = GetDialogBaseUnits();
    // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the
    // base height. With base units of 8 by 16 the page would be 454 by 214 pixels.
    EXPECT_EQ(MulDiv(227, LOWORD(units), 4), info.size.cx);
    EXPECT_EQ(MulDiv(107, HIWORD(units), 8), info.size.cy);
}

class PropPageShowsOrder : public PropPageTest, public testing::WithParamInterface<int>
{
};

TEST_P(PropPageShowsOrder, FieldShowsTheOrderReadOnOpening)
{
    m_filter.m_nOrder = GetParam();
    Open();
    // Opening reads the order exactly once; the later change to 7 therefore cannot reach the field
    // by a second read.
    EXPECT_EQ(1, m_filter.m_nGets);
    EXPECT_EQ(std::to_wstring(GetParam()), WindowText(Field()));
    EXPECT_TRUE(m_filter.m_sets.empty()) << "opening writes nothing";

    // The page does not follow changes made elsewhere.
    m_filter.m_nOrder = 7;
    // A message the page does not handle, sent to give it an occasion to refresh; the field must
    // still show the old order.
    SendMessageW(Dialog(), WM_APP, 0, 0);
    EXPECT_EQ(std::to_wstring(GetParam()), WindowText(Field()));
    Close();
}

INSTANTIATE_TEST_SUITE_P(Orders, PropPageShowsOrder, testing::Values(-2, -1, 0, 1, 3, INT_MIN, INT_MAX),
                         [](const testing::TestParamInfo<int>& info) {
                             // Test names may not contain a minus sign, so -2 becomes minus2. The
                             // value is widened before it is negated because -INT_MIN does not fit
                             // in an int.
                             return (info.param < 0 ? "minus" : "") + std::to_string(info.param < 0 ? -(long long)info.param : info.param);
                         });

struct TypedOrder
{
    const char* name;
    const wchar_t* text;
    // The order the filter must receive, which for text that is no number is 0.
    int written;
};

// Found by googletest through the argument's type, so a failure names the case instead of printing
// the raw struct.
void PrintTo(const TypedOrder& t, std::ostream* os)
{
    *os << t.name;
}

class PropPageWritesOrder : public PropPageTest, public testing::WithParamInterface<TypedOrder>
{
};

TEST_P(PropPageWritesOrder, LeavingTheFieldWritesItAndTellsTheSite)
{
    // None of the cases writes -2, so a write that never happened cannot pass for a successful
    // one.
    m_filter.m_nOrder = -2;
    Open();
    m_site.m_status.clear();
    Type(GetParam().text);
    EXPECT_TRUE(m_filter.m_sets.empty()) << "typing alone writes nothing";
    EXPECT_EQ(std::vector<DWORD>{PROPPAGESTATUS_DIRTY}, m_site.m_status) << "but makes the page dirty";
    EXPECT_HR(S_OK, m_pp->IsPageDirty());

    LeaveField();
    EXPECT_EQ(std::vector<int>{GetParam().written}, m_filter.m_sets);
    EXPECT_EQ(GetParam().written, m_filter.m_nOrder);
    // The second status comes from the write itself. The site hears of the change although the
    // page no longer counts itself dirty, which the next check shows.
    EXPECT_EQ((std::vector<DWORD>{PROPPAGESTATUS_DIRTY, PROPPAGESTATUS_DIRTY}), m_site.m_status);
    // The value is already with the filter: nothing is left for Apply.
    EXPECT_HR(S_FALSE, m_pp->IsPageDirty());
    EXPECT_HR(S_OK, m_pp->Apply());
    EXPECT_EQ(1u, m_filter.m_sets.size());
    Close();
}

// Letters and an empty field count as 0 for the order and are written. The decimal fields behave
// differently: there such text is refused and the old value comes back.
INSTANTIATE_TEST_SUITE_P(Texts, PropPageWritesOrder,
                         testing::Values(TypedOrder{"one", L"1", 1}, TypedOrder{"minus_one", L"-1", -1},
                                         TypedOrder{"three", L"3", 3}, TypedOrder{"zero", L"0", 0},
                                         TypedOrder{"letters", L"abc", 0}, TypedOrder{"empty", L"", 0},
                                         TypedOrder{"smallest", L"-2147483648", INT_MIN},
                                         TypedOrder{"largest", L"2147483647", INT_MAX}),
                         [](const testing::TestParamInfo<TypedOrder>& info) { return std::string(info.param.name); });

TEST_F(PropPageTest, RunningFilterRefusesAndTheFieldShowsTheRealOrderAgain)
{
    m_filter.m_nOrder = -1;
    m_filter.m_bRunning = true;
    Open();
    // Counted once the dialog is open, so that only a window created by the refusal itself could
    // change the number.
    const int nTopLevel = TopLevelWindows();
    Type(L"1");
    // Cleared after typing, because typing reports a dirty page of its own. What is left in the
    // list can only come from leaving the field.
    m_site.m_status.clear();
    LeaveField();
    EXPECT_EQ(std::vector<int>{1}, m_filter.m_sets) << "the page asked";
    EXPECT_EQ(-1, m_filter.m_nOrder) << "the filter kept its order";
    EXPECT_EQ(L"-1", WindowText(Field())) << "the page shows what the filter has";
    EXPECT_TRUE(m_site.m_status.empty()) << "a refusal is no change";
    EXPECT_HR(S_FALSE, m_pp->IsPageDirty());
    EXPECT_EQ(nTopLevel, TopLevelWindows()) << "no message box over the page";

    // Leaving the untouched field again writes nothing; once stopped, a new entry gets through.
    LeaveField();
    // The page put the -1 back itself, and that must not count as an entry, or this second leave
    // would write again.
    EXPECT_EQ(std::vector<int>{1}, m_filter.m_sets);
    m_filter.m_bRunning = false;
    Type(L"1");
    LeaveField();
    // The same text typed again is a new entry: the earlier refusal is not remembered, and the
    // filter now accepts it.
    EXPECT_EQ((std::vector<int>{1, 1}), m_filter.m_sets);
    EXPECT_EQ(1, m_filter.m_nOrder);
    Close();
}

// What the user typed and confirmed with Enter: the frame applies the page without moving
// the focus, and the field never hears EN_KILLFOCUS.
struct ConfirmedEntry
{
    const char* name;
    int id;
    const wchar_t* text;
    // A double serves all three fields; for the order it is cast back to int before comparing.
    double written;
};

void PrintTo(const ConfirmedEntry& e, std::ostream* os) { *os << e.name; }

class PropPageApplies : public PropPageTest, public testing::WithParamInterface<ConfirmedEntry>
{
};

TEST_P(PropPageApplies, ApplyWritesWhatWasTypedWithoutAFocusChange)
{
    const ConfirmedEntry& e = GetParam();
    m_filter.m_nOrder = -2;
    Open();
    Type(e.text, e.id);
    ASSERT_HR(S_OK, m_pp->IsPageDirty());
    EXPECT_HR(S_OK, m_pp->Apply());
    EXPECT_HR(S_FALSE, m_pp->IsPageDirty());
    const std::vector<double> none;
    // All three record lists are checked in every case: the typed field has exactly one write and
    // the other two have none, so Apply may not simply write everything.
    EXPECT_EQ(e.id == IDC_ORDER_OF_INTEGRATION ? std::vector<int>{int(e.written)} : std::vector<int>{}, m_filter.m_sets);
    EXPECT_EQ(e.id == IDC_BW_TO_SAMPLE_FREQ ? std::vector<double>{e.written} : none, m_filter.m_ratioSets);
    EXPECT_EQ(e.id == IDC_OVERRANGE_LEVEL ? std::vector<double>{e.written} : none, m_filter.m_levelSets);
    // Written once: neither a second Apply nor leaving the field afterwards writes again.
    EXPECT_HR(S_OK, m_pp->Apply());
    LeaveField(e.id);
    EXPECT_EQ(e.id == IDC_ORDER_OF_INTEGRATION ? 1u : 0u, m_filter.m_sets.size());
    EXPECT_EQ(e.id == IDC_BW_TO_SAMPLE_FREQ ? 1u : 0u, m_filter.m_ratioSets.size());
    EXPECT_EQ(e.id == IDC_OVERRANGE_LEVEL ? 1u : 0u, m_filter.m_levelSets.size());
    Close();
}

// None of the written values equals what the field's value starts with (-2, 0 and 110). The
// blanks, exponent and plus sign cases fix which spellings the decimal fields accept.
INSTANTIATE_TEST_SUITE_P(Fields, PropPageApplies,
                         testing::Values(ConfirmedEntry{"order", IDC_ORDER_OF_INTEGRATION, L"1", 1},
                                         ConfirmedEntry{"order_letters", IDC_ORDER_OF_INTEGRATION, L"abc", 0},
                                         ConfirmedEntry{"ratio", IDC_BW_TO_SAMPLE_FREQ, L"0.25", 0.25},
                                         ConfirmedEntry{"ratio_blanks", IDC_BW_TO_SAMPLE_FREQ, L" 1e-3 ", 0.001},
                                         ConfirmedEntry{"level", IDC_OVERRANGE_LEVEL, L"95.5", 95.5},
                                         ConfirmedEntry{"level_plus", IDC_OVERRANGE_LEVEL, L"+100", 100}),
                         [](const testing::TestParamInfo<ConfirmedEntry>& info) { return std::string(info.param.name); });

TEST_F(PropPageTest, DecimalFieldsShowTheFilterValuesAndRefuseWhatIsNoNumber)
{
    m_filter.m_dRatio = 0.125;
    m_filter.m_dLevel = 110.0;
    Open();
    // 0.125 is exact in binary, so the text can be compared literally, and 110.0 appears without a
    // decimal point.
    EXPECT_EQ(L"0.125", WindowText(Field(IDC_BW_TO_SAMPLE_FREQ)));
    EXPECT_EQ(L"110", WindowText(Field(IDC_OVERRANGE_LEVEL)));
    EXPECT_TRUE(IsWindowEnabled(Field(IDC_BW_TO_SAMPLE_FREQ)));

    // Text that is no number is not written; the filter's value comes back.
    struct
    {
        int id;
        const wchar_t* text;
        const wchar_t* shown;
    } const refused[] = {
        {IDC_OVERRANGE_LEVEL, L"abc", L"110"},  {IDC_OVERRANGE_LEVEL, L"", L"110"},
        {IDC_OVERRANGE_LEVEL, L"12abc", L"110"}, {IDC_BW_TO_SAMPLE_FREQ, L"nan", L"0.125"},
        {IDC_BW_TO_SAMPLE_FREQ, L"1e999", L"0.125"},
    };
    // Each round starts from the filter's value, because the one before had it restored. The texts
    // cover letters, an empty field, trailing letters, NaN and a number too large for a double.
    for (const auto& r : refused) {
        Type(r.text, r.id);
        m_site.m_status.clear();
        LeaveField(r.id);
        EXPECT_EQ(r.shown, WindowText(Field(r.id))) << "typed " << std::string(r.text, r.text + wcslen(r.text));
        EXPECT_TRUE(m_site.m_status.empty());
    }
    EXPECT_TRUE(m_filter.m_levelSets.empty());
    EXPECT_TRUE(m_filter.m_ratioSets.empty());
    EXPECT_HR(S_FALSE, m_pp->IsPageDirty());

    // A level the filter refuses, on Apply: the refusal reaches the frame and the field shows
    // the filter's level again; the order typed beside it is written all the same.
    Type(L"0", IDC_OVERRANGE_LEVEL);
    Type(L"1");
    // The 0 is a number, so unlike the texts above it does reach the filter, whose own
    // E_INVALIDARG comes back from Apply. The failure must not stop the order from being written.
    EXPECT_HR(E_INVALIDARG, m_pp->Apply());
    EXPECT_EQ(std::vector<double>{0.0}, m_filter.m_levelSets);
    EXPECT_EQ(L"110", WindowText(Field(IDC_OVERRANGE_LEVEL)));
    EXPECT_EQ(std::vector<int>{1}, m_filter.m_sets);
    EXPECT_HR(S_FALSE, m_pp->IsPageDirty()) << "nothing is left to apply";
    Close();
}

TEST_F(PropPageTest, FilterWithoutTheRatioInterfaceLeavesTheRatioFieldEmptyAndDisabled)
{
    m_filter.m_bNoRatio = true;
    m_filter.m_nOrder = 1;
    Open();
    EXPECT_EQ(L"1", WindowText(Field()));
    EXPECT_EQ(L"110", WindowText(Field(IDC_OVERRANGE_LEVEL)));
    EXPECT_EQ(L"", WindowText(Field(IDC_BW_TO_SAMPLE_FREQ)));
    EXPECT_FALSE(IsWindowEnabled(Field(IDC_BW_TO_SAMPLE_FREQ)));
    // One reference is the test's and one the page's: the failed request for the newer interface
    // adds none.
    EXPECT_EQ(2, m_filter.m_cRef) << "still one reference while connected";
    Close();
}

TEST_F(PropPageTest, RunningFilterRefusesAnAppliedOrder)
{
    m_filter.m_nOrder = -1;
    m_filter.m_bRunning = true;
    Open();
    Type(L"1");
    m_site.m_status.clear();
    // Unlike leaving the field, Apply has a result to return, so the filter's E_FAIL reaches the
    // frame. The field and the dirty state end up the same either way.
    EXPECT_HR(E_FAIL, m_pp->Apply());
    EXPECT_EQ(-1, m_filter.m_nOrder);
    EXPECT_EQ(L"-1", WindowText(Field()));
    EXPECT_TRUE(m_site.m_status.empty());
    EXPECT_HR(S_FALSE, m_pp->IsPageDirty());
    Close();
}

// Every label's text fits its box on one line in the dialog's own font.
TEST_F(PropPageTest, LabelsFitTheirBoxesInTheDialogFont)
{
    Open();
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(Dialog(), WM_GETFONT, 0, 0));
    ASSERT_NE(nullptr, font) << "the dialog has its own font";
    int nLabels = 0;
    // Passing the label just found as the starting point makes each search return the next one,
    // until null ends the loop.
    for (HWND label = FindWindowExW(Dialog(), nullptr, L"Static", nullptr); label;
         label = FindWindowExW(Dialog(), label, L"Static", nullptr)) {
        ++nLabels;
        const std::wstring text = WindowText(label);
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        EXPECT_EQ(font, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
        RECT box{};
        GetClientRect(label, &box);
        HDC dc = GetDC(label);
        // A fresh device context carries the system's default font, so without this selection the
        // text would be measured in the wrong one.
        HGDIOBJ old = SelectObject(dc, font);
        SIZE extent{};
        ASSERT_TRUE(GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &extent));
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        // What a static control with SS_LEFT does: word-wrap into its width.
        RECT wrapped{0, 0, box.right, 0};
        // With DT_CALCRECT nothing is drawn; the rectangle's bottom grows to the height needed. A
        // label that wrapped once would come out at two line heights and fail the one-line check.
        DrawTextW(dc, text.c_str(), -1, &wrapped, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
        // The dialog's font must not stay selected when the context is given back.
        SelectObject(dc, old);
        ReleaseDC(label, dc);
        EXPECT_LE(extent.cx, box.right) << "text " << extent.cx << " px, box " << box.right << " px";
        EXPECT_EQ(tm.tmHeight, wrapped.bottom) << "one line";
        EXPECT_LE(tm.tmHeight, box.bottom) << "the line fits the box's height";
    }
    // Guards the loop itself: had it found no labels, all the checks inside would have been
    // skipped unnoticed.
    EXPECT_EQ(3, nLabels);
    Close();
}

TEST_F(PropPageTest, RealFocusChangeWritesTheOrder)
{
    m_filter.m_nOrder = 0;
    Open();
    ASSERT_TRUE(m_pp->Show(SW_SHOW) == S_OK);
    ShowWindow(m_frame, SW_SHOW);
    SetFocus(Field());
    // Without an interactive desktop SetFocus may have no effect. The skip leaves before Close,
    // and TearDown's release of the page then lets go of site and filter.
    if (GetFocus() != Field())
        GTEST_SKIP() << "no keyboard focus in this window station";
    m_filter.m_sets.clear();
    SetWindowTextW(Field(), L"-2");
    // Moving the focus makes the edit control send EN_KILLFOCUS by itself, the notification that
    // LeaveField imitates in the other tests.
    SetFocus(m_frame);
    EXPECT_EQ(std::vector<int>{-2}, m_filter.m_sets);
    EXPECT_EQ(-2, m_filter.m_nOrder);
    Close();
}

TEST_F(PropPageTest, OtherMessagesWriteNothing)
{
    Open();
    m_site.m_status.clear();
    Type(L"1"); // EN_CHANGE and EN_UPDATE
    SendMessageW(Dialog(), WM_COMMAND, MAKEWPARAM(IDC_ORDER_OF_INTEGRATION, EN_SETFOCUS),
                 reinterpret_cast<LPARAM>(Field()));
    // The right notification from the wrong control: the page must look at the id as well as the
    // code.
    SendMessageW(Dialog(), WM_COMMAND, MAKEWPARAM(IDOK, EN_KILLFOCUS), 0);
    SendMessageW(Dialog(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_TRUE(m_filter.m_sets.empty());
    EXPECT_EQ(std::vector<DWORD>{PROPPAGESTATUS_DIRTY}, m_site.m_status) << "only the typing";
    EXPECT_TRUE(IsWindow(Dialog())) << "IDOK does not end a page";

    struct
    {
        UINT msg;
        WPARAM wParam;
        INT_PTR result;
    } const cases[] = {
        {WM_DESTROY, 0, TRUE},
        {WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), TRUE},
        {WM_COMMAND, MAKEWPARAM(IDC_ORDER_OF_INTEGRATION, EN_CHANGE), TRUE},
        {WM_APP, 0, FALSE},
        {WM_TIMER, 1, FALSE},
        {WM_SIZE, 0, FALSE},
    };
    // The handler is called directly, so its return value can be seen and the WM_DESTROY case does
    // not destroy the dialog. TRUE is expected for WM_DESTROY and both commands, FALSE for the
    // messages left to default handling.
    for (const auto& c : cases)
        EXPECT_EQ(c.result, m_page->OnReceiveMessage(Dialog(), c.msg, c.wParam, 0)) << "message " << c.msg;
    EXPECT_TRUE(m_filter.m_sets.empty());
    Close();
}

TEST_F(PropPageTest, ObjectWithoutTheParameterInterfaceIsRefused)
{
    CPlainObject other;
    IUnknown* objects[] = {&other};
    EXPECT_HR(E_NOINTERFACE, m_pp->SetObjects(1, objects));
    EXPECT_EQ(1, other.m_cRef) << "no reference kept";
    // Clearing the objects succeeds even though none was connected, whereas the direct
    // OnDisconnect below reports E_UNEXPECTED.
    EXPECT_HR(S_OK, m_pp->SetObjects(0, nullptr));

    EXPECT_HR(E_POINTER, m_page->OnConnect(nullptr));
    EXPECT_HR(E_UNEXPECTED, m_page->OnDisconnect()) << "nothing connected";

    // A dialog opened without an object shows nothing and writes nowhere.
    RECT rc{0, 0, 400, 200};
    ASSERT_HR(S_OK, m_pp->Activate(m_frame, &rc, FALSE));
    EXPECT_EQ(L"", WindowText(Field()));
    LeaveField();
    EXPECT_HR(S_OK, m_pp->Deactivate());
}

TEST_F(PropPageTest, FilterThatCannotReadItsOrderLeavesTheFieldEmpty)
{
    // The failed read must not stop the page from opening: Open still asserts that each step
    // succeeds. The field stays empty rather than showing 0, which would be a valid order.
    m_filter.m_hrGet = E_UNEXPECTED;
    Open();
    EXPECT_EQ(1, m_filter.m_nGets);
    EXPECT_EQ(L"", WindowText(Field()));
    Close();
}

TEST_F(PropPageTest, DisconnectingReleasesTheFilter)
{
    Open();
    EXPECT_EQ(2, m_filter.m_cRef) << "one reference while connected";
    ASSERT_HR(S_OK, m_pp->Deactivate());
    EXPECT_EQ(2, m_filter.m_cRef) << "closing the dialog keeps the connection";
    ASSERT_HR(S_OK, m_pp->SetObjects(0, nullptr));
    EXPECT_EQ(1, m_filter.m_cRef);
    EXPECT_HR(E_UNEXPECTED, m_page->OnDisconnect());

    // Connecting again takes one new reference, not two.
    IUnknown* objects[] = {&m_filter};
    ASSERT_HR(S_OK, m_pp->SetObjects(1, objects));
    // Connects a second time on top of the SetObjects above. The page must give up the reference
    // it already has, or the count would be 3.
    ASSERT_HR(S_OK, m_page->OnConnect(&m_filter));
    EXPECT_EQ(2, m_filter.m_cRef);
    ASSERT_HR(S_OK, m_pp->SetObjects(0, nullptr));
    EXPECT_EQ(1, m_filter.m_cRef);
    ASSERT_HR(S_OK, m_pp->SetPageSite(nullptr));
}

TEST_F(PropPageTest, FrameThatDropsTheObjectBeforeClosingTheDialog)
{
    Open();
    // The dialog is still open here and has lost its filter, so the typing and leaving below must
    // find nothing to write to.
    ASSERT_HR(S_OK, m_pp->SetObjects(0, nullptr));
    EXPECT_EQ(1, m_filter.m_cRef);
    m_site.m_status.clear();
    Type(L"1");
    LeaveField();
    EXPECT_TRUE(m_filter.m_sets.empty());
    EXPECT_TRUE(m_site.m_status.empty()) << "nothing was written, nothing changed";
    ASSERT_HR(S_OK, m_pp->Deactivate());
    ASSERT_HR(S_OK, m_pp->SetPageSite(nullptr));
}

TEST_F(PropPageTest, ReleasingAConnectedPageReleasesTheFilter)
{
    Open();
    // This was the last reference, so the page is destroyed here and m_page no longer points to an
    // object. Dialog, Field and Close cannot be used after it.
    m_pp.Reset(); // a frame that never says goodbye
    EXPECT_EQ(1, m_filter.m_cRef);
    EXPECT_EQ(1, m_site.m_cRef);
}

TEST(PropPageCreation, WithoutMemoryThereIsNoPage)
{
    const LONG nObjects = DsModuleObjectCount();
    // Starts as success, so the E_OUTOFMEMORY checked below must have been set by CreateInstance.
    HRESULT hr = S_OK;
    // Set only around the one call, since other nothrow allocations in the program would fail too
    // while it is on.
    s_bFailNothrowNew = true;
    CUnknown* pUnk = COvxIntDiffPropPage::CreateInstance(nullptr, &hr);
    s_bFailNothrowNew = false;
    EXPECT_EQ(nullptr, pUnk);
    EXPECT_HR(E_OUTOFMEMORY, hr);
    EXPECT_EQ(nObjects, DsModuleObjectCount());
}

TEST(PropPageCreation, PageAnswersPropertyPageAndIUnknownOnly)
{
    HRESULT hr = S_OK;
    CUnknown* pUnk = COvxIntDiffPropPage::CreateInstance(nullptr, &hr);
    ASSERT_HR(S_OK, hr);
    ASSERT_NE(nullptr, pUnk);
    ComPtr<IUnknown> page;
    ASSERT_HR(S_OK, pUnk->NonDelegatingQueryInterface(IID_PPV_ARGS(&page)));
    ComPtr<IPropertyPage> pp;
    EXPECT_HR(S_OK, page.As(&pp));
    ComPtr<IOvxIntDiff> notMine;
    EXPECT_HR(E_NOINTERFACE, page.As(&notMine));
    ComPtr<IPropertyPage2> pp2;
    EXPECT_HR(E_NOINTERFACE, page.As(&pp2));
    // A page that has never been opened has nothing to apply.
    EXPECT_HR(S_FALSE, pp->IsPageDirty());
}

TEST_F(PropPageTest, HelpAndAcceleratorsAreNotSupported)
{
    EXPECT_HR(E_NOTIMPL, m_pp->Help(nullptr));
    MSG msg{};
    EXPECT_HR(E_NOTIMPL, m_pp->TranslateAccelerator(&msg));
}

} // namespace

namespace {

// The platform's own property frame, driven from a second thread as a user would: type into
// the order field and press Enter, without moving the focus.
struct FrameDriver
{
    DWORD dwFrameThread = 0;
    const wchar_t* text = L"";
    // The driver thread writes this flag and the next; the test reads them after waiting for that
    // thread.
    bool bTyped = false;
    bool bForcedClose = false;

    // Walks the top-level windows of the given thread and all their descendants, and returns null
    // while the page is not there yet. The caller repeats the search until the frame has appeared.
    static HWND FindOrderField(DWORD dwThread)
    {
        struct Search
        {
            HWND field = nullptr;
        } s;
        EnumThreadWindows(
            dwThread,
            [](HWND top, LPARAM p) -> BOOL {
                auto* ps = reinterpret_cast<Search*>(p);
                EnumChildWindows(
                    top,
                    [](HWND child, LPARAM q) -> BOOL {
                        wchar_t cls[16] = {};
                        GetClassNameW(child, cls, 16);
                        // The id alone could belong to another control somewhere in the frame, so
                        // the window class has to match too.
                        if (GetDlgCtrlID(child) == IDC_ORDER_OF_INTEGRATION && lstrcmpiW(cls, L"Edit") == 0) {
                            reinterpret_cast<Search*>(q)->field = child;
                            // FALSE ends the inner enumeration at the first match; the outer
                            // callback then sees the field and stops as well.
                            return FALSE;
                        }
                        return TRUE;
                    },
                    p);
                return ps->field ? FALSE : TRUE;
            },
            reinterpret_cast<LPARAM>(&s));
        return s.field;
    }

    static DWORD WINAPI Run(void* pv)
    {
        auto* d = static_cast<FrameDriver*>(pv);
        HWND field = nullptr;
        // Up to 500 tries 10 ms apart, so the frame has roughly five seconds to appear.
        for (int i = 0; i < 500 && !field; ++i, Sleep(10))
            field = FindOrderField(d->dwFrameThread);
        if (!field)
            return 1;
        // The field lies several windows deep, so the root ancestor is taken as the frame to watch
        // and, if need be, to close.
        HWND frame = GetAncestor(field, GA_ROOT);
        // Sent across threads, so it returns only after the frame's thread has set the text. The
        // Enter below cannot overtake it.
        SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(d->text));
        d->bTyped = true;
        // Posted, because the key has to pass through the frame's message loop, where dialog
        // keyboard handling turns Enter into the default button. Sent directly, it would reach
        // only the edit control.
        PostMessageW(field, WM_KEYDOWN, VK_RETURN, 1);
        PostMessageW(field, WM_KEYUP, VK_RETURN, 0xC0000001);
        for (int i = 0; i < 500 && IsWindow(frame); ++i)
            Sleep(10);
        if (IsWindow(frame)) {
            // Enter did not close the frame: end it so that the test fails instead of waiting.
            d->bForcedClose = true;
            PostMessageW(frame, WM_COMMAND, IDCANCEL, 0);
            PostMessageW(frame, WM_CLOSE, 0, 0);
        }
        return 0;
    }
};

TEST(PropPageInThePlatformFrame, EnterInTheOrderFieldWritesTheOrder)
{
    const HRESULT hrInit = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_TRUE(SUCCEEDED(hrInit));
    HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, owner);
    CFakeIntDiff filter;
    filter.m_nOrder = 0;
    FrameDriver driver;
    // The frame will run on this thread, so this is where the driver has to look for its windows.
    driver.dwFrameThread = GetCurrentThreadId();
    driver.text = L"-1";
    // Started before the frame opens, because the call that opens it does not return until the
    // frame is closed.
    HANDLE hDriver = CreateThread(nullptr, 0, FrameDriver::Run, &driver, 0, nullptr);
    ASSERT_NE(nullptr, hDriver);
    IUnknown* objects[] = {&filter};
    CLSID page = CLSID_OvxIntDiffPropPage;
    // Here the page is created by COM from its class id rather than through CreateInstance, so the
    // class must be available to COM for this test.
    const HRESULT hr = OleCreatePropertyFrame(owner, 0, 0, L"Orvanta Int / Diff", 1, objects, 1, &page, 0, 0, nullptr);
    // The driver works on the local driver object and sets its flags there, so it gets time to
    // finish before they are read.
    WaitForSingleObject(hDriver, 10000);
    CloseHandle(hDriver);
    DestroyWindow(owner);
    EXPECT_HR(S_OK, hr);
    EXPECT_TRUE(driver.bTyped) << "the frame showed the page";
    EXPECT_FALSE(driver.bForcedClose) << "Enter closed the frame";
    EXPECT_EQ(-1, filter.m_nOrder) << "written sets: " << filter.m_sets.size();
    EXPECT_EQ(1, filter.m_cRef) << "the frame's page released the filter";
    CoUninitialize();
}

} // namespace
