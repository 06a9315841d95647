/*
 * Holds the descriptive properties of one signal (name, unit, quantity, channel, scaling) in a
 * single Contents value guarded by m_lock, together with a change counter. Single getters and
 * setters go through a few shared helpers that take a pointer to the Contents member; whole-object
 * operations read or build a complete Contents first and then compare or replace it under the
 * lock. The counter moves only when a stored value really differs, and by one per call however
 * many properties changed.
 */
#include "Family/OvxMediaProperties.h"

#include "Family/OvxQuantityTable.h"

#include <new>

using OvxFamily::FindQuantity;

namespace
{
// Every property of any implementation of the interface, read through its operations.
HRESULT ReadContents(IOvxMediaPropertyObject* p, COvxMediaProperties::Contents* pContents)
{
    // Collected in a local and moved out only at the end, so the caller's contents stay untouched
    // when a getter fails halfway.
    COvxMediaProperties::Contents c;
    BSTR bstr = nullptr;
    HRESULT hr = p->GetName(&bstr);
    if (FAILED(hr))
        return hr;
    // A null BSTR is a valid empty string. Taking the length from SysStringLen keeps characters
    // after an embedded null.
    c.strName.assign(bstr ? bstr : L"", bstr ? SysStringLen(bstr) : 0);
    SysFreeString(bstr);
    bstr = nullptr;
    hr = p->GetUnit(&bstr);
    if (FAILED(hr))
        return hr;
    c.strUnit.assign(bstr ? bstr : L"", bstr ? SysStringLen(bstr) : 0);
    SysFreeString(bstr);
    // The chain stops at the first getter that fails and leaves its code in hr.
    if (FAILED(hr = p->GetQuantity(&c.nQuantity)) || FAILED(hr = p->GetChannelNumber(&c.nChannelNumber)) ||
        FAILED(hr = p->GetScaleFactor(&c.dScaleFactor)) ||
        FAILED(hr = p->GetAuxScaleFactor(&c.dAuxScaleFactor)) || FAILED(hr = p->GetOffset(&c.dOffset)) ||
        FAILED(hr = p->GetFullScale(&c.dFullScale)))
        return hr;
    *pContents = std::move(c);
    return S_OK;
}

// NaN != NaN would make an object unequal to its own copy: two NaNs count as the same value.
bool SameValue(double a, double b)
{
    return a == b || (a != a && b != b);
}
bool SameValue(UINT a, UINT b)
{
    return a == b;
}

// Assigns and tells whether anything changed.
template <typename T>
bool Assign(T& target, const T& value)
{
    // Equality is by value, so writing -0.0 over 0.0 counts as no change and the stored sign
    // stays.
    if (SameValue(target, value))
        return false;
    target = value;
    return true;
}

bool SameContents(const COvxMediaProperties::Contents& a, const COvxMediaProperties::Contents& b)
{
    // Texts are compared exactly, including case; the doubles go through SameValue so that NaN
    // fields can match.
    return a.strName == b.strName && a.strUnit == b.strUnit && a.nQuantity == b.nQuantity &&
           a.nChannelNumber == b.nChannelNumber && SameValue(a.dScaleFactor, b.dScaleFactor) &&
           SameValue(a.dAuxScaleFactor, b.dAuxScaleFactor) && SameValue(a.dOffset, b.dOffset) &&
           SameValue(a.dFullScale, b.dFullScale);
}
}

COvxMediaProperties::COvxMediaProperties(LPUNKNOWN pUnkOuter)
    : CUnknown(L"COvxMediaProperties", pUnkOuter)
{
}

CUnknown* WINAPI COvxMediaProperties::CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr)
{
    auto p = new (std::nothrow) COvxMediaProperties(pUnkOuter);
    // With a null phr the caller learns of the failed allocation only from the null return.
    if (!p && phr)
        *phr = E_OUTOFMEMORY;
    return p;
}

