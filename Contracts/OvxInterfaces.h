// The system's COM interfaces and identifiers: the filter's parameter interfaces, the
// framework's pin and property-page notification interfaces, and the interfaces of the family
// components that the filter calls (media properties, the framework allocator and its media
// samples, physical quantities), together with the class, category and media type identifiers.
//
// The order of the operations of every interface is its binary contract with components built
// separately; new operations go at the end of an interface, never between existing ones.
// Comments name operations by their position after IUnknown's three, counting from 1.
//
// Every identifier is an inline constant, so this header is the one definition point and no
// translation unit has to instantiate them. Each interface is also associated with its IID, so
// __uuidof(IOvxPin) and IID_PPV_ARGS work with mingw-w64.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#define ORVA_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

// An interface's IID constant plus its __uuidof association.
#define ORVA_DEFINE_IID(itf, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)        \
    inline constexpr IID IID_##itf = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}; \
    __CRT_UUID_DECL(itf, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)

struct IOvxIntDiff;
struct IOvxIntDiff2;
struct IOvxPin;
struct IOvxNotifyPropertyPage;
struct IOvxMediaPropertyObject;
struct IOvxMediaProperties;
struct IOvxMediaProperties2;
struct IOvxMediaSampleProp;
struct IOvxMediaSamplePropOut;
struct IOvxAllocator;
struct IPhysQuantities;
struct IPhysQuantities2;

ORVA_DEFINE_IID(IOvxIntDiff, 0xbdd664fa, 0x9ef6, 0x44d9, 0xab, 0x5c, 0x26, 0x7d, 0xf2, 0x7d, 0x2d, 0xa0);
ORVA_DEFINE_IID(IOvxIntDiff2, 0x100ad8b2, 0xc617, 0x46d0, 0x9d, 0xfd, 0xbd, 0x90, 0x03, 0x53, 0x58, 0x0a);
ORVA_DEFINE_IID(IOvxPin, 0x24356fc0, 0x132f, 0x4182, 0x8e, 0x20, 0x4a, 0x56, 0x51, 0xbc, 0x8c, 0x63);
ORVA_DEFINE_IID(IOvxNotifyPropertyPage, 0x811dec83, 0xe0ab, 0x439e, 0x91, 0x1e, 0x61, 0xc7, 0x49, 0xea, 0x83, 0x61);
ORVA_DEFINE_IID(IOvxMediaPropertyObject, 0xd2aecb07, 0x23ea, 0x4662, 0x96, 0x7e, 0x39, 0xe2, 0x2e, 0x41, 0xdc, 0x24);
ORVA_DEFINE_IID(IOvxMediaProperties, 0x6d09f1e1, 0x27e1, 0x4ab5, 0x9a, 0x03, 0xad, 0x77, 0xe3, 0xd9, 0x70, 0xce);
ORVA_DEFINE_IID(IOvxMediaProperties2, 0xb5ce4519, 0xd4c8, 0x4267, 0xba, 0x51, 0xc7, 0x71, 0xbe, 0xb4, 0xce, 0xfd);
ORVA_DEFINE_IID(IOvxMediaSampleProp, 0x032524f2, 0xdcbc, 0x40e4, 0x90, 0xff, 0xc1, 0xab, 0xf0, 0x5f, 0xbf, 0xa8);
ORVA_DEFINE_IID(IOvxMediaSamplePropOut, 0x20cb8b8a, 0x0a74, 0x4862, 0xae, 0xb8, 0xd4, 0xec, 0x55, 0x11, 0x2f, 0x20);
ORVA_DEFINE_IID(IOvxAllocator, 0x221fb06c, 0x149f, 0x4f49, 0x97, 0xed, 0x4b, 0x92, 0x0c, 0xd6, 0x4c, 0x44);
ORVA_DEFINE_IID(IPhysQuantities, 0xf624e2fb, 0xe878, 0x44f6, 0x84, 0xf2, 0xed, 0x94, 0x4b, 0x85, 0x41, 0x95);
ORVA_DEFINE_IID(IPhysQuantities2, 0x6cbd0b83, 0xba44, 0x4c0a, 0x9d, 0xa2, 0x92, 0x69, 0xd9, 0x8a, 0xf0, 0x7b);

