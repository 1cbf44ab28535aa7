// The bounded file reader every input uses: the settings file, a limits
// file, a reference picture, a picture a person opens. An input is a regular
// file of a stated greatest size, read whole into memory; anything else is
// refused before it can cost anything:
//
//  - a FIFO, a terminal or another device, a directory or a socket is
//    refused without being opened (its kind found with stat), since opening
//    a FIFO waits for a writer that may never come, a device such as
//    /dev/zero never ends, and opening a serial port disturbs its lines.
//    The name is then opened without waiting (O_NONBLOCK) and looked at
//    again through the descriptor, so that a FIFO put in its place between
//    the two looks is refused too;
//  - a file larger than the stated size is refused before it is read, and
//    the read stops at that size plus one byte whatever the file claims
//    (a file that grows while it is read, a /proc file that says 0).
//
// Error contract
// --------------
// ReadFileBounded never throws. Read: *bytes (when not null) holds the file.
// Otherwise *bytes is untouched and *error is one sentence naming the file
// as `shown` gives it and the cause: "cannot read system.ini: No such file
// or directory", "limits.ini is not a regular file (a FIFO)", "golden.jpg
// is larger than 67,108,864 bytes", "cannot read x.ini: Permission denied";
// a file that read whole but failed to close, "cannot close x.ini: ...".
// Missing is told apart so that a caller may take a file that is not there
// as no file (the settings file); Refused covers every other failure.
// With bytes null the file is only checked (kind, size, that it opens),
// which is how a front end refuses an unusable file before it starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace files {

// A settings or limits file: a few hundred bytes in practice; room for
// comments and long values, far below what would strain the machine.
constexpr size_t kMaxTextFileBytes = size_t{16} << 20;
// A picture file: a PNG of the largest picture decoded (4,096 x 4,096 RGB,
// 48 MiB even uncompressed) fits, and so does any JPEG of it.
constexpr size_t kMaxPictureFileBytes = size_t{64} << 20;

enum class ReadOutcome {
    Read,    // *bytes holds the whole file
    Missing, // nothing has that name (or a link to nothing)
    Refused, // not a regular file, too large, or the system refused it
};

ReadOutcome ReadFileBounded(const std::string& path, size_t maxBytes, const std::string& shown,
                            std::string* bytes, std::string* error);

// "67,108,864": sizes in the reader's messages.
std::string GroupedBytes(uint64_t n);

} // namespace files
