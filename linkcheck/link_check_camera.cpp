// The link check's camera step and its speed search (see link_check.h):
// the line listened to before anything is sent, the run's own sync or board
// start on the open port, and, when a direct camera stayed silent on a quiet
// line, the same sync at the other standard speeds.
#include "link_check.h"

#include "cam_thread.h"
#include "capture_open.h"
#include "comm.h"
#include "link_check_words.h"
#include "picture.h"
#include "traffic_tap.h"

#include <chrono>
#include <cstdio>

using namespace linkcheck;

namespace {

// A camera sending a picture keeps the line busy but for the gaps between
// its frames or blocks, a few milliseconds; one that waits for an
// acknowledgement sends nothing. So a whole window of kQuietMs without a
// byte is a quiet line. The line is listened to for kListenMs at most: a
// picture at 9600 bit/s may go on for minutes, and the check says so
// rather than wait for its end.
constexpr uint32_t kQuietMs = 300;
constexpr uint32_t kListenMs = 3000;
// Bytes kept to tell which protocol's frames they are.
constexpr size_t kSampleBytes = 4096;

std::string Hex(int value) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", static_cast<unsigned>(value) & 0xFF);
    return b;
}

// What the line carried that was no answer: counted, the first kept.
struct Unasked {
    uint64_t bytes = 0;
    std::vector<uint8_t> sample;
    void Add(const uint8_t* data, size_t n) {
        bytes += n;
        for (size_t i = 0; i < n && sample.size() < kSampleBytes; ++i)
            sample.push_back(data[i]);
    }
};

// Reads what comes while nothing is sent, until the line is quiet for
// kQuietMs or kListenMs have passed. True when it fell quiet (or the
// listening was cancelled, or the device failed: nothing more will come).
bool Listen(const std::atomic<bool>& cancelled, Unasked* got) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kListenMs);
    gComm.SetReadTimeout(kQuietMs);
    uint8_t buffer[256];
    for (;;) {
        if (cancelled.load())
            return true;
        const bool whole = gComm.Read(buffer, sizeof buffer);
        const size_t n = whole ? sizeof buffer : gComm.LastReadCount();
        got->Add(buffer, n);
        if (!whole && (n == 0 || gComm.LastReadEnd() != Comm::ReadEnd::TimedOut))
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
    }
}

// The received bytes of a tap, into `got`.
void AddReceived(const TrafficTap& tap, Unasked* got) {
    uint64_t kept = 0;
    for (size_t i = 0; i < tap.ChunkCount(); ++i) {
        const TrafficChunk c = tap.Chunk(i);
        if (c.direction == TrafficDirection::Rx) {
            got->Add(c.data, c.length);
            kept += c.length;
        }
    }
    got->bytes += tap.TotalBytes(TrafficDirection::Rx) - kept; // those the tap did not keep
}

// "4,312 bytes of board frames": how many, and what the sample makes of
// them, by the frames of either protocol found in it whole.
std::string UnaskedWords(const Unasked& u) {
    const std::vector<uint8_t>& b = u.sample;
    const size_t n = b.size();
    size_t boardBytes = 0, directBytes = 0;
    for (size_t i = 0; i < n;) {
        if (b[i] == board::kStx && i + board::kHeader < n && b[i + 4] <= board::kMaxPayload) {
            const size_t etx = i + board::kHeader + b[i + 4];
            if (etx < n && b[etx] == board::kEtx) {
                boardBytes += etx + 1 - i;
                i = etx + 1;
                continue;
            }
        }
        if (b[i] == direct::kPrefix && i + direct::kFrameSize <= n &&
            direct::CommandName(b[i + 1]) != nullptr) {
            directBytes += direct::kFrameSize;
            i += direct::kFrameSize;
            continue;
        }
        ++i;
    }
    std::string words = picture::Grouped(u.bytes) + (u.bytes == 1 ? " byte" : " bytes");
    if (2 * boardBytes >= n)
        return words + " of board frames";
    if (2 * directBytes >= n)
        return words + " of the camera's 6-byte frames";
    return words + " that make no frame of either protocol (picture data, noise, or a line at "
                   "another speed)";
}

std::string BusySentence(const Unasked& u) {
    return "The line carries data without being asked: " + UnaskedWords(u) +
           "; the camera may still be sending a picture: wait and check again.";
}

} // namespace