STDMETHODIMP COvxMediaProperties::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    // Each interface needs its own cast, because each base class has its own vtable pointer inside
    // the object.
    if (riid == IID_IOvxMediaPropertyObject)
        return GetInterface(static_cast<IOvxMediaPropertyObject*>(this), ppv);
    if (riid == IID_IOvxMediaProperties)
        return GetInterface(static_cast<IOvxMediaProperties*>(this), ppv);
    if (riid == IID_IOvxMediaProperties2)
        return GetInterface(static_cast<IOvxMediaProperties2*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

template <typename T>
HRESULT COvxMediaProperties::Read(T Contents::*pMember, T* pValue)
{
    CheckPointer(pValue, E_POINTER);
    // The lock keeps a reader from seeing a value while another thread is writing it.
    std::lock_guard<std::mutex> lock(m_lock);
    *pValue = m_contents.*pMember;
    return S_OK;
}

template <typename T>
HRESULT COvxMediaProperties::Write(T Contents::*pMember, T value)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Rewriting the present value leaves the counter alone, so a client that polls it sees no
    // false change.
    if (Assign(m_contents.*pMember, value))
        ++m_nChanges;
    return S_OK;
}

HRESULT COvxMediaProperties::ReadText(std::wstring Contents::*pMember, BSTR* pbstr)
{
    CheckPointer(pbstr, E_POINTER);
    std::lock_guard<std::mutex> lock(m_lock);
    // The reference is valid only under the lock, so the BSTR is allocated before the lock is
    // released. The caller owns the result and frees it.
    const std::wstring& s = m_contents.*pMember;
    *pbstr = SysAllocStringLen(s.c_str(), static_cast<UINT>(s.size()));
    return *pbstr ? S_OK : E_OUTOFMEMORY;
}