// Classes.
ORVA_DEFINE_GUID(CLSID_OvxIntDiff, 0x8270281e, 0x5b84, 0x4ba7, 0x8b, 0x0b, 0xd7, 0x16, 0x78, 0x50, 0x01, 0xb0);
ORVA_DEFINE_GUID(CLSID_OvxIntDiffPropPage, 0xe6e8b680, 0xccd3, 0x4ef3, 0x80, 0x98, 0x65, 0xe1, 0xa0, 0xde, 0x87, 0xb0);
ORVA_DEFINE_GUID(CLSID_OvxFilterPropertyPage, 0xa92f0da1, 0x976a, 0x4967, 0xbd, 0xf6, 0x9e, 0x66, 0x77, 0xca, 0x5b, 0xe9);
ORVA_DEFINE_GUID(CLSID_OvxMediaProperties, 0x1a85d74e, 0x4525, 0x48b9, 0x9a, 0xc8, 0x19, 0x1f, 0xff, 0x3c, 0xe4, 0x45);
ORVA_DEFINE_GUID(CLSID_OvxMemAllocator, 0x97bb0ffe, 0x05aa, 0x4452, 0xb4, 0x16, 0x34, 0xe7, 0xab, 0xc2, 0xf6, 0x26);
ORVA_DEFINE_GUID(CLSID_PhysicalQuantities, 0x2b3131c0, 0xe24e, 0x4c18, 0xae, 0xab, 0xe7, 0x10, 0xed, 0x74, 0xf2, 0x27);

// The system's filter categories.
ORVA_DEFINE_GUID(CATEGORY_OrvaSourceFilter, 0x1bc05eec, 0xb131, 0x4e43, 0x9f, 0x47, 0x2a, 0x91, 0xba, 0x34, 0x06, 0x37);
ORVA_DEFINE_GUID(CATEGORY_OrvaTransformFilter, 0x869aa87f, 0xd4e3, 0x4576, 0xa1, 0x6e, 0xe3, 0x67, 0x71, 0x2e, 0xe3, 0xf3);
ORVA_DEFINE_GUID(CATEGORY_OrvaRenderFilter, 0x08a73a14, 0x6a2d, 0x4114, 0xa0, 0x4a, 0x9c, 0x81, 0xdb, 0xd8, 0xf5, 0x79);
ORVA_DEFINE_GUID(CATEGORY_OrvaAuxFilter, 0x7c7d7864, 0xbf01, 0x4bff, 0xb3, 0x79, 0x55, 0xda, 0xde, 0x38, 0xab, 0xb8);
ORVA_DEFINE_GUID(CATEGORY_OrvaFeatureFilter, 0x67f44824, 0x5100, 0x41be, 0x84, 0xef, 0xfd, 0x32, 0xed, 0x52, 0x47, 0xf7);
ORVA_DEFINE_GUID(CATEGORY_OrvaClassifierFilter, 0x81e8ef55, 0x4a2f, 0x4ed2, 0x91, 0xe2, 0xef, 0x45, 0xb9, 0xcb, 0x75, 0x63);

// Merits of the system's and the family's filters, named after the platform's names for their
// values. The system's filters and the family's category entries register at "do not use": the
// graph builder's intelligent connect never inserts them into a graph on its own. The signal
// adapter registers at "unlikely", the lowest level intelligent connect still tries, so that
// connecting a plain audio source to a family filter inserts it; every platform renderer and
// decoder ranks above it, so playback graphs never meet it.
inline constexpr DWORD OVX_MERIT_DO_NOT_USE = 0x00200000;
inline constexpr DWORD OVX_MERIT_UNLIKELY = 0x00400000;

