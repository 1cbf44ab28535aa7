// The system's side of file_ops.cpp: descriptors opened as the run's files
// need them, hard links, space taken on the disk, and flushes. file_ops.cpp
// moves and copies with them; the calls are in file_ops_calls.cpp, one
// file for both systems through platform/posix_calls.h (on Windows the C
// runtime's calls, every file opened in binary mode and not inherited).
//
// Error contract: each function returns 0 or the system's error number
// (errno values); nothing throws and nothing is printed.
#pragma once

#include <cstdint>
#include <string>

namespace fileops {

// Opens `path` for reading into *fd.
int OpenToRead(const std::string& path, int* fd);
// Creates `path`, which must not exist, for writing (at its end only when
// `append`) into *fd; a new file gets 0666 less the umask.
int CreateNew(const std::string& path, bool append, int* fd);
// Creates or empties `path` for writing, readable by its owner alone.
int CreateOwnerOnly(const std::string& path, int* fd);
// Makes `to` a second name of the file `from`; EXDEV where no link can be
// made between them (another file system, or one without hard links).
int HardLink(const std::string& from, const std::string& to);
// Makes the file at least `bytes` long, its space taken on the disk.
int Allocate(int fd, uint64_t bytes);
// The file's data and its size on the disk (Sync), or its data only
// (SyncData, which skips times that a crash may lose).
int Sync(int fd);
int SyncData(int fd);

} // namespace fileops
