// One capture at a time in a working folder.
//
// A capture writes its picture into the working folder under fixed names
// ("picture.jpg", its ".partial" transfer file), and a production run moves
// it from there. Two programs capturing in one folder would write into each
// other's transfer file and keep each other's pictures, so a capture holds
// the folder through a lock file in it, "tarvik.lock", which holds the
// holder's process id and program name ("12345 tarvik-snap"). The capture
// session takes it before its transfer file can be made (CaptureSession::
// Open), for the window and tarvik-snap alike; a production run holds it for
// the whole run, so that no other capture slips in between two of its own.
//
// Within one process the holds are counted: a run that holds the folder may
// take captures in it. Another process that holds it makes Take fail with a
// message that names that process. The lock is the system's own (POSIX:
// flock on the file; Windows: the file opened without write sharing and
// removed when closed), so it ends with its holder however that ends: a lock
// file that a killed process left behind holds no lock, and the next capture
// takes it over and writes its own id into it. The last hold removes the file.
//
// A lock file that cannot be made for any other reason (a folder that is
// not writable) is no refusal: the capture goes on without it and meets the
// same cause where it makes its picture file, which it reports.
//
// Error contract: nothing throws. Take returns false only when another
// process holds the folder, with *error one sentence naming the folder, the
// holder and what to do. Any thread; holds are shared by the process's
// threads under one mutex.
//
// The system's half: folder_lock_posix.cpp, folder_lock_win32.cpp.
#pragma once

#include <string>

inline constexpr char kFolderLockName[] = "tarvik.lock";

class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock() { Release(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock of `folder` ("" or "." for the working directory) for
    // this object. True when it holds it (or the lock file could not be made
    // at all, see above); false when another process holds it.
    bool Take(const std::string& folder, std::string* error);
    // Gives it back (the file is removed with the process's last hold).
    void Release();
    bool Held() const { return !key_.empty(); }

private:
    std::string key_; // the lock file's path, while held
};

namespace folderlock {

// The system's half. Lock makes (or opens) the lock file at `path`, locks
// it for this process and writes `text` into it: 0, or kHeldByOther with
// the file's text in *holder, or another errno value. `handle` is the
// system's handle of the file while locked. Unlock removes the file and
// closes the handle.
constexpr int kHeldByOther = -1;
int Lock(const std::string& path, const std::string& text, long long* handle,
         std::string* holder);
void Unlock(const std::string& path, long long handle);
// "12345 tarvik-snap": this process's id and program name.
std::string Holder();

} // namespace folderlock