// The system's own signal media types. The three signal kinds share one subtype; their format
// blocks are declared in OvxSignalFormats.h.
ORVA_DEFINE_GUID(MEDIATYPE_SignalIntRate, 0xf4fd7cae, 0xccd4, 0x4fe2, 0x9b, 0xbe, 0xa1, 0x73, 0xe9, 0x7f, 0xcf, 0xd5);
ORVA_DEFINE_GUID(MEDIATYPE_SignalDoubleRate, 0x58775726, 0x9a22, 0x42e8, 0x81, 0x2d, 0x6c, 0xc9, 0xe2, 0x75, 0x21, 0x93);
ORVA_DEFINE_GUID(MEDIATYPE_SignalExtended, 0x5acefd55, 0x0e87, 0x4d55, 0x89, 0x75, 0xef, 0x8f, 0x74, 0x38, 0x19, 0x16);
ORVA_DEFINE_GUID(MEDIASUBTYPE_Signal, 0xfe375f5a, 0x9d30, 0x4f68, 0xa0, 0x96, 0xa1, 0x37, 0xf4, 0x6f, 0xb6, 0x26);
ORVA_DEFINE_GUID(FORMAT_SignalIntRate, 0x878f8051, 0xed7f, 0x40e8, 0xaa, 0x01, 0x35, 0xb9, 0x73, 0xc8, 0xbc, 0x26);
ORVA_DEFINE_GUID(FORMAT_SignalDoubleRate, 0xafa12bcc, 0x5f36, 0x476e, 0x87, 0xe4, 0x1f, 0xd8, 0xd4, 0x5b, 0xd5, 0xe8);
ORVA_DEFINE_GUID(FORMAT_SignalExtended, 0xd4002b32, 0x218e, 0x4c21, 0x88, 0x05, 0x2e, 0xaa, 0x02, 0x4a, 0xcf, 0x0e);

// ---------------------------------------------------------------------------------------------
// The filter's parameters. One object hands out one pointer for both IIDs.

struct IOvxIntDiff : public IUnknown
{
    STDMETHOD(GetOrderOfIntegration)(int* pnOrder) = 0;                 // 1
    STDMETHOD(SetOrderOfIntegration)(int nOrder) = 0;                   // 2
    STDMETHOD(GetOverrangeLevel)(double* pdLevel) = 0;                  // 3
    STDMETHOD(SetOverrangeLevel)(double dLevel) = 0;                    // 4
};

struct IOvxIntDiff2 : public IOvxIntDiff
{
    STDMETHOD(GetBwToSampleFreq)(double* pdBwToSampleFreq) = 0;         // 5
    STDMETHOD(SetBwToSampleFreq)(double dRatio) = 0;                    // 6
};

// ---------------------------------------------------------------------------------------------
// Notifications from a filter to its open property page window: the page gives its window and
// the message numbers it wants for state, connection and stream-property changes.

struct IOvxNotifyPropertyPage : public IUnknown
{
    STDMETHOD(SetNotifyWindow)(HWND hwnd) = 0;                          // 1
    STDMETHOD(SetStateMessage)(UINT uMsg) = 0;                          // 2
    STDMETHOD(SetConnectionMessage)(UINT uMsg) = 0;                     // 3
    STDMETHOD(SetPropertiesMessage)(UINT uMsg) = 0;                     // 4
};

// ---------------------------------------------------------------------------------------------
// The media-property object: the description of the signal of one pin connection. Every
// framework output pin owns one; the input pins downstream share it by reference, so it is
// thread-safe and a change is seen by every holder at once.

// All numeric properties at once (IOvxMediaProperties operation 17, IOvxMediaProperties2
// operation 7). cbSize must be sizeof(OVX_MEDIA_PROPERTY_RECORD).
struct OVX_MEDIA_PROPERTY_RECORD
{
    ULONG cbSize;
    UINT nQuantity;        // physical quantity identifier (IPhysQuantities2), 0: none
    UINT nChannelNumber;
    UINT nReserved;        // 0
    double dScaleFactor;   // quantity units per sample unit
    double dAuxScaleFactor;
    double dOffset;        // quantity value of sample value 0
    double dFullScale;     // full-scale value in sample units
};

