// The operation positions that separately built components rely on: each operation named in
// the interface contracts must sit at its position after IUnknown's three. A reordering of the
// header would still compile everywhere and break every component built before it.
#include "FamilyTestSupport.h"

#include <cstddef>
#include <cstring>

namespace
{
// The vtable slot of a virtual member function. GCC (the Itanium C++ ABI, which mingw-w64
// follows) stores a virtual member pointer as 1 + the slot's byte offset.
template <typename Pmf>
std::ptrdiff_t Slot(Pmf pmf)
{
    struct
    {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    } raw;
    static_assert(sizeof(Pmf) == sizeof raw);
    std::memcpy(&raw, &pmf, sizeof raw);
    EXPECT_EQ(raw.ptr & 1, 1) << "not a virtual member";
    return (raw.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

struct Position
{
    const char* name;
    std::ptrdiff_t slot;
    int operation;   // counted from 1 after IUnknown
};

#define OP(itf, name, n) Position{#itf "::" #name, Slot(&itf::name), n}

TEST(InterfaceLayout, OperationsSitAtTheirContractedPositions)
{
    const Position positions[] = {
        OP(IOvxIntDiff, GetOrderOfIntegration, 1), OP(IOvxIntDiff, SetOrderOfIntegration, 2),
        OP(IOvxIntDiff2, GetOverrangeLevel, 3), OP(IOvxIntDiff2, SetOverrangeLevel, 4),
        OP(IOvxIntDiff2, GetBwToSampleFreq, 5), OP(IOvxIntDiff2, SetBwToSampleFreq, 6),

        OP(IOvxNotifyPropertyPage, SetNotifyWindow, 1), OP(IOvxNotifyPropertyPage, SetStateMessage, 2),
        OP(IOvxNotifyPropertyPage, SetConnectionMessage, 3), OP(IOvxNotifyPropertyPage, SetPropertiesMessage, 4),

        OP(IOvxPin, GetMediaPropertyObject, 1), OP(IOvxPin, SetMediaPropertyObject, 2),
        OP(IOvxPin, NotifyMediaPropertiesChanged, 3), OP(IOvxPin, GetMediaProperties, 4),
        OP(IOvxPin, CallMediaProperties, 5), OP(IOvxPin, GetMediaProperties2, 6),
        OP(IOvxPin, CallMediaProperties2, 7), OP(IOvxPin, GetStreamEnabled, 8),
        OP(IOvxPin, SetStreamEnabled, 9), OP(IOvxPin, NotifyStreamEnabledChanged, 10),
        OP(IOvxPin, GetPrerollSampleCount, 11), OP(IOvxPin, SetPrerollSampleCount, 12),
        OP(IOvxPin, NotifyPrerollSampleCountChanged, 13),

        OP(IOvxMediaPropertyObject, GetScaleFactor, 3), OP(IOvxMediaPropertyObject, PutScaleFactor, 4),
        OP(IOvxMediaPropertyObject, CopyFrom, 10), OP(IOvxMediaPropertyObject, PutAuxScaleFactor, 16),
        OP(IOvxMediaPropertyObject, PutQuantity, 18),
        OP(IOvxMediaProperties, GetQuantity, 6), OP(IOvxMediaProperties, SetQuantity, 8),
        OP(IOvxMediaProperties, GetPropertyRecord, 17),
        OP(IOvxMediaProperties2, SetPropertyRecord, 7),

        OP(IOvxMediaSampleProp, GetOverrange, 1), OP(IOvxMediaSampleProp, PutOverrange, 2),
        OP(IOvxMediaSampleProp, GetConditionFlag, 3), OP(IOvxMediaSampleProp, PutConditionFlag, 4),
        OP(IOvxMediaSampleProp, GetBlockTime, 19), OP(IOvxMediaSampleProp, PutBlockTime, 20),
        OP(IOvxMediaSampleProp, GetBlockStart, 21), OP(IOvxMediaSampleProp, PutBlockStart, 22),
        OP(IOvxMediaSampleProp, GetLastBlock, 23), OP(IOvxMediaSampleProp, PutLastBlock, 24),
        OP(IOvxMediaSampleProp, GetTimeReset, 25), OP(IOvxMediaSampleProp, PutTimeReset, 26),
        OP(IOvxMediaSampleProp, GetStreamEnd, 27), OP(IOvxMediaSampleProp, PutStreamEnd, 28),
        OP(IOvxMediaSampleProp, GetPropertyBlock, 30), OP(IOvxMediaSampleProp, SetPropertyBlock, 31),
        OP(IOvxMediaSampleProp, GetScaleValue, 32), OP(IOvxMediaSampleProp, GetFactor, 34),
        OP(IOvxMediaSampleProp, PutSourceFactor, 37),
        OP(IOvxMediaSamplePropOut, GetSecondaryTime, 40), OP(IOvxMediaSamplePropOut, PutSecondaryTime, 41),

        OP(IPhysQuantities2, GetIntegratedQuantity, 17),
    };
    for (const Position& p : positions)
        EXPECT_EQ(p.slot, p.operation + 2) << p.name;
}
#undef OP
}
