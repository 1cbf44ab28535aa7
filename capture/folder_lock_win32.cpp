// The working folder's lock file on Windows: the file opened for writing
// without write sharing, and removed by the system when its holder's handle
// closes, however the holder ends (folder_lock.h).
#include "folder_lock.h"

#include <cerrno>
#include <windows.h>

namespace folderlock {
namespace {

std::wstring Wide(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], n);
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

int ErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
        return ENOENT;
    case ERROR_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

} // namespace

int Lock(const std::string& path, const std::string& text, long long* handle,
         std::string* holder) {
    const std::wstring name = Wide(path);
    // Others may read the holder's id (and must allow the removal on close);
    // nobody else may open it for writing while it is held.
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION)
            return ErrnoOf(error);
        HANDLE other = CreateFileW(name.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        holder->clear();
        if (other != INVALID_HANDLE_VALUE) {
            char words[256];
            DWORD got = 0;
            if (ReadFile(other, words, sizeof words - 1, &got, nullptr))
                holder->assign(words, got);
            CloseHandle(other);
        }
        return kHeldByOther;
    }
    // A file left behind (a crash of the machine) is ours now: our id in it.
    DWORD put = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
    *handle = reinterpret_cast<long long>(file);
    return 0;
}

void Unlock(const std::string&, long long handle) {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

std::string Holder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path, n < MAX_PATH ? n : 0);
    const size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        name.erase(0, slash + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, L".exe") == 0)
        name.resize(name.size() - 4);
    std::string utf8;
    for (wchar_t c : name)
        utf8 += c < 0x80 ? static_cast<char>(c) : '?';
    return std::to_string(static_cast<unsigned long long>(GetCurrentProcessId())) + " " + utf8;
}

} // namespace folderlock
