// The transfer file beside the picture and its move into place.
//
// Every message here goes under the picture file's own log component
// (transfer_file.h); the define comes before any header that includes the
// toolkit's log.
#define wxLOG_COMPONENT "tarvik/transfer-file"
#include "transfer_file.h"

#include "cam_thread.h"
#include "posix_calls.h"

#include <cerrno>
#include <cstdio>
#include <wx/filefn.h>
#include <string_view>
#include <wx/log.h>

static_assert(std::string_view(wxLOG_COMPONENT) == transferfile::kLogComponent,
              "the picture file's messages go under its own component");

namespace transferfile {

wxString PartialName(const wxString& picture) {
    return picture + ".partial";
}

bool PutInPlace(const wxString& picture, int* error) {
    const wxString partial = PartialName(picture);
    // rename(2), not wxRenameFile: that falls back to copying when the
    // rename fails, and a copy that stops half way would destroy the old
    // picture as the truncating write did. rename_over: Windows' own rename
    // refuses to replace the last picture.
    if (rename_over(partial.mb_str(wxConvFile), picture.mb_str(wxConvFile)) == 0)
        return true;
    const int err = errno;
    if (error)
        *error = err;
    wxLogError("%s could not be renamed to %s: %s", partial, picture, wxSysErrorMsgStr(err));
    return false;
}

void DropEmptyFragment(const wxString& picture) {
    wxRemoveFile(PartialName(picture));
}

void LogFileError(const wxString& file, const char* what, int errorCode) {
    wxLogError("%s could not be %s: %s", file, what, wxSysErrorMsgStr(errorCode));
}

bool TransferFile::Create() {
    {
        wxLogNull quiet; // wxFile's own message; ours follows
        file.ClearLastError();
        created = file.Create(PartialName(picture), true);
    }
    if (!created)
        Failed("created", file.GetLastError());
    return created;
}

bool TransferFile::Write(const void* data, size_t n) {
    // A disk that takes only part of a write (the last free blocks) tells
    // why only when asked again: write on until every byte went or the
    // system gives the cause.
    const char* p = static_cast<const char*>(data);
    size_t left = n;
    while (left > 0) {
        size_t done;
        int error;
        {
            wxLogNull quiet;
            file.ClearLastError();
            done = file.Write(p, left);
            error = file.GetLastError();
        }
        if (done == 0) {
            if (error == EINTR)
                continue;
            Failed("written", error);
            return false;
        }
        written += done;
        p += done;
        left -= done;
    }
    return true;
}

bool TransferFile::Finish() {
    bool closed;
    int error;
    {
        wxLogNull quiet;
        file.ClearLastError();
        closed = file.Close();
        error = file.GetLastError();
    }
    if (!closed) {
        Failed("closed", error);
        return false;
    }
    // No byte of picture: nothing to keep, and the last good picture stays.
    if (written == 0) {
        facts.EmptyTransfer();
        return false;
    }
    error = 0;
    finished = PutInPlace(picture, &error);
    if (!finished)
        facts.FileFailed(PartialName(picture), "renamed", error);
    return finished;
}

void TransferFile::Abandon() {
    wxLogNull quiet; // the run's failure is already told
    if (file.IsOpened())
        file.Close();
    if (created && !finished && written == 0)
        DropEmptyFragment(picture);
}

void TransferFile::Failed(const char* action, int error) {
    // A failure without an errno of its own (a write that took nothing and
    // said nothing) is the device's: never the errno some earlier call left.
    if (error == 0)
        error = EIO;
    facts.FileFailed(PartialName(picture), action, error);
    LogFileError(PartialName(picture), action, error);
}

} // namespace transferfile