bool LinkCheck::OnWorker(bool board, const std::function<bool(CamThread&)>& part) {
    // The run's own code on a worker object that never starts a thread: the
    // same frames, the same waits, the same limits as a capture; Cancel
    // reaches it through its stop request.
    CaptureRequest request;
    request.board = board;
    CamThread worker(nullptr, request, wxTHREAD_JOINABLE);
    SetStop(worker.StopHandle());
    if (cancelled.load())
        worker.RequestStop();
    const bool ok = part(worker);
    SetStop(nullptr);
    return ok && !cancelled.load();
}

bool LinkCheck::Sync(int* attempts, int* acknowledged, const std::string& counted) {
    return OnWorker(false, [&](CamThread& worker) {
        // Each attempt in the activity, when asked for: "Camera: SYNC 23 of 60 …".
        if (activity && !counted.empty())
            worker.onSyncAttempt = [&](int attempt, int most) {
                if (!cancelled.load())
                    activity(counted + " " + std::to_string(attempt) + " of " +
                             std::to_string(most) + " \u2026");
            };
        const bool ok = worker.SyncCamera();
        *attempts = worker.FactsHandle()->syncAttempts;
        *acknowledged = worker.FactsHandle()->syncAcknowledged;
        return ok;
    });
}

bool LinkCheck::BoardAcknowledges(int* answer) {
    // As the board run begins (CamThread::StartBoard): its first command
    // asks for no picture.
    *answer = -1;
    return OnWorker(true, [&](CamThread& worker) {
        const bool ok = worker.StartBoard();
        if (!cancelled.load())
            *answer = worker.Board().LastAnswer();
        return ok;
    });
}

LinkStep LinkCheck::CameraStep(LinkCheckResult& result, CameraFinding* found) {
    LinkStep s = Begin("camera", "Camera");
    if (cancelled.load()) {
        s.sentences.push_back(kCancelledWhy);
        return s;
    }
    // Before anything is sent: a camera still sending would hide its
    // answer, or its bytes be taken for one.
    Unasked unasked;
    const bool quietBefore = Listen(cancelled, &unasked);
    if (unasked.bytes > 0 && !cancelled.load())
        s.sentences.push_back(
            quietBefore ? "Before anything was sent, the line carried data without being asked: " +
                              UnaskedWords(unasked) + "; then it fell quiet."
                        : "Before anything was sent, the line carried data without being asked, "
                          "and still did after " +
                              std::to_string(kListenMs / 1000) + " s.");
    // The camera's answers, and whatever else came meanwhile, counted.
    TrafficTap tap(TrafficTap::Limits{kSampleBytes, 1024});
    tap.Start();
    gComm.SetTrafficTap(&tap);
    // No answer: the bytes that came were none. While the line still
    // carries data nobody asks for, that is the camera (or something) still
    // sending, not silence.
    auto busyLine = [&] {
        gComm.SetTrafficTap(nullptr);
        if (quietBefore && tap.TotalBytes(TrafficDirection::Rx) == 0)
            return false; // silent
        Unasked after;
        // Bytes that stop once nothing is sent may be what a camera at
        // another speed made of the frames sent: listened to again to tell.
        if (quietBefore && (Listen(cancelled, &after), after.bytes == 0))
            return false;
        AddReceived(tap, &unasked);
        unasked.Add(after.sample.data(), after.sample.size());
        unasked.bytes += after.bytes - after.sample.size();
        return true;
    };
    if (!request.board) {
        int attempts = 0, acknowledged = 0;
        found->answered = Sync(&attempts, &acknowledged, s.title + ": SYNC");
        result.syncAttempts = attempts;
        if (found->answered) {
            s.verdict = unasked.bytes > 0 ? LinkVerdict::Warning : LinkVerdict::Ok;
            s.sentences.push_back("The camera answered SYNC with its own SYNC after " +
                                  std::to_string(attempts) +
                                  (attempts == 1 ? " attempt" : " attempts") + " (at most " +
                                  std::to_string(CamThread::kSyncAttempts) + " unanswered).");
        } else if (cancelled.load()) {
            s.sentences.push_back("The sync was cancelled after " + std::to_string(attempts) +
                                  " attempts.");
        } else if (acknowledged > 0) {
            s.verdict = LinkVerdict::Failed;
            s.sentences.push_back(
                "The camera acknowledged " + std::to_string(acknowledged) + " of " +
                std::to_string(attempts) +
                " SYNC frames but never sent its own SYNC: it is there but not ready; "
                "switch it off and on again.");
        } else {
            s.verdict = LinkVerdict::Failed;
            found->lineBusy = busyLine();
            found->silentDirect = !found->lineBusy;
            s.sentences.push_back("The camera did not answer: " + std::to_string(attempts) +
                                  " SYNC frames went out at " + std::to_string(gComm.Line().speed) +
                                  " bit/s and none was acknowledged.");
        }
    } else {
        if (activity && !cancelled.load())
            activity(s.title + ": waiting up to " +
                     std::to_string(CamThread::kBoardReadTimeoutMs / 1000) +
                     " s for the board's answer \u2026");
        int answer = -1;
        found->answered = BoardAcknowledges(&answer);
        if (found->answered) {
            s.verdict = unasked.bytes > 0 ? LinkVerdict::Warning : LinkVerdict::Ok;
            s.sentences.push_back("The board acknowledged the '=' command.");
        } else if (cancelled.load()) {
            s.sentences.push_back("The wait for the board was cancelled.");
        } else if (answer >= 0) {
            s.verdict = LinkVerdict::Failed;
            s.sentences.push_back("The board answered the '=' command with a frame of type " +
                                  Hex(answer) +
                                  " instead of an acknowledgement (0x06): it refused it.");
        } else if ((found->lineBusy = busyLine())) {
            s.verdict = LinkVerdict::Failed;
            s.sentences.push_back("The board did not acknowledge the '=' command within " +
                                  std::to_string(CamThread::kBoardReadTimeoutMs / 1000) +
                                  " seconds.");
        } else {
            s.verdict = LinkVerdict::Failed;
            s.sentences.push_back(
                "The board did not answer the '=' command within " +
                std::to_string(CamThread::kBoardReadTimeoutMs / 1000) +
                " seconds: check the cable, the board's power, and that this is its port.");
        }
    }
    gComm.SetTrafficTap(nullptr);
    if (found->lineBusy)
        s.sentences.push_back(BusySentence(unasked));
    if (cancelled.load())
        s.verdict = LinkVerdict::Skipped;
    return s;
}