struct IOvxMediaPropertyObject : public IUnknown
{
    STDMETHOD(GetName)(BSTR* pbstrName) = 0;                            // 1
    STDMETHOD(PutName)(LPCWSTR pszName) = 0;                            // 2
    STDMETHOD(GetScaleFactor)(double* pdScaleFactor) = 0;               // 3
    STDMETHOD(PutScaleFactor)(double dScaleFactor) = 0;                 // 4
    STDMETHOD(GetUnit)(BSTR* pbstrUnit) = 0;                            // 5
    STDMETHOD(PutUnit)(LPCWSTR pszUnit) = 0;                            // 6
    STDMETHOD(GetOffset)(double* pdOffset) = 0;                         // 7
    STDMETHOD(PutOffset)(double dOffset) = 0;                           // 8
    // Back to a new object's contents.
    STDMETHOD(Reset)() = 0;                                             // 9
    // Takes over every property of pSource (read through pSource's own operations, so any
    // implementation, a pin's forwarding one included, can be the source).
    STDMETHOD(CopyFrom)(IOvxMediaPropertyObject* pSource) = 0;          // 10
    STDMETHOD(GetFullScale)(double* pdFullScale) = 0;                   // 11
    STDMETHOD(PutFullScale)(double dFullScale) = 0;                     // 12
    STDMETHOD(GetChannelNumber)(UINT* pnChannel) = 0;                   // 13
    STDMETHOD(PutChannelNumber)(UINT nChannel) = 0;                     // 14
    STDMETHOD(GetAuxScaleFactor)(double* pdAuxScaleFactor) = 0;         // 15
    STDMETHOD(PutAuxScaleFactor)(double dAuxScaleFactor) = 0;           // 16
    STDMETHOD(GetQuantity)(UINT* pnQuantity) = 0;                       // 17
    STDMETHOD(PutQuantity)(UINT nQuantity) = 0;                         // 18
};

struct IOvxMediaProperties : public IUnknown
{
    STDMETHOD(GetName)(BSTR* pbstrName) = 0;                            // 1
    STDMETHOD(SetName)(LPCWSTR pszName) = 0;                            // 2
    STDMETHOD(GetUnit)(BSTR* pbstrUnit) = 0;                            // 3
    STDMETHOD(SetUnit)(LPCWSTR pszUnit) = 0;                            // 4
    STDMETHOD(GetScaleFactor)(double* pdScaleFactor) = 0;               // 5
    STDMETHOD(GetQuantity)(UINT* pnQuantity) = 0;                       // 6
    STDMETHOD(SetScaleFactor)(double dScaleFactor) = 0;                 // 7
    // With bSetUnit the unit becomes the quantity's standard unit when the quantity is known.
    STDMETHOD(SetQuantity)(UINT nQuantity, BOOL bSetUnit) = 0;          // 8
    STDMETHOD(GetOffset)(double* pdOffset) = 0;                         // 9
    STDMETHOD(SetOffset)(double dOffset) = 0;                           // 10
    STDMETHOD(GetFullScale)(double* pdFullScale) = 0;                   // 11
    STDMETHOD(SetFullScale)(double dFullScale) = 0;                     // 12
    STDMETHOD(GetAuxScaleFactor)(double* pdAuxScaleFactor) = 0;         // 13
    STDMETHOD(SetAuxScaleFactor)(double dAuxScaleFactor) = 0;           // 14
    STDMETHOD(GetChannelNumber)(UINT* pnChannel) = 0;                   // 15
    STDMETHOD(SetChannelNumber)(UINT nChannel) = 0;                     // 16
    // Fills the record (its cbSize set by the caller).
    STDMETHOD(GetPropertyRecord)(OVX_MEDIA_PROPERTY_RECORD* pRecord) = 0; // 17
};

struct IOvxMediaProperties2 : public IUnknown
{
    STDMETHOD(GetPropertyRecordSize)(ULONG* pcbRecord) = 0;             // 1
    // Counts every change of the object's contents; holders compare it to see a change.
    STDMETHOD(GetChangeCount)(ULONG* pnChanges) = 0;                    // 2
    STDMETHOD(IsEqual)(IOvxMediaPropertyObject* pOther, BOOL* pbEqual) = 0; // 3
    // dValue = dSample x scale factor + offset.
    STDMETHOD(ToQuantityValue)(double dSample, double* pdValue) = 0;    // 4
    // The inverse; fails with E_INVALIDARG while the scale factor is 0.
    STDMETHOD(ToSampleValue)(double dValue, double* pdSample) = 0;      // 5
    // "name [unit]", or the name alone without a unit.
    STDMETHOD(GetDescription)(BSTR* pbstrDescription) = 0;              // 6
    // Replaces every numeric property from the record.
    STDMETHOD(SetPropertyRecord)(const OVX_MEDIA_PROPERTY_RECORD* pRecord) = 0; // 7
};

