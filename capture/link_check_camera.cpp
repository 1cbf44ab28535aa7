// The link check's camera step and its speed search (see link_check.h):
// the run's own sync or board start on the open port, and, when a direct
// camera stayed silent, the same sync at the other standard speeds.
#include "link_check.h"

#include "cam_thread.h"
#include "capture_open.h"
#include "comm.h"
#include "link_check_words.h"

#include <cstdio>

using namespace linkcheck;

namespace {

// The mask keeps only the low byte, so the text is always four characters and fits the buffer: 21
// gives 0x15.
std::string Hex(int value) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", static_cast<unsigned>(value) & 0xFF);
    return b;
}

} // namespace

// Runs part on the caller's own thread and so blocks until the exchange ends. Sync and
// BoardAcknowledges both pass through here, so an answer that arrives along with a cancel is
// reported as false.
bool LinkCheck::OnWorker(bool board, const std::function<bool(CamThread&)>& part) {
    // The run's own code on a worker object that never starts a thread: the
    // same frames, the same waits, the same limits as a capture; Cancel
    // reaches it through its stop request.
    CamThread worker(nullptr, board ? 1 : 0, 5, 7, wxTHREAD_JOINABLE);
    // The handle is published before cancelled is read. The other way round, a cancel falling
    // between the two would find no handle and be missed by the check as well, and the exchange
    // would run to its full length.
    SetStop(worker.StopHandle());
    if (cancelled.load())
        worker.RequestStop();
    const bool ok = part(worker);
    // Withdrawn while the worker still exists, so a later cancel is not aimed at an exchange that
    // is over.
    SetStop(nullptr);
    return ok && !cancelled.load();
}

// Both counts are written on failure too, because CameraStep builds its sentences from them. An
// empty counted turns off the activity for each attempt; SpeedStep passes one, as it announces
// each speed itself.
bool LinkCheck::Sync(int* attempts, int* acknowledged, const std::string& counted) {
    return OnWorker(false, [&](CamThread& worker) {
        // Each attempt in the activity, when asked for: "Camera: SYNC 23 of 60 …".
        if (activity && !counted.empty())
            worker.onSyncAttempt = [&](int attempt, int most) {
                if (!cancelled.load())
                    activity(counted + " " + std::to_string(attempt) + " of " +
                             std::to_string(most) + " \u2026");
            };
        // The sync has to finish first: the counts are read from this worker's facts, and the
        // worker is gone once OnWorker returns.
        const bool ok = worker.SyncCamera();
        *attempts = worker.FactsHandle()->syncAttempts;
        *acknowledged = worker.FactsHandle()->syncAcknowledged;
        return ok;
    });
}

// After a cancel, answer stays -1. Otherwise it holds what gComm last recorded, which CameraStep
// takes as a frame type from 0 up and as silence below 0.
bool LinkCheck::BoardAcknowledges(int* answer) {
    // As the board run begins (CamThread::StartBoard): its first command
    // asks for no picture.
    *answer = -1;
    return OnWorker(true, [&](CamThread& worker) {
        const bool ok = worker.StartBoard();
        if (!cancelled.load())
            *answer = gComm.LastBoardAnswer();
        return ok;
    });
}

// The two flags steer SpeedStep. A cancel on entry leaves answered unwritten, and silentDirect is
// only ever set to true, so the caller must initialise both.
LinkStep LinkCheck::CameraStep(LinkCheckResult& result, bool* answered, bool* silentDirect) {
    LinkStep s = Begin("camera", "Camera");
    if (cancelled.load()) {
        s.sentences.push_back(kCancelledWhy);
    } else if (!request.board) {
        int attempts = 0, acknowledged = 0;
        *answered = Sync(&attempts, &acknowledged, s.title + ": SYNC");
        // Stored for a failed sync too; SpeedStep replaces it if the camera answers at another
        // speed.
        result.syncAttempts = attempts;
        if (*answered) {
            s.verdict = LinkVerdict::Ok;
            s.sentences.push_back("The camera answered SYNC with its own SYNC after " +
                                  std::to_string(attempts) +
                                  (attempts == 1 ? " attempt" : " attempts") + " (at most " +
                                  std::to_string(CamThread::kSyncAttempts) + " unanswered).");
        } else if (cancelled.load()) {
            // Tested before the acknowledgements: a sync stopped after 3 attempts with none
            // acknowledged says nothing about the camera, so silentDirect stays unset and no
            // failure is reported.
            s.sentences.push_back("The sync was cancelled after " + std::to_string(attempts) +
                                  " attempts.");
        } else if (acknowledged > 0) {
            // Even one acknowledgement shows that both ends share a speed, so silentDirect is left
            // alone and SpeedStep will not search.
            s.verdict = LinkVerdict::Failed;
            s.sentences.push_back(
                "The camera acknowledged " + std::to_string(acknowledged) + " of " +
                std::to_string(attempts) +
                " SYNC frames but never sent its own SYNC: it is there but not ready; "
                "switch it off and on again.");
        } else {
            s.verdict = LinkVerdict::Failed;
            *silentDirect = true;
            s.sentences.push_back("The camera did not answer: " + std::to_string(attempts) +
                                  " SYNC frames went out at " + std::to_string(gComm.speed) +
                                  " bit/s and none was acknowledged.");
        }
    } else {
        int answer = -1;
        *answered = BoardAcknowledges(&answer);
        if (*answered) {
            s.verdict = LinkVerdict::Ok;
            s.sentences.push_back("The board acknowledged the '=' command.");
        } else if (cancelled.load()) {
            s.sentences.push_back("The wait for the board was cancelled.");
        } else if (answer >= 0) {
            s.verdict = LinkVerdict::Failed;
            s.sentences.push_back("The board answered the '=' command with a frame of type " +
                                  Hex(answer) +
                                  " instead of an acknowledgement (0x06): it refused it.");
        } else {
            s.verdict = LinkVerdict::Failed;
            // The division drops any fraction: a limit of 2500 ms would be shown as 2 seconds.
            s.sentences.push_back(
                "The board did not answer the '=' command within " +
                std::to_string(CamThread::kBoardReadTimeoutMs / 1000) +
                " seconds: check the cable, the board's power, and that this is its port.");
        }
    }
    // A cancel overrides the verdict chosen above, even if it came after the branch was taken; the
    // sentences already added remain.
    if (cancelled.load())
        s.verdict = LinkVerdict::Skipped;
    return s;
}

