// COM for the whole test process: every test runs on the main thread of a multithreaded
// apartment, the model the filter graph manager and its streaming threads use. A test executable
// gets it by linking orva_test_com.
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
