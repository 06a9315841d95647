// Registration in the family's filter categories with Wine's filter mapper: the category with its
// description, the filter under it with its merit and short name, unregistration.
#include "OrvaDirectX/OvxBaseClasses/OvxRegister.h"
#include "Contracts/OvxInterfaces.h"
#include "tests/support/ComAssertions.h"

#include <gtest/gtest.h>

#include <dshow.h>

#include <string>

namespace {

// {3F1C6A20-5B7E-4D2A-9E11-7A0D5C2B9F30}
const CLSID kFilter = {0x3f1c6a20, 0x5b7e, 0x4d2a, {0x9e, 0x11, 0x7a, 0x0d, 0x5c, 0x2b, 0x9f, 0x30}};
// The name is used twice: as the last part of the filter's registry key in FilterKey, and as the
// FriendlyName value stored there.
const wchar_t* const kName = L"Orvanta Framework Test Filter";

// A GUID in braces takes 39 wide characters with its terminator, so the buffer of 64 holds it.
std::wstring GuidText(const GUID& g)
{
    wchar_t sz[64];
    StringFromGUID2(g, sz, 64);
    return sz;
}

// Fails, leaving *pText untouched, for a missing value, a type other than REG_SZ or a text that
// does not fit the buffer. RegGetValueW terminates the string, so it can be assigned as it is.
bool ReadString(const std::wstring& key, const wchar_t* value, std::wstring* pText)
{
    wchar_t buf[256];
    DWORD cb = sizeof(buf);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buf, &cb) != ERROR_SUCCESS)
        return false;
    *pText = buf;
    return true;
}

// A key that cannot be opened for reading counts as absent, whatever the error.
bool KeyExists(const std::wstring& key)
{
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

// The category itself is an entry in the system's list of filter categories, while its filters
// stand under the category's own CLSID, which FilterKey names.
std::wstring CategoryKey(const GUID& category)
{
    return L"CLSID\\{DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}\\Instance\\" + GuidText(category);
}

std::wstring FilterKey(const GUID& category) { return L"CLSID\\" + GuidText(category) + L"\\Instance\\" + kName; }

struct CategoryCase
{
    const GUID* category;
    const wchar_t* description;
};

void PrintTo(const CategoryCase& c, std::ostream* os)
{
    char sz[128];
    WideCharToMultiByte(CP_UTF8, 0, c.description, -1, sz, sizeof(sz), nullptr, nullptr);
    *os << sz;
}

class RegisterTest : public testing::TestWithParam<CategoryCase>
{
protected:
    // Removes the filter even when a failed assertion ended the test early, so the next case
    // starts without it. The result is ignored because the test normally has unregistered it
    // already.
    void TearDown() override { g_OvxRegisterFilter(GetParam().category, kFilter, kName, L"", FALSE); }
};

TEST_P(RegisterTest, FilterIsRegisteredUnderItsCategoryWithShortName)
{
    const CategoryCase& c = GetParam();
    // The second round registers over the existing entry, which must succeed too.
    for (int round = 0; round < 2; ++round)
        ASSERT_HR(S_OK, g_OvxRegisterFilter(c.category, kFilter, kName, L"Fw Test", TRUE)) << "round " << round;

    std::wstring text;
    ASSERT_TRUE(ReadString(CategoryKey(*c.category), L"FriendlyName", &text));
    EXPECT_EQ(c.description, text);
    ASSERT_TRUE(ReadString(FilterKey(*c.category), L"ShortName", &text));
    EXPECT_EQ(L"Fw Test", text);
    ASSERT_TRUE(ReadString(FilterKey(*c.category), L"FriendlyName", &text));
    EXPECT_EQ(kName, text);
    ASSERT_TRUE(ReadString(FilterKey(*c.category), L"CLSID", &text));
    EXPECT_EQ(GuidText(kFilter), text);

    // The filter data: version, merit and pin count lead the mapper's record.
    BYTE data[64] = {};
    // cb goes in as the buffer's size and comes back as the number of bytes read. Three DWORDs, 12
    // bytes, are needed for the fields up to the pin count.
    DWORD cb = sizeof(data);
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CLASSES_ROOT, FilterKey(*c.category).c_str(), L"FilterData",
                                          RRF_RT_REG_BINARY, nullptr, data, &cb));
    ASSERT_GE(cb, 12u);
    DWORD merit = 0, pins = 0;
    // The merit stands at offset 4 and the pin count at offset 8. Copying avoids reading a DWORD
    // through a pointer into a byte array.
    memcpy(&merit, data + 4, 4);
    memcpy(&pins, data + 8, 4);
    EXPECT_EQ(0x00200000u, merit) << "the platform's \"do not use\" merit of the system's filters";
    EXPECT_EQ(0u, pins);

    // The same call with FALSE as its last argument unregisters. Only the filter's key goes, since
    // other filters may share the category.
    ASSERT_HR(S_OK, g_OvxRegisterFilter(c.category, kFilter, kName, L"Fw Test", FALSE));
    EXPECT_FALSE(KeyExists(FilterKey(*c.category)));
    EXPECT_TRUE(KeyExists(CategoryKey(*c.category))) << "the category stays";
}

INSTANTIATE_TEST_SUITE_P(
    Categories, RegisterTest,
    testing::Values(CategoryCase{&CATEGORY_OrvaSourceFilter, L"Orvanta Source Filter"},
                    CategoryCase{&CATEGORY_OrvaTransformFilter, L"Orvanta Transform Filter"},
                    CategoryCase{&CATEGORY_OrvaRenderFilter, L"Orvanta Render Filter"},
                    CategoryCase{&CATEGORY_OrvaAuxFilter, L"Orvanta Aux Filter"},
                    CategoryCase{&CATEGORY_OrvaFeatureFilter, L"Orvanta Feature Filter"},
                    CategoryCase{&CATEGORY_OrvaClassifierFilter, L"Orvanta Classifier Filter"}));

// Three wrong categories are tried: one that the platform knows but the family does not use, a
// GUID that is no category, and none. The last check makes sure that the refusal wrote nothing
// under the platform's category.
TEST(RegisterCategoryTest, OnlyTheFamilysCategoriesAreAccepted)
{
    EXPECT_HR(E_INVALIDARG, g_OvxRegisterFilter(&CLSID_LegacyAmFilterCategory, kFilter, kName, L"x", TRUE));
    EXPECT_HR(E_INVALIDARG, g_OvxRegisterFilter(&kFilter, kFilter, kName, L"x", TRUE));
    EXPECT_HR(E_INVALIDARG, g_OvxRegisterFilter(nullptr, kFilter, kName, L"x", TRUE));
    EXPECT_FALSE(KeyExists(FilterKey(CLSID_LegacyAmFilterCategory)));
}

} // namespace
