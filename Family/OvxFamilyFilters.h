// The family's signal source and recorder filters: the ends of every test graph and of the host
// tool's graphs; and the signal adapter, which lets any platform audio source feed the family. The source pushes queued blocks of values with their per-sample properties;
// the recorder keeps everything that reaches it (samples with values and properties, end of
// stream, flushes, new segments) and what travels along the pins through IOvxPin (the
// media-property object and the stream-enabled flag downstream, the preroll count upstream).
//
// Both are ordinary COM classes of OvxFamily.dll; their configuration interfaces are private to
// the family (the order of operations is still their binary contract).
#pragma once

#include "Contracts/OvxInterfaces.h"

#include <strmif.h>

struct IOvxSignalSource;
struct IOvxSignalRecorder;
struct IOvxSignalAdapter;
struct IOvxRecordHandler;
struct IOvxHighPass;

ORVA_DEFINE_GUID(CLSID_OvxSignalSource, 0xfaaafc7b, 0x92fa, 0x4d5a, 0xbb, 0xe6, 0xef, 0x48, 0x48, 0xdf, 0xf0, 0x03);
ORVA_DEFINE_GUID(CLSID_OvxSignalRecorder, 0xff5643d4, 0xbffe, 0x44ef, 0x84, 0x87, 0xb0, 0x92, 0x6a, 0x02, 0x93, 0x6f);
ORVA_DEFINE_IID(IOvxSignalSource, 0xa4b7e113, 0x411c, 0x4f37, 0xb6, 0xdb, 0x8b, 0x7a, 0xee, 0x95, 0x47, 0x64);
ORVA_DEFINE_IID(IOvxRecordHandler, 0xa2efb009, 0x823d, 0x47a5, 0x98, 0x49, 0xbf, 0x4a, 0x3e, 0x6b, 0x8d, 0x9e);
ORVA_DEFINE_IID(IOvxSignalRecorder, 0x5c2c8a6e, 0xfa86, 0x451a, 0x97, 0x31, 0x12, 0x74, 0xec, 0xc8, 0xd7, 0x44);
ORVA_DEFINE_GUID(CLSID_OvxSignalAdapter, 0x2f2b8c2e, 0x81e9, 0x487d, 0xa9, 0xba, 0x70, 0xad, 0x5f, 0x8b, 0x07, 0x28);
ORVA_DEFINE_IID(IOvxSignalAdapter, 0xdfdfc58a, 0xda84, 0x4883, 0x88, 0x7c, 0xe5, 0x65, 0x53, 0xde, 0xba, 0xde);
ORVA_DEFINE_GUID(CLSID_OvxHighPass, 0xcfb0c572, 0x75ec, 0x4cbd, 0x91, 0xc4, 0x12, 0x87, 0x38, 0xfd, 0x1e, 0xbf);
ORVA_DEFINE_IID(IOvxHighPass, 0xb21cd946, 0xade4, 0x4ad0, 0x80, 0xea, 0x43, 0x59, 0x6b, 0xd6, 0xb0, 0x78);

// The media type the source offers: one channel of majortype MEDIATYPE_Audio,
// MEDIATYPE_SignalIntRate, MEDIATYPE_SignalDoubleRate or MEDIATYPE_SignalExtended, with the
// given format tag and bytes per value. Audio and integer-rate types need a whole rate.
struct OVX_SIGNAL_FORMAT
{
    GUID majortype;
    WORD wFormatTag;
    WORD nBytesPerValue;
    double dSamplesPerSec;
};

// The properties of one media sample: the platform's (dwSampleFlags uses the AM_SAMPLE_...
// bits of AM_SAMPLE2_PROPERTIES: AM_SAMPLE_SPLICEPOINT, AM_SAMPLE_PREROLL,
// AM_SAMPLE_DATADISCONTINUITY, AM_SAMPLE_TIMEVALID, AM_SAMPLE_STOPVALID) and the family's, as
// IOvxMediaSampleProp / IOvxMediaSamplePropOut hand them out.
struct OVX_SIGNAL_SAMPLE_PROPERTIES
{
    DWORD dwSampleFlags;
    REFERENCE_TIME tStart;          // stream times, with AM_SAMPLE_TIMEVALID / AM_SAMPLE_STOPVALID
    REFERENCE_TIME tStop;
    DWORD dwFlags;                  // OVX_SAMPLE_FLAG_...
    BOOL bBlockTimeValid;
    double dBlockStart;
    double dBlockStop;
    double dSecondaryStart;
    double dSecondaryStop;
    double dScaleValue;
    double dFactor;
    double dSourceFactor;
    ULONG nBlockNumber;
    UINT nChannelNumber;
    LONGLONG nSequenceNumber;
    double dTriggerTime;
};

