// An output file that is either complete or absent: the bytes go to a temporary file beside the
// target (".NAME.intdiff-PID-N.tmp"), which replaces the target only when Commit is called;
// on any failure before that (a full disk, a refused sample, an interrupt) the destructor
// removes it, and whatever was at the target stays as it was. A kill leaves at most the
// temporary name, never a truncated target. Writes are buffered; a failure raises CToolFailure
// with the system's code.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace IntDiffTool
{
class COutputFile
{
public:
    // Creates the temporary file at once, so that an output folder that does not exist or
    // cannot be written is refused before any processing.
    explicit COutputFile(const std::wstring& target);
    ~COutputFile();
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    void Write(const void* pData, size_t cb);
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    // A buffer of at least cb bytes at the end of what is written, for formatting in place;
    // Appended(cb) then keeps what was filled.
    char* Reserve(size_t cb);
    void Appended(size_t cb) { m_nBuffered += cb; }
    // Overwrites bytes already written (headers whose sizes are known at the end).
    void WriteAt(ULONGLONG offset, const void* pData, size_t cb);
    ULONGLONG Size() const { return m_nFlushed + m_nBuffered; }
    // Flushes, closes and moves the file onto the target.
    void Commit();

    const std::wstring& Target() const { return m_target; }

private:
    void Flush();
    [[noreturn]] void FailWriting();

    std::wstring m_target;
    std::wstring m_temporary;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    std::vector<char> m_buffer;
    size_t m_nBuffered = 0;
    ULONGLONG m_nFlushed = 0;
    bool m_bCommitted = false;
};

// Removes every temporary output not yet committed, for a process about to end at once.
void RemoveTemporaryOutputs();

// Refuses (as a usage error) an output whose folder does not exist.
void CheckOutputFolder(const std::wstring& target);
}
