// Which media types the filter accepts on each pin, and the buffer sizes between them.
#include "tests/filter/FilterTestSupport.h"
#include "tests/support/ComAssertions.h"

#include <limits>

using namespace FilterTest;

// Runs tables of media types through the filter's own checks and compares the exact HRESULT. A row
// is turned into a CMediaType by MakeType and handed to a LocalFilter made for that row, so no
// media type or pin state carries over between rows. On input, the tables expect E_INVALIDARG for
// a sample format that isn't admitted, and VFW_E_TYPE_NOT_ACCEPTED for an admitted one whose rate,
// channel count or compression rules out streaming. The output check answers S_FALSE instead of an
// error. The buffer test sets both pins' types first, because the conversion is worked out from
// them.
struct TypeCase
{
    TypeKind kind;
    WORD wTag;
    WORD wBits;
    WORD nChannels;
    HRESULT hrExpected;
};

// The rows have no names of their own, so this text identifies a failing one. The switch back to
// std::dec matters because std::hex stays in force on the stream: without it 16 bits would be
// printed as 10.
void PrintTo(const TypeCase& c, std::ostream* os)
{
    *os << KindName(c.kind) << " tag 0x" << std::hex << c.wTag << std::dec << " bits " << c.wBits << " channels "
        << c.nChannels;
}

// An empty fixture that binds the input table to the input test; the output checks use the same
// row type with a fixture and table of their own.
class InputTypes : public testing::TestWithParam<TypeCase>
{
};

TEST_P(InputTypes, AcceptedExactlyForTheFiveInputSampleTypes)
{
    const TypeCase& c = GetParam();
    LocalFilter f;
    ASSERT_NE(nullptr, f.p);
    const CMediaType mt = MakeType(c.kind, c.wTag, c.wBits, c.nChannels);
    EXPECT_EQ(c.hrExpected, f.p->CheckInputType(&mt));
}

// Among the Audio rows, tag 1 passes with 16 bits, 0xB370 with 8, 16 or 32, and tag 3 with 32 or
// 64. Two or more channels give E_INVALIDARG, while zero channels give VFW_E_TYPE_NOT_ACCEPTED, so
// the two cases must stay apart. IntRate and Extended are refused even with 0xB370 and 16 bits, a
// pair that passes as Audio.
INSTANTIATE_TEST_SUITE_P(Table, InputTypes, testing::Values(
    TypeCase{TypeKind::Audio, 1, 16, 1, S_OK},
    TypeCase{TypeKind::Audio, 1, 16, 0, VFW_E_TYPE_NOT_ACCEPTED},
    TypeCase{TypeKind::Audio, 1, 8, 1, E_INVALIDARG},
    TypeCase{TypeKind::Audio, 1, 32, 1, E_INVALIDARG},
    TypeCase{TypeKind::Audio, 1, 16, 2, E_INVALIDARG},
    TypeCase{TypeKind::Audio, 0xB370, 8, 1, S_OK},
    TypeCase{TypeKind::Audio, 0xB370, 16, 1, S_OK},
    TypeCase{TypeKind::Audio, 0xB370, 32, 1, S_OK},
    TypeCase{TypeKind::Audio, 0xB370, 24, 1, E_INVALIDARG},
    TypeCase{TypeKind::Audio, 0xB370, 64, 1, E_INVALIDARG},
    TypeCase{TypeKind::Audio, 0xB370, 0, 1, E_INVALIDARG},
    TypeCase{TypeKind::Audio, 0xB370, 40, 1, E_INVALIDARG},
    TypeCase{TypeKind::Audio, 3, 32, 1, S_OK},
    TypeCase{TypeKind::Audio, 3, 64, 1, S_OK},
    TypeCase{TypeKind::Audio, 3, 16, 1, E_INVALIDARG},
    TypeCase{TypeKind::Audio, 3, 96, 1, E_INVALIDARG},
    TypeCase{TypeKind::Audio, 3, 32, 2, E_INVALIDARG},
    TypeCase{TypeKind::Audio, 0xB380, 16, 1, E_INVALIDARG},
    TypeCase{TypeKind::Audio, 0xB381, 32, 1, E_INVALIDARG},
    TypeCase{TypeKind::DoubleRate, 1, 16, 1, S_OK},
    TypeCase{TypeKind::DoubleRate, 0xB370, 8, 1, S_OK},
    TypeCase{TypeKind::DoubleRate, 3, 64, 1, S_OK},
    TypeCase{TypeKind::DoubleRate, 0xB370, 16, 3, E_INVALIDARG},
    TypeCase{TypeKind::IntRate, 0xB370, 16, 1, E_INVALIDARG},
    TypeCase{TypeKind::IntRate, 0xB381, 32, 1, E_INVALIDARG},
    TypeCase{TypeKind::Extended, 0xB370, 16, 1, E_INVALIDARG}));

