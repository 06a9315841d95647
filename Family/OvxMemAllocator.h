// The framework allocator (CLSID_OvxMemAllocator) and its media samples.
//
// The allocator is the platform's memory allocator with a sample class of its own: every
// sample carries the family's per-sample properties (IOvxMediaSampleProp and
// IOvxMediaSamplePropOut) next to the platform's timing and flags. The properties live in one
// plain block, so that a filter passes all of them from an input sample to an output sample
// with one GetPropertyBlock / SetPropertyBlock pair. A sample handed out by GetBuffer starts
// with the default properties, never with those of its previous use.
//
// A sample is used by one thread at a time (the one that holds it), as the platform's samples
// are; its properties take no lock.
#pragma once

#include "Contracts/OvxInterfaces.h"
#include "Platform/DirectShowBase/DsAllocator.h"

// The property block, exactly as GetPropertyBlock hands it out. cbSize and nVersion lead so
// that a block of another layout is recognised and refused.
struct OvxSamplePropertyBlock
{
    ULONG cbSize;
    ULONG nVersion;
    DWORD dwFlags;                 // OVX_SAMPLE_FLAG_...
    BOOL bBlockTimeValid;
    ULONG nBlockNumber;
    UINT nChannelNumber;
    LONGLONG nSequenceNumber;
    double dTriggerTime;
    double dBlockStart;
    double dBlockStop;
    double dSecondaryStart;
    double dSecondaryStop;
    double dScaleValue;
    double dFactor;
    double dSourceFactor;
};

inline constexpr ULONG OvxSamplePropertyBlockVersion = 1;

class COvxMediaSample : public CMediaSample, public IOvxMediaSamplePropOut
{
public:
    COvxMediaSample(LPCWSTR pName, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer,
                    LONG length);

    // IUnknown, shared by the platform's interfaces and the property interfaces.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return CMediaSample::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CMediaSample::Release(); }

    // IOvxMediaSampleProp
    STDMETHODIMP GetOverrange(BOOL* pb) override { return GetFlag(OVX_SAMPLE_FLAG_OVERRANGE, pb); }
    STDMETHODIMP PutOverrange(BOOL b) override { return PutFlag(OVX_SAMPLE_FLAG_OVERRANGE, b); }
    STDMETHODIMP GetConditionFlag(BOOL* pb) override { return GetFlag(OVX_SAMPLE_FLAG_CONDITION, pb); }
    STDMETHODIMP PutConditionFlag(BOOL b) override { return PutFlag(OVX_SAMPLE_FLAG_CONDITION, b); }
    STDMETHODIMP GetTriggerFlag(BOOL* pb) override { return GetFlag(OVX_SAMPLE_FLAG_TRIGGER, pb); }
    STDMETHODIMP PutTriggerFlag(BOOL b) override { return PutFlag(OVX_SAMPLE_FLAG_TRIGGER, b); }
    STDMETHODIMP GetGapFlag(BOOL* pb) override { return GetFlag(OVX_SAMPLE_FLAG_GAP, pb); }
    STDMETHODIMP PutGapFlag(BOOL b) override { return PutFlag(OVX_SAMPLE_FLAG_GAP, b); }
    STDMETHODIMP GetCalibrationFlag(BOOL* pb) override { return GetFlag(OVX_SAMPLE_FLAG_CALIBRATION, pb); }
    STDMETHODIMP PutCalibrationFlag(BOOL b) override { return PutFlag(OVX_SAMPLE_FLAG_CALIBRATION, b); }
    STDMETHODIMP GetBlockNumber(ULONG* pn) override;
    STDMETHODIMP PutBlockNumber(ULONG n) override;
    STDMETHODIMP GetChannelNumber(UINT* pn) override;
    STDMETHODIMP PutChannelNumber(UINT n) override;
    STDMETHODIMP GetSequenceNumber(LONGLONG* pn) override;
    STDMETHODIMP PutSequenceNumber(LONGLONG n) override;
    STDMETHODIMP GetTriggerTime(double* pd) override;
    STDMETHODIMP PutTriggerTime(double d) override;
    STDMETHODIMP GetBlockTime(double* pdStart, double* pdStop, BOOL* pbValid) override;
    STDMETHODIMP PutBlockTime(double dStart, double dStop, BOOL bValid) override;
    STDMETHODIMP GetBlockStart(BOOL* pb) override { return GetFlag(OVX_SAMPLE_FLAG_BLOCKSTART, pb); }
    STDMETHODIMP PutBlockStart(BOOL b) override { return PutFlag(OVX_SAMPLE_FLAG_BLOCKSTART, b); }
    STDMETHODIMP GetLastBlock(BOOL* pb) override { return GetFlag(OVX_SAMPLE_FLAG_LASTBLOCK, pb); }
    STDMETHODIMP PutLastBlock(BOOL b) override { return PutFlag(OVX_SAMPLE_FLAG_LASTBLOCK, b); }
    STDMETHODIMP GetTimeReset(BOOL* pb) override { return GetFlag(OVX_SAMPLE_FLAG_TIMERESET, pb); }
    STDMETHODIMP PutTimeReset(BOOL b) override { return PutFlag(OVX_SAMPLE_FLAG_TIMERESET, b); }
    STDMETHODIMP GetStreamEnd(BOOL* pb) override { return GetFlag(OVX_SAMPLE_FLAG_STREAMEND, pb); }
    STDMETHODIMP PutStreamEnd(BOOL b) override { return PutFlag(OVX_SAMPLE_FLAG_STREAMEND, b); }
    STDMETHODIMP ClearProperties() override;
    STDMETHODIMP GetPropertyBlock(ULONG* pcbBlock, BYTE** ppBlock) override;
    STDMETHODIMP SetPropertyBlock(ULONG cbBlock, BYTE* pBlock) override;
    STDMETHODIMP GetScaleValue(double* pd) override;
    STDMETHODIMP PutScaleValue(double d) override;
    STDMETHODIMP GetFactor(double* pd) override;
    STDMETHODIMP PutFactor(double d) override;
    STDMETHODIMP GetSourceFactor(double* pd) override;
    STDMETHODIMP PutSourceFactor(double d) override;
    STDMETHODIMP GetFlags(DWORD* pdwFlags) override;
    STDMETHODIMP PutFlags(DWORD dwFlags) override;

    // IOvxMediaSamplePropOut
    STDMETHODIMP GetSecondaryTime(double* pdStart, double* pdStop) override;
    STDMETHODIMP PutSecondaryTime(double dStart, double dStop) override;

    void ResetSampleState() override;

    static OvxSamplePropertyBlock DefaultProperties();

private:
    HRESULT GetFlag(DWORD dwFlag, BOOL* pb);
    HRESULT PutFlag(DWORD dwFlag, BOOL b);

    OvxSamplePropertyBlock m_props;
};

class COvxMemAllocator : public CMemAllocator, public IOvxAllocator
{
public:
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

protected:
    CMediaSample* CreateSample(LPBYTE pBuffer, LONG cbBuffer, HRESULT* phr) override;

private:
    COvxMemAllocator(LPUNKNOWN pUnkOuter, HRESULT* phr);
};
