// A filter graph of Wine's filter graph manager for the tests, with chains of test filters
// described by letters:
//   S  framework source (one output pin)          s  platform-only source
//   P  platform-only pass-through (no IOvxPin)    T  framework transform (negates)
//   K  framework sink (one input pin)             X  platform-only splitter, M  mixer
#pragma once

#include "tests/framework/FrameworkTestFilters.h"
#include "tests/support/ComAssertions.h"

#include <memory>
#include <string>

struct ChainElement
{
    char kind;
    ComPtr<IBaseFilter> filter;
    CTestFilter* pTest = nullptr;
    CTestTransform* pTransform = nullptr;
    CPlainFilter* pPlain = nullptr;

    IPin* In() const
    {
        if (pTest)
            return pTest->In(0);
        if (pTransform)
            return pTransform->Input();
        return pPlain->m_bInput ? &pPlain->m_in : nullptr;
    }
    IPin* Out() const
    {
        if (pTest)
            return pTest->OutputPinCount() ? pTest->Out(0) : nullptr;
        if (pTransform)
            return pTransform->Output();
        return pPlain->m_nOutputs ? pPlain->Out(0) : nullptr;
    }
};

class GraphTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_baseline = DsModuleObjectCount();
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&m_graph)));
        ASSERT_HR(S_OK, m_graph.As(&m_control));
    }
    void TearDown() override
    {
        if (m_control)
            m_control->Stop();
        m_control.Reset();
        m_graph.Reset();
        m_chain.clear();
        // The graph disconnects and releases everything: no filter, pin or allocator is left.
        EXPECT_EQ(m_baseline, DsModuleObjectCount());
    }

    ChainElement Add(char kind, BOOL bSame = FALSE, BOOL bLink = TRUE, BOOL bQueue = FALSE)
    {
        ChainElement e;
        e.kind = kind;
        switch (kind) {
        case 'S': e.filter = MakeFilter(&e.pTest, 0, 1); break;
        case 'K': e.filter = MakeFilter(&e.pTest, 1, 0); break;
        case 'T': e.filter = MakeFilter(&e.pTransform, bSame, bLink, bQueue); break;
        case 'P': e.filter = MakeFilter(&e.pPlain, true, 1); break;
        case 'X': e.filter = MakeFilter(&e.pPlain, true, 2); break;   // splitter
        case 's': e.filter = MakeFilter(&e.pPlain, false, 1); break;
        case 'M': e.filter = MakeFilter(&e.pPlain, true, 1, true); break;   // mixer of two inputs
        default: ADD_FAILURE() << kind; break;
        }
        std::wstring name = L"F" + std::to_wstring(++m_nFilters);
        EXPECT_HR(S_OK, m_graph->AddFilter(e.filter.Get(), name.c_str()));
        return e;
    }

    HRESULT Connect(IPin* pOut, IPin* pIn) { return m_graph->ConnectDirect(pOut, pIn, nullptr); }

    // Adds and connects the whole chain in order.
    void BuildChain(const std::string& kinds)
    {
        for (char k : kinds) {
            ChainElement e = Add(k);
            if (!m_chain.empty()) {
                ASSERT_HR(S_OK, Connect(m_chain.back().Out(), e.In())) << "connecting to " << k;
            }
            m_chain.push_back(e);
        }
    }

    LONG m_baseline = 0;
    int m_nFilters = 0;
    ComPtr<IFilterGraph2> m_graph;
    ComPtr<IMediaControl> m_control;
    std::vector<ChainElement> m_chain;
};