// ---------------------------------------------------------------------------------------------
// The framework's pin interface: media properties and the stream-enabled flag travel
// downstream, the preroll sample count upstream.

struct IOvxPin : public IUnknown
{
    STDMETHOD(GetMediaPropertyObject)(IOvxMediaPropertyObject** ppObject) = 0;   // 1
    STDMETHOD(SetMediaPropertyObject)(IOvxMediaPropertyObject* pObject) = 0;     // 2
    STDMETHOD(NotifyMediaPropertiesChanged)() = 0;                               // 3
    STDMETHOD(GetMediaProperties)(IOvxMediaProperties** ppProperties) = 0;       // 4
    // IOvxMediaProperties operation 17 of the pin's object, argument and result unchanged.
    STDMETHOD(CallMediaProperties)(OVX_MEDIA_PROPERTY_RECORD* pRecord) = 0;      // 5
    STDMETHOD(GetMediaProperties2)(IOvxMediaProperties2** ppProperties) = 0;     // 6
    // IOvxMediaProperties2 operation 7 of the pin's object, argument and result unchanged.
    STDMETHOD(CallMediaProperties2)(const OVX_MEDIA_PROPERTY_RECORD* pRecord) = 0; // 7
    STDMETHOD(GetStreamEnabled)(UINT* pbEnabled) = 0;                            // 8
    STDMETHOD(SetStreamEnabled)(UINT bEnabled) = 0;                              // 9
    STDMETHOD(NotifyStreamEnabledChanged)() = 0;                                 // 10
    STDMETHOD(GetPrerollSampleCount)(UINT* pnCount) = 0;                         // 11
    STDMETHOD(SetPrerollSampleCount)(UINT nCount) = 0;                           // 12
    STDMETHOD(NotifyPrerollSampleCountChanged)() = 0;                            // 13
};

// ---------------------------------------------------------------------------------------------
// The framework allocator answers IOvxAllocator so that pins recognise it during allocator
// agreement; the interface has no operations of its own.

struct IOvxAllocator : public IUnknown
{
};

