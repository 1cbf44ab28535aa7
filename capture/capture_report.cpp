// The capture's report (see capture_session.h): the failure in words made
// from the run's facts, the figures, the picture check, and the one-line
// summary. About 600 lines: the failure's words for every step of both
// protocols stand together here, beside the facts they are made from; the
// quality part is in quality_report.cpp.
#include "capture_session.h"

#include "comm.h"
#include "line_time.h"
#include "line_words.h"
#include "picture.h"
#include "transfer_file.h"
#include "tarvik_version.h"
#include "text_format.h"
#include "utf8.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <wx/filefn.h>
#include <wx/log.h>

namespace {

using Json = nlohmann::ordered_json;
using Clock = CaptureSession::Clock;

using textformat::Format;

// 48213 -> "48,213", as the picture check writes its numbers.
using picture::Grouped;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Seconds between two time points, to the millisecond; null when either
// was not reached.
Json Between(Clock::time_point from, Clock::time_point to) {
    if (from == Clock::time_point() || to == Clock::time_point())
        return nullptr;
    return std::round(Seconds(to - from) * 1000) / 1000;
}

// `value` to `decimals` places (null when it is not a number): divided by
// a power of ten, so that the JSON shows the short form (0.2244).
Json Rounded(double value, int decimals) {
    if (!std::isfinite(value))
        return nullptr;
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// The line settings' words (line_words.h); "unknown" for a code without one.
template <size_t N> const char* WordOrUnknown(const char* const (&words)[N], uint8_t code) {
    const char* word = linewords::Word(words, code);
    return word ? word : "unknown";
}

const char* DirectCommandName(uint8_t id) {
    const char* name = direct::CommandName(id);
    return name ? name : "a command";
}

// "2000 ms", or "10 s" for whole seconds of 10 and more.
std::string WaitText(uint32_t ms) {
    if (ms >= 10000 && ms % 1000 == 0)
        return Format("%u s", ms / 1000);
    return Format("%u ms", ms);
}

std::string LineDown(const std::string& when) {
    return "the line went down (hang-up or device error) " + when;
}

// Why the direct run's sync failed.
std::string SyncFailure(const RunFacts& f) {
    if (f.readEnd == Comm::ReadEnd::Failed)
        return LineDown("during sync");
    if (f.syncAcknowledged >= CamThread::kAckedSyncAttempts)
        return Format("the camera acknowledged SYNC %d times but sent no SYNC of its own",
                      f.syncAcknowledged);
    if (f.syncAcknowledged > 0)
        return Format("the camera did not sync in %d attempts (%d acknowledged without a SYNC "
                      "of its own)",
                      f.syncAttempts, f.syncAcknowledged);
    return Format("the camera did not answer SYNC in %d attempts of %s each", f.syncAttempts,
                  WaitText(f.waitMs).c_str());
}

// Why a command was not acknowledged: refused, the line down, or no answer.
std::string CommandFailure(const RunFacts& f, bool board) {
    const std::string name =
        board ? Format("'%c'", f.command) : std::string(DirectCommandName(f.command));
    if (f.answer >= 0) {
        if (board)
            return Format("the board refused %s (it answered type 0x%02x, not ACK)", name.c_str(),
                          f.answer);
        return Format("the camera refused %s (it answered id 0x%02x, not ACK)", name.c_str(),
                      f.answer);
    }
    if (f.readEnd == Comm::ReadEnd::Failed)
        return LineDown("while waiting for the acknowledgement of " + name);
    if (board)
        return Format("the board sent no ACK to %s within %s", name.c_str(),
                      WaitText(f.waitMs).c_str());
    std::string text = Format("the camera did not acknowledge %s within %s", name.c_str(),
                              WaitText(f.waitMs).c_str());
    if (f.readGot > 0)
        text += Format(" (%zu of the reply's %zu bytes came)", f.readGot, f.readWanted);
    return text;
}

// Why the picture's length (DATA) was not taken.
std::string AnnouncementFailure(const RunFacts& f, bool jpegAsked) {
    if (f.emptyPicture)
        return "the camera announced an empty picture (its DATA gave a length of 0 bytes)";
    if (f.announcedMost > 0) {
        if (jpegAsked)
            return Format("the camera announced %s bytes for a JPEG picture, more than the "
                          "%s a JPEG may have",
                          Grouped(f.announced).c_str(), Grouped(f.announcedMost).c_str());
        return Format("the camera announced %s bytes for a %s-byte picture",
                      Grouped(f.announced).c_str(), Grouped(f.announcedMost).c_str());
    }
    if (f.answer >= 0)
        return Format("the camera sent id 0x%02x where DATA (the picture's length) was due",
                      f.answer);
    if (f.readEnd == Comm::ReadEnd::Failed)
        return LineDown("while waiting for DATA (the picture's length)");
    return Format("the camera sent no DATA (the picture's length) within %s",
                  WaitText(f.waitMs).c_str());
}

// Why the picture file could not be kept, with the system's own cause.
std::string PictureFileFailure(const RunFacts& f) {
    // An errno of 0 would make the toolkit say whatever errno is now.
    return Format("the picture file %s could not be %s: %s", Utf8(f.file).c_str(),
                  f.fileAction ? f.fileAction : "written",
                  f.fileError != 0
                      ? Utf8(wxSysErrorMsgStr(static_cast<unsigned long>(f.fileError))).c_str()
                      : "cause unknown");
}

// "2026-03-01T09:14:03.250Z": when the capture started, in UTC.
std::string IsoTime(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return Format("%s.%03dZ", text, static_cast<int>(ms));
}

// The worker's result in words, as the front-end got it.
// A board picture's size as its check read it: the table's row when a
// row has that size, else the size alone; null when no size was read.
Json DeliveredResolution(const std::optional<picture::PictureCheck>& check) {
    if (!check || check->width <= 0 || check->height <= 0)
        return nullptr;
    Json code = nullptr;
    for (const picture::ResolutionKind& k : picture::kResolutionKinds)
        if (k.width == check->width && k.height == check->height)
            code = k.code;
    return {{"code", code}, {"label", Format("%d x %d", check->width, check->height)}};
}

// A board picture's type: a JPEG once its check read a JPEG's header.
Json DeliveredType(const std::optional<picture::PictureCheck>& check) {
    if (!check || check->format != "jpeg" || check->width <= 0)
        return nullptr;
    return {{"code", picture::kJpegType}, {"label", picture::PictureTypeLabel(picture::kJpegType)}};
}

Json ResultMeaning(bool ran, bool board, bool firstCommandFailed, int result) {
    if (!ran)
        return "no run";
    if (board && firstCommandFailed)
        return "the board did not acknowledge the first command";
    if (result == 0)
        return "picture taken";
    if (result == 1)
        return board ? "the '<' command or the picture transfer failed" : "the camera did not sync";
    if (result == 2 && !board)
        return "taking or receiving the picture failed";
    return "no result";
}

// The line's figures of a run: its bytes on the line against the least time
// they take at the applied speed plus the pauses the protocol makes, and
// against the line alone.
struct LineRun {
    bool applied = false; // the port opened and the line settings took
    bool ran = false;     // a run ended and its facts are there
    uint32_t speed = 0;
    uint8_t dataBits = 8;
    bool parity = false;  // a parity bit on the line
    double stopBits = 1;  // 1, 1.5 or 2
    uint64_t lineBytes = 0;       // both ways, from the run's start to its end
    uint64_t trailingTxBytes = 0; // sent after the run's last byte received
    uint64_t pausedMs = 0;
    double runSeconds = NAN;
    const linetime::AnswerTimes* answers = nullptr;
};

void AddLineFigures(Json& r, const LineRun& l) {
    const double bitsPerByte = linetime::BitsPerByte(l.dataBits, l.parity, l.stopBits);
    // The run's last acknowledgement is sent, not waited for: a run ends
    // while it crosses the line, so its bytes take no time of the run's.
    const uint64_t waitedBytes = l.lineBytes - std::min(l.lineBytes, l.trailingTxBytes);
    const linetime::LineTime times =
        l.ran ? linetime::LeastTime(waitedBytes, bitsPerByte, l.speed, l.pausedMs)
              : linetime::LineTime{NAN, NAN};
    r["line_limit_bytes_per_second"] =
        l.applied && l.speed > 0 ? Rounded(l.speed / bitsPerByte, 1) : Json();
    r["line_bytes"] = l.ran ? Json(l.lineBytes) : Json();
    r["trailing_bytes"] = l.ran ? Json(l.lineBytes - waitedBytes) : Json();
    // The run's time (sync, commands, transfer) against the least time.
    const double least = times.leastSeconds;
    const double ratio = linetime::Ratio(l.runSeconds, least);
    r["least_seconds"] = least > 0 ? Rounded(least, 3) : Json();
    r["line_ratio"] = least > 0 && !std::isnan(ratio) ? Rounded(ratio, 4) : Json();
    r["line_ratio_means"] = linetime::kLineRatioMeaning;
    // The same run against the line alone: every byte at the line's pace, no
    // pause at all. What a faster transfer could still gain.
    const double pure = times.pureSeconds;
    const double pureRatio = linetime::Ratio(l.runSeconds, pure);
    r["pure_line_seconds"] = pure > 0 ? Rounded(pure, 3) : Json();
    r["pure_line_ratio"] = pure > 0 && !std::isnan(pureRatio) ? Rounded(pureRatio, 4) : Json();
    // The program's own share of each answer, beyond the pause it makes.
    const bool answered = l.answers && l.answers->Count() > 0;
    r["own_answer_ms_median"] = answered ? Rounded(l.answers->QuantileMs(0.5), 2) : Json();
    r["own_answer_ms_p95"] = answered ? Rounded(l.answers->QuantileMs(0.95), 2) : Json();
}

} // namespace

bool PictureDigest(const std::string& path, uint64_t* size, std::string* hex) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    sha256_ctx ctx;
    sha256_init(&ctx);
    uint8_t buffer[65536];
    uint64_t total = 0;
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        sha256_update(&ctx, n, buffer);
        total += n;
    }
    const bool ok = !std::ferror(file);
    std::fclose(file);
    if (!ok)
        return false;
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
    static const char digits[] = "0123456789abcdef";
    hex->clear();
    for (uint8_t b : digest) {
        *hex += digits[b >> 4];
        *hex += digits[b & 15];
    }
    *size = total;
    return true;
}


