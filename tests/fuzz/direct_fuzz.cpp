// The direct camera run fed with arbitrary replies and packets.
//
// Input: byte 0 picks the picture type (low 3 bits; 7 is JPEG, anything else
// a raw type), byte 1 the resolution code; the rest is what the camera sends,
// handed out read by read. Once it is used up every read times out at once.
//
// Checks beyond the sanitizers: the run posts exactly one result, and it is
// the one an independent reading of the same replies gives; after result 0
// the picture file holds exactly the announced number of bytes, after any
// other result it is still the picture an earlier run wrote.
#include "cam_thread.h"
#include "comm.h"
#include "fuzz_support.h"
#include "progress.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

// Reads as the port does: all n bytes, or whatever is left and a failure.
struct Reader {
    const std::vector<uint8_t>& in;
    size_t pos;
    bool Read(size_t n, const uint8_t** out) {
        *out = in.data() + pos;
        if (in.size() - pos < n) {
            pos = in.size();
            return false;
        }
        pos += n;
        return true;
    }
};

// A command's answer: the next frame, after passing over at most
// 2 * kSyncAttempts frames left from the sync step (the camera's SYNC, or an
// ACK whose p1 is SYNC). False when the line runs dry first.
bool CommandAnswer(Reader& r, const uint8_t** f) {
    if (!r.Read(6, f))
        return false;
    for (int stale = 0; stale < 2 * CamThread::kSyncAttempts; ++stale) {
        const bool leftOverSync =
            (*f)[1] == CMD_SYNC || ((*f)[1] == CMD_ACK && (*f)[2] == CMD_SYNC);
        if (!leftOverSync)
            break;
        if (!r.Read(6, f))
            return false;
    }
    return true;
}

// The outcome the replies call for: result code, and the picture length
// on success.
int Expected(const std::vector<uint8_t>& line, bool jpeg, long* length) {
    Reader r{line, 0};
    const uint8_t* f;
    int unanswered = 0, answered = 0;
    for (;;) {
        if (!r.Read(6, &f) || f[1] != CMD_ACK) {
            if (++unanswered >= CamThread::kSyncAttempts)
                return 1;
            continue;
        }
        if (r.Read(6, &f) && f[1] == CMD_SYNC)
            break;
        if (++answered >= CamThread::kAckedSyncAttempts)
            return 1;
    }
    for (int i = 0; i < 3; ++i)
        if (!CommandAnswer(r, &f) || f[1] != CMD_ACK)
            return 2;
    if (!r.Read(6, &f) || f[1] != CMD_DATA)
        return 2;
    const long announced = f[3] | (long(f[4]) << 8) | (long(f[5]) << 16);
    // An empty picture ends the run at its announcement.
    if (announced == 0)
        return 2;
    long remaining = announced;
    for (;;) {
        size_t size = 200;
        if (jpeg) {
            if (!r.Read(4, &f))
                return 2;
            size = f[2] | (size_t(f[3]) << 8);
            if (size > CamThread::kMaxPacketData || !r.Read(size + 2, &f))
                return 2;
        } else if (!r.Read(200, &f)) {
            return 2;
        }
        remaining -= static_cast<long>(size);
        if (remaining == 0) {
            *length = announced;
            return 0;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::WorkDir workDir;
    if (size < 2)
        return 0;
    const int pictureType = data[0] & 7;
    const int resolutionCode = data[1];
    CaptureRequest request;
    request.board = false;
    request.kind = {resolutionCode, pictureType};
    const char* file = request.FileName();

    fuzz::Line line;
    line.input.assign(data + 2, data + size);
    std::remove((std::string(file) + ".partial").c_str());
    fuzz::WriteFile(file, fuzz::kOldPicture);
    Check(fuzz::OpenPort(line, 0, 0) == 0);
    fuzz::ProgressLog progress;
    {
        CamThread worker(&progress, request, wxTHREAD_JOINABLE);
        worker.RunCapture();
    }
    gComm.Close();

    int results = 0, result = -1;
    for (const Progress& p : progress.Messages()) {
        if (p.kind == PROGRESS_RESULT) {
            ++results;
            result = p.result;
        }
        Check(p.kind != PROGRESS_FAILED);
    }
    if (std::getenv("FUZZ_VERBOSE"))
        std::fprintf(stderr, "result %d, %zu bytes written to the line\n", result,
                     line.written.size());
    Check(results == 1);
    long length = -1;
    Check(result == Expected(line.input, request.WritesJpeg(), &length));
    if (result == 0)
        Check(fuzz::FileSize(file) == length);
    else
        Check(fuzz::ReadFile(file) == fuzz::kOldPicture);
    // Every frame the run sends is a 6-byte command starting 0xAA.
    Check(line.written.size() % 6 == 0);
    for (size_t i = 0; i < line.written.size(); i += 6)
        Check(line.written[i] == 0xAA);
    return 0;
}