// Only the last branch touches the port, and it needs a silent direct camera with no modem
// between. The branches before it just explain why there is no search and keep the verdict from
// Begin. After a search gComm is left at the last speed tried, not put back to openSpeed.
LinkStep LinkCheck::SpeedStep(LinkCheckResult& result, uint32_t openSpeed, bool answered,
                              bool silentDirect, bool modem) {
    LinkStep s = Begin("speed", "Other speeds");
    if (cancelled.load()) {
        s.sentences.push_back(kCancelledWhy);
    } else if (request.board) {
        s.sentences.push_back("The board run always uses " + std::to_string(kBoardRunSpeed) +
                              " bit/s: no search.");
    } else if (answered) {
        s.sentences.push_back("Not needed: the camera answered at the configured speed.");
    } else if (!silentDirect) {
        s.sentences.push_back("Not searched: the camera answers, the speed is not the "
                              "trouble.");
    } else if (modem) {
        s.sentences.push_back("Not searched through a modem: the speed to the modem is not "
                              "the camera's.");
    } else {
        std::vector<std::string> tried;
        for (uint32_t speed : request.searchSpeeds) {
            // CameraStep has already had silence at this speed.
            if (speed == openSpeed)
                continue;
            if (cancelled.load())
                break;
            gComm.Close();
            // A port that fails to open ends the whole search, not just this speed.
            if (gComm.Open(speed, 0) != 0) {
                s.sentences.push_back("The port did not open at " + std::to_string(speed) +
                                      " bit/s: " + Utf8(gComm.OpenError()) + ".");
                break;
            }
            // A cancel during the reopening may have met only the closed port, so it is passed on
            // to the new one.
            if (cancelled.load())
                gComm.Cancel();
            // Noted before the sync, so the list also names the speed that answers or is cut
            // short.
            tried.push_back(std::to_string(speed));
            if (activity)
                activity("Other speeds: SYNC at " + std::to_string(speed) + " bit/s \u2026");
            int attempts = 0, acknowledged = 0;
            // True also means not cancelled, so foundSpeed is set only by a completed sync.
            if (Sync(&attempts, &acknowledged, std::string())) {
                result.foundSpeed = speed;
                result.syncAttempts = attempts;
                break;
            }
        }
        std::string list;
        for (const std::string& t : tried)
            list += (list.empty() ? "" : ", ") + t;
        // Zero stands for nothing found. Success is a Warning, not Ok, because the settings still
        // hold a speed at which the camera was silent.
        if (result.foundSpeed != 0) {
            result.speedFix = "Speed=" + std::to_string(result.foundSpeed);
            s.verdict = LinkVerdict::Warning;
            s.sentences.push_back("Tried " + list + " bit/s: the camera answers at " +
                                  std::to_string(result.foundSpeed) + " bit/s.");
            s.sentences.push_back("Put " + result.speedFix + " in the [comms] section of " +
                                  result.settingsPath + " (this check does not change it).");
        } else if (cancelled.load()) {
            s.sentences.push_back("The search was cancelled" +
                                  (list.empty() ? std::string() : " after " + list + " bit/s") +
                                  ".");
        } else {
            s.verdict = LinkVerdict::Failed;
            s.sentences.push_back(
                "Tried " + list +
                " bit/s: no answer at any. Check the cable, the camera's power, and that "
                "this is the camera's port.");
        }
    }
    // Unlike in CameraStep, a result outlives the cancel: a speed already found keeps its Warning.
    if (cancelled.load() && result.foundSpeed == 0)
        s.verdict = LinkVerdict::Skipped;
    return s;
}
