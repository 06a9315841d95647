// The media-property object (CLSID_OvxMediaProperties): the description of the signal of one
// pin connection, its name, unit, quantity and scaling.
//
// A framework output pin owns one and the input pins downstream hold references to the same
// object, so several filters and their streaming threads read it at once: every operation takes
// the object's lock. CopyFrom reads its source through the source's own interface before it
// takes the lock, so a source that forwards back into this very object cannot deadlock it.
#pragma once

#include "Contracts/OvxInterfaces.h"
#include "Platform/DirectShowBase/DsUnknown.h"

#include <mutex>
#include <string>

class COvxMediaProperties : public CUnknown,
                            public IOvxMediaPropertyObject,
                            public IOvxMediaProperties,
                            public IOvxMediaProperties2
{
public:
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Operations that IOvxMediaPropertyObject and IOvxMediaProperties share.
    STDMETHODIMP GetName(BSTR* pbstrName) override;
    STDMETHODIMP GetScaleFactor(double* pdScaleFactor) override;
    STDMETHODIMP GetUnit(BSTR* pbstrUnit) override;
    STDMETHODIMP GetOffset(double* pdOffset) override;
    STDMETHODIMP GetFullScale(double* pdFullScale) override;
    STDMETHODIMP GetChannelNumber(UINT* pnChannel) override;
    STDMETHODIMP GetAuxScaleFactor(double* pdAuxScaleFactor) override;
    STDMETHODIMP GetQuantity(UINT* pnQuantity) override;

    // IOvxMediaPropertyObject
    STDMETHODIMP PutName(LPCWSTR pszName) override;
    STDMETHODIMP PutScaleFactor(double dScaleFactor) override;
    STDMETHODIMP PutUnit(LPCWSTR pszUnit) override;
    STDMETHODIMP PutOffset(double dOffset) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP CopyFrom(IOvxMediaPropertyObject* pSource) override;
    STDMETHODIMP PutFullScale(double dFullScale) override;
    STDMETHODIMP PutChannelNumber(UINT nChannel) override;
    STDMETHODIMP PutAuxScaleFactor(double dAuxScaleFactor) override;
    STDMETHODIMP PutQuantity(UINT nQuantity) override;

    // IOvxMediaProperties
    STDMETHODIMP SetName(LPCWSTR pszName) override { return PutName(pszName); }
    STDMETHODIMP SetUnit(LPCWSTR pszUnit) override { return PutUnit(pszUnit); }
    STDMETHODIMP SetScaleFactor(double d) override { return PutScaleFactor(d); }
    STDMETHODIMP SetQuantity(UINT nQuantity, BOOL bSetUnit) override;
    STDMETHODIMP SetOffset(double d) override { return PutOffset(d); }
    STDMETHODIMP SetFullScale(double d) override { return PutFullScale(d); }
    STDMETHODIMP SetAuxScaleFactor(double d) override { return PutAuxScaleFactor(d); }
    STDMETHODIMP SetChannelNumber(UINT n) override { return PutChannelNumber(n); }
    STDMETHODIMP GetPropertyRecord(OVX_MEDIA_PROPERTY_RECORD* pRecord) override;

    // IOvxMediaProperties2
    STDMETHODIMP GetPropertyRecordSize(ULONG* pcbRecord) override;
    STDMETHODIMP GetChangeCount(ULONG* pnChanges) override;
    STDMETHODIMP IsEqual(IOvxMediaPropertyObject* pOther, BOOL* pbEqual) override;
    STDMETHODIMP ToQuantityValue(double dSample, double* pdValue) override;
    STDMETHODIMP ToSampleValue(double dValue, double* pdSample) override;
    STDMETHODIMP GetDescription(BSTR* pbstrDescription) override;
    STDMETHODIMP SetPropertyRecord(const OVX_MEDIA_PROPERTY_RECORD* pRecord) override;

    struct Contents
    {
        std::wstring strName;
        std::wstring strUnit;
        UINT nQuantity = OVX_QUANTITY_NONE;
        UINT nChannelNumber = 0;
        double dScaleFactor = 1.0;
        double dAuxScaleFactor = 1.0;
        double dOffset = 0.0;
        double dFullScale = 1.0;

        bool operator==(const Contents&) const = default;
    };

private:
    explicit COvxMediaProperties(LPUNKNOWN pUnkOuter);

    template <typename T>
    HRESULT Read(T Contents::*pMember, T* pValue);
    template <typename T>
    HRESULT Write(T Contents::*pMember, T value);
    HRESULT ReadText(std::wstring Contents::*pMember, BSTR* pbstr);
    HRESULT WriteText(std::wstring Contents::*pMember, LPCWSTR psz);
    // Replaces the contents; counts a change only when they differ.
    void Replace(Contents&& contents);

    std::mutex m_lock;
    Contents m_contents;
    ULONG m_nChanges = 0;
};