// Queues one block for the source. The block is cut into media samples of at most the source's
// values per sample; a block without values becomes one empty sample (an end marker). The
// properties describe the block's first value and its first sample:
// - stream, block and secondary times are those of the first value; every sample gets the
//   times of its own first value and of the value after its last, advanced at the sample rate
//   (start + offset / rate; stream times start + offset x 10^7 / rate in 100 ns units,
//   truncated);
// - AM_SAMPLE_DATADISCONTINUITY, OVX_SAMPLE_FLAG_BLOCKSTART and OVX_SAMPLE_FLAG_TIMERESET go to
//   the first sample only, OVX_SAMPLE_FLAG_LASTBLOCK and OVX_SAMPLE_FLAG_STREAMEND to the last
//   only; every other flag and value goes to every sample, the sequence number counting up
//   by one per sample.
// AM_SAMPLE_TIMEVALID sets both stream times (AM_SAMPLE_STOPVALID is implied).

// The source filter. Its one output pin, "Output", offers the configured type only and
// delivers on a thread of its own once the graph pauses or runs, then sends end of stream once the queue
// is empty (unless told not to).
struct IOvxSignalSource : public IUnknown
{
    // Only while the output pin is unconnected: VFW_E_ALREADY_CONNECTED otherwise.
    STDMETHOD(SetSignalFormat)(const OVX_SIGNAL_FORMAT* pFormat) = 0;             // 1
    STDMETHOD(GetSignalFormat)(OVX_SIGNAL_FORMAT* pFormat) = 0;                   // 2
    // Values per media sample (at least 1) and the number of buffers of the allocator; only
    // while unconnected.
    STDMETHOD(SetSampleLayout)(ULONG nValuesPerSample, ULONG nBuffers) = 0;       // 3
    // cbValues must be a multiple of the bytes per value (E_INVALIDARG otherwise).
    STDMETHOD(QueueBlock)(ULONG cbValues, const BYTE* pValues,
                          const OVX_SIGNAL_SAMPLE_PROPERTIES* pProperties) = 0;   // 4
    STDMETHOD(ClearQueue)() = 0;                                                  // 5
    // With FALSE the delivery thread waits for more blocks when the queue runs empty.
    STDMETHOD(SetEndOfStream)(BOOL bSendEndOfStream) = 0;                         // 6
    // Media samples delivered since the last ClearQueue, and the result of the last Deliver.
    STDMETHOD(GetDeliveryState)(ULONG* pnDelivered, HRESULT* phrLastDelivery) = 0; // 7
    // The preroll count that arrived from downstream, and how often one arrived.
    STDMETHOD(GetPrerollSampleCount)(UINT* pnCount, ULONG* pnNotifications) = 0;  // 8
    // The output pin's own media-property object (handed downstream when connected).
    STDMETHOD(GetMediaPropertyObject)(IOvxMediaPropertyObject** ppObject) = 0;    // 9
    // Bounds the queue for a host that feeds the source while it streams (0, the default: no
    // bound). Once the queue holds nSamples samples or more, QueueBlock waits until delivery
    // has taken half of them; it returns VFW_E_NOT_COMMITTED at once when the filter is stopped or stops
    // meanwhile (then nothing of the block is queued), or when delivery has ended on a failure.
    STDMETHOD(SetQueueLimit)(ULONG nSamples) = 0;                                 // 10
};

enum OVX_RECORD_KIND : DWORD
{
    OVX_RECORD_SAMPLE = 1,
    OVX_RECORD_END_OF_STREAM = 2,
    OVX_RECORD_BEGIN_FLUSH = 3,
    OVX_RECORD_END_FLUSH = 4,
    OVX_RECORD_NEW_SEGMENT = 5,
};

