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
// Both runs, the direct one and the board's, write through TransferFile, so
// the rules hold for both alike: a write that the disk takes only in part is
// written on until the system says why it stops (a full disk reports
// ENOSPC, a file size limit EFBIG, never a stale errno of some earlier
// call), and a transfer that brought no byte of picture never replaces the
// last good picture: an empty picture is a failed transfer.
//
// Error contract: PutInPlace returns false when the rename failed, and says
// why in the toolkit's log ("picture.jpg.partial could not be renamed to
// picture.jpg: Is a directory"); the fragment stays under its own name then.
// TransferFile's calls return false on failure, with the failure recorded
// once in the run's facts (RunFacts, cam_thread.h) and logged. Nothing
// throws. Every message about the picture file is logged under the
// log component kLogComponent, so that a front-end that reports the failure
// in words of its own (tarvik-snap: the capture's reason) can leave them
// out with wxLog::SetComponentLevel; the window shows them.
#pragma once

#include <cstddef>
#include <wx/file.h>
#include <wx/string.h>

struct RunFacts;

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

// The transfer file of one run: created under the picture's ".partial"
// name, and put in place under the picture's own name only by Finish(). A
// transfer that ends any other way leaves its fragment there (removed when
// it is empty). A failure is logged once in our words ("picture.jpg.partial
// could not be written: No space left on device"), never in wxFile's own
// ("can't write to file descriptor 11"), which names no file.
class TransferFile {
public:
    TransferFile(const wxString& picture, RunFacts& facts) : picture(picture), facts(facts) {}
    ~TransferFile() { Abandon(); }
    TransferFile(const TransferFile&) = delete;
    TransferFile& operator=(const TransferFile&) = delete;

    // Creates (or truncates) the transfer file; false (logged) when it could not.
    bool Create();
    // True when all n bytes were written; false (logged) when they were not.
    bool Write(const void* data, size_t n);
    // Closes the file and renames it to the picture's name. False when
    // either failed (the cause is logged; the fragment stays), and when no
    // byte was written: then the empty fragment is removed, the picture
    // stays as it was, and the facts say the transfer brought nothing
    // (RunFacts::emptyPicture).
    bool Finish();
    size_t Written() const { return written; }

private:
    void Abandon();
    void Failed(const char* action, int error);

    wxString picture;
    RunFacts& facts;
    wxFile file;
    size_t written = 0;
    bool created = false;
    bool finished = false;
};

} // namespace transferfile