HRESULT COvxMediaProperties::WriteText(std::wstring Contents::*pMember, LPCWSTR psz)
{
    CheckPointer(psz, E_POINTER);
    try
    {
        // The copy is made before the lock is taken: if it runs out of memory, nothing has
        // changed. After the swap, s holds the old text, which is freed once the lock has been
        // released, since locals are destroyed in reverse order.
        std::wstring s(psz);
        std::lock_guard<std::mutex> lock(m_lock);
        std::wstring& target = m_contents.*pMember;
        if (target != s)
        {
            target.swap(s);
            ++m_nChanges;
        }
        return S_OK;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

void COvxMediaProperties::Replace(Contents&& contents)
{
    // The caller must hold m_lock. Contents equal to the present ones are dropped without counting
    // a change.
    if (SameContents(m_contents, contents))
        return;
    // A move allocates nothing, so the contents are never left half replaced.
    m_contents = std::move(contents);
    ++m_nChanges;
}

STDMETHODIMP COvxMediaProperties::GetName(BSTR* pbstrName) { return ReadText(&Contents::strName, pbstrName); }
STDMETHODIMP COvxMediaProperties::GetUnit(BSTR* pbstrUnit) { return ReadText(&Contents::strUnit, pbstrUnit); }
STDMETHODIMP COvxMediaProperties::GetScaleFactor(double* p) { return Read(&Contents::dScaleFactor, p); }
STDMETHODIMP COvxMediaProperties::GetOffset(double* p) { return Read(&Contents::dOffset, p); }
STDMETHODIMP COvxMediaProperties::GetFullScale(double* p) { return Read(&Contents::dFullScale, p); }
STDMETHODIMP COvxMediaProperties::GetChannelNumber(UINT* p) { return Read(&Contents::nChannelNumber, p); }
STDMETHODIMP COvxMediaProperties::GetAuxScaleFactor(double* p) { return Read(&Contents::dAuxScaleFactor, p); }
STDMETHODIMP COvxMediaProperties::GetQuantity(UINT* p) { return Read(&Contents::nQuantity, p); }

STDMETHODIMP COvxMediaProperties::PutName(LPCWSTR psz) { return WriteText(&Contents::strName, psz); }
STDMETHODIMP COvxMediaProperties::PutUnit(LPCWSTR psz) { return WriteText(&Contents::strUnit, psz); }
STDMETHODIMP COvxMediaProperties::PutScaleFactor(double d) { return Write(&Contents::dScaleFactor, d); }
STDMETHODIMP COvxMediaProperties::PutOffset(double d) { return Write(&Contents::dOffset, d); }
STDMETHODIMP COvxMediaProperties::PutFullScale(double d) { return Write(&Contents::dFullScale, d); }
STDMETHODIMP COvxMediaProperties::PutChannelNumber(UINT n) { return Write(&Contents::nChannelNumber, n); }
STDMETHODIMP COvxMediaProperties::PutAuxScaleFactor(double d) { return Write(&Contents::dAuxScaleFactor, d); }
STDMETHODIMP COvxMediaProperties::PutQuantity(UINT n) { return Write(&Contents::nQuantity, n); }

STDMETHODIMP COvxMediaProperties::Reset()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Goes back to the defaults of Contents; an object that already has them keeps its change
    // count.
    Replace(Contents{});
    return S_OK;
}

STDMETHODIMP COvxMediaProperties::CopyFrom(IOvxMediaPropertyObject* pSource)
{
    CheckPointer(pSource, E_POINTER);
    Contents c;
    try
    {
        // Nothing changes unless every property could be read.
        HRESULT hr = ReadContents(pSource, &c);
        if (FAILED(hr))
            return hr;
        // Locked only after the source has been read. The source may be this very object, whose
        // getters take the same non-recursive mutex, and two objects copying from each other would
        // otherwise wait on each other's locks.
        std::lock_guard<std::mutex> lock(m_lock);
        Replace(std::move(c));
        return S_OK;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP COvxMediaProperties::SetQuantity(UINT nQuantity, BOOL bSetUnit)
{
    const OvxFamily::QuantityInfo* q = FindQuantity(nQuantity);
    try
    {
        // An unknown quantity keeps the unit the signal had: there is no better one to give.
        std::wstring strUnit;
        // The unit is replaced only when the caller asks for it, the table knows the quantity and
        // the quantity is not OVX_QUANTITY_NONE. The quantity number itself is stored in every
        // case, even when the table lacks it.
        const bool bNewUnit = bSetUnit && q != nullptr && nQuantity != OVX_QUANTITY_NONE;
        if (bNewUnit)
            strUnit = q->pszUnit;
        std::lock_guard<std::mutex> lock(m_lock);
        bool bChanged = Assign(m_contents.nQuantity, nQuantity);
        if (bNewUnit && m_contents.strUnit != strUnit)
        {
            m_contents.strUnit.swap(strUnit);
            bChanged = true;
        }
        // A new quantity and its new unit count as one change.
        if (bChanged)
            ++m_nChanges;
        return S_OK;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP COvxMediaProperties::GetPropertyRecord(OVX_MEDIA_PROPERTY_RECORD* pRecord)
{
    CheckPointer(pRecord, E_POINTER);
    // The caller must fill in cbSize before the call; another size means a different record
    // layout, and nothing is written then.
    if (pRecord->cbSize != sizeof(OVX_MEDIA_PROPERTY_RECORD))
        return E_INVALIDARG;
    // All fields are copied under one lock, so the record is a consistent snapshot, which separate
    // getter calls cannot promise. Name and unit are not part of it.
    std::lock_guard<std::mutex> lock(m_lock);
    pRecord->nQuantity = m_contents.nQuantity;
    pRecord->nChannelNumber = m_contents.nChannelNumber;
    pRecord->nReserved = 0;
    pRecord->dScaleFactor = m_contents.dScaleFactor;
    pRecord->dAuxScaleFactor = m_contents.dAuxScaleFactor;
    pRecord->dOffset = m_contents.dOffset;
    pRecord->dFullScale = m_contents.dFullScale;
    return S_OK;
}

STDMETHODIMP COvxMediaProperties::GetPropertyRecordSize(ULONG* pcbRecord)
{
    CheckPointer(pcbRecord, E_POINTER);
    *pcbRecord = sizeof(OVX_MEDIA_PROPERTY_RECORD);
    return S_OK;
}

STDMETHODIMP COvxMediaProperties::GetChangeCount(ULONG* pnChanges)
{
    CheckPointer(pnChanges, E_POINTER);
    // A client can keep this number and compare it later to learn whether a property has changed
    // in between.
    std::lock_guard<std::mutex> lock(m_lock);
    *pnChanges = m_nChanges;
    return S_OK;
}

STDMETHODIMP COvxMediaProperties::IsEqual(IOvxMediaPropertyObject* pOther, BOOL* pbEqual)
{
    CheckPointer(pOther, E_POINTER);
    CheckPointer(pbEqual, E_POINTER);
    try
    {
        Contents other;
        HRESULT hr = ReadContents(pOther, &other);
        if (FAILED(hr))
            return hr;
        // As in CopyFrom, the other object is read before this lock is taken, so comparing an
        // object with itself does not deadlock.
        std::lock_guard<std::mutex> lock(m_lock);
        *pbEqual = SameContents(m_contents, other) ? TRUE : FALSE;
        return S_OK;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP COvxMediaProperties::ToQuantityValue(double dSample, double* pdValue)
{
    CheckPointer(pdValue, E_POINTER);
    // Scale first, then offset: with a scale factor of 0.5 and an offset of 2, sample 10 gives 10
    // x 0.5 + 2 = 7. The auxiliary scale factor and the full scale play no part.
    std::lock_guard<std::mutex> lock(m_lock);
    *pdValue = dSample * m_contents.dScaleFactor + m_contents.dOffset;
    return S_OK;
}

STDMETHODIMP COvxMediaProperties::ToSampleValue(double dValue, double* pdSample)
{
    CheckPointer(pdSample, E_POINTER);
    std::lock_guard<std::mutex> lock(m_lock);
    // The inverse of ToQuantityValue: with scale factor 0.5 and offset 2, value 7 gives (7 - 2) /
    // 0.5 = 10. A zero scale factor maps every sample to the offset and cannot be inverted, so the
    // call is refused and the output left unwritten.
    if (m_contents.dScaleFactor == 0.0)
        return E_INVALIDARG;
    *pdSample = (dValue - m_contents.dOffset) / m_contents.dScaleFactor;
    return S_OK;
}

STDMETHODIMP COvxMediaProperties::GetDescription(BSTR* pbstrDescription)
{
    CheckPointer(pbstrDescription, E_POINTER);
    *pbstrDescription = nullptr;
    try
    {
        std::wstring s;
        {
            // The lock covers only the building of the text; the BSTR is allocated from the local
            // copy afterwards.
            std::lock_guard<std::mutex> lock(m_lock);
            s = m_contents.strName;
            // Name "Input" with unit "V" gives "Input [V]", an empty name gives "[V]", and without
            // a unit the name stands alone. With both empty the result is an empty BSTR, not a
            // null one.
            if (!m_contents.strUnit.empty())
                s += (s.empty() ? L"[" : L" [") + m_contents.strUnit + L"]";
        }
        *pbstrDescription = SysAllocStringLen(s.c_str(), static_cast<UINT>(s.size()));
        return *pbstrDescription ? S_OK : E_OUTOFMEMORY;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP COvxMediaProperties::SetPropertyRecord(const OVX_MEDIA_PROPERTY_RECORD* pRecord)
{
    CheckPointer(pRecord, E_POINTER);
    // Checked before anything is assigned, so a record of the wrong size changes nothing.
    if (pRecord->cbSize != sizeof(OVX_MEDIA_PROPERTY_RECORD))
        return E_INVALIDARG;
    // One lock spans all the assignments, so no reader sees a mix of old and new values. Name and
    // unit keep their text, and nReserved is ignored.
    std::lock_guard<std::mutex> lock(m_lock);
    // Every field is assigned: no short-circuit may skip one.
    bool bChanged = Assign(m_contents.nQuantity, pRecord->nQuantity);
    bChanged |= Assign(m_contents.nChannelNumber, pRecord->nChannelNumber);
    bChanged |= Assign(m_contents.dScaleFactor, pRecord->dScaleFactor);
    bChanged |= Assign(m_contents.dAuxScaleFactor, pRecord->dAuxScaleFactor);
    bChanged |= Assign(m_contents.dOffset, pRecord->dOffset);
    bChanged |= Assign(m_contents.dFullScale, pRecord->dFullScale);
    // Several changed fields still count as one change, and a record equal to the present values
    // as none.
    if (bChanged)
        ++m_nChanges;
    return S_OK;
}