std::string CaptureSession::RunFailure(std::string* step) const {
    const RunFacts& f = *facts;
    const bool board = request.board;
    // A raw picture's 200-byte pieces are packets too, as the dialog and
    // the status bar call them.
    const char* unit = board ? "data frame" : "packet";
    // Where in the transfer: "after packet 17 of 242".
    auto where = [&]() -> std::string {
        if (board)
            return Format("after data frame %u (%s bytes)", f.units, Grouped(f.received).c_str());
        return Format("after %s %u of %u", unit, f.units, f.expectedUnits);
    };
    if (f.stopped) {
        *step = "cancelled";
        if (f.transferStart != RunFacts::Clock::time_point())
            return "cancelled by the user " + where();
        return f.commandsStart != RunFacts::Clock::time_point() || board
                   ? "cancelled by the user before the picture transfer"
                   : "cancelled by the user during sync";
    }
    if (f.readEnd == Comm::ReadEnd::Cancelled && f.failedStep != RunFacts::Step::PictureFile) {
        // The port was cancelled under the run by someone other than the user.
        *step = "cancelled";
        return f.transferStart != RunFacts::Clock::time_point()
                   ? "the port was cancelled " + where()
                   : std::string("the port was cancelled before the picture transfer");
    }
    if (f.readEnd == Comm::ReadEnd::NotOpen && f.failedStep != RunFacts::Step::PictureFile) {
        *step = f.failedStep == RunFacts::Step::Sync ? "sync" : "command";
        return "the port was not open";
    }
    switch (f.failedStep) {
    case RunFacts::Step::Sync:
        *step = "sync";
        return SyncFailure(f);
    case RunFacts::Step::Command:
        *step = "command";
        return CommandFailure(f, board);
    case RunFacts::Step::Announcement:
        *step = "announcement";
        return AnnouncementFailure(f, picture::IsJpeg(request.pictureType()));
    case RunFacts::Step::Transfer: {
        *step = "transfer";
        if (f.emptyPicture)
            return board ? "the board ended the picture before any data frame: an empty picture "
                           "is not kept (the last picture stays)"
                         : "the transfer ended without a byte of picture: an empty picture is "
                           "not kept (the last picture stays)";
        std::string text;
        if (!board && f.received > f.announced)
            text = Format("the %ss carried %s bytes, more than the %s announced; then ", unit,
                          Grouped(f.received).c_str(), Grouped(f.announced).c_str());
        if (f.oversizePacket > 0)
            return text + Format("packet %u of %u announced %u bytes, more than the %u a packet "
                                 "holds",
                                 f.units + 1, f.expectedUnits, f.oversizePacket,
                                 CamThread::kMaxPacketData);
        if (f.readEnd == Comm::ReadEnd::Failed)
            return text + LineDown(where());
        if (board) {
            if (f.units == 0)
                return text + Format("no data frame from the board within %s of the ACK to '<'",
                                     WaitText(f.waitMs).c_str());
            return text + Format("no frame from the board within %s %s", WaitText(f.waitMs).c_str(),
                                 where().c_str());
        }
        // A camera that needs a longer pause than the one asked for ignores
        // an acknowledgement that comes sooner, and sends nothing more.
        const bool jpeg = picture::IsJpeg(request.pictureType());
        const int ackPauseMs = request.transfer.ackPauseMs;
        if (workerMade && ackPauseMs < CamThread::kDefaultAckPauseMs && f.readGot == 0 &&
            f.readEnd == Comm::ReadEnd::TimedOut && (jpeg || f.units == 0)) {
            const std::string after =
                f.units == 0 ? Format("after DATA (%u %ss announced)", f.expectedUnits, unit)
                             : where();
            return text +
                   Format("the camera stopped answering %s: nothing came within %s of the "
                          "acknowledgement, sent after a pause of %u ms (AckPause %d); a camera "
                          "that needs a longer pause ignores an acknowledgement that comes sooner",
                          after.c_str(), WaitText(f.waitMs).c_str(),
                          f.units == 0 && jpeg ? 2 * unsigned(ackPauseMs) : unsigned(ackPauseMs),
                          ackPauseMs);
        }
        if (f.units == 0 && f.readGot == 0)
            return text + Format("no %s came within %s (%u announced)", unit,
                                 WaitText(f.waitMs).c_str(), f.expectedUnits);
        text += Format("no data for %s %s", WaitText(f.waitMs).c_str(), where().c_str());
        if (f.readGot > 0)
            text += Format(" (%zu of the next %zu bytes came)", f.readGot, f.readWanted);
        return text;
    }
    case RunFacts::Step::PictureFile:
        *step = "picture file";
        return PictureFileFailure(f);
    case RunFacts::Step::None:
        break;
    }
    *step = "run";
    return "the run failed without saying why";
}

