// Notifications to an open property page window: state, connection and property messages, sent
// synchronously with SendMessageW while the filter lock is held.
#include "tests/framework/GraphFixture.h"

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
        ASSERT_EQ(S_OK, pFilter->QueryInterface(IID_IOvxNotifyPropertyPage, reinterpret_cast<void**>(n.GetAddressOf())));
        ASSERT_EQ(S_OK, n->SetNotifyWindow(m_hwnd));
        ASSERT_EQ(S_OK, n->SetStateMessage(kStateMsg));
        ASSERT_EQ(S_OK, n->SetConnectionMessage(kConnectionMsg));
        ASSERT_EQ(S_OK, n->SetPropertiesMessage(kPropertiesMsg));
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
    ASSERT_EQ(S_OK, f->QueryInterface(IID_IOvxNotifyPropertyPage, reinterpret_cast<void**>(n.GetAddressOf())));
    ASSERT_EQ(S_OK, n->SetNotifyWindow(m_hwnd));
    EXPECT_TRUE(Take().empty()) << "no state message number yet";
    ASSERT_EQ(S_OK, n->SetStateMessage(kStateMsg));
    ASSERT_EQ(S_OK, n->SetConnectionMessage(kConnectionMsg));
    ASSERT_EQ(S_OK, n->SetPropertiesMessage(kPropertiesMsg));
    const std::vector<Message> expected = {{kStateMsg, TRUE}, {kConnectionMsg, FALSE}, {kPropertiesMsg, 0}};
    EXPECT_EQ(expected, Take());
    ASSERT_EQ(S_OK, n->SetNotifyWindow(m_hwnd));
    EXPECT_EQ((std::vector<Message>{{kStateMsg, TRUE}}), Take());
    ASSERT_EQ(S_OK, n->SetNotifyWindow(nullptr));
    ASSERT_EQ(S_OK, n->SetStateMessage(kStateMsg));
    ASSERT_EQ(S_OK, f->Pause());
    EXPECT_TRUE(Take().empty()) << "no window, no messages";

    // A filter without pins sends no connection or property message on subscribing.
    CTestFilter* pEmpty = nullptr;
    ComPtr<IBaseFilter> empty = MakeFilter(&pEmpty, 0, 0);
    Subscribe(empty.Get(), &pEmpty->m_csFilter);
    ASSERT_EQ(S_OK, empty->QueryInterface(IID_IOvxNotifyPropertyPage, reinterpret_cast<void**>(n.ReleaseAndGetAddressOf())));
    ASSERT_EQ(S_OK, n->SetConnectionMessage(kConnectionMsg));
    ASSERT_EQ(S_OK, n->SetPropertiesMessage(kPropertiesMsg));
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

TEST_P(StateNotificationTest, StateChangesNotifyUnderTheFilterLock)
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
        ASSERT_EQ(S_OK, hr);
        std::vector<Message> got = Take();
        EXPECT_EQ(s.expected, got) << "after " << s.op;
        for (const Message& m : got)
            EXPECT_TRUE(m.filterLocked);
    }
}

const Message kStopped{kStateMsg, TRUE, true};
const Message kActive{kStateMsg, FALSE, true};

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
    ASSERT_EQ(S_OK, Connect(src.Out(), tr.In()));
    std::vector<Message> got = Take();
    // The input adopted the source's object (properties), then its allocator was agreed.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ((Message{kConnectionMsg, TRUE}), got.back());
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), Message{kPropertiesMsg, 0}));

    ASSERT_EQ(S_OK, Connect(tr.Out(), sink.In()));
    got = Take();
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), Message{kConnectionMsg, TRUE}));
    // Pulling the sink's preroll count runs the filter's hook, which notifies properties.
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), Message{kPropertiesMsg, 0}));

    ASSERT_EQ(S_OK, OvxPin(sink.In())->SetPrerollSampleCount(4));
    EXPECT_EQ((std::vector<Message>{{kPropertiesMsg, 0}}), Take());

    ASSERT_EQ(S_OK, m_graph->Disconnect(tr.Out()));
    EXPECT_EQ((std::vector<Message>{{kConnectionMsg, FALSE}}), Take());
    ASSERT_EQ(S_OK, m_graph->Disconnect(tr.In()));
    got = Take();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ((Message{kConnectionMsg, FALSE}), got.back());
}

} // namespace
