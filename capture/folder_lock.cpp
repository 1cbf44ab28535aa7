// The working folder's lock: the holds this process has, counted, and the
// words for a folder another process holds (folder_lock.h).
#include "folder_lock.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace {

struct Entry {
    long long handle = -1;
    long holds = 0;
};

std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, Entry>& Holds() {
    static std::map<std::string, Entry> holds;
    return holds;
}

// "12345 tarvik-snap" -> "process 12345 (tarvik-snap)"; a file its holder
// has not written yet names no one.
std::string HolderWords(const std::string& text) {
    char* end = nullptr;
    const long pid = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || pid <= 0)
        return "another process (it has not written its id yet)";
    std::string name(end);
    const size_t first = name.find_first_not_of(" \t");
    const size_t last = name.find_last_not_of(" \t\r\n");
    name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
    return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

} // namespace

bool FolderLock::Take(const std::string& folder, std::string* error) {
    Release();
    namespace fs = std::filesystem;
    std::error_code ec;
    // One name for one folder, however it was spelt.
    // UTF-8 names on every system (a narrow path is the code page's on Windows).
    const fs::path given = fs::u8path(folder.empty() ? "." : folder);
    fs::path dir = fs::weakly_canonical(fs::absolute(given, ec), ec);
    if (ec)
        dir = fs::absolute(given, ec).lexically_normal();
    const std::string path = (dir / kFolderLockName).u8string();

    std::lock_guard<std::mutex> guard(Mutex());
    Entry& entry = Holds()[path];
    if (entry.holds == 0) {
        std::string holder;
        const int result = folderlock::Lock(path, folderlock::Holder() + "\n", &entry.handle, &holder);
        if (result == folderlock::kHeldByOther) {
            Holds().erase(path);
            if (error)
                *error = "the working folder " + dir.u8string() + " is in use by " +
                         HolderWords(holder) + ", which holds its lock file " + kFolderLockName +
                         ": one capture at a time in a folder; wait for it to end, or give "
                         "each station a working folder of its own";
            return false;
        }
        if (result != 0) {
            // No lock file can be made here; neither can a picture file,
            // and the capture says so in its own words.
            Holds().erase(path);
            return true;
        }
    }
    ++entry.holds;
    key_ = path;
    return true;
}

void FolderLock::Release() {
    if (key_.empty())
        return;
    std::lock_guard<std::mutex> guard(Mutex());
    auto it = Holds().find(key_);
    if (it != Holds().end() && --it->second.holds <= 0) {
        folderlock::Unlock(key_, it->second.handle);
        Holds().erase(it);
    }
    key_.clear();
}
