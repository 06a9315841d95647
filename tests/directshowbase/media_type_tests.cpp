// CMediaType: copies own their format blocks; equality looks at major type, subtype, format
// type and the format block, and at nothing else.
#include <gtest/gtest.h>

#include "tests/directshowbase/TestFilters.h"

namespace {

// Each table row applies one change to a copy of the same media type and states whether the two
// should still compare equal. The parameterised test then asks in both directions and through each
// of ==, != and MediaTypesEqual, so the three cannot drift apart. The plain tests below follow a
// reference count and the format block through copy, assignment and free, and check how a partial
// type matches a full one.
struct EqualityCase
{
    const char* what;
    void (*change)(CMediaType&);
    bool equal;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's label in a failure, not
// the raw bytes of the struct.
void PrintTo(const EqualityCase& c, std::ostream* os) { *os << c.what; }

class MediaTypeEqualityTest : public testing::TestWithParam<EqualityCase>
{
};

TEST_P(MediaTypeEqualityTest, ComparesTypesAndFormatBlock)
{
    const CMediaType a = MakeTestType(MEDIASUBTYPE_DsTestA, 1000);
    // The copy needs its own format block here: with a shared one, the "format byte" row would
    // change both sides and they would still compare equal.
    CMediaType b(a);
    GetParam().change(b);
    EXPECT_EQ(GetParam().equal, a == b);
    EXPECT_EQ(GetParam().equal, b == a);
    EXPECT_EQ(!GetParam().equal, a != b);
    EXPECT_EQ(GetParam().equal, MediaTypesEqual(a, b));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MediaTypeEqualityTest,
    testing::Values(
        EqualityCase{"copy", [](CMediaType&) {}, true},
        EqualityCase{"major type", [](CMediaType& m) { m.SetType(&MEDIATYPE_Audio); }, false},
        EqualityCase{"subtype", [](CMediaType& m) { m.SetSubtype(&MEDIASUBTYPE_DsTestB); }, false},
        EqualityCase{"format type", [](CMediaType& m) { m.SetFormatType(&FORMAT_WaveFormatEx); }, false},
        EqualityCase{"format byte", [](CMediaType& m) { m.Format()[0] ^= 1; }, false},
        EqualityCase{"format longer", [](CMediaType& m) { m.ReallocFormatBuffer(m.FormatLength() + 1); }, false},
        EqualityCase{"format shorter", [](CMediaType& m) { m.ReallocFormatBuffer(m.FormatLength() - 1); }, false},
        EqualityCase{"no format", [](CMediaType& m) { m.ResetFormatBuffer(); }, false},
        EqualityCase{"sample size", [](CMediaType& m) { m.SetSampleSize(4096); }, true},
        EqualityCase{"variable size", [](CMediaType& m) { m.SetVariableSize(); }, true},
        EqualityCase{"temporal compression", [](CMediaType& m) { m.SetTemporalCompression(TRUE); }, true}),
    [](const testing::TestParamInfo<EqualityCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in a generated name, so "major
        // type" becomes "major_type". Labels must stay distinct after this replacement.
        std::string s = info.param.what;
        for (char& ch : s)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return s;
    });

TEST(MediaTypeTest, CopiesOwnTheirFormatAndTheirObjectReference)
{
    CMediaType a = MakeTestType(MEDIASUBTYPE_DsTestA, 7);
    CMediaSample unk(L"unk", nullptr, nullptr);   // any COM object to count references on
    // This reference is the test's own. It keeps the count above zero while the media types
    // release theirs, and is the 1 left at the end.
    unk.AddRef();
    a.pUnk = &unk;
    // Storing the raw pointer in pUnk adds no reference, so the one that a will release is added
    // by hand.
    unk.AddRef();

    CMediaType b(a);
    EXPECT_NE(a.Format(), b.Format());
    EXPECT_EQ(3, unk.RefCount());
    AM_MEDIA_TYPE* p = CreateMediaType(&a);
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(MediaTypesEqual(a, *p));
    EXPECT_EQ(4, unk.RefCount());
    DeleteMediaType(p);
    EXPECT_EQ(3, unk.RefCount());

    // Assigning an empty type must drop what b held before, which takes the count from 3 to 2.
    b = CMediaType();
    EXPECT_EQ(2, unk.RefCount());
    EXPECT_FALSE(b.IsValid());
    EXPECT_EQ(0u, b.FormatLength());
    b = a;
    // An assignment that freed the target's block before copying would lose the 7 here.
    b = b;   // self-assignment keeps the format
    ASSERT_EQ(sizeof(DWORD), b.FormatLength());
    EXPECT_EQ(7u, *reinterpret_cast<DWORD*>(b.Format()));
    // The count is 3 again after b = a, and the two frees bring it to 1. Since unk is declared
    // after a, it is destroyed first, so a has to let go of it here.
    FreeMediaType(a);
    FreeMediaType(b);
    EXPECT_EQ(1, unk.RefCount());
}

TEST(MediaTypeTest, PartialTypesMatchWhatTheyLeaveOpen)
{
    const CMediaType full = MakeTestType(MEDIASUBTYPE_DsTestA, 1);
    CMediaType majorOnly(&MEDIATYPE_DsTest);
    CMediaType otherMajor(&MEDIATYPE_Audio);
    CMediaType audioNoSubtype(&MEDIATYPE_Audio);
    // The format type is what makes this type fully specified; majorOnly lacks it.
    audioNoSubtype.SetFormatType(&FORMAT_WaveFormatEx);

    EXPECT_FALSE(full.IsPartiallySpecified());
    EXPECT_TRUE(majorOnly.IsPartiallySpecified());
    EXPECT_FALSE(audioNoSubtype.IsPartiallySpecified()) << "a null subtype is a real subtype";
    EXPECT_TRUE(full.MatchesPartial(&majorOnly));
    EXPECT_FALSE(full.MatchesPartial(&otherMajor));
    EXPECT_TRUE(full.MatchesPartial(&full));
    // Only the value in the format block differs, 2 against 1, so a pattern that names its format
    // type is compared down to the block.
    const CMediaType otherFormat = MakeTestType(MEDIASUBTYPE_DsTestA, 2);
    EXPECT_FALSE(full.MatchesPartial(&otherFormat));
}

} // namespace
