// The system's side of read_file.cpp: what a name is, and reading it at
// most so far. read_file.cpp words the outcome; the calls are in
// read_file_posix.cpp and read_file_win32.cpp.
//
// Error contract: each function returns 0 or the system's error number
// (errno values); nothing throws and nothing is printed.
#pragma once

#include <cstddef>
#include <string>

namespace readfile {

// What a name is once its links are followed; "" for a regular file, else
// its kind in words ("a FIFO", "a directory", "a character device").
// ENOENT when nothing has that name.
int KindOf(const std::string& path, std::string* notRegular, unsigned long long* size);

// Opens `path` without waiting, refuses it (`notRegular` set, 0 returned)
// when it is not a regular file after all, and reads at most `most` bytes
// into *bytes (when not null; else it only opens). A failed close is an
// error too, with *closeFailed set.
int ReadAtMost(const std::string& path, size_t most, std::string* bytes, std::string* notRegular,
               bool* closeFailed);

} // namespace readfile
