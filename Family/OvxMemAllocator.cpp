/*
 * Gives each media sample a plain block of properties beside the platform's own sample state, and
 * supplies the allocator that makes such samples. The getters and setters work on the one member
 * m_props, and the named flags share a single word in it through GetFlag and PutFlag.
 * GetPropertyBlock and SetPropertyBlock carry the whole block from one sample to another in task
 * memory. Construction, ClearProperties and ResetSampleState use the same defaults, so a recycled
 * sample starts like a new one.
 */
#include "Family/OvxMemAllocator.h"

#include <cstring>
#include <new>

COvxMediaSample::COvxMediaSample(LPCWSTR pName, CBaseAllocator* pAllocator, HRESULT* phr,
                                 LPBYTE pBuffer, LONG length)
    : CMediaSample(pName, pAllocator, phr, pBuffer, length), m_props(DefaultProperties())
{
}

// Value initialisation zeroes the flags, numbers and times, so only fields with another default
// are set. Size and version must be filled in here: GetPropertyBlock copies them out as they
// stand, and SetPropertyBlock refuses a block without them.
OvxSamplePropertyBlock COvxMediaSample::DefaultProperties()
{
    OvxSamplePropertyBlock b{};
    b.cbSize = sizeof(OvxSamplePropertyBlock);
    b.nVersion = OvxSamplePropertyBlockVersion;
    // Neutral scaling: a sample that nobody described is in the signal's own units.
    b.dScaleValue = 1.0;
    b.dFactor = 1.0;
    b.dSourceFactor = 1.0;
    return b;
}

STDMETHODIMP COvxMediaSample::QueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    // One pointer answers both identifiers, because the output interface extends the basic one.
    // The reference added here belongs to the caller.
    if (riid == IID_IOvxMediaSampleProp || riid == IID_IOvxMediaSamplePropOut)
    {
        *ppv = static_cast<IOvxMediaSamplePropOut*>(this);
        AddRef();
        return S_OK;
    }
    return CMediaSample::QueryInterface(riid, ppv);
}

void COvxMediaSample::ResetSampleState()
{
    CMediaSample::ResetSampleState();
    m_props = DefaultProperties();
}

HRESULT COvxMediaSample::GetFlag(DWORD dwFlag, BOOL* pb)
{
    CheckPointer(pb, E_POINTER);
    *pb = (m_props.dwFlags & dwFlag) ? TRUE : FALSE;
    return S_OK;
}

// Changes only the bits in dwFlag: with flags 5, clearing bit 4 leaves 1 and setting bit 2 gives
// 7.
HRESULT COvxMediaSample::PutFlag(DWORD dwFlag, BOOL b)
{
    m_props.dwFlags = b ? (m_props.dwFlags | dwFlag) : (m_props.dwFlags & ~dwFlag);
    return S_OK;
}

#define OVX_SAMPLE_PROPERTY(Name, Type, member)          \
    STDMETHODIMP COvxMediaSample::Get##Name(Type* p)      \
    {                                                     \
        CheckPointer(p, E_POINTER);                       \
        *p = m_props.member;                              \
        return S_OK;                                      \
    }                                                     \
    STDMETHODIMP COvxMediaSample::Put##Name(Type value)   \
    {                                                     \
        m_props.member = value;                           \
        return S_OK;                                      \
    }

// The types must match the declarations in the class, since each line defines one declared getter
// and setter pair.
OVX_SAMPLE_PROPERTY(BlockNumber, ULONG, nBlockNumber)
OVX_SAMPLE_PROPERTY(ChannelNumber, UINT, nChannelNumber)
OVX_SAMPLE_PROPERTY(SequenceNumber, LONGLONG, nSequenceNumber)
OVX_SAMPLE_PROPERTY(TriggerTime, double, dTriggerTime)
OVX_SAMPLE_PROPERTY(ScaleValue, double, dScaleValue)
OVX_SAMPLE_PROPERTY(Factor, double, dFactor)
OVX_SAMPLE_PROPERTY(SourceFactor, double, dSourceFactor)
#undef OVX_SAMPLE_PROPERTY

STDMETHODIMP COvxMediaSample::GetBlockTime(double* pdStart, double* pdStop, BOOL* pbValid)
{
    CheckPointer(pdStart, E_POINTER);
    CheckPointer(pdStop, E_POINTER);
    CheckPointer(pbValid, E_POINTER);
    *pdStart = m_props.dBlockStart;
    *pdStop = m_props.dBlockStop;
    *pbValid = m_props.bBlockTimeValid ? TRUE : FALSE;
    return S_OK;
}

