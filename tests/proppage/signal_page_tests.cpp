// The family's common property page "Signal" (OvxFamily.dll), as a host meets it: created from
// the list a connected Int / Diff gives through ISpecifyPropertyPages and shown in the
// platform's property frame. Under the null display driver a capture shows backgrounds only,
// so the "screenshot" is the page's window tree read while the frame shows it: the table's
// headers and cells (printed to the test log as the page shows them), each cell's text fitting
// its column and the columns the table. A change of the filter's media properties while the
// page is open refreshes it.
#include "tests/harness/OvxGraphHarness.h"
#include "tests/support/TestWatchdog.h"

#include "Contracts/OvxInterfaces.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <ocidl.h>
#include <olectl.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using Microsoft::WRL::ComPtr;
using namespace Orvanta::Testing;

namespace
{
constexpr double kRate = 8000.0;
constexpr UINT kRecorderPreroll = 20;

// Source (int16 audio, velocity) -> Int / Diff integrating -> recorder asking for its preroll.
struct PageGraph
{
    CGraphHarness h;
    ComPtr<IBaseFilter> spFilter;

    HRESULT Build()
    {
        HRESULT hr = h.Status();
        ComPtr<IOvxMediaPropertyObject> spSourceObject;
        ComPtr<IOvxIntDiff> spParams;
        if (SUCCEEDED(hr))
            hr = h.Source()->GetMediaPropertyObject(&spSourceObject);
        if (SUCCEEDED(hr))
            hr = spSourceObject->PutQuantity(OVX_QUANTITY_VELOCITY);
        if (SUCCEEDED(hr))
            hr = spSourceObject->PutUnit(L"m/s");
        if (SUCCEEDED(hr))
            hr = spSourceObject->PutScaleFactor(0.001);
        if (SUCCEEDED(hr))
            hr = h.SetFormat(Int16Audio(kRate));
        if (SUCCEEDED(hr))
            hr = h.Recorder()->SetPrerollSampleCount(kRecorderPreroll);
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(CLSID_OvxIntDiff, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spFilter));
        if (SUCCEEDED(hr))
            hr = spFilter.As(&spParams);
        if (SUCCEEDED(hr))
            hr = spParams->SetOrderOfIntegration(1);
        if (SUCCEEDED(hr))
            hr = h.Connect(spFilter.Get());
        return hr;
    }
};

std::wstring PinName(IBaseFilter* pFilter, PIN_DIRECTION dir)
{
    ComPtr<IPin> spPin;
    PIN_INFO info{};
    if (!FirstPin(pFilter, dir, &spPin) || FAILED(spPin->QueryPinInfo(&info)))
        return L"?";
    if (info.pFilter)
        info.pFilter->Release();
    return info.achName;
}

UINT PrerollOf(IBaseFilter* pFilter, PIN_DIRECTION dir)
{
    ComPtr<IPin> spPin;
    ComPtr<IOvxPin> spOvx;
    UINT n = 0;
    if (FirstPin(pFilter, dir, &spPin) && SUCCEEDED(spPin.As(&spOvx)))
        spOvx->GetPrerollSampleCount(&n);
    return n;
}

// The integrator's output scale: the input's times 1 / (2 pi fs / 100), as the page prints it.
std::wstring IntegratedScale()
{
    wchar_t sz[64] = {};
    swprintf(sz, 64, L"%.6g", 0.001 / (6.283185307179586 * kRate / 100.0));
    return sz;
}

// What the page's table shows, read from its window: headers, then rows of cells.
struct Table
{
    HWND hwnd = nullptr;
    std::vector<std::wstring> headers;
    std::vector<std::vector<std::wstring>> rows;
    std::vector<int> widths;
    std::vector<std::vector<int>> textWidths;   // of each cell, in the table's font
    int nClientWidth = 0;

    std::wstring Cell(const std::wstring& row, size_t column) const
    {
        for (const auto& r : rows)
            if (!r.empty() && r[0] == row && column < r.size())
                return r[column];
        return L"(no row " + row + L")";
    }
};