LinkStep LinkCheck::SpeedStep(LinkCheckResult& result, uint32_t openSpeed,
                              const CameraFinding& found, bool modem) {
    LinkStep s = Begin("speed", "Other speeds");
    if (cancelled.load()) {
        s.sentences.push_back(kCancelledWhy);
    } else if (request.board) {
        s.sentences.push_back("The board run always uses " + std::to_string(kBoardRunSpeed) +
                              " bit/s: no search.");
    } else if (found.answered) {
        s.sentences.push_back("Not needed: the camera answered at the configured speed.");
    } else if (found.lineBusy) {
        s.sentences.push_back("Not searched: the line carries data nobody asked for, and no "
                              "speed is told from bytes that were no answer.");
    } else if (!found.silentDirect) {
        s.sentences.push_back("Not searched: the camera answers, the speed is not the "
                              "trouble.");
    } else if (modem) {
        s.sentences.push_back("Not searched through a modem: the speed to the modem is not "
                              "the camera's.");
    } else {
        std::vector<std::string> tried;
        for (uint32_t speed : request.searchSpeeds) {
            if (speed == openSpeed)
                continue;
            if (cancelled.load())
                break;
            // The same line at another speed.
            LineSettings line = gComm.Line();
            line.speed = speed;
            const ModemSettings modemTexts = gComm.ModemTexts();
            gComm.Close();
            if (gComm.Open(line, modemTexts) != 0) {
                s.sentences.push_back("The port did not open at " + std::to_string(speed) +
                                      " bit/s: " + Utf8(gComm.OpenError()) + ".");
                break;
            }
            if (cancelled.load())
                gComm.Cancel();
            tried.push_back(std::to_string(speed));
            if (activity)
                activity("Other speeds: SYNC at " + std::to_string(speed) + " bit/s \u2026");
            int attempts = 0, acknowledged = 0;
            if (Sync(&attempts, &acknowledged, std::string())) {
                result.foundSpeed = speed;
                result.syncAttempts = attempts;
                break;
            }
        }
        std::string list;
        for (const std::string& t : tried)
            list += (list.empty() ? "" : ", ") + t;
        if (result.foundSpeed != 0) {
            result.speedFix =
                std::string(settings::kSpeed) + "=" + std::to_string(result.foundSpeed);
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
    if (cancelled.load() && result.foundSpeed == 0)
        s.verdict = LinkVerdict::Skipped;
    return s;
}
