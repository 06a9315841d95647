// Notifications to an open property page window: state, connection and property messages, sent
// synchronously with SendMessageW before the filter call returns, but never while the sending
// thread holds the filter lock (a page thread may be waiting for it).
#include "tests/framework/GraphFixture.h"
#include "tests/support/ComAssertions.h"

namespace {

constexpr UINT kStateMsg = WM_APP + 1;
constexpr UINT kConnectionMsg = WM_APP + 2;
constexpr UINT kPropertiesMsg = WM_APP + 3;

struct Message
{
    UINT msg;
    LPARAM lParam;
    bool filterLocked = false;   // the sending filter's lock was held by the sending thread

    bool operator==(const Message& o) const { return msg == o.msg && lParam == o.lParam; }
};

void PrintTo(const Message& m, std::ostream* os) { *os << "{msg " << m.msg - WM_APP << ", " << m.lParam << "}"; }

std::vector<Message>* s_pMessages = nullptr;
CCritSec* s_pWatchedLock = nullptr;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg >= WM_APP && msg < WM_APP + 16 && s_pMessages) {
        s_pMessages->push_back({msg, lParam, s_pWatchedLock && s_pWatchedLock->IsLockedByMe()});
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class NotificationTest : public GraphTest
{
protected:
    void SetUp() override
    {
        GraphTest::SetUp();
        WNDCLASSW wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"OrvaFrameworkNotificationTest";
        RegisterClassW(&wc);
        m_hwnd = CreateWindowExW(0, wc.lpszClassName, L"page", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 wc.hInstance, nullptr);
        ASSERT_NE(nullptr, m_hwnd) << GetLastError();
        s_pMessages = &m_messages;
    }
    void TearDown() override
    {
        s_pMessages = nullptr;
        s_pWatchedLock = nullptr;
        if (m_hwnd)
            DestroyWindow(m_hwnd);
        GraphTest::TearDown();
    }
    // Subscribes to all three kinds on the filter's notification interface.
    void Subscribe(IBaseFilter* pFilter, CCritSec* pLock)
    {
        ComPtr<IOvxNotifyPropertyPage> n;
        ASSERT_HR(S_OK, pFilter->QueryInterface(IID_PPV_ARGS(&n)));
        ASSERT_HR(S_OK, n->SetNotifyWindow(m_hwnd));
        ASSERT_HR(S_OK, n->SetStateMessage(kStateMsg));
        ASSERT_HR(S_OK, n->SetConnectionMessage(kConnectionMsg));
        ASSERT_HR(S_OK, n->SetPropertiesMessage(kPropertiesMsg));
        m_messages.clear();
        s_pWatchedLock = pLock;
    }
    std::vector<Message> Take()
    {
        std::vector<Message> m;
        m.swap(m_messages);
        return m;
    }

    HWND m_hwnd = nullptr;
    std::vector<Message> m_messages;
};

TEST_F(NotificationTest, SubscribingSendsTheCurrentStateOnceWindowAndNumberAreSet)
{
    CTestFilter* p = nullptr;
    ComPtr<IBaseFilter> f = MakeFilter(&p, 1, 1);
    ComPtr<IOvxNotifyPropertyPage> n;
    ASSERT_HR(S_OK, f->QueryInterface(IID_PPV_ARGS(&n)));
    ASSERT_HR(S_OK, n->SetNotifyWindow(m_hwnd));
    EXPECT_TRUE(Take().empty()) << "no state message number yet";
    ASSERT_HR(S_OK, n->SetStateMessage(kStateMsg));
    ASSERT_HR(S_OK, n->SetConnectionMessage(kConnectionMsg));
    ASSERT_HR(S_OK, n->SetPropertiesMessage(kPropertiesMsg));
    const std::vector<Message> expected = {{kStateMsg, TRUE}, {kConnectionMsg, FALSE}, {kPropertiesMsg, 0}};
    EXPECT_EQ(expected, Take());
    ASSERT_HR(S_OK, n->SetNotifyWindow(m_hwnd));
    EXPECT_EQ((std::vector<Message>{{kStateMsg, TRUE}}), Take());
    ASSERT_HR(S_OK, n->SetNotifyWindow(nullptr));
    ASSERT_HR(S_OK, n->SetStateMessage(kStateMsg));
    ASSERT_HR(S_OK, f->Pause());
    EXPECT_TRUE(Take().empty()) << "no window, no messages";

    // A filter without pins sends no connection or property message on subscribing.
    CTestFilter* pEmpty = nullptr;
    ComPtr<IBaseFilter> empty = MakeFilter(&pEmpty, 0, 0);
    Subscribe(empty.Get(), &pEmpty->m_csFilter);
    ASSERT_HR(S_OK, empty->QueryInterface(IID_PPV_ARGS(&n)));
    ASSERT_HR(S_OK, n->SetConnectionMessage(kConnectionMsg));
    ASSERT_HR(S_OK, n->SetPropertiesMessage(kPropertiesMsg));
    EXPECT_TRUE(Take().empty());
}

struct StateStep
{
    char op;   // 'p' Pause, 'r' Run, 's' Stop
    std::vector<Message> expected;
};

struct StateCase
{
    const char* name;
    bool transform;
    std::vector<StateStep> steps;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class StateNotificationTest : public NotificationTest, public testing::WithParamInterface<StateCase>
{
};

TEST_P(StateNotificationTest, StateChangesNotifyOnceTheFilterLockIsReleased)
{
    const StateCase& c = GetParam();
    ComPtr<IBaseFilter> f;
    CCritSec* pLock = nullptr;
    if (c.transform) {
        BuildChain("STK");
        f = m_chain[1].filter;
        pLock = &m_chain[1].pTransform->m_csFilter;
    } else {
        CTestFilter* p = nullptr;
        f = MakeFilter(&p, 1, 1);
        pLock = &p->m_csFilter;
    }
    Subscribe(f.Get(), pLock);
    for (const StateStep& s : c.steps) {
        HRESULT hr = s.op == 'p' ? f->Pause() : s.op == 'r' ? f->Run(0) : f->Stop();
        ASSERT_HR(S_OK, hr);
        std::vector<Message> got = Take();
        EXPECT_EQ(s.expected, got) << "after " << s.op;
        for (const Message& m : got)
            EXPECT_FALSE(m.filterLocked);
    }
}

const Message kStopped{kStateMsg, TRUE};
const Message kActive{kStateMsg, FALSE};

INSTANTIATE_TEST_SUITE_P(
    Sequences, StateNotificationTest,
    testing::Values(StateCase{"base", false, {{'s', {kStopped}}, {'p', {kActive}}, {'p', {}}, {'r', {}},
                                              {'p', {}}, {'s', {kStopped}}, {'r', {kActive}}, {'s', {kStopped}}}},
                    StateCase{"transform", true, {{'s', {}}, {'p', {kActive}}, {'r', {}}, {'p', {}},
                                                  {'s', {kStopped}}, {'s', {}}, {'r', {kActive}}, {'s', {kStopped}}}}));

TEST_F(NotificationTest, ConnectionsAndPropertyChangesAreNotified)
{
    ChainElement src = Add('S'), tr = Add('T'), sink = Add('K');
    Subscribe(tr.filter.Get(), &tr.pTransform->m_csFilter);
    ASSERT_HR(S_OK, Connect(src.Out(), tr.In()));
    std::vector<Message> got = Take();
    // The input adopted the source's object (properties), then its allocator was agreed.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ((Message{kConnectionMsg, TRUE}), got.back());
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), Message{kPropertiesMsg, 0}));

    ASSERT_HR(S_OK, Connect(tr.Out(), sink.In()));
    got = Take();
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), Message{kConnectionMsg, TRUE}));
    // Pulling the sink's preroll count runs the filter's hook, which notifies properties.
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), Message{kPropertiesMsg, 0}));

    ASSERT_HR(S_OK, OvxPin(sink.In())->SetPrerollSampleCount(4));
    EXPECT_EQ((std::vector<Message>{{kPropertiesMsg, 0}}), Take());

    ASSERT_HR(S_OK, m_graph->Disconnect(tr.Out()));
    EXPECT_EQ((std::vector<Message>{{kConnectionMsg, FALSE}}), Take());
    ASSERT_HR(S_OK, m_graph->Disconnect(tr.In()));
    got = Take();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ((Message{kConnectionMsg, FALSE}), got.back());
}