// The per-sample properties of the framework allocator's media samples. Flags are 32-bit
// booleans, times doubles in seconds. Copying the property block (operations 30 and 31) copies
// every property at once.
struct IOvxMediaSampleProp : public IUnknown
{
    STDMETHOD(GetOverrange)(BOOL* pbOverrange) = 0;                               // 1
    STDMETHOD(PutOverrange)(BOOL bOverrange) = 0;                                 // 2
    STDMETHOD(GetConditionFlag)(BOOL* pbCondition) = 0;                           // 3
    STDMETHOD(PutConditionFlag)(BOOL bCondition) = 0;                             // 4
    STDMETHOD(GetTriggerFlag)(BOOL* pbTrigger) = 0;                               // 5
    STDMETHOD(PutTriggerFlag)(BOOL bTrigger) = 0;                                 // 6
    STDMETHOD(GetGapFlag)(BOOL* pbGap) = 0;                                       // 7
    STDMETHOD(PutGapFlag)(BOOL bGap) = 0;                                         // 8
    STDMETHOD(GetCalibrationFlag)(BOOL* pbCalibration) = 0;                       // 9
    STDMETHOD(PutCalibrationFlag)(BOOL bCalibration) = 0;                         // 10
    STDMETHOD(GetBlockNumber)(ULONG* pnBlock) = 0;                                // 11
    STDMETHOD(PutBlockNumber)(ULONG nBlock) = 0;                                  // 12
    STDMETHOD(GetChannelNumber)(UINT* pnChannel) = 0;                             // 13
    STDMETHOD(PutChannelNumber)(UINT nChannel) = 0;                               // 14
    STDMETHOD(GetSequenceNumber)(LONGLONG* pnSequence) = 0;                       // 15
    STDMETHOD(PutSequenceNumber)(LONGLONG nSequence) = 0;                         // 16
    STDMETHOD(GetTriggerTime)(double* pdTime) = 0;                                // 17
    STDMETHOD(PutTriggerTime)(double dTime) = 0;                                  // 18
    STDMETHOD(GetBlockTime)(double* pdStart, double* pdStop, BOOL* pbValid) = 0;  // 19
    STDMETHOD(PutBlockTime)(double dStart, double dStop, BOOL bValid) = 0;        // 20
    STDMETHOD(GetBlockStart)(BOOL* pbBlockStart) = 0;                             // 21
    STDMETHOD(PutBlockStart)(BOOL bBlockStart) = 0;                               // 22
    STDMETHOD(GetLastBlock)(BOOL* pbLastBlock) = 0;                               // 23
    STDMETHOD(PutLastBlock)(BOOL bLastBlock) = 0;                                 // 24
    STDMETHOD(GetTimeReset)(BOOL* pbTimeReset) = 0;                               // 25
    STDMETHOD(PutTimeReset)(BOOL bTimeReset) = 0;                                 // 26
    STDMETHOD(GetStreamEnd)(BOOL* pbStreamEnd) = 0;                               // 27
    STDMETHOD(PutStreamEnd)(BOOL bStreamEnd) = 0;                                 // 28
    // Back to the properties of a sample fresh from the allocator.
    STDMETHOD(ClearProperties)() = 0;                                             // 29
    // A CoTaskMemAlloc copy of the whole block; the caller frees it with CoTaskMemFree.
    STDMETHOD(GetPropertyBlock)(ULONG* pcbBlock, BYTE** ppBlock) = 0;             // 30
    // Replaces the whole block; a block of another size or layout version is refused.
    STDMETHOD(SetPropertyBlock)(ULONG cbBlock, BYTE* pBlock) = 0;                 // 31
    STDMETHOD(GetScaleValue)(double* pdScale) = 0;                                // 32
    STDMETHOD(PutScaleValue)(double dScale) = 0;                                  // 33
    STDMETHOD(GetFactor)(double* pdFactor) = 0;                                   // 34
    STDMETHOD(PutFactor)(double dFactor) = 0;                                     // 35
    STDMETHOD(GetSourceFactor)(double* pdFactor) = 0;                             // 36
    STDMETHOD(PutSourceFactor)(double dFactor) = 0;                               // 37
    // The flags of operations 1 to 10 and 21 to 28 as one mask (OVX_SAMPLE_FLAG_...).
    STDMETHOD(GetFlags)(DWORD* pdwFlags) = 0;                                     // 38
    STDMETHOD(PutFlags)(DWORD dwFlags) = 0;                                       // 39
};

struct IOvxMediaSamplePropOut : public IOvxMediaSampleProp
{
    STDMETHOD(GetSecondaryTime)(double* pdStart, double* pdStop) = 0;             // 40
    STDMETHOD(PutSecondaryTime)(double dStart, double dStop) = 0;                 // 41
};

// Bits of IOvxMediaSampleProp::GetFlags / PutFlags.
enum : DWORD
{
    OVX_SAMPLE_FLAG_OVERRANGE = 0x0001,
    OVX_SAMPLE_FLAG_CONDITION = 0x0002,
    OVX_SAMPLE_FLAG_TRIGGER = 0x0004,
    OVX_SAMPLE_FLAG_GAP = 0x0008,
    OVX_SAMPLE_FLAG_CALIBRATION = 0x0010,
    OVX_SAMPLE_FLAG_BLOCKSTART = 0x0020,
    OVX_SAMPLE_FLAG_LASTBLOCK = 0x0040,
    OVX_SAMPLE_FLAG_TIMERESET = 0x0080,
    OVX_SAMPLE_FLAG_STREAMEND = 0x0100,
    OVX_SAMPLE_FLAG_ALL = 0x01FF,
};

// ---------------------------------------------------------------------------------------------
// Physical quantities: the table of the family's quantities with their units and their time
// integrals and derivatives. Quantity 0 means "no quantity": it is valid everywhere and has no
// integral or derivative. Any other identifier that the table does not hold is refused with
// E_INVALIDARG.

