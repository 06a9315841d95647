/*
 * Carries one buffer of media data between filters, together with its flags, times and an optional
 * change of media type. The getters trust a stored time or type only while its bit in m_dwFlags is
 * set; media times have a separate BOOL instead. The last Release hands the sample to its
 * allocator, if it has one, and ResetSampleState clears what the previous use left behind.
 * GetProperties and SetProperties move the same state as one AM_SAMPLE2_PROPERTIES block, past the
 * single setters. No lock is taken here: only the reference count changes atomically.
 */
#include "Platform/DirectShowBase/DsAllocator.h"
#include "Platform/DirectShowBase/DsMediaType.h"

#include <cstddef>
#include <cstring>

// Keeps the pBuffer pointer without copying the memory. phr is written only on failure, so an
// error already stored there survives.
CMediaSample::CMediaSample(LPCWSTR pName, CBaseAllocator* pAllocator, HRESULT* phr,
                           LPBYTE pBuffer, LONG length)
    : m_pName(pName), m_pBuffer(pBuffer), m_cbBuffer(length), m_pAllocator(pAllocator)
{
    if (length < 0 && phr)
        *phr = VFW_E_BUFFER_OVERFLOW;
}

// Only the media type copy is owned by the sample; the buffer memory is not freed here.
CMediaSample::~CMediaSample()
{
    if (m_pMediaType)
        DeleteMediaType(m_pMediaType);
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    // IMediaSample2 derives from IMediaSample, so one pointer serves all three interfaces, and
    // IUnknown has the same address on every query, as COM identity demands.
    if (riid == IID_IUnknown || riid == IID_IMediaSample || riid == IID_IMediaSample2) {
        *ppv = static_cast<IMediaSample2*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CMediaSample::Release()
{
    // The count is kept in a local because the object may be deleted, or already handed out again,
    // by the time the function returns.
    LONG c = InterlockedDecrement(&m_cRef);
    if (c == 0) {
        // With an allocator a count of zero means free for reuse, not destruction; only a sample
        // without one deletes itself.
        if (m_pAllocator)
            m_pAllocator->ReleaseBuffer(this);
        else
            delete this;
    }
    return static_cast<ULONG>(c);
}

// Forgets flags, times, stream id and type. The buffer pointer, its size and m_lActual stay, so
// the data length of the last use remains until it is set again.
void CMediaSample::ResetSampleState()
{
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = AM_STREAM_MEDIA;
    m_Start = m_End = 0;
    m_MediaStart = m_MediaEnd = 0;
    m_bMediaTimeValid = FALSE;
    if (m_pMediaType) {
        DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
    }
}

// Points the sample at other memory without freeing the old. The whole block counts as data: after
// a call with 4096 bytes, GetSize and GetActualDataLength both return 4096.
HRESULT CMediaSample::SetPointer(BYTE* pBuffer, LONG cBytes)
{
    if (cBytes < 0)
        return VFW_E_BUFFER_OVERFLOW;
    m_pBuffer = pBuffer;
    m_cbBuffer = cBytes;
    m_lActual = cBytes;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer)
{
    CheckPointer(ppBuffer, E_POINTER);
    *ppBuffer = m_pBuffer;
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd)
{
    // The flag is tested before the pointers, so a sample without times gives this error even for
    // null arguments. A start of 1000 without a stop yields 1000 and 1001 with VFW_S_NO_STOP_TIME,
    // which still passes SUCCEEDED.
    if (!(m_dwFlags & AM_SAMPLE_TIMEVALID))
        return VFW_E_SAMPLE_TIME_NOT_SET;
    CheckPointer(pTimeStart, E_POINTER);
    CheckPointer(pTimeEnd, E_POINTER);
    *pTimeStart = m_Start;
    if (m_dwFlags & AM_SAMPLE_STOPVALID) {
        *pTimeEnd = m_End;
        return S_OK;
    }
    // Without a stop time the stop is one past the start, and the caller is told so.
    *pTimeEnd = m_Start + 1;
    return VFW_S_NO_STOP_TIME;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd)
{
    if (pTimeStart == nullptr) {
        // A stop time without a start time is meaningless; both go.
        m_dwFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
        return S_OK;
    }
    m_Start = *pTimeStart;
    m_dwFlags |= AM_SAMPLE_TIMEVALID;
    if (pTimeEnd) {
        m_End = *pTimeEnd;
        m_dwFlags |= AM_SAMPLE_STOPVALID;
    } else {
        // An earlier call may have set this bit; left on, the old m_End would pass for the stop
        // time of the new start.
        m_dwFlags &= ~AM_SAMPLE_STOPVALID;
    }
    return S_OK;
}

// S_FALSE is a success code, so callers must compare with S_OK; SUCCEEDED is true for both
// answers. The same holds for IsPreroll and IsDiscontinuity.
STDMETHODIMP CMediaSample::IsSyncPoint() { return (m_dwFlags & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL b)
{
    m_dwFlags = b ? (m_dwFlags | AM_SAMPLE_SPLICEPOINT) : (m_dwFlags & ~AM_SAMPLE_SPLICEPOINT);
    return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetPreroll(BOOL b)
{
    m_dwFlags = b ? (m_dwFlags | AM_SAMPLE_PREROLL) : (m_dwFlags & ~AM_SAMPLE_PREROLL);
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(LONG lActual)
{
    // Zero and the full size are both allowed: in a buffer of 4096 bytes 4096 passes, while 4097
    // is refused and the old length stays.
    if (lActual < 0 || lActual > m_cbBuffer)
        return VFW_E_BUFFER_OVERFLOW;
    m_lActual = lActual;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType)
{
    CheckPointer(ppMediaType, E_POINTER);
    // No type change is reported as S_FALSE with a null pointer. Otherwise the caller gets a copy
    // of its own and must free it with DeleteMediaType.
    if (!(m_dwFlags & AM_SAMPLE_TYPECHANGED) || !m_pMediaType) {
        *ppMediaType = nullptr;
        return S_FALSE;
    }
    *ppMediaType = CreateMediaType(m_pMediaType);
    return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType)
{
    if (m_pMediaType) {
        DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
    }
    if (pMediaType == nullptr) {
        m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
        return S_OK;
    }
    m_pMediaType = CreateMediaType(pMediaType);
    // The old type is already gone here, so a failed copy leaves the sample without a type;
    // clearing the flag keeps it in step with the null pointer.
    if (!m_pMediaType) {
        m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
        return E_OUTOFMEMORY;
    }
    m_dwFlags |= AM_SAMPLE_TYPECHANGED;
    return S_OK;
}

STDMETHODIMP CMediaSample::IsDiscontinuity()
{
    return (m_dwFlags & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL b)
{
    m_dwFlags = b ? (m_dwFlags | AM_SAMPLE_DATADISCONTINUITY)
                  : (m_dwFlags & ~AM_SAMPLE_DATADISCONTINUITY);
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd)
{
    // This switch lies outside m_dwFlags, so GetProperties and SetProperties neither report nor
    // change media times.
    if (!m_bMediaTimeValid)
        return VFW_E_MEDIA_TIME_NOT_SET;
    CheckPointer(pTimeStart, E_POINTER);
    CheckPointer(pTimeEnd, E_POINTER);
    *pTimeStart = m_MediaStart;
    *pTimeEnd = m_MediaEnd;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd)
{
    if (pTimeStart == nullptr) {
        m_bMediaTimeValid = FALSE;
        return S_OK;
    }
    // Unlike SetTime, a start needs a stop here. The check precedes the first write, so a refused
    // call keeps the old pair and its validity.
    CheckPointer(pTimeEnd, E_POINTER);
    m_MediaStart = *pTimeStart;
    m_MediaEnd = *pTimeEnd;
    m_bMediaTimeValid = TRUE;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties)
{
    if (cbProperties == 0)
        return S_OK;
    CheckPointer(pbProperties, E_POINTER);
    AM_SAMPLE2_PROPERTIES props{};
    // A short buffer receives only the front of the structure, and cbData tells how many bytes are
    // valid. With 16 bytes the caller gets the four leading fields, up to lActual.
    props.cbData = cbProperties < sizeof(props) ? cbProperties : DWORD(sizeof(props));
    props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    props.dwSampleFlags = m_dwFlags;
    props.lActual = m_lActual;
    props.tStart = m_Start;
    props.tStop = m_End;
    props.dwStreamId = m_dwStreamId;
    // This lends the sample's own pointer, not a copy: the caller must not free it, and it dies
    // when the type is replaced or the sample is reset.
    props.pMediaType = (m_dwFlags & AM_SAMPLE_TYPECHANGED) ? m_pMediaType : nullptr;
    props.pbBuffer = m_pBuffer;
    props.cbBuffer = m_cbBuffer;
    memcpy(pbProperties, &props, props.cbData);
    return S_OK;
}

STDMETHODIMP CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties)
{
    if (cbProperties == 0)
        return S_OK;
    CheckPointer(pbProperties, E_POINTER);
    // The size field must be present and agree with the length given.
    if (cbProperties < sizeof(DWORD) || cbProperties > sizeof(AM_SAMPLE2_PROPERTIES))
        return E_INVALIDARG;
    AM_SAMPLE2_PROPERTIES props{};
    // Fields past the given length stay zero from the initializer, so a zero alone does not show
    // whether the caller supplied the field.
    memcpy(&props, pbProperties, cbProperties);
    if (props.cbData != cbProperties)
        return E_INVALIDARG;

    // Tells whether a field lies wholly within the caller's bytes. With 16 bytes lActual (offset
    // 12, size 4) is present, but tStart (offset 16, size 8) is not and keeps its old value.
    auto has = [cbProperties](size_t offset, size_t size) { return cbProperties >= offset + size; };
    // The buffer belongs to the allocator; a caller may repeat its values but not change them.
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer), sizeof(BYTE*)) && props.pbBuffer &&
        props.pbBuffer != m_pBuffer)
        return E_INVALIDARG;
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer), sizeof(LONG)) && props.cbBuffer &&
        props.cbBuffer != m_cbBuffer)
        return E_INVALIDARG;
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, lActual), sizeof(LONG)) &&
        (props.lActual < 0 || props.lActual > m_cbBuffer))
        return VFW_E_BUFFER_OVERFLOW;

    // Replace the media type first: it is the only step that can fail.
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType), sizeof(AM_MEDIA_TYPE*)) &&
        has(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags), sizeof(DWORD))) {
        if ((props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && props.pMediaType) {
            // A caller that writes back what GetProperties gave it passes the sample's own
            // pointer, and then there is nothing to copy.
            if (props.pMediaType != m_pMediaType) {
                AM_MEDIA_TYPE* pmt = CreateMediaType(props.pMediaType);
                // The old type is deleted only after the copy exists, so running out of memory
                // leaves the sample unchanged.
                if (!pmt)
                    return E_OUTOFMEMORY;
                if (m_pMediaType)
                    DeleteMediaType(m_pMediaType);
                m_pMediaType = pmt;
            }
        } else if (m_pMediaType) {
            DeleteMediaType(m_pMediaType);
            m_pMediaType = nullptr;
            // The flags are stored further down, so the bit must go now or it would announce a
            // type that was just deleted.
            props.dwSampleFlags &= ~AM_SAMPLE_TYPECHANGED;
        }
    }
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, dwTypeSpecificFlags), sizeof(DWORD)))
        m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags), sizeof(DWORD)))
        m_dwFlags = props.dwSampleFlags;
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, lActual), sizeof(LONG)))
        m_lActual = props.lActual;
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, tStart), sizeof(REFERENCE_TIME)))
        m_Start = props.tStart;
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, tStop), sizeof(REFERENCE_TIME)))
        m_End = props.tStop;
    if (has(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId), sizeof(DWORD)))
        m_dwStreamId = props.dwStreamId;
    return S_OK;
}
