// The framed-protocol run: two acknowledged commands to the camera board,
// then the picture as a stream of data frames closed by an end frame.
#include "cam_thread.h"

#include "comm.h"
#include "transfer_file.h"
#include "progress.h"


bool CamThread::StartBoard() {
    gComm.SetReadTimeout(kBoardReadTimeoutMs);
    gComm.SetDtr(true);
    gComm.SetRts(true);
    const uint8_t mode = board::kStartMode;
    return Pause(kBoardSettleMs) &&
           boardLink.SendCommand(board::kStartCommand, board::kBoardAddress, &mode, 1);
}

void CamThread::RunBoard() {
    PostProgress(Progress::Of(PROGRESS_STATUS), "Taking Picture...");

    // A run stopped before the board acknowledged '=' ends as one whose
    // '=' was not acknowledged.
    facts->commandsStart = facts->start;
    // A command that was not acknowledged: what came instead, or how the
    // wait for it ended.
    auto commandFailed = [this](uint8_t command) {
        facts->ReadFailed(RunFacts::Step::Command, gComm, 0);
        facts->command = command;
        facts->answer = boardLink.LastAnswer();
    };
    if (!StartBoard()) {
        commandFailed(board::kStartCommand);
        PostProgress(Progress::Of(PROGRESS_FAILED), "Failed to send command");
        return;
    }

    bool ok = false;
    const bool accepted =
        !StopRequested() &&
        boardLink.SendCommand(board::kPictureCommand, board::kBoardAddress, nullptr, 0);
    if (!accepted)
        commandFailed(board::kPictureCommand);
    if (accepted) {
        facts->transferStart = RunFacts::Clock::now();
        // The picture goes to a file of its own and replaces "picture.jpg"
        // (the board's is always a JPEG) only once it is whole and holds a
        // byte (see transfer_file.h).
        transferfile::TransferFile file(request.FileName(), *facts);
        if (!file.Create()) {
            ShowNotice("Error creating JPEG file", "Create JPEG");
        } else {
            bool ended = false;
            for (;;) {
                if (StopRequested())
                    break;
                if (!boardLink.ReceiveFrame()) {
                    facts->ReadFailed(RunFacts::Step::Transfer, gComm, 0);
                    break;
                }
                const uint8_t type = boardLink.Frame()[3];
                const size_t length = boardLink.Frame()[4];
                if (type == BOARD_DATA) {
                    ++dataUnits;
                    facts->received += length;
                    // A picture file that cannot take the data (disk full)
                    // must not end in a picture reported as taken.
                    if (length > 0 && !file.Write(boardLink.Frame() + 5, length))
                        break;
                    // The board announces no length: the step carries the
                    // frames and bytes so far, and the gauge goes by them.
                    Progress step = Progress::Of(PROGRESS_STEP);
                    step.received = dataUnits;
                    step.bytes = facts->received;
                    PostProgress(step, wxString::Format("Reading frame %u", dataUnits));
                } else if (type == BOARD_END) {
                    ended = true;
                    break;
                }
            }
            ok = ended && !StopRequested() && file.Finish();
        }
    }
    if (ok)
        PostProgress(Progress::Result(0), "OK");
    else
        PostProgress(Progress::Result(1), "Error");
}