// The identifiers of the quantities of the table. Values are stable: they are stored in media
// properties and persisted by other components.
enum OVX_QUANTITY : UINT
{
    OVX_QUANTITY_NONE = 0,
    OVX_QUANTITY_DISPLACEMENT = 1,
    OVX_QUANTITY_VELOCITY = 2,
    OVX_QUANTITY_ACCELERATION = 3,
    OVX_QUANTITY_JERK = 4,
    OVX_QUANTITY_ANGLE = 10,
    OVX_QUANTITY_ANGULAR_VELOCITY = 11,
    OVX_QUANTITY_ANGULAR_ACCELERATION = 12,
    OVX_QUANTITY_FORCE = 20,
    OVX_QUANTITY_PRESSURE = 21,
    OVX_QUANTITY_STRAIN = 22,
    OVX_QUANTITY_TEMPERATURE = 30,
    OVX_QUANTITY_VOLTAGE = 40,
    OVX_QUANTITY_CURRENT = 41,
    OVX_QUANTITY_SOUND_PRESSURE = 50,
};

struct IPhysQuantities : public IUnknown
{
    STDMETHOD(GetQuantityCount)(UINT* pnCount) = 0;                                  // 1
    STDMETHOD(GetQuantityAt)(UINT nIndex, UINT* pnQuantity) = 0;                     // 2
    // S_OK for a quantity of the table (and for 0), S_FALSE for any other.
    STDMETHOD(IsKnownQuantity)(UINT nQuantity) = 0;                                  // 3
    STDMETHOD(GetName)(UINT nQuantity, BSTR* pbstrName) = 0;                         // 4
    STDMETHOD(GetUnit)(UINT nQuantity, BSTR* pbstrUnit) = 0;                         // 5
    STDMETHOD(GetSymbol)(UINT nQuantity, BSTR* pbstrSymbol) = 0;                     // 6
    // Case-insensitive; S_FALSE with *pnQuantity 0 when nothing matches.
    STDMETHOD(FindByName)(LPCWSTR pszName, UINT* pnQuantity) = 0;                    // 7
    STDMETHOD(FindByUnit)(LPCWSTR pszUnit, UINT* pnQuantity) = 0;                    // 8
    STDMETHOD(FindBySymbol)(LPCWSTR pszSymbol, UINT* pnQuantity) = 0;                // 9
    // The power of the second in the quantity's SI unit (velocity m/s: -1).
    STDMETHOD(GetTimeExponent)(UINT nQuantity, int* pnExponent) = 0;                 // 10
    // One step along the time axis; 0 when the table has none.
    STDMETHOD(GetIntegral)(UINT nQuantity, UINT* pnIntegral) = 0;                    // 11
    STDMETHOD(GetDerivative)(UINT nQuantity, UINT* pnDerivative) = 0;                // 12
    // The quantity that has no integral in the chain of nQuantity, and how many derivatives
    // lead from it to nQuantity.
    STDMETHOD(GetBaseQuantity)(UINT nQuantity, UINT* pnBase, UINT* pnDerivatives) = 0; // 13
    // The order of integration that leads from nFrom to nTo: S_OK with it when they lie in one
    // chain, S_FALSE with 0 when they do not.
    STDMETHOD(GetRelation)(UINT nFrom, UINT nTo, int* pnOrder) = 0;                  // 14
    // The unit of the quantity reached from nQuantity with nOrder; an empty text when none.
    STDMETHOD(GetIntegratedUnit)(UINT nQuantity, int nOrder, BSTR* pbstrUnit) = 0;   // 15
    // The version of the table; it grows when quantities are added.
    STDMETHOD(GetTableVersion)(ULONG* pnVersion) = 0;                                // 16
};

struct IPhysQuantities2 : public IPhysQuantities
{
    // The quantity reached from nQuantity by nOrder steps (1 integrates, -1 differentiates,
    // 0 keeps it); *pnResult 0 when the chain has no such quantity. pnTimeExponent (may be
    // null) receives the result's power of the second, 0 when there is no result.
    STDMETHOD(GetIntegratedQuantity)(UINT nQuantity, int nOrder, UINT* pnResult,
                                     int* pnTimeExponent) = 0;                        // 17
};