STDMETHODIMP COvxMediaSample::PutBlockTime(double dStart, double dStop, BOOL bValid)
{
    m_props.dBlockStart = dStart;
    m_props.dBlockStop = dStop;
    m_props.bBlockTimeValid = bValid ? TRUE : FALSE;
    return S_OK;
}

STDMETHODIMP COvxMediaSample::GetSecondaryTime(double* pdStart, double* pdStop)
{
    CheckPointer(pdStart, E_POINTER);
    CheckPointer(pdStop, E_POINTER);
    *pdStart = m_props.dSecondaryStart;
    *pdStop = m_props.dSecondaryStop;
    return S_OK;
}

STDMETHODIMP COvxMediaSample::PutSecondaryTime(double dStart, double dStop)
{
    m_props.dSecondaryStart = dStart;
    m_props.dSecondaryStop = dStop;
    return S_OK;
}

STDMETHODIMP COvxMediaSample::GetFlags(DWORD* pdwFlags)
{
    CheckPointer(pdwFlags, E_POINTER);
    *pdwFlags = m_props.dwFlags;
    return S_OK;
}

STDMETHODIMP COvxMediaSample::PutFlags(DWORD dwFlags)
{
    // Unknown bits are refused before anything is stored. SetPropertyBlock applies the same test,
    // so a block read from one sample is accepted by the next.
    if (dwFlags & ~DWORD(OVX_SAMPLE_FLAG_ALL))
        return E_INVALIDARG;
    m_props.dwFlags = dwFlags;
    return S_OK;
}

STDMETHODIMP COvxMediaSample::ClearProperties()
{
    m_props = DefaultProperties();
    return S_OK;
}

// Returns a copy that the caller owns and frees with CoTaskMemFree. It is 96 bytes long: six
// 4-byte fields, one 8-byte integer and eight doubles. If the allocation fails, the caller sees
// size 0 and a null pointer.
STDMETHODIMP COvxMediaSample::GetPropertyBlock(ULONG* pcbBlock, BYTE** ppBlock)
{
    CheckPointer(pcbBlock, E_POINTER);
    CheckPointer(ppBlock, E_POINTER);
    *pcbBlock = 0;
    *ppBlock = static_cast<BYTE*>(CoTaskMemAlloc(sizeof m_props));
    if (*ppBlock == nullptr)
        return E_OUTOFMEMORY;
    memcpy(*ppBlock, &m_props, sizeof m_props);
    *pcbBlock = sizeof m_props;
    return S_OK;
}

STDMETHODIMP COvxMediaSample::SetPropertyBlock(ULONG cbBlock, BYTE* pBlock)
{
    CheckPointer(pBlock, E_POINTER);
    if (cbBlock != sizeof(OvxSamplePropertyBlock))
        return E_INVALIDARG;
    // The bytes go into a local block first, as pBlock need not be aligned for doubles, and
    // m_props stays unchanged if a check fails.
    OvxSamplePropertyBlock b;
    memcpy(&b, pBlock, sizeof b);
    // A block of another layout would be read field by field as garbage.
    if (b.cbSize != sizeof b || b.nVersion != OvxSamplePropertyBlockVersion ||
        (b.dwFlags & ~DWORD(OVX_SAMPLE_FLAG_ALL)))
        return E_INVALIDARG;
    m_props = b;
    return S_OK;
}

COvxMemAllocator::COvxMemAllocator(LPUNKNOWN pUnkOuter, HRESULT* phr)
    : CMemAllocator(L"COvxMemAllocator", pUnkOuter, phr)
{
}

// A failure code set during construction is passed on with a non-null object, so the caller must
// check *phr as well as the pointer, and delete the object on failure.
CUnknown* WINAPI COvxMemAllocator::CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr)
{
    HRESULT hr = S_OK;
    auto p = new (std::nothrow) COvxMemAllocator(pUnkOuter, &hr);
    if (!p)
        hr = E_OUTOFMEMORY;
    if (phr)
        *phr = hr;
    return p;
}

STDMETHODIMP COvxMemAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IOvxAllocator)
        return GetInterface(static_cast<IOvxAllocator*>(this), ppv);
    return CMemAllocator::NonDelegatingQueryInterface(riid, ppv);
}

// Makes the allocator's samples instances of the family's class; without this override they would
// lack the property interfaces. Returns null when memory runs out.
CMediaSample* COvxMemAllocator::CreateSample(LPBYTE pBuffer, LONG cbBuffer, HRESULT* phr)
{
    return new (std::nothrow) COvxMediaSample(L"COvxMediaSample", this, phr, pBuffer, cbBuffer);
}
