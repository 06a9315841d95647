// IOvxMediaPropertyObject of the framework's pins: every operation forwarded to the
// media-property object the pin holds (its own on an output pin, the adopted one on an input
// pin), E_FAIL while it holds none. A caller that asks a pin for that interface gets the pin
// itself and reaches the object through it.
//
// Stacked on the pin's IOvxPin implementation (PinImpl, a template of PinWalk/OvxPinImpl.h),
// which holds the object. Takes no lock, as the framework's IOvxPin operations take none.
#pragma once

#include "Contracts/OvxInterfaces.h"

template <class PinImpl>
class COrvaMediaPropertyForwarding : public PinImpl, public IOvxMediaPropertyObject
{
    using Object = IOvxMediaPropertyObject;

public:
    STDMETHODIMP GetName(BSTR* p) override { return Forward(&Object::GetName, p); }
    STDMETHODIMP PutName(LPCWSTR p) override { return Forward(&Object::PutName, p); }
    STDMETHODIMP GetScaleFactor(double* p) override { return Forward(&Object::GetScaleFactor, p); }
    STDMETHODIMP PutScaleFactor(double d) override { return Forward(&Object::PutScaleFactor, d); }
    STDMETHODIMP GetUnit(BSTR* p) override { return Forward(&Object::GetUnit, p); }
    STDMETHODIMP PutUnit(LPCWSTR p) override { return Forward(&Object::PutUnit, p); }
    STDMETHODIMP GetOffset(double* p) override { return Forward(&Object::GetOffset, p); }
    STDMETHODIMP PutOffset(double d) override { return Forward(&Object::PutOffset, d); }
    STDMETHODIMP Reset() override { return Forward(&Object::Reset); }
    STDMETHODIMP CopyFrom(Object* p) override { return Forward(&Object::CopyFrom, p); }
    STDMETHODIMP GetFullScale(double* p) override { return Forward(&Object::GetFullScale, p); }
    STDMETHODIMP PutFullScale(double d) override { return Forward(&Object::PutFullScale, d); }
    STDMETHODIMP GetChannelNumber(UINT* p) override { return Forward(&Object::GetChannelNumber, p); }
    STDMETHODIMP PutChannelNumber(UINT n) override { return Forward(&Object::PutChannelNumber, n); }
    STDMETHODIMP GetAuxScaleFactor(double* p) override { return Forward(&Object::GetAuxScaleFactor, p); }
    STDMETHODIMP PutAuxScaleFactor(double d) override { return Forward(&Object::PutAuxScaleFactor, d); }
    STDMETHODIMP GetQuantity(UINT* p) override { return Forward(&Object::GetQuantity, p); }
    STDMETHODIMP PutQuantity(UINT n) override { return Forward(&Object::PutQuantity, n); }

protected:
    COrvaMediaPropertyForwarding() = default;
    ~COrvaMediaPropertyForwarding() = default;

private:
    template <class... Params, class... Args>
    HRESULT Forward(HRESULT (STDMETHODCALLTYPE Object::*op)(Params...), Args... args)
    {
        Object* pObject = this->m_pMediaPropertyObject.Get();
        if (!pObject)
            return E_FAIL;
        return (pObject->*op)(args...);
    }
};