void CaptureSession::Failure(std::string* step, std::string* reason) const {
    step->clear();
    reason->clear();
    if (FolderHeld()) {
        *step = "working folder";
        *reason = folderHeld;
        return;
    }
    if (openResult != 0 && openResult != 1) {
        *step = "open";
        // The port's own account names the value, the device and the cause;
        // its result code is in the report's port.open_result.
        *reason = "serial port did not open: " + Utf8(openError);
        return;
    }
    if (!workerMade) {
        *step = "run";
        *reason = "no capture run took place";
        return;
    }
    if (!done) {
        *step = "start";
        *reason = "the capture worker could not be started";
        return;
    }
    if (Taken())
        return;
    *reason = RunFailure(step);
}

nlohmann::ordered_json CaptureSession::PictureCheckJson(const std::string& path,
                                                        bool fragmentWritten) {
    // The picture taken, or else what a failed run left of it under the
    // transfer file's name (only when this run wrote to it: an older
    // fragment is not this capture's). Read only, never removed.
    std::string checked;
    if (Taken() && wxFileExists(wxString::FromUTF8(path)))
        checked = path;
    else if (fragmentWritten) {
        const std::string partial = Utf8(transferfile::PartialName(wxString::FromUTF8(path)));
        if (wxFileExists(wxString::FromUTF8(partial)))
            checked = partial;
    }
    if (checked.empty()) {
        check.reset();
        quality.reset();
        return nullptr;
    }
    // The board run asks for no resolution: its JPEG's size is not checked.
    check = picture::CheckPictureFile(checked, request.resolutionCode(), request.WrittenType(),
                                      !request.board);
    // A whole picture is measured, and a missed quality limit fails its
    // check with the limit's reason.
    quality.reset();
    if (check->ok && checked == path) {
        QualityOutcome q;
        std::string why;
        if (MeasurePictureFile(checked, request.resolutionCode(), request.WrittenType(),
                               request.limits.get(), &q, &why)) {
            if (!q.Ok()) {
                check->ok = false;
                check->reason = q.missed;
            }
            quality = std::move(q);
        }
    }
    Json c;
    c["ok"] = check->ok;
    c["reason"] = check->reason.empty() ? Json() : Json(check->reason);
    c["format"] = check->format;
    c["width"] = check->width >= 0 ? Json(check->width) : Json();
    c["height"] = check->height >= 0 ? Json(check->height) : Json();
    c["warnings"] = check->warnings;
    return c;
}