// Input types of an admitted sample type that could never stream: refused on the input pin
// itself, not later on the output's connection.
struct StreamabilityCase
{
    // Becomes part of the test's name, which is why a limit is spelled "2To31" and not with a
    // sign.
    const char* name;
    TypeKind kind;
    double dRate;       // written into the format block as the kind stores it
    WORD nChannels;
    BOOL bTemporalCompression;
    HRESULT hrExpected;
};

void PrintTo(const StreamabilityCase& c, std::ostream* os) { *os << c.name; }

class InputStreamability : public testing::TestWithParam<StreamabilityCase>
{
};

TEST_P(InputStreamability, TypesThatCannotStreamAreRefusedAtOnce)
{
    const StreamabilityCase& c = GetParam();
    LocalFilter f;
    ASSERT_NE(nullptr, f.p);
    // Tag 1 with 16 bits and tag 3 with 32 bits are both admitted by the table of input types. A
    // refusal here can therefore come only from the rate, the channel count or the compression
    // flag.
    CMediaType mt = MakeType(c.kind, c.kind == TypeKind::Audio ? 1 : 3, c.kind == TypeKind::Audio ? 16 : 32,
                             c.nChannels, 1000.0);
    // The rate is overwritten in the finished format block because the two layouts store it
    // differently, as a DWORD or as a double. Rows of kind Audio must hold a rate that fits a
    // DWORD; negative rates and NaN appear only in the rows with a double.
    if (c.kind == TypeKind::Audio)
        reinterpret_cast<WAVEFORMATEX*>(mt.Format())->nSamplesPerSec = static_cast<DWORD>(c.dRate);
    else
        reinterpret_cast<SignalDoubleRateFormat*>(mt.Format())->dSamplesPerSec = c.dRate;
    mt.SetTemporalCompression(c.bTemporalCompression);
    EXPECT_EQ(c.hrExpected, f.p->CheckInputType(&mt));
    // Pin 0 is the input pin. QueryAccept reports every refusal as S_FALSE, whatever error the
    // filter's own check returned.
    EXPECT_EQ(c.hrExpected == S_OK ? S_OK : S_FALSE, f.p->GetPin(0)->QueryAccept(&mt));
}

constexpr double Infinity = std::numeric_limits<double>::infinity();

