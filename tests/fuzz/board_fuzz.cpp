// The board protocol's receiving side fed with arbitrary line bytes: the
// frame receiver on its own, then a whole framed-protocol run.
//
// Checks beyond the sanitizers: every frame the receiver accepts is a whole,
// valid frame addressed to us inside the 200-byte buffer; a run posts exactly
// one outcome (a result 0 or 1, or the first command's failure) and on
// success leaves exactly the data payloads in "picture.jpg"; a run that
// fails, or ends before any byte of picture, leaves the picture an earlier
// run wrote as it was.
#include "cam_thread.h"
#include "comm.h"
#include "board_link.h"
#include "fuzz_support.h"
#include "progress.h"

#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

// The payload bytes a correct receiver hands to the run before the end
// frame, worked out independently of the product's receiver; -1 when the
// input holds no end frame after two acknowledgements. (The line device
// keeps its input when the port discards what it holds: in this model no
// byte has arrived before it is read.)
long ExpectedPicture(const std::vector<uint8_t>& in) {
    size_t i = 0;
    int acks = 0;
    long bytes = 0;
    while (i < in.size()) {
        if (in[i] != 0x02) {
            ++i;
            continue;
        }
        if (i + 5 > in.size())
            return -1;
        const size_t len = in[i + 4];
        if (len > board::kFrameSize - 6) {
            i += 5; // dropped; hunting goes on after the length byte
            continue;
        }
        const size_t end = i + 5 + len;
        if (end >= in.size())
            return -1;
        if (in[end] != 0x03 || in[i + 1] != '9') {
            i = end + 1;
            continue;
        }
        const uint8_t type = in[i + 3];
        i = end + 1;
        if (acks < 2) {
            // A command's answer is its first acknowledgement; picture
            // frames before it are stale, any other type is a refusal.
            if (type == BOARD_ACK)
                ++acks;
            else if (type != BOARD_DATA && type != BOARD_END)
                return -1;
        } else if (type == BOARD_DATA) {
            bytes += static_cast<long>(len);
        } else if (type == BOARD_END) {
            // An end before any byte of picture is a failed transfer: the
            // last good picture stays.
            return bytes > 0 ? bytes : -1;
        }
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::WorkDir workDir;
    fuzz::Line line;
    line.input.assign(data, data + size);

    // The receiver alone, until the line runs dry.
    Check(fuzz::OpenPort(line, 38400, RS485) == 0);
    BoardLink link(gComm);
    while (link.ReceiveFrame()) {
        const uint8_t* frame = link.Frame();
        const uint8_t len = frame[4];
        Check(frame[0] == 0x02 && frame[1] == '9');
        Check(len <= board::kFrameSize - 6 && frame[5 + len] == 0x03);
    }
    Check(line.pos == line.input.size());
    gComm.Close();

    // A whole run over the same bytes.
    line.pos = 0;
    line.written.clear();
    std::remove("picture.jpg.partial");
    fuzz::WriteFile("picture.jpg", fuzz::kOldPicture);
    Check(fuzz::OpenPort(line, 38400, RS485) == 0);
    fuzz::ProgressLog progress;
    {
        CamThread worker(&progress, CaptureRequest(), wxTHREAD_JOINABLE); // the board run
        worker.RunCapture();
    }
    gComm.Close();

    int outcomes = 0, result = -1;
    for (const Progress& p : progress.Messages()) {
        if (p.kind == PROGRESS_RESULT || p.kind == PROGRESS_FAILED) {
            ++outcomes;
            result = p.kind == PROGRESS_FAILED ? 99 : p.result;
        }
    }
    if (std::getenv("FUZZ_VERBOSE"))
        std::fprintf(stderr, "result %d, %zu bytes written to the line\n", result,
                     line.written.size());
    Check(outcomes == 1);
    Check(result == 0 || result == 1 || result == 99);
    const long expected = ExpectedPicture(line.input);
    Check((result == 0) == (expected >= 0));
    if (result == 0)
        Check(fuzz::FileSize("picture.jpg") == expected);
    else
        Check(fuzz::ReadFile("picture.jpg") == fuzz::kOldPicture);
    return 0;
}