TEST_F(NotificationTest, ConnectionNotificationsArriveOutsideTheFilterLock)
{
    ChainElement src = Add('S'), tr = Add('T'), sink = Add('K');
    Subscribe(tr.filter.Get(), &tr.pTransform->m_csFilter);
    ASSERT_HR(S_OK, Connect(src.Out(), tr.In()));
    ASSERT_HR(S_OK, Connect(tr.Out(), sink.In()));
    ASSERT_HR(S_OK, m_graph->Disconnect(tr.Out()));
    const std::vector<Message> got = Take();
    ASSERT_FALSE(got.empty());
    for (const Message& m : got)
        EXPECT_FALSE(m.filterLocked) << "message " << m.msg - WM_APP;
}

// A page window on a thread of its own, as a property frame runs it. On kLockNow the thread
// calls into the filter (GetState takes the filter lock), as a page does when it refreshes.
constexpr UINT kLockNow = WM_APP + 8;

struct PageThread
{
    IBaseFilter* pFilter = nullptr;
    HANDLE hReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE hInsideFilterCall = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND hwnd = nullptr;
    DWORD dwThreadId = 0;
    std::vector<Message> received;   // touched by the page thread only while it runs

    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        auto* p = reinterpret_cast<PageThread*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (p && msg == kLockNow) {
            SetEvent(p->hInsideFilterCall);
            FILTER_STATE state;
            p->pFilter->GetState(0, &state);
            return 0;
        }
        if (p && msg >= WM_APP && msg < WM_APP + 8) {
            p->received.push_back({msg, lParam});
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    static DWORD WINAPI Run(void* pv)
    {
        auto* p = static_cast<PageThread*>(pv);
        WNDCLASSW wc{};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"OrvaFrameworkPageThreadTest";
        RegisterClassW(&wc);
        // The null display driver refuses top-level windows without a parent; a message-only
        // window is all a notification needs.
        p->hwnd = CreateWindowExW(0, wc.lpszClassName, L"page", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  wc.hInstance, nullptr);
        if (p->hwnd)
            SetWindowLongPtrW(p->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(p));
        SetEvent(p->hReady);
        MSG msg;
        while (p->hwnd && GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        return 0;
    }
};

struct StopWhileLocked
{
    CTestFilter* pFilter;
    PageThread* pPage;
    HRESULT hr = E_PENDING;
    // A host thread inside a locking call of the filter (here: holding the lock itself) when
    // the page thread calls in, then stopping the filter, which notifies the page.
    static DWORD WINAPI Run(void* pv)
    {
        auto* p = static_cast<StopWhileLocked*>(pv);
        CAutoLock lock(&p->pFilter->m_csFilter);
        PostMessageW(p->pPage->hwnd, kLockNow, 0, 0);
        WaitForSingleObject(p->pPage->hInsideFilterCall, 10000);
        p->hr = static_cast<IBaseFilter*>(p->pFilter)->Stop();
        return 0;
    }
};

TEST_F(NotificationTest, APageThreadInsideAFilterCallDoesNotDeadlockAStateChange)
{
    CTestFilter* p = nullptr;
    ComPtr<IBaseFilter> f = MakeFilter(&p, 1, 1);
    PageThread page;
    page.pFilter = f.Get();
    HANDLE hPage = CreateThread(nullptr, 0, PageThread::Run, &page, 0, &page.dwThreadId);
    ASSERT_NE(nullptr, hPage);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(page.hReady, 10000));
    ASSERT_NE(nullptr, page.hwnd);
    ComPtr<IOvxNotifyPropertyPage> n;
    ASSERT_HR(S_OK, f->QueryInterface(IID_PPV_ARGS(&n)));
    ASSERT_HR(S_OK, n->SetStateMessage(kStateMsg));
    ASSERT_HR(S_OK, n->SetNotifyWindow(page.hwnd));   // sent to the page thread, which pumps

    StopWhileLocked stopper{p, &page};
    HANDLE hStopper = CreateThread(nullptr, 0, StopWhileLocked::Run, &stopper, 0, nullptr);
    ASSERT_NE(nullptr, hStopper);
    const DWORD wait = WaitForSingleObject(hStopper, 5000);
    EXPECT_EQ(WAIT_OBJECT_0, wait) << "Stop waits for a page thread that waits for the filter lock";
    if (wait != WAIT_OBJECT_0) {
        // Break the deadlock so that the suite goes on: without its thread the page's window
        // is gone, and the stopper's SendMessageW returns.
        TerminateThread(hPage, 1);
        WaitForSingleObject(hStopper, 5000);
    } else {
        PostMessageW(page.hwnd, WM_QUIT, 0, 0);
        WaitForSingleObject(hPage, 5000);
        EXPECT_HR(S_OK, stopper.hr);
        EXPECT_EQ((std::vector<Message>{{kStateMsg, TRUE}, {kStateMsg, TRUE}}), page.received)
            << "subscribing, then the stop";
    }
    ASSERT_HR(S_OK, n->SetNotifyWindow(nullptr));
    CloseHandle(hStopper);
    CloseHandle(hPage);
    CloseHandle(page.hReady);
    CloseHandle(page.hInsideFilterCall);
}

} // namespace