// The rate must be above zero and below 2 to the power of 31: 2147483647 passes and 2147483648
// doesn't. The lower limit is zero and not one, as the accepted rate of 0.5 shows. NaN has to be
// refused too, although it is neither too small nor too large in any comparison.
INSTANTIATE_TEST_SUITE_P(Table, InputStreamability, testing::Values(
    StreamabilityCase{"AudioAt1000", TypeKind::Audio, 1000.0, 1, FALSE, S_OK},
    StreamabilityCase{"AudioBelow2To31", TypeKind::Audio, 2147483647.0, 1, FALSE, S_OK},
    StreamabilityCase{"AudioAtRate0", TypeKind::Audio, 0.0, 1, FALSE, VFW_E_TYPE_NOT_ACCEPTED},
    StreamabilityCase{"AudioAt2To31", TypeKind::Audio, 2147483648.0, 1, FALSE, VFW_E_TYPE_NOT_ACCEPTED},
    StreamabilityCase{"AudioAtLargestRate", TypeKind::Audio, 4294967295.0, 1, FALSE, VFW_E_TYPE_NOT_ACCEPTED},
    StreamabilityCase{"AudioWithoutChannel", TypeKind::Audio, 1000.0, 0, FALSE, VFW_E_TYPE_NOT_ACCEPTED},
    StreamabilityCase{"AudioCompressed", TypeKind::Audio, 1000.0, 1, TRUE, VFW_E_TYPE_NOT_ACCEPTED},
    StreamabilityCase{"SignalAtFractionalRate", TypeKind::DoubleRate, 0.5, 1, FALSE, S_OK},
    StreamabilityCase{"SignalAtRate0", TypeKind::DoubleRate, 0.0, 1, FALSE, VFW_E_TYPE_NOT_ACCEPTED},
    StreamabilityCase{"SignalAtNegativeRate", TypeKind::DoubleRate, -1000.0, 1, FALSE, VFW_E_TYPE_NOT_ACCEPTED},
    StreamabilityCase{"SignalAtNaN", TypeKind::DoubleRate, std::numeric_limits<double>::quiet_NaN(), 1, FALSE,
                      VFW_E_TYPE_NOT_ACCEPTED},
    StreamabilityCase{"SignalAtInfinity", TypeKind::DoubleRate, Infinity, 1, FALSE, VFW_E_TYPE_NOT_ACCEPTED},
    StreamabilityCase{"SignalAt2To31", TypeKind::DoubleRate, 2147483648.0, 1, FALSE, VFW_E_TYPE_NOT_ACCEPTED},
    StreamabilityCase{"SignalWithoutChannel", TypeKind::DoubleRate, 1000.0, 0, FALSE, VFW_E_TYPE_NOT_ACCEPTED},
    StreamabilityCase{"SignalCompressed", TypeKind::DoubleRate, 1000.0, 1, TRUE, VFW_E_TYPE_NOT_ACCEPTED}),
    [](const testing::TestParamInfo<StreamabilityCase>& info) { return std::string(info.param.name); });

class OutputTypes : public testing::TestWithParam<TypeCase>
{
};

TEST_P(OutputTypes, FloatingPointOfTheKindsTag)
{
    const TypeCase& c = GetParam();
    LocalFilter f;
    ASSERT_NE(nullptr, f.p);
    const CMediaType mt = MakeType(c.kind, c.wTag, c.wBits, c.nChannels);
    // S_FALSE is a success code, so SUCCEEDED would take a refused type for an accepted one; only
    // the exact value tells them apart.
    EXPECT_EQ(c.hrExpected, f.p->CheckOutputType(&mt));
}

// The tag has to suit the kind: 3 for Audio and DoubleRate, 0xB381 for IntRate, each with 32 or 64
// bits. The right tag under the wrong kind is refused, as is a right pair with 16 or 48 bits.
INSTANTIATE_TEST_SUITE_P(Table, OutputTypes, testing::Values(
    TypeCase{TypeKind::Audio, 3, 32, 1, S_OK},
    TypeCase{TypeKind::Audio, 3, 64, 1, S_OK},
    // The output test does not look at the channel count.
    TypeCase{TypeKind::Audio, 3, 32, 4, S_OK},
    TypeCase{TypeKind::Audio, 3, 16, 1, S_FALSE},
    TypeCase{TypeKind::Audio, 1, 32, 1, S_FALSE},
    TypeCase{TypeKind::Audio, 0xB381, 32, 1, S_FALSE},
    TypeCase{TypeKind::DoubleRate, 3, 64, 1, S_OK},
    TypeCase{TypeKind::DoubleRate, 0xB381, 64, 1, S_FALSE},
    TypeCase{TypeKind::IntRate, 0xB381, 32, 1, S_OK},
    TypeCase{TypeKind::IntRate, 0xB381, 64, 1, S_OK},
    TypeCase{TypeKind::IntRate, 3, 32, 1, S_FALSE},
    TypeCase{TypeKind::IntRate, 0xB381, 48, 1, S_FALSE},
    TypeCase{TypeKind::Extended, 3, 32, 1, S_FALSE}));