void CaptureSession::BuildReport() {
    const bool board = request.board;
    const bool taken = Taken();
    const char* fileName = request.FileName();
    std::string step, reason;
    Failure(&step, &reason);

    uint64_t size = 0;
    std::string sha;
    const std::string path = Utf8(wxGetCwd()) + "/" + fileName;
    const bool haveFile = taken && PictureDigest(path, &size, &sha);

    // The picture file's bytes over the time from the open to the run's end,
    // as tarvik-snap has always given them.
    const Clock::time_point last = done ? runEnd : closeStart;
    const double seconds = Seconds(last - openStart);

    const RunFacts none;
    const RunFacts& f = facts && done ? *facts : none;
    const bool ran = facts && done;

    Json r;
    r["tool"] = "tarvik";
    r["version"] = TARVIK_VERSION;
    r["started"] = IsoTime(startedAt);
    r["run"] = board ? "board" : "direct";
    // The kind asked for; a board run's is put right below, once the
    // picture that came has been checked.
    r["resolution"] = {{"code", request.resolutionCode()},
                       {"label", picture::ResolutionLabel(request.resolutionCode())}};
    r["type"] = {{"code", request.pictureType()},
                 {"label", picture::PictureTypeLabel(request.pictureType())}};
    // The worker's settings as it ran; before a run, what was asked for.
    r["packet_size"] = board ? Json() : Json(request.transfer.packetSize);
    r["ack_pause_ms"] = board ? Json() : Json(request.transfer.ackPauseMs);
    // A name the port refused whole (a NUL, too long) as its messages show it.
    const std::string portName = Comm::PortRefusal(line).empty()
                                     ? line.port
                                     : std::string(Comm::Shown(line.port).utf8_str());
    r["port"] = {{"name", portName},
                 {"device", devicePath.empty() ? Json() : Json(devicePath)},
                 {"open_result", openResult}};
    r["line"] = {{"applied", openResult == 0 || openResult == 1},
                 {"speed", line.speed},
                 {"data_bits", line.dataBits},
                 {"parity", WordOrUnknown(linewords::kParity, uint8_t(line.parity))},
                 {"stop_bits", WordOrUnknown(linewords::kStopBits, uint8_t(line.stopBits))},
                 {"connection", WordOrUnknown(linewords::kConnection, line.connection)},
                 {"dialled", line.connection == Modem ? Json(dialled) : Json()}};

    // The result as the front-end got it.
    r["result"] = workerMade && done ? Json(result) : Json();
    r["result_meaning"] = ResultMeaning(workerMade && done, board, firstCommandFailed, result);
    r["failed_step"] = step.empty() ? Json() : Json(step);
    r["error"] = reason.empty() ? Json() : Json(reason);

    r["file"] = taken ? Json(fileName) : Json();
    r["bytes"] = haveFile ? size : 0;
    r["packets"] = f.units;
    r["seconds"] = std::round(seconds * 1000) / 1000;
    r["bytes_per_second"] =
        seconds > 0 ? std::round(double(haveFile ? size : 0) / seconds * 10) / 10 : 0.0;

    r["sync_attempts"] = board ? Json() : Json(f.syncAttempts);
    r["retries"] = board || f.syncAttempts == 0 ? 0 : f.syncAttempts - 1;
    r["stale_sync_frames"] = board ? Json() : Json(f.staleSyncFrames);
    r["bytes_announced"] = board ? Json() : Json(f.announced);
    r["bytes_received"] = f.received;
    r["packets_expected"] = board ? Json() : Json(f.expectedUnits);

    const Clock::time_point runStart = f.start;
    const Clock::time_point syncEnd =
        f.commandsStart != Clock::time_point() ? f.commandsStart : f.end;
    const Clock::time_point commandsEnd =
        f.transferStart != Clock::time_point() ? f.transferStart : f.end;
    Json phases;
    phases["open"] = Between(openStart, openEnd);
    phases["sync"] = board || !ran ? Json() : Between(runStart, syncEnd);
    phases["commands"] = ran ? Between(f.commandsStart, commandsEnd) : Json();
    phases["transfer"] = ran ? Between(f.transferStart, f.end) : Json();
    phases["close"] = Between(closeStart, closeEnd);
    r["phases"] = phases;

    // The transfer's own rate, and the run against the least time its line
    // bytes take at the applied speed plus the pauses the protocol makes.
    const double transferSeconds =
        ran && f.transferStart != Clock::time_point() ? Seconds(f.end - f.transferStart) : NAN;
    r["transfer_bytes_per_second"] =
        transferSeconds > 0 ? Rounded(double(f.received) / transferSeconds, 1) : Json();
    LineRun figures;
    figures.applied = openResult == 0 || openResult == 1;
    figures.ran = ran;
    figures.speed = line.speed;
    figures.dataBits = line.dataBits;
    figures.parity = line.parity != Parity::None;
    figures.stopBits = line.stopBits == StopBits::One          ? 1.0
                       : line.stopBits == StopBits::OneAndHalf ? 1.5
                                                               : 2.0;
    figures.lineBytes = ran ? lineBytesAtEnd - lineBytesAtStart : 0;
    figures.trailingTxBytes = trailingTxBytes;
    figures.pausedMs = f.pausedMs;
    figures.runSeconds = ran ? Seconds(f.end - f.start) : NAN;
    figures.answers = &f.ownAnswer;
    AddLineFigures(r, figures);

    if (haveFile)
        r["picture"] = {{"path", path}, {"size", size}, {"sha256", sha}};
    else
        r["picture"] = nullptr;
    r["picture_check"] = PictureCheckJson(path, ran && f.received > 0);
    if (board) {
        // The board serves one kind of picture, chosen on the board, and
        // asks for none: the report names the picture that came, as its
        // check read it, never a kind nobody asked the board for.
        r["resolution"] = DeliveredResolution(check);
        r["type"] = DeliveredType(check);
    }
    r["quality"] = quality ? QualityJson(*quality) : Json();
    r["traffic"] = {{"chunks", tap.TotalChunks()},
                    {"tx_bytes", tap.TotalBytes(TrafficDirection::Tx)},
                    {"rx_bytes", tap.TotalBytes(TrafficDirection::Rx)},
                    {"cut", tap.Cut()}};
    report = std::move(r);
}

