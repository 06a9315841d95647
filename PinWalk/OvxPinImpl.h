// The one implementation of IOvxPin, shared by the framework's pins and the family's pins: the
// per-pin state (the media-property object, the stream-enabled flag, the preroll count) and
// the three propagations around it. Header-only templates over the pin class (CRTP), because
// the pins derive from different base classes of the platform layer and this layer may not
// know them.
//
// What differs between pins stays with the pin, as a few private hooks that the pin declares
// (and makes this template a friend for):
//
//   COvxInputPinImpl<Pin, Lock>: an input pin adopts the object of the nearest upstream pin,
//   shared by reference; it takes the stream-enabled flag from upstream and passes its
//   preroll count upstream. The pin provides
//     HRESULT FindNeighbourPins(std::vector<ComPtr<IOvxPin>>& pins)   the walk upstream
//     void OnMediaPropertyObjectAdopted()            after a new object (or none) is held
//     void OnStreamEnabledStored(UINT bEnabled)      after the flag is stored
//     HRESULT PassPrerollSampleCountTo(IOvxPin& upstream)   how the count reaches a pin
//                                                    upstream (set it there, or have that pin
//                                                    collect the counts of all its branches)
//   and uses the platform pin's IsStopped() and the pin's IsStreamEnabled().
//
//   COvxOutputPinImpl<Pin>: an output pin owns its object (the pin creates it into
//   m_pMediaPropertyObject in its constructor) and copies into it; it passes the flag
//   downstream and keeps the largest preroll count of the pins downstream. The pin provides
//     HRESULT FindNeighbourPins(std::vector<ComPtr<IOvxPin>>& pins)   the walk downstream
//     HRESULT OnPrerollSampleCountStored(UINT nCount, UINT nPrevious) what a new count
//                                                    triggers; its result is the setter's
//   and uses the platform pin's InputPin() (connected downstream).
//
// Locks: Lock guards the held object only (an input pin whose object is read from other
// threads passes std::mutex; it is never held across a call into another pin). The flag and
// the count are single words written by the thread that propagates. Propagations take no lock
// of their own and run on the calling thread, calling into other filters' pins.
#pragma once

#include "Contracts/OvxInterfaces.h"