TEST(OutputTypes, TemporalCompressionIsRefused)
{
    LocalFilter f;
    ASSERT_NE(nullptr, f.p);
    CMediaType mt = MakeType(TypeKind::Audio, 3, 32);
    // The same type must pass before the flag is set; otherwise the refusal below could have
    // another cause.
    ASSERT_HR(S_OK, f.p->CheckOutputType(&mt));
    mt.SetTemporalCompression(TRUE);
    EXPECT_HR(S_FALSE, f.p->CheckOutputType(&mt));
}

TEST(MediaTypes, TypeWithoutFormatBlockIsRefusedNotRead)
{
    LocalFilter f;
    ASSERT_NE(nullptr, f.p);
    CMediaType mt = MakeType(TypeKind::Audio, 1, 16);
    // Frees the format block but leaves the format's identifier in place. A check that trusted the
    // identifier alone would go on to read through a null pointer.
    mt.ResetFormatBuffer();
    EXPECT_HR(E_INVALIDARG, f.p->CheckInputType(&mt));
    EXPECT_HR(S_FALSE, f.p->CheckOutputType(&mt));
}

TEST(MediaTypes, NoOutputTypeWithoutInputConnection)
{
    LocalFilter f;
    ASSERT_NE(nullptr, f.p);
    // Transform filters of the DirectShow base classes create their pins on the first call of
    // GetPin, so this line also makes sure that there is an input pin whose connection can be
    // tested.
    ASSERT_NE(nullptr, f.p->GetPin(0));
    CMediaType mt;
    EXPECT_HR(VFW_E_NOT_CONNECTED, f.p->GetMediaType(0, &mt));
}

struct BufferCase
{
    WORD wInTag, wInBits, wOutTag, wOutBits;
    // TRUE converts a size on the input side to one on the output side, FALSE the reverse.
    BOOL bInputToOutput;
    UINT cb;
    UINT cbExpected;
};

TEST(MediaTypes, BufferSizesScaleByBytesPerValue)
{
    // In the first row 4000 bytes hold 2000 values of 2 bytes, which need 8000 bytes at 4 bytes
    // each. Going back from 8-byte to 1-byte values, 803 / 8 gives 100 and the remainder is
    // dropped. In the last row 0x40000001 * 8 is 0x200000008, of which the low 32 bits are 8.
    const BufferCase cases[] = {
        {1, 16, 3, 32, TRUE, 4000, 8000},
        {1, 16, 3, 32, FALSE, 8000, 4000},
        {0xB370, 8, 3, 64, TRUE, 100, 800},
        {0xB370, 8, 3, 64, FALSE, 803, 100},
        {3, 64, 3, 32, TRUE, 4096, 2048},
        // The product wraps at 32 bits, as the allocator sizes do.
        {0xB370, 8, 3, 64, TRUE, 0x40000001u, 8},
    };
    for (const BufferCase& c : cases)
    {
        LocalFilter f;
        ASSERT_NE(nullptr, f.p);
        const CMediaType mtIn = MakeType(TypeKind::Audio, c.wInTag, c.wInBits);
        const CMediaType mtOut = MakeType(TypeKind::Audio, c.wOutTag, c.wOutBits);
        // The types are set directly, without connecting the pins; both are needed, one for the
        // multiplier and one for the divisor.
        f.p->SetMediaType(PINDIR_INPUT, &mtIn);
        f.p->SetMediaType(PINDIR_OUTPUT, &mtOut);
        EXPECT_EQ(c.cbExpected, f.p->ConvertBufferSize(c.bInputToOutput, c.cb)) << c.cb;
    }
    // Before a type is set there is nothing to divide by: the size passes unchanged.
    LocalFilter fresh;
    // A new filter is needed here, since those used in the loop already have their types.
    ASSERT_NE(nullptr, fresh.p);
    EXPECT_EQ(4000u, fresh.p->ConvertBufferSize(TRUE, 4000));
    EXPECT_EQ(4000u, fresh.p->ConvertBufferSize(FALSE, 4000));
}