// One recorded event. For samples: the sizes, the platform's stream id, and the properties
// read through the sample's interfaces (bHasProperties FALSE when the sample has no
// IOvxMediaSamplePropOut; then only the platform's fields are set).
struct OVX_RECORD
{
    OVX_RECORD_KIND eKind;
    LONG lActualDataLength;
    LONG lSize;
    DWORD dwStreamId;
    BOOL bHasProperties;
    OVX_SIGNAL_SAMPLE_PROPERTIES properties;
    REFERENCE_TIME tSegmentStart;   // new segments
    REFERENCE_TIME tSegmentStop;
    double dSegmentRate;
};

// The recorder filter. Its one input pin, "Input", accepts any type or only the configured one,
// and offers the framework allocator. End of stream while running (or at the next Run) sends
// EC_COMPLETE.
// Takes the samples that reach a recorder instead of its records, on the streaming thread, so
// that a host can write a stream of any length as it arrives. pData holds the record's
// lActualDataLength bytes and is valid during the call only. A failure is returned to the
// upstream pin's Deliver, which ends the stream there.
struct IOvxRecordHandler : public IUnknown
{
    STDMETHOD(OnSample)(const OVX_RECORD* pRecord, const BYTE* pData) = 0;        // 1
};

struct IOvxSignalRecorder : public IUnknown
{
    // Null: accept any type. Only while unconnected.
    STDMETHOD(SetAcceptedMediaType)(const AM_MEDIA_TYPE* pmt) = 0;                // 1
    STDMETHOD(GetRecordCount)(ULONG* pnRecords) = 0;                              // 2
    STDMETHOD(GetRecord)(ULONG nIndex, OVX_RECORD* pRecord) = 0;                  // 3
    // Copy up to cb bytes of a sample record's data, or of its property block as the sample's
    // GetPropertyBlock gave it; *pcbCopied receives the bytes copied (S_FALSE when cut short),
    // with a null pBuffer the whole size.
    STDMETHOD(GetRecordData)(ULONG nIndex, ULONG cb, BYTE* pBuffer, ULONG* pcbCopied) = 0; // 4
    STDMETHOD(GetRecordPropertyBlock)(ULONG nIndex, ULONG cb, BYTE* pBuffer, ULONG* pcbCopied) = 0; // 5
    STDMETHOD(ClearRecords)() = 0;                                                // 6
    // The media-property object that arrived through IOvxPin (S_FALSE and null without one),
    // and the stream-enabled flag.
    STDMETHOD(GetMediaPropertyObject)(IOvxMediaPropertyObject** ppObject) = 0;    // 7
    STDMETHOD(GetStreamEnabled)(UINT* pbEnabled) = 0;                             // 8
    // Asks upstream for this preroll count (through IOvxPin, now and at every connection).
    STDMETHOD(SetPrerollSampleCount)(UINT nCount) = 0;                            // 9
    // Keeps up to nSamples received samples referenced until the filter stops or flushes, so
    // that an upstream allocator runs dry and streaming stalls on purpose.
    STDMETHOD(SetHeldSampleLimit)(ULONG nSamples) = 0;                            // 10
    STDMETHOD(GetHeldSampleCount)(ULONG* pnSamples) = 0;                          // 11
    // With TRUE the recorder keeps no sample record, it only counts media samples and their
    // bytes (graph benchmarks: a copy of every sample would measure the heap, not the graph).
    // Other records are kept as before.
    STDMETHOD(SetCountOnly)(BOOL bCountOnly) = 0;                                 // 12
    // Samples and bytes received since the last ClearRecords, in either mode.
    STDMETHOD(GetReceivedCount)(ULONGLONG* pnSamples, ULONGLONG* pnBytes) = 0;    // 13
    // Every sample goes to the handler (null: none, the default) and is counted, but not
    // recorded; other records are kept as before. Only while stopped (VFW_E_NOT_STOPPED).
    STDMETHOD(SetRecordHandler)(IOvxRecordHandler* pHandler) = 0;                 // 14
};

