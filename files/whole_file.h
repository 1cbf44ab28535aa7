// Writing a file whole or not at all, without replacing what the name points
// at. What happens depends on what the name is, once symbolic links are
// followed:
//
//  - nothing (a new name, or a symbolic link whose target does not exist
//    yet): the file is made there, through a temporary file beside it that
//    is flushed to the disk and renamed to the name. A dangling link thus
//    gets its target; the link stays a link.
//  - a regular file: it is replaced the same way, so a reader sees the old
//    contents or the new, never a part. The new file keeps the old one's
//    permission bits, and its owner and group where the process may give
//    them (root may; another user keeps at least the group when it is one of
//    theirs). Through a symbolic link (or a chain of them, at most 40), the
//    target is replaced and the temporary file sits beside the target, on
//    its file system: the links stay links and lead to the new contents.
//  - a regular file with other hard links: replaced like any other, so this
//    name gets the new contents and the other names keep the old file whole.
//    Writing into the shared file instead would keep the link, but a reader
//    (or a crash, or a full disk) could then meet half a file under every
//    name, and whole-or-nothing is what this writer is for. This is what
//    editors that save by rename and package managers do too.
//  - a character device that is no terminal, or a FIFO (/dev/null, a named
//    pipe): written into, never replaced. Nothing can be whole-or-nothing
//    there; the bytes go as they are written. A FIFO waits for its reader.
//  - a terminal (the console, a serial port, a pseudo-terminal; told by its
//    device number, without opening it): refused. Picture bytes or a report
//    sent down a serial line or onto a console are never what was meant;
//    /dev/stdout on a terminal is still written, as below.
//  - one of this process's own open descriptors (/dev/stdout, /dev/fd/N,
//    /proc/self/fd/N): written into that descriptor, at its own offset, so
//    the file behind it (a terminal, a pipe, or a file the shell redirected
//    to) gets the bytes after what the process wrote there before.
//  - a directory, a block device (a disk) or a socket: refused; a disk named
//    by mistake must never be overwritten.
//
// Error contract
// --------------
// WriteFileWhole returns true when every byte was written as described
// above. On false a replaced file is as it was before (absent, or its old
// contents), no temporary file is left behind, and *error (when not null)
// is one sentence naming the file and the system's reason, e.g. "cannot
// write 'log.txt': No space left on device", or for a link "cannot write
// 'log.txt' (a link to '/data/log.txt'): Permission denied". Into a device
// or FIFO, a failure may come after some bytes went. A new file gets the
// usual permissions (0666 less the umask), or `mode` when it is not
// negative; a file replaced keeps its own.
//
// It needs neither wxBase nor the port: the library tarvik_whole_file holds
// it alone, so that the picture library (which has no wxBase) writes its
// files the same way. The system calls are in whole_file_posix.cpp.
#pragma once

#include <cstddef>
#include <string>

bool WriteFileWhole(const std::string& path, const std::string& contents, std::string* error,
                    int mode = -1);
bool WriteFileWhole(const std::string& path, const void* data, size_t size, std::string* error,
                    int mode = -1);
