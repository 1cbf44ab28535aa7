// Where a capture run writes its picture while it comes: the transfer file.
//
// A transfer never writes to "picture.jpg" or "picture.raw" itself: it goes
// to a file of its own beside it, the name with ".partial" added. Only a run
// that succeeded puts that file in place under the picture's name, with a
// rename that replaces the old picture in one step. So a run that fails (full
// disk, a file size limit, a camera that stops, a line that hangs up, a run
// that is killed or cancelled) leaves the last good picture as it was, and
// what it received stays under the ".partial" name where nobody takes it for
// a picture. A fragment that holds nothing is removed.
//
// Error contract: PutInPlace returns false when the rename failed, and says
// why in the toolkit's log ("picture.jpg.partial could not be renamed to
// picture.jpg: Is a directory"); the fragment stays under its own name then.
// Nothing throws. Every message about the picture file is logged under the
// log component kLogComponent, so that a front-end that reports the failure
// in words of its own (tarvik-snap: the capture's reason) can leave them
// out with wxLog::SetComponentLevel; the window shows them.
#pragma once

#include <wx/string.h>

namespace transferfile {

// The toolkit's log component of the transfer file's messages.
inline constexpr char kLogComponent[] = "tarvik/transfer-file";

// "picture.jpg" -> "picture.jpg.partial".
wxString PartialName(const wxString& picture);

// Renames the transfer file to `picture`, replacing an existing picture
// atomically. False, with the cause logged (and its errno in *error when
// given), when that failed.
bool PutInPlace(const wxString& picture, int* error = nullptr);

// Removes the transfer file of a failed run that wrote no byte to it.
void DropEmptyFragment(const wxString& picture);

// Logs "<file> could not be <what>: <cause of errorCode>" through the
// toolkit's log, as the toolkit's own file class logs its failures.
void LogFileError(const wxString& file, const char* what, int errorCode);

} // namespace transferfile