// The signal adapter ("Orvanta Signal Adapter"): a transform filter that turns one channel of a
// plain DirectShow audio stream (PCM 8/16/24/32 bits, IEEE float 32/64, plain or
// WAVE_FORMAT_EXTENSIBLE, any channel count) into a family stream of one channel: samples of the
// framework allocator with the family's properties, blocks with leading and trailing preroll
// as the filters downstream ask for, and the input's physical quantity and scale factor in the
// output's media properties. The settings are persisted through IPersistStream.
struct IOvxSignalAdapter : public IUnknown
{
    // The channel of the input that is passed on, counted from 0 (default 0). Only while
    // stopped (VFW_E_NOT_STOPPED); with the input connected a channel the input does not have is
    // refused with E_INVALIDARG.
    STDMETHOD(GetChannel)(UINT* pnChannel) = 0;                                   // 1
    STDMETHOD(SetChannel)(UINT nChannel) = 0;                                     // 2
    // The physical quantity of the input's values (OVX_QUANTITY_..., default none): one the
    // physical-quantities table does not hold is refused with E_INVALIDARG. Only while stopped.
    STDMETHOD(GetQuantity)(UINT* pnQuantity) = 0;                                 // 3
    STDMETHOD(SetQuantity)(UINT nQuantity) = 0;                                   // 4
    // Quantity units per input value unit (default 1); it must be finite and not 0
    // (E_INVALIDARG). Only while stopped.
    STDMETHOD(GetScaleFactor)(double* pdScaleFactor) = 0;                         // 5
    STDMETHOD(SetScaleFactor)(double dScaleFactor) = 0;                           // 6
    // How a block is continued before its first and after its last value for the preroll
    // (OVX_EDGES_..., default OVX_EDGES_REPEAT, Family/OvxEdgeExtension.h): another value is
    // refused with E_INVALIDARG. Only while stopped.
    STDMETHOD(GetEdges)(UINT* pnEdges) = 0;                                       // 7
    STDMETHOD(SetEdges)(UINT nEdges) = 0;                                         // 8
    // A stretch of the stream as the main data: the values from media time tStart to before
    // tStop (100 ns units, counted as the stream's segments count them: a host seeks its source
    // to a little before tStart and stops it a little after tStop). Of the values before and
    // after the stretch the D nearest become the block's leading and trailing preroll, so that
    // the filters downstream settle on real values; where the stream has fewer, the edge mode
    // makes up the rest; all others are dropped. tStart >= tStop: the whole stream (the
    // default). Only while stopped; not persisted (it belongs to a run, as a seek does).
    STDMETHOD(SetMainRange)(LONGLONG tStart, LONGLONG tStop) = 0;                 // 9
    STDMETHOD(GetMainRange)(LONGLONG* ptStart, LONGLONG* ptStop) = 0;             // 10
};

enum OVX_EDGES : UINT
{
    OVX_EDGES_REPEAT = 0,
    OVX_EDGES_REFLECT = 1,
    OVX_EDGES_ZERO = 2,
};

// The high-pass filter ("Orvanta High-pass"): a Butterworth high-pass of order 1 to 8 for one
// channel of a family stream, for drift removal before integration. Values, media properties
// and per-sample properties pass through; the settings are persisted through IPersistStream.
// Both settings change only while the filter and its upstream neighbours are stopped
// (VFW_E_NOT_STOPPED otherwise); a change either takes effect completely (the preroll count
// upstream included) or changes nothing.
struct IOvxHighPass : public IUnknown
{
    // The cut-off (-3 dB) frequency in Hz, default 1: finite and above 0, and with the input
    // connected below half its sample rate (E_INVALIDARG otherwise).
    STDMETHOD(GetCutoffFrequency)(double* pdCutoffHz) = 0;                        // 1
    STDMETHOD(SetCutoffFrequency)(double dCutoffHz) = 0;                          // 2
    // The order, 1 to 8 (E_INVALIDARG otherwise), default 4.
    STDMETHOD(GetOrder)(UINT* pnOrder) = 0;                                       // 3
    STDMETHOD(SetOrder)(UINT nOrder) = 0;                                         // 4
};
