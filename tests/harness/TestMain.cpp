// COM for the whole test process: the test thread joins the multithreaded apartment, as the
// filter graph's own threads do.
#include <gtest/gtest.h>

#include <objbase.h>

namespace
{
class ComEnvironment : public testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

const auto* const s_env = testing::AddGlobalTestEnvironment(new ComEnvironment);
}
