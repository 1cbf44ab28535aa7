// The few file operations a production run needs beyond writing a file
// whole: moving a picture into the run's folder without ever showing it
// half-written, setting disk space aside, and record files that only grow.
//
// Error contract
// --------------
// Nothing throws and nothing is printed. A function that fails returns
// false (or null) and sets *error to the system's reason alone ("File
// exists", "No space left on device"), for the caller's sentence, which
// names the file and what it was for. What each leaves behind on failure is
// said below.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace files {

// Moves the file `from` to `to`, which must not exist: never overwritten,
// never seen half-written. On one file system a hard link (atomic, and it
// refuses an existing name), then `from` is removed; across file systems
// (or where the file system has no hard links) the bytes are copied under
// `to` + ".part", flushed to the disk, linked as `to`, and the copy's name
// and `from` removed. On failure `to` is not made, no ".part" file is left,
// and `from` is as it was.
bool MoveFileInto(const std::string& from, const std::string& to, std::string* error);

// Makes the file `path` (created, or emptied when it exists; readable by
// its owner alone) hold `bytes` of space taken on the disk, so that removing
// it later gives that space back to what must still be written. On failure
// nothing is left at `path`.
bool ReserveSpace(const std::string& path, uint64_t bytes, std::string* error);

// Creates the file `path`, which must not exist (a file already there is
// refused, never appended to), for writing at its end only: each write goes
// after the last whatever else writes there. Null on failure, with nothing
// made. The caller closes the stream with std::fclose.
std::FILE* OpenNewForAppend(const std::string& path, std::string* error);

// Writes what `file` holds in its buffer and flushes the file's data to the
// disk: once true, the bytes written so far survive a crash. On false
// *error is the system's reason (an unknown cause is said as EIO's).
bool FlushToDisk(std::FILE* file, std::string* error);

} // namespace files
