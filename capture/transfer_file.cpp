// The transfer file beside the picture and its move into place.
//
// Every message here goes under the picture file's own log component
// (transfer_file.h); the define comes before any header that includes the
// toolkit's log.
#define wxLOG_COMPONENT "tarvik/transfer-file"
#include "transfer_file.h"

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
    // picture as the truncating write did.
    if (std::rename(partial.mb_str(wxConvFile), picture.mb_str(wxConvFile)) == 0)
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

} // namespace transferfile
