#include "whole_file.h"

#include "whole_file_platform.h"

#include <cerrno>
#include <cstring>

namespace {

// "cannot write 'log.txt': <reason>", and for a name that led elsewhere
// "cannot write 'log.txt' (a link to '/data/log.txt'): <reason>".
bool Fail(const std::string& path, const wholefile::Target* target, const std::string& reason,
          std::string* error) {
    if (error) {
        *error = "cannot write '" + path + "'";
        if (target && target->linked && target->kind != wholefile::Kind::Descriptor)
            *error += " (a link to '" + target->path + "')";
        *error += ": " + reason;
    }
    return false;
}

} // namespace

bool WriteFileWhole(const std::string& path, const std::string& contents, std::string* error,
                    int mode) {
    return WriteFileWhole(path, contents.data(), contents.size(), error, mode);
}

bool WriteFileWhole(const std::string& path, const void* data, size_t size, std::string* error,
                    int mode) {
    using wholefile::Kind;
    if (path.empty())
        return Fail(path, nullptr, std::strerror(ENOENT), error);
    wholefile::Target target;
    if (const int err = wholefile::Resolve(path, &target))
        return Fail(path, nullptr, std::strerror(err), error);
    int err = 0;
    switch (target.kind) {
    case Kind::Missing:
    case Kind::Regular:
        err = wholefile::Replace(target, data, size, mode);
        break;
    case Kind::Stream:
    case Kind::Descriptor:
        err = wholefile::WriteInto(target, data, size);
        break;
    case Kind::Directory:
        err = EISDIR;
        break;
    case Kind::Terminal:
        // The console, a serial port or a pseudo-terminal: a report or a
        // picture there would go down a line to a device or a person's
        // screen, never to a file. /dev/stdout still reaches a terminal on
        // purpose, through the process's own descriptor.
        return Fail(path, &target,
                    "a terminal (the console, a serial port or a pseudo-terminal) is not an "
                    "output file",
                    error);
    case Kind::Disk:
        return Fail(path, &target, "a block device (a disk) is never written", error);
    case Kind::Socket:
        return Fail(path, &target, "a socket is not a file", error);
    }
    return err == 0 || Fail(path, &target, std::strerror(err), error);
}