wxString CaptureSession::Summary() const {
    const wxString figures = SummaryFigures();
    return figures.empty() ? SummaryVerdict()
                           : SummaryVerdict() + wxString::FromUTF8(" \u00b7 ") + figures;
}

wxString CaptureSession::SummaryVerdict() const {
    if (!closed)
        return wxString();
    const Json& r = report;
    if (!r["error"].is_null())
        return "Failed: " + wxString::FromUTF8(r["error"].get<std::string>());
    if (check && !check->ok)
        return wxString::FromUTF8("Picture check failed: " + check->reason);
    return check ? "Picture OK" : "Picture taken";
}

wxString CaptureSession::SummaryFigures() const {
    if (!closed)
        return wxString();
    const Json& r = report;
    if (!r["error"].is_null())
        return wxString();
    const bool board = request.board;
    // The kind the picture is: for the board, the one it served.
    std::string text = board ? "Board " + (r["resolution"].is_object()
                                               ? r["resolution"]["label"].get<std::string>() + " "
                                               : std::string()) +
                                   "JPEG"
                             : std::string(picture::ResolutionLabel(request.resolutionCode())) + " " +
                                   picture::PictureTypeLabel(request.pictureType());
    const char* unit = board ? "frames" : "packets";
    const char* dot = " \u00b7 ";
    text += dot + Grouped(r["bytes"].get<uint64_t>()) + " bytes";
    text += dot + Grouped(r["packets"].get<uint64_t>()) + " " + unit;
    text += dot + Format("%.1f s", r["seconds"].get<double>());
    if (!r["line_ratio"].is_null())
        text += dot + Format("%.2f \u00d7 least time", r["line_ratio"].get<double>());
    if (quality)
        text += dot + QualitySummary(*quality);
    return wxString::FromUTF8(text);
}