HWND FindTable(DWORD dwThread)
{
    HWND found = nullptr;
    EnumThreadWindows(
        dwThread,
        [](HWND top, LPARAM p) -> BOOL {
            EnumChildWindows(
                top,
                [](HWND child, LPARAM q) -> BOOL {
                    wchar_t cls[32] = {};
                    GetClassNameW(child, cls, 32);
                    if (lstrcmpiW(cls, WC_LISTVIEWW) == 0 && IsWindowVisible(child)) {
                        *reinterpret_cast<HWND*>(q) = child;
                        return FALSE;
                    }
                    return TRUE;
                },
                p);
            return *reinterpret_cast<HWND*>(p) ? FALSE : TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

Table ReadTable(HWND hwnd)
{
    Table t;
    t.hwnd = hwnd;
    HWND hHeader = reinterpret_cast<HWND>(SendMessageW(hwnd, LVM_GETHEADER, 0, 0));
    const int nColumns = hHeader ? static_cast<int>(SendMessageW(hHeader, HDM_GETITEMCOUNT, 0, 0)) : 0;
    for (int c = 0; c < nColumns; ++c) {
        wchar_t text[256] = {};
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        col.pszText = text;
        col.cchTextMax = 256;
        SendMessageW(hwnd, LVM_GETCOLUMNW, c, reinterpret_cast<LPARAM>(&col));
        t.headers.push_back(text);
        t.widths.push_back(col.cx);
    }
    const int nRows = static_cast<int>(SendMessageW(hwnd, LVM_GETITEMCOUNT, 0, 0));
    for (int r = 0; r < nRows; ++r) {
        std::vector<std::wstring> row;
        std::vector<int> rowWidths;
        for (int c = 0; c < nColumns; ++c) {
            wchar_t text[256] = {};
            LVITEMW item{};
            item.iSubItem = c;
            item.pszText = text;
            item.cchTextMax = 256;
            SendMessageW(hwnd, LVM_GETITEMTEXTW, r, reinterpret_cast<LPARAM>(&item));
            row.push_back(text);
            rowWidths.push_back(static_cast<int>(SendMessageW(hwnd, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text))));
        }
        t.rows.push_back(row);
        t.textWidths.push_back(rowWidths);
    }
    RECT rc{};
    GetClientRect(hwnd, &rc);
    t.nClientWidth = rc.right - rc.left;
    return t;
}

void PrintTable(const Table& t)
{
    std::string line = "[page]";
    for (const auto& h : t.headers)
        line += " | " + std::string(h.begin(), h.end());
    std::printf("%s\n", line.c_str());
    for (const auto& r : t.rows) {
        std::wstring w = L"[page]";
        for (const auto& c : r)
            w += L" | " + c;
        std::printf("%ls\n", w.c_str());
    }
}

TEST(SignalPage, IntDiffListsItAndItIsRegistered)
{
    PageGraph g;
    ASSERT_EQ(S_OK, g.Build());
    ComPtr<ISpecifyPropertyPages> spSpecify;
    ASSERT_EQ(S_OK, g.spFilter.As(&spSpecify));
    CAUUID pages{};
    ASSERT_EQ(S_OK, spSpecify->GetPages(&pages));
    ASSERT_EQ(2u, pages.cElems);
    EXPECT_EQ(CLSID_OvxFilterPropertyPage, pages.pElems[1]);
    ComPtr<IPropertyPage> spPage;
    EXPECT_EQ(S_OK, CoCreateInstance(pages.pElems[1], nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spPage)));
    CoTaskMemFree(pages.pElems);
    ASSERT_TRUE(spPage);
    PROPPAGEINFO info{};
    info.cb = sizeof info;
    ASSERT_EQ(S_OK, spPage->GetPageInfo(&info));
    EXPECT_STREQ(L"Signal", info.pszTitle);
    EXPECT_GT(info.size.cx, 0);
    EXPECT_GT(info.size.cy, 0);
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);

    // An object that is no filter is refused, as a frame would be told.
    ComPtr<IUnknown> spNoFilter;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_OvxMediaProperties, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spNoFilter)));
    IUnknown* objects[] = {spNoFilter.Get()};
    EXPECT_EQ(E_NOINTERFACE, spPage->SetObjects(1, objects));
}

