// The modem dialogue fed with arbitrary replies.
//
// Input: byte 0 picks the operation (Dial, HangUp, or one SendAndWait with
// attempts and expected text from bytes 1 and 2); the rest is what the
// modem sends. In it 0xFF 0xFF stands for a 0xFF byte and 0xFF followed by
// anything else for a spell of quiet on the line (one read times out), so
// replies can be split between commands.
//
// Checks beyond the sanitizers: SendAndWait's result is the one the reply
// calls for, and "reply" holds its first 199 bytes and a NUL.
#include "comm.h"
#include "modem_link.h"
#include "fuzz_support.h"

#include <cstdlib>
#include <cstring>

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

const char* const kExpected[] = {"OK", "CONNECT", "NO CARRIER", "ERROR", "OOK"};

// The bytes each attempt reads, as the quiet marks split them.
std::vector<std::vector<uint8_t>> Replies(const fuzz::Line& line) {
    std::vector<std::vector<uint8_t>> replies(1);
    size_t q = 0;
    for (size_t i = 0; i <= line.input.size(); ++i) {
        while (q < line.quiet.size() && line.quiet[q] == i) {
            replies.emplace_back();
            ++q;
        }
        if (i < line.input.size())
            replies.back().push_back(line.input[i]);
    }
    return replies;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::WorkDir workDir;
    if (size < 3)
        return 0;
    fuzz::Line line;
    for (size_t i = 3; i < size; ++i) {
        if (data[i] != 0xFF) {
            line.input.push_back(data[i]);
        } else if (i + 1 < size && data[i + 1] == 0xFF) {
            line.input.push_back(0xFF);
            ++i;
        } else {
            line.quiet.push_back(line.input.size());
        }
    }
    const std::vector<std::vector<uint8_t>> replies = Replies(line);

    Check(fuzz::OpenPort(line, 0, 0) == 0);
    ModemLink modem(gComm);
    ModemSettings texts;
    texts.init = "ATZ";
    texts.telephone = "5551234";
    switch (data[0] % 3) {
    case 0:
        modem.Dial(texts);
        break;
    case 1:
        modem.HangUp();
        break;
    default: {
        const uint8_t attempts = data[1] % 4 + 1;
        const char* expected = kExpected[data[2] % (sizeof kExpected / sizeof *kExpected)];
        const bool ok = modem.SendAndWait("AT\r\n", expected, 1000, attempts);

        // What the replies call for: the first attempt that hears anything
        // decides; silent attempts only use up the count.
        bool want = false;
        size_t last = 0;
        for (size_t a = 0; a < attempts && a < replies.size(); ++a) {
            last = a;
            const std::vector<uint8_t>& r = replies[a];
            if (r.empty())
                continue;
            size_t match = 0;
            for (uint8_t b : r) {
                if (match < std::strlen(expected) && char(b) == expected[match])
                    ++match;
                else
                    match = 0;
                want = want || match == std::strlen(expected);
            }
            break;
        }
        Check(ok == want);
        if (!replies.empty()) {
            const std::vector<uint8_t>& r = replies[last];
            const size_t most = ModemLink::kReplySize - 1;
            const size_t kept = r.size() < most ? r.size() : most;
            Check((kept == 0 || std::memcmp(modem.Reply(), r.data(), kept) == 0) &&
                  modem.Reply()[kept] == 0);
        }
        break;
    }
    }
    gComm.Close();
    return 0;
}
