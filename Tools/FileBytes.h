// Whole-file reads and writes with the platform's file API, so that a failure carries the
// system's error code (file not found, access denied, ...).
#pragma once

#include <string>

namespace IntDiffTool
{
std::string ReadFileBytes(const std::wstring& path);
// Written whole or not at all (see COutputFile).
void WriteFileBytes(const std::wstring& path, const std::string& bytes);
// The file's name for messages and headers, as the user wrote it.
std::string DisplayName(const std::wstring& path);
// The file's name without its folder.
std::string BaseName(const std::wstring& path);
// Lower-case extension with its dot (".csv"), empty when there is none.
std::wstring Extension(const std::wstring& path);
// Whether two names name one file: the same absolute path, or the same file by its identity.
bool SameFile(const std::wstring& a, const std::wstring& b);
// The absolute form, for components that open the file themselves.
std::wstring FullPath(const std::wstring& path);
}
