/*
 * Writes an output through a large memory buffer into a temporary file and moves it onto the
 * target on Commit. Write, Reserve and WriteAt share the buffer, and Flush empties it into the
 * file. The temporary names of the process are also kept in a set under a lock, so that
 * RemoveTemporaryOutputs can delete them from another thread when destructors will not run.
 */
#include "Tools/OutputFile.h"

#include "Tools/FileBytes.h"
#include "Tools/ToolFailure.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

namespace IntDiffTool
{
namespace
{
constexpr size_t BufferBytes = 1 << 20;

// The temporary files of this process that are not committed yet.
std::mutex g_temporariesLock;
std::set<std::wstring> g_temporaries;

std::wstring FolderOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring FileNameOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}
}

void CheckOutputFolder(const std::wstring& target)
{
    // Made absolute first, so that a bare file name is checked against the current folder instead
    // of an empty one.
    const std::wstring folder = FolderOf(FullPath(target));
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw CUsageError("the folder of " + DisplayName(target) + " does not exist");
}

COutputFile::COutputFile(const std::wstring& target) : m_target(target), m_buffer(BufferBytes)
{
    // In the target's own folder, so that Commit's move stays on one volume. For "out\a.csv" in
    // process 12 the first name is "out\.a.csv.intdiff-12-0.tmp".
    const std::wstring prefix = FolderOf(target) + L"." + FileNameOf(target) + L".intdiff-" +
                                std::to_wstring(GetCurrentProcessId()) + L"-";
    // A name of its own per process and file; one left by a killed run is never reused.
    for (unsigned n = 0; n < 1000; ++n)
    {
        m_temporary = prefix + std::to_wstring(n) + L".tmp";
        // CREATE_NEW refuses an existing file, and FILE_SHARE_DELETE lets RemoveTemporaryOutputs
        // delete this one while the handle is open.
        m_hFile = CreateFileW(m_temporary.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        // Just a name already taken moves on to the next number; other errors end the search.
        if (m_hFile != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (m_hFile == INVALID_HANDLE_VALUE)
        FailWithLastError("writing " + DisplayName(target));
    const std::lock_guard<std::mutex> lock(g_temporariesLock);
    g_temporaries.insert(m_temporary);
}

void RemoveTemporaryOutputs()
{
    const std::lock_guard<std::mutex> lock(g_temporariesLock);
    for (const std::wstring& path : g_temporaries)
        DeleteFileW(path.c_str());
    g_temporaries.clear();
}

COutputFile::~COutputFile()
{
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
    if (!m_bCommitted)
        DeleteFileW(m_temporary.c_str());
    const std::lock_guard<std::mutex> lock(g_temporariesLock);
    g_temporaries.erase(m_temporary);
}

void COutputFile::FailWriting()
{
    FailWithLastError("writing " + DisplayName(m_target));
}

void COutputFile::Flush()
{
    size_t done = 0;
    while (done < m_nBuffered)
    {
        DWORD n = 0;
        if (!WriteFile(m_hFile, m_buffer.data() + done, static_cast<DWORD>(m_nBuffered - done), &n, nullptr))
            FailWriting();
        // A write that succeeds with no bytes would loop for ever, so it is reported as a full
        // disk.
        if (n == 0)
        {
            SetLastError(ERROR_DISK_FULL);
            FailWriting();
        }
        done += n;
    }
    m_nFlushed += m_nBuffered;
    m_nBuffered = 0;
}

char* COutputFile::Reserve(size_t cb)
{
    // Flushing frees the whole buffer, which grows only for a request larger than itself. The
    // pointer holds until the next call that flushes or resizes.
    if (m_nBuffered + cb > m_buffer.size())
    {
        Flush();
        if (cb > m_buffer.size())
            m_buffer.resize(cb);
    }
    return m_buffer.data() + m_nBuffered;
}

void COutputFile::Write(const void* pData, size_t cb)
{
    const char* p = static_cast<const char*>(pData);
    while (cb > 0)
    {
        if (m_nBuffered == m_buffer.size())
            Flush();
        const size_t n = std::min(cb, m_buffer.size() - m_nBuffered);
        std::memcpy(m_buffer.data() + m_nBuffered, p, n);
        m_nBuffered += n;
        p += n;
        cb -= n;
    }
}

void COutputFile::WriteAt(ULONGLONG offset, const void* pData, size_t cb)
{
    // The bytes to overwrite may still be in the buffer. Afterwards the file pointer goes back to
    // the end, where the next Flush continues.
    Flush();
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD n = 0;
    LARGE_INTEGER end;
    end.QuadPart = 0;
    if (!SetFilePointerEx(m_hFile, at, nullptr, FILE_BEGIN) ||
        !WriteFile(m_hFile, pData, static_cast<DWORD>(cb), &n, nullptr) || n != cb ||
        !SetFilePointerEx(m_hFile, end, nullptr, FILE_END))
        FailWriting();
}

void COutputFile::Commit()
{
    // No flush to the disk: a killed process loses nothing of what it wrote, and a sync would
    // cost as much as the whole run.
    Flush();
    // Closed before the move, and marked invalid so that the destructor does not close it again.
    CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
    // Held over the move and the erase, so that RemoveTemporaryOutputs cannot act between them. If
    // the move fails, m_bCommitted stays false and the destructor deletes the temporary file.
    const std::lock_guard<std::mutex> lock(g_temporariesLock);
    if (!MoveFileExW(m_temporary.c_str(), m_target.c_str(), MOVEFILE_REPLACE_EXISTING))
        FailWriting();
    m_bCommitted = true;
    g_temporaries.erase(m_temporary);
}
}
