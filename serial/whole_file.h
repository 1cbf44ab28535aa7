// Writing a file whole or not at all: the contents go to a temporary file
// beside the target, are flushed to the disk, and the temporary file is then
// renamed over the target. A reader sees the old file or the new one, never
// a part.
//
// Error contract
// --------------
// WriteFileWhole returns true when path holds exactly contents. On false the
// path is as it was before (absent, or its old contents), no temporary file
// is left behind, and *error (when not null) is one sentence naming the file
// and the system's reason, e.g. "cannot write 'log.txt': No space left on
// device". The new file gets the usual permissions (0666 less the umask), or
// `mode` when it is not negative (a file replaced keeps its own).
//
// It needs neither wxBase nor the port: the library tarvik_whole_file holds
// it alone, so that the picture library (which has no wxBase) writes its
// files the same way.
#pragma once

#include <cstddef>
#include <string>

bool WriteFileWhole(const std::string& path, const std::string& contents, std::string* error,
                    int mode = -1);
bool WriteFileWhole(const std::string& path, const void* data, size_t size, std::string* error,
                    int mode = -1);
