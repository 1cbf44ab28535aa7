/*
 * Reads a regular file into memory up to a byte limit, or says in a sentence why not. KindOf first
 * judges kind and size by name, without opening; ReadAtMost then opens and reads, and both are
 * judged again because the file may have changed in between. The caller's string is filled only
 * after the last check.
 */
#include "read_file.h"

#include "read_file_platform.h"

#include <cerrno>
#include <cstring>

namespace files {

std::string GroupedBytes(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // For 67108864 commas fall at i = 2 and i = 5, with 6 and 3 digits left.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

ReadOutcome ReadFileBounded(const std::string& path, size_t maxBytes, const std::string& shown,
                            std::string* bytes, std::string* error) {
    auto refuse = [&](const std::string& why) {
        *error = why;
        return ReadOutcome::Refused;
    };
    auto larger = [&] { return refuse(shown + " is larger than " + GroupedBytes(maxBytes) + " bytes"); };
    if (path.empty()) {
        *error = "cannot read " + shown + ": " + std::strerror(ENOENT);
        return ReadOutcome::Missing;
    }
    std::string kind;
    unsigned long long size = 0;
    if (const int err = readfile::KindOf(path, &kind, &size)) {
        *error = "cannot read " + shown + ": " + std::strerror(err);
        return err == ENOENT ? ReadOutcome::Missing : ReadOutcome::Refused;
    }
    if (!kind.empty())
        return refuse(shown + " is not a regular file (" + kind + ")");
    if (size > maxBytes)
        return larger();
    std::string text;
    // One byte more than allowed tells a file that grew from one that fits.
    const size_t most = maxBytes == static_cast<size_t>(-1) ? maxBytes : maxBytes + 1;
    bool closeFailed = false;
    if (const int err =
            readfile::ReadAtMost(path, most, bytes ? &text : nullptr, &kind, &closeFailed))
        return refuse(std::string(closeFailed ? "cannot close " : "cannot read ") + shown + ": " +
                      std::strerror(err));
    if (!kind.empty())
        return refuse(shown + " is not a regular file (" + kind + ")");
    // With a limit of 100 at most 101 bytes are read, so a size of 101 means too large. When bytes
    // is null nothing was read and text is empty, leaving the size from KindOf as the only size
    // check.
    if (text.size() > maxBytes)
        return larger();
    if (bytes)
        *bytes = std::move(text);
    return ReadOutcome::Read;
}

} // namespace files
