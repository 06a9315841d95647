// A host may keep any interface it was given. Pins, the type enumerators reached through them
// and the media-property objects they hand out stay usable after the host has released the
// filter itself, for the system's filter and for the family's source, recorder and adapter.
#include "tests/harness/HarnessTestSupport.h"

#include "Family/OvxFamilyFilters.h"

#include <string>
#include <vector>

using namespace Orvanta::Testing;

namespace
{
struct FilterClass
{
    const char* name;
    const CLSID* clsid;
    int nPins;
    bool bNumberedIds;   // the framework's pins are identified by position, the family's by name
};

void PrintTo(const FilterClass& c, std::ostream* os) { *os << c.name; }

// What a graph editor holds of one pin after the filter has gone out of its hands.
struct HeldPin
{
    ComPtr<IPin> spPin;
    ComPtr<IEnumMediaTypes> spTypes;
    ComPtr<IOvxMediaPropertyObject> spPinAsObject;   // the pin itself, forwarding
    ComPtr<IOvxMediaPropertyObject> spObject;        // the object the pin holds, if any
};

class PinLifetime : public testing::TestWithParam<FilterClass>
{
};

TEST_P(PinLifetime, PinsEnumeratorsAndMediaPropertyObjectsOutliveTheFilter)
{
    const FilterClass& c = GetParam();
    std::vector<HeldPin> held;
    IBaseFilter* pFilterSeen = nullptr;   // identity only, never called through
    {
        ComPtr<IBaseFilter> spFilter;
        ASSERT_HR(S_OK, CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spFilter)));
        pFilterSeen = spFilter.Get();
        ComPtr<IEnumPins> spPins;
        ASSERT_HR(S_OK, spFilter->EnumPins(&spPins));
        for (ComPtr<IPin> spPin; spPins->Next(1, spPin.ReleaseAndGetAddressOf(), nullptr) == S_OK;) {
            HeldPin h;
            h.spPin = spPin;
            ASSERT_HR(S_OK, spPin->EnumMediaTypes(&h.spTypes));
            // Only the framework's pins answer the pin itself as an object.
            spPin->QueryInterface(IID_PPV_ARGS(&h.spPinAsObject));
            // The adapter's input is a plain DirectShow pin.
            ComPtr<IOvxPin> spOvx;
            if (SUCCEEDED(spPin->QueryInterface(IID_PPV_ARGS(&spOvx))))
                spOvx->GetMediaPropertyObject(&h.spObject);
            held.push_back(h);
        }
        ASSERT_EQ(c.nPins, static_cast<int>(held.size()));
    }   // the host releases the filter and the pin enumerator

    for (size_t i = 0; i < held.size(); ++i) {
        SCOPED_TRACE("pin " + std::to_string(i + 1));
        IPin* pPin = held[i].spPin.Get();
        LPWSTR pszId = nullptr;
        ASSERT_HR(S_OK, pPin->QueryId(&pszId));
        ASSERT_NE(pszId, nullptr);
        if (c.bNumberedIds) {
            EXPECT_EQ(std::wstring(pszId), std::to_wstring(i + 1));
        }
        CoTaskMemFree(pszId);
        PIN_INFO info{};
        ASSERT_HR(S_OK, pPin->QueryPinInfo(&info));
        EXPECT_EQ(info.pFilter, pFilterSeen) << "the pin's filter is the one the host had";
        FILTER_INFO filterInfo{};
        EXPECT_HR(S_OK, info.pFilter->QueryFilterInfo(&filterInfo));
        if (filterInfo.pGraph)
            filterInfo.pGraph->Release();
        info.pFilter->Release();
        ComPtr<IPin> spConnected;
        EXPECT_HR(VFW_E_NOT_CONNECTED, pPin->ConnectedTo(&spConnected));

        // The type enumerator asks the pin, and through it the filter.
        AM_MEDIA_TYPE* pmt = nullptr;
        ULONG nFetched = 0;
        const HRESULT hr = held[i].spTypes->Next(1, &pmt, &nFetched);
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
        if (hr == S_OK && pmt) {
            if (pmt->pbFormat)
                CoTaskMemFree(pmt->pbFormat);
            if (pmt->pUnk)
                pmt->pUnk->Release();
            CoTaskMemFree(pmt);
        }
        EXPECT_HR(S_OK, held[i].spTypes->Reset());

        double d = 0;
        if (held[i].spPinAsObject) {
            const HRESULT hrPin = held[i].spPinAsObject->GetScaleFactor(&d);
            EXPECT_TRUE(hrPin == S_OK || hrPin == E_FAIL) << std::hex << hrPin;
        }
        if (held[i].spObject) {
            EXPECT_HR(S_OK, held[i].spObject->PutScaleFactor(2.5));
            EXPECT_HR(S_OK, held[i].spObject->GetScaleFactor(&d));
            EXPECT_EQ(d, 2.5);
        }
    }

    // Released in the order least kind to the filter: pins first, the objects they gave last.
    for (HeldPin& h : held) {
        h.spPin.Reset();
        h.spPinAsObject.Reset();
    }
    for (HeldPin& h : held)
        h.spTypes.Reset();
    double d = 0;
    for (HeldPin& h : held) {
        if (h.spObject) {
            EXPECT_HR(S_OK, h.spObject->GetScaleFactor(&d));
        }
    }
    held.clear();
}

INSTANTIATE_TEST_SUITE_P(Filters, PinLifetime,
                         testing::Values(FilterClass{"IntDiff", &CLSID_OvxIntDiff, 2, true},
                                         FilterClass{"SignalSource", &CLSID_OvxSignalSource, 1, false},
                                         FilterClass{"SignalRecorder", &CLSID_OvxSignalRecorder, 1, false},
                                         FilterClass{"SignalAdapter", &CLSID_OvxSignalAdapter, 2, false}),
                         [](const testing::TestParamInfo<FilterClass>& info) { return std::string(info.param.name); });
}
