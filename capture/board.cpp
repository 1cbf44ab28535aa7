// The framed-protocol run: two acknowledged commands to the camera board,
// then the picture as a stream of data frames closed by an end frame.
#include "cam_thread.h"

#include "comm.h"
#include "transfer_file.h"
#include "progress.h"

#include <cerrno>
#include <cstdio>

bool CamThread::StartBoard() {
    gComm.SetReadTimeout(kBoardReadTimeoutMs);
    gComm.SetDtr(true);
    gComm.SetRts(true);
    const uint8_t mode = board::kStartMode;
    return Pause(kBoardSettleMs) &&
           gComm.SendBoardCommand(board::kStartCommand, board::kBoardAddress, &mode, 1);
}

void CamThread::RunBoard() {
    PostProgress(PROGRESS_STATUS, "Taking Picture...");

    // A run stopped before the board acknowledged '=' ends as one whose
    // '=' was not acknowledged.
    facts->commandsStart = facts->start;
    // A command that was not acknowledged: what came instead, or how the
    // wait for it ended.
    auto commandFailed = [this](uint8_t command) {
        facts->ReadFailed(RunFacts::Step::Command, gComm, 0);
        facts->command = command;
        facts->answer = gComm.LastBoardAnswer();
    };
    if (!StartBoard()) {
        commandFailed(board::kStartCommand);
        PostProgress(PROGRESS_FAILED, "Failed to send command");
        return;
    }

    bool ok = false;
    const bool accepted =
        !StopRequested() &&
        gComm.SendBoardCommand(board::kPictureCommand, board::kBoardAddress, nullptr, 0);
    if (!accepted)
        commandFailed(board::kPictureCommand);
    if (accepted) {
        facts->transferStart = RunFacts::Clock::now();
        // The picture goes to a file of its own and replaces "picture.jpg"
        // only once it is whole (see transfer_file.h).
        const wxString picture = "picture.jpg";
        const wxString partial = transferfile::PartialName(picture);
        FILE* file = std::fopen(partial.mb_str(wxConvFile), "wb");
        if (!file) {
            facts->FileFailed(partial, "created", errno);
            ShowNotice("Error creating JPEG file", "Create JPEG");
        } else {
            size_t written = 0;
            bool writeFailed = false;
            for (;;) {
                if (StopRequested())
                    break;
                if (!gComm.ReceiveBoardFrame()) {
                    facts->ReadFailed(RunFacts::Step::Transfer, gComm, 0);
                    break;
                }
                const uint8_t type = gComm.rxFrame[3];
                const size_t length = gComm.rxFrame[4];
                if (type == BOARD_DATA) {
                    ++dataUnits;
                    facts->received += length;
                    const size_t done =
                        length ? std::fwrite(gComm.rxFrame + 5, 1, length, file) : 0;
                    written += done;
                    if (done < length) {
                        const int error = errno;
                        facts->FileFailed(partial, "written", error);
                        transferfile::LogFileError(partial, "written", error);
                        writeFailed = true;
                        break;
                    }
                } else if (type == BOARD_END) {
                    ok = true;
                    break;
                }
            }
            // Written data may still sit in the stream's buffer: a failure to
            // flush it (disk full) means the picture is not whole.
            if (std::fclose(file) != 0) {
                const int error = errno;
                if (!writeFailed) {
                    facts->FileFailed(partial, "closed", error);
                    transferfile::LogFileError(partial, "closed", error);
                }
                ok = false;
            }
            if (ok) {
                int error = 0;
                ok = !StopRequested() && transferfile::PutInPlace(picture, &error);
                if (error != 0)
                    facts->FileFailed(partial, "renamed", error);
            } else if (written == 0) {
                transferfile::DropEmptyFragment(picture);
            }
        }
    }
    if (ok)
        PostProgress(PROGRESS_RESULT + 0, "OK");
    else
        PostProgress(PROGRESS_RESULT + 1, "Error");
}