#include <strmif.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace Orvanta::PinWalk
{
// For pins whose object never changes after construction (output pins), or changes only
// while the filter is stopped and is read under the filter's own locks (the framework's input).
struct NoLock
{
    void lock() {}
    void unlock() {}
};

// What both kinds of pin do alike: hand out the held object and the preroll count.
template <class Lock>
class COvxPinImplBase : public IOvxPin
{
public:
    STDMETHODIMP GetMediaPropertyObject(IOvxMediaPropertyObject** ppObject) override
    {
        if (ppObject == nullptr)
            return E_POINTER;
        *ppObject = nullptr;
        std::lock_guard<Lock> guard(m_mMediaPropertyObject);
        if (!m_pMediaPropertyObject)
            return E_FAIL;
        return m_pMediaPropertyObject.CopyTo(ppObject);
    }
    STDMETHODIMP GetMediaProperties(IOvxMediaProperties** ppProperties) override
    {
        return QueryHeldObject(IID_IOvxMediaProperties, ppProperties);
    }
    STDMETHODIMP GetMediaProperties2(IOvxMediaProperties2** ppProperties) override
    {
        return QueryHeldObject(IID_IOvxMediaProperties2, ppProperties);
    }
    STDMETHODIMP GetPrerollSampleCount(UINT* pnCount) override
    {
        if (pnCount == nullptr)
            return E_POINTER;
        *pnCount = m_nPrerollSampleCount;
        return S_OK;
    }

protected:
    using PinList = std::vector<Microsoft::WRL::ComPtr<IOvxPin>>;

    explicit COvxPinImplBase(UINT bStreamEnabled) : m_bStreamEnabled(bStreamEnabled) {}
    ~COvxPinImplBase() = default;

    // One call on each pin the walk found, in order, stopping at the first failure: the result
    // of the last call, or the walk's own when it failed or found nothing.
    template <class Call>
    static HRESULT CallEach(HRESULT hrWalk, const PinList& pins, Call call)
    {
        if (FAILED(hrWalk))
            return hrWalk;
        HRESULT hr = hrWalk;
        for (const auto& sp : pins) {
            hr = call(*sp.Get());
            if (FAILED(hr))
                break;
        }
        return hr;
    }

    template <class I>
    HRESULT QueryHeldObject(REFIID riid, I** pp)
    {
        if (pp == nullptr)
            return E_POINTER;
        *pp = nullptr;
        std::lock_guard<Lock> guard(m_mMediaPropertyObject);
        if (!m_pMediaPropertyObject)
            return E_FAIL;
        return m_pMediaPropertyObject->QueryInterface(riid, reinterpret_cast<void**>(pp));
    }

    Lock m_mMediaPropertyObject;
    Microsoft::WRL::ComPtr<IOvxMediaPropertyObject> m_pMediaPropertyObject;
    // Stored by whichever thread propagates them, read by the streaming thread.
    std::atomic<UINT> m_bStreamEnabled;
    std::atomic<UINT> m_nPrerollSampleCount = 0;
};

// IOvxPin of an input pin (see the top of this file). The flag starts FALSE: nothing is
// enabled before a connection says so.
template <class Pin, class Lock = NoLock>
class COvxInputPinImpl : public COvxPinImplBase<Lock>
{
public:
    // E_FAIL unless the filter is stopped; else holds pObject (null allowed) and tells the pin.
    STDMETHODIMP SetMediaPropertyObject(IOvxMediaPropertyObject* pObject) override
    {
        if (!Self().IsStopped())
            return E_FAIL;
        {
            std::lock_guard<Lock> guard(this->m_mMediaPropertyObject);
            this->m_pMediaPropertyObject = pObject;
        }
        Self().OnMediaPropertyObjectAdopted();
        return S_OK;
    }
    // Adopts the object of the nearest upstream pin, or none when there is none.
    STDMETHODIMP NotifyMediaPropertiesChanged() override
    {
        typename Base::PinList pins;
        const HRESULT hr = Self().FindNeighbourPins(pins);
        Microsoft::WRL::ComPtr<IOvxMediaPropertyObject> spObject;
        if (SUCCEEDED(hr) && !pins.empty() && FAILED(pins.front()->GetMediaPropertyObject(&spObject)))
            spObject.Reset();
        return SetMediaPropertyObject(spObject.Get());
    }
    // An input pin only reads the object it shares with its upstream neighbour.
    STDMETHODIMP CallMediaProperties(OVX_MEDIA_PROPERTY_RECORD*) override { return E_FAIL; }
    STDMETHODIMP CallMediaProperties2(const OVX_MEDIA_PROPERTY_RECORD*) override { return E_FAIL; }

    STDMETHODIMP GetStreamEnabled(UINT* pbEnabled) override
    {
        if (pbEnabled == nullptr)
            return E_POINTER;
        *pbEnabled = Self().IsStreamEnabled();
        return S_OK;
    }
    STDMETHODIMP SetStreamEnabled(UINT bEnabled) override
    {
        this->m_bStreamEnabled = bEnabled;
        Self().OnStreamEnabledStored(bEnabled);
        return S_OK;
    }
    // Takes the flag of the nearest upstream pin (its result is not tested); TRUE without one.
    STDMETHODIMP NotifyStreamEnabledChanged() override
    {
        typename Base::PinList pins;
        const HRESULT hr = Self().FindNeighbourPins(pins);
        UINT bEnabled = TRUE;
        if (SUCCEEDED(hr) && !pins.empty())
            pins.front()->GetStreamEnabled(&bEnabled);
        return SetStreamEnabled(bEnabled);
    }

    STDMETHODIMP SetPrerollSampleCount(UINT nCount) override
    {
        this->m_nPrerollSampleCount = nCount;
        return NotifyPrerollSampleCountChanged();
    }
    // Passes the count on to every pin upstream, as the pin chooses; stops at the first failure.
    STDMETHODIMP NotifyPrerollSampleCountChanged() override
    {
        typename Base::PinList pins;
        return Base::CallEach(Self().FindNeighbourPins(pins), pins,
                              [this](IOvxPin& pin) { return Self().PassPrerollSampleCountTo(pin); });
    }

protected:
    using Base = COvxPinImplBase<Lock>;

    COvxInputPinImpl() : Base(FALSE) {}
    ~COvxInputPinImpl() = default;

    // Drops the adopted object (when the connection breaks); true when one was held.
    bool ReleaseMediaPropertyObject()
    {
        std::lock_guard<Lock> guard(this->m_mMediaPropertyObject);
        if (!this->m_pMediaPropertyObject)
            return false;
        this->m_pMediaPropertyObject.Reset();
        return true;
    }

private:
    Pin& Self() { return static_cast<Pin&>(*this); }
};

// IOvxPin of an output pin (see the top of this file). The flag starts TRUE: a stream is
// enabled until its filter disables it.
template <class Pin>
class COvxOutputPinImpl : public COvxPinImplBase<NoLock>
{
public:
    // Copies the contents of pObject into the pin's own object.
    STDMETHODIMP SetMediaPropertyObject(IOvxMediaPropertyObject* pObject) override
    {
        if (pObject == nullptr)
            return E_POINTER;
        if (!m_pMediaPropertyObject)
            return E_FAIL;
        return m_pMediaPropertyObject->CopyFrom(pObject);
    }
    // Hands the pin's own object to every pin downstream; stops at the first failure.
    STDMETHODIMP NotifyMediaPropertiesChanged() override
    {
        PinList pins;
        return CallEach(Self().FindNeighbourPins(pins), pins, [this](IOvxPin& pin) {
            return pin.SetMediaPropertyObject(m_pMediaPropertyObject.Get());
        });
    }
    // IOvxMediaProperties operation 17 of the own object, argument and result unchanged.
    STDMETHODIMP CallMediaProperties(OVX_MEDIA_PROPERTY_RECORD* pRecord) override
    {
        Microsoft::WRL::ComPtr<IOvxMediaProperties> spProperties;
        const HRESULT hr = QueryHeldObject(IID_IOvxMediaProperties, spProperties.GetAddressOf());
        return FAILED(hr) ? hr : spProperties->GetPropertyRecord(pRecord);
    }
    // IOvxMediaProperties2 operation 7 of the own object, argument and result unchanged.
    STDMETHODIMP CallMediaProperties2(const OVX_MEDIA_PROPERTY_RECORD* pRecord) override
    {
        Microsoft::WRL::ComPtr<IOvxMediaProperties2> spProperties;
        const HRESULT hr = QueryHeldObject(IID_IOvxMediaProperties2, spProperties.GetAddressOf());
        return FAILED(hr) ? hr : spProperties->SetPropertyRecord(pRecord);
    }

    STDMETHODIMP GetStreamEnabled(UINT* pbEnabled) override
    {
        if (pbEnabled == nullptr)
            return E_POINTER;
        *pbEnabled = m_bStreamEnabled;
        return S_OK;
    }
    // Stores the flag and, when connected, passes it downstream at once.
    STDMETHODIMP SetStreamEnabled(UINT bEnabled) override
    {
        m_bStreamEnabled = bEnabled;
        return Self().InputPin() ? NotifyStreamEnabledChanged() : S_OK;
    }
    // Passes the flag to every pin downstream; stops at the first failure.
    STDMETHODIMP NotifyStreamEnabledChanged() override
    {
        PinList pins;
        return CallEach(Self().FindNeighbourPins(pins), pins,
                        [this](IOvxPin& pin) { return pin.SetStreamEnabled(m_bStreamEnabled); });
    }

    STDMETHODIMP SetPrerollSampleCount(UINT nCount) override
    {
        const UINT nPrevious = m_nPrerollSampleCount;
        m_nPrerollSampleCount = nCount;
        return Self().OnPrerollSampleCountStored(nCount, nPrevious);
    }
    // Takes the largest count of the pins downstream (the collection ends at the first
    // failure; the largest so far counts) as this pin's count.
    STDMETHODIMP NotifyPrerollSampleCountChanged() override
    {
        PinList pins;
        const HRESULT hr = Self().FindNeighbourPins(pins);
        if (FAILED(hr))
            return hr;
        UINT nLargest = 0;
        for (auto& sp : pins) {
            UINT n = 0;
            if (FAILED(sp->GetPrerollSampleCount(&n)))
                break;
            nLargest = std::max(nLargest, n);
        }
        return SetPrerollSampleCount(nLargest);
    }

protected:
    COvxOutputPinImpl() : COvxPinImplBase<NoLock>(TRUE) {}
    ~COvxOutputPinImpl() = default;

private:
    Pin& Self() { return static_cast<Pin&>(*this); }
};
}