// The page in the platform's frame on a thread of its own (a single-threaded apartment, as a
// host's user interface), read from here while it shows.
TEST(SignalPage, ShownInThePlatformFrameItIsReadableAndFollowsTheFilter)
{
    PageGraph g;
    ASSERT_EQ(S_OK, g.Build());
    const std::wstring inName = PinName(g.spFilter.Get(), PINDIR_INPUT);
    const std::wstring outName = PinName(g.spFilter.Get(), PINDIR_OUTPUT);
    const UINT nInputPreroll = PrerollOf(g.spFilter.Get(), PINDIR_INPUT);
    ASSERT_GT(nInputPreroll, kRecorderPreroll) << "the integrator asks for its own preroll on top";

    std::atomic<DWORD> dwFrameThread{0};
    std::atomic<HRESULT> hrFrame{E_PENDING};
    HANDLE hStarted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread frame([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        dwFrameThread = GetCurrentThreadId();
        // The null display driver needs a parent for the frame.
        HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
        SetEvent(hStarted);
        IUnknown* objects[] = {g.spFilter.Get()};
        CLSID page = CLSID_OvxFilterPropertyPage;
        hrFrame = OleCreatePropertyFrame(owner, 0, 0, L"Orvanta Int / Diff", 1, objects, 1, &page, 0, 0, nullptr);
        DestroyWindow(owner);
        CoUninitialize();
    });
    WaitForSingleObject(hStarted, INFINITE);
    CloseHandle(hStarted);

    HWND hTable = nullptr;
    {
        OrvaTest::Awaiting waiting("the frame showing the page");
        for (int i = 0; i < 1000 && !hTable; ++i, Sleep(10))
            hTable = FindTable(dwFrameThread);
    }
    bool bRefreshed = false;
    Table shown, refreshed;
    if (hTable) {
        shown = ReadTable(hTable);
        // Downstream asks for more preroll: the filter's notification refreshes the page.
        EXPECT_EQ(S_OK, g.h.Recorder()->SetPrerollSampleCount(kRecorderPreroll + 10));
        for (int i = 0; i < 500 && !bRefreshed; ++i, Sleep(10)) {
            refreshed = ReadTable(hTable);
            bRefreshed = refreshed.Cell(L"Preroll count", 2) == std::to_wstring(kRecorderPreroll + 10);
        }
        HWND hFrame = GetAncestor(hTable, GA_ROOT);
        PostMessageW(hFrame, WM_COMMAND, IDCANCEL, 0);
    }
    {
        OrvaTest::Awaiting waiting("the frame closing");
        frame.join();
    }
    ASSERT_TRUE(hTable) << "the frame showed no table";
    EXPECT_EQ(S_OK, hrFrame.load());
    PrintTable(shown);

    // One column per pin, one row per property, every value of the connection.
    ASSERT_EQ(3u, shown.headers.size());
    EXPECT_EQ(L"Pin " + inName, shown.headers[1]);
    EXPECT_EQ(L"Pin " + outName, shown.headers[2]);
    const struct
    {
        const wchar_t* row;
        std::wstring input, output;
    } expected[] = {
        {L"Connected", L"yes", L"yes"},
        {L"Kind", L"audio", L"audio"},
        {L"Sample rate", L"8000 Hz", L"8000 Hz"},
        {L"Bits per value", L"16, integer", L"32, floating point"},
        {L"Quantity", L"Velocity [m/s]", L"Displacement [m]"},
        {L"Scale factor", L"0.001", IntegratedScale()},
        {L"Preroll count", std::to_wstring(nInputPreroll), std::to_wstring(kRecorderPreroll)},
        {L"Stream enabled", L"yes", L"yes"},
    };
    EXPECT_EQ(std::size(expected), shown.rows.size());
    for (const auto& e : expected) {
        EXPECT_EQ(e.input, shown.Cell(e.row, 1)) << testing::PrintToString(std::wstring(e.row));
        EXPECT_EQ(e.output, shown.Cell(e.row, 2)) << testing::PrintToString(std::wstring(e.row));
    }

    // Readable: no cell is cut by its column, and the columns fit the table.
    int nTotal = 0;
    for (size_t c = 0; c < shown.headers.size(); ++c) {
        nTotal += shown.widths[c];
        for (size_t r = 0; r < shown.rows.size(); ++r) {
            EXPECT_GT(shown.textWidths[r][c], shown.rows[r][c].empty() ? -1 : 0) << "the table measured its text";
            EXPECT_LE(shown.textWidths[r][c] + 12, shown.widths[c])
                << "cut: " << testing::PrintToString(shown.rows[r][c]);
        }
    }
    EXPECT_LE(nTotal, shown.nClientWidth + 1) << "the table needs a horizontal scroll";

    EXPECT_TRUE(bRefreshed) << "the page did not follow the filter's new preroll count";
}
}
