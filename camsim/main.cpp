// camsim: a camera on a pseudo-terminal, for tests, benchmarks and trying
// the program without hardware. See README.md or `camsim --help`.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/prctl.h>

#include "line.h"
#include "pty.h"
#include "simulator.h"
#include "testcard.h"
#include "tarvik_version.h"

namespace {

// Written by the signal handler and read through the pointer main hands to the simulator's loop.
// sig_atomic_t makes the store indivisible, and volatile keeps the loop's reads from being
// optimised away.
volatile sig_atomic_t gStop = 0;

// Only raises the flag, for SIGTERM and SIGINT alike. A handler may interrupt any library call, so
// printing, closing and writing results are left to main after the loop has ended.
void OnSignal(int) {
    gStop = 1;
}

// Printed by --help on stdout. The ranges and defaults are written out by hand here, so a limit
// changed in a parser below, such as 1..194 for --board-chunk, has to be changed in this text too.
const char kUsage[] =
    "Usage: camsim [options]\n"
    "\n"
    "Opens a pseudo-terminal, prints one line \"PORT <name>\" (the value for\n"
    "Port= in system.ini, e.g. PORT pts/4) and serves a camera on it until\n"
    "SIGTERM or SIGINT. Both camera protocols are answered on the same line:\n"
    "the direct protocol (6-byte frames starting 0xAA) and the board protocol\n"
    "(frames 02 '1' '9' type len payload 03).\n"
    "\n"
    "Options:\n"
    "  --picture FILE      serve FILE's bytes as the JPEG picture (default: a\n"
    "                      generated test card at the requested resolution, 1:\n"
    "                      80x60, 3: 160x120, 5: 320x240, 7: 640x480; 320x240 on\n"
    "                      the board protocol; a counter on it changes with every\n"
    "                      picture)\n"
    "  --chart             serve the test chart instead of the test card, in JPEG\n"
    "                      and raw pictures alike: turned squares for the MTF,\n"
    "                      grey steps, colour patches and a flat ground that the\n"
    "                      program finds and measures (the counter at the bottom)\n"
    "  --raw-layout NAME   serve raw pictures of NAME's type in that layout\n"
    "                      (grey2, grey2-low, grey4, grey4-low, grey8, rgb444,\n"
    "                      bgr444, rgb444-low, rgb444-le, rgb565-be, rgb565-le,\n"
    "                      bgr565-be, bgr565-le); repeatable, one per type\n"
    "  --dump DIR          write each served picture to DIR/served.jpg or\n"
    "                      DIR/served.raw (atomically, before its last byte is sent)\n"
    "  --modem             play a modem first: OK to AT lines, CONNECT to ATD...,\n"
    "                      NO CARRIER to +++; camera traffic only while connected\n"
    "  --connect-delay MS  delay before CONNECT (default 200)\n"
    "  --modem-result WORD answer ATD... with WORD instead of CONNECT: NO CARRIER,\n"
    "                      BUSY, NO DIALTONE, NO ANSWER or ERROR (the call is then\n"
    "                      not connected); implies --modem\n"
    "  --pace BPS|line|off keep time like a wire at BPS bit/s, or at the speed the\n"
    "                      program gave its port (\"line\", the default), in the\n"
    "                      port's frame (10 bits a byte for 8N1): no byte is handed\n"
    "                      over before its stop bit would end, the program's bytes\n"
    "                      take their line time too, half duplex; \"off\": as fast\n"
    "                      as the pseudo-terminal takes them\n"
    "  --log FILE          traffic log: <monotonic ms> rx|tx <hex bytes> per chunk,\n"
    "                      and lines for line settings, acknowledgement gaps,\n"
    "                      refusals, babble and, with --pace, each message on the\n"
    "                      modelled wire (see README.md)\n"
    "  --stats FILE        write a JSON summary to FILE when camsim ends (atomically):\n"
    "                      acknowledgement gaps, line settings, the modelled\n"
    "                      wire, babble bytes\n"
    "  --speed BPS         answer only while the line is set to BPS bit/s, as a\n"
    "                      camera fixed at that speed (short for --expect-line BPS)\n"
    "  --expect-line LINE  answer only while the line is set as LINE says:\n"
    "                      SPEED[,rtscts=0|1][,stop=1|2], e.g. 38400,rtscts=0;\n"
    "                      other messages go unanswered (noted on stderr and in the log)\n"
    "  --min-ack-gap MS    ignore a direct-transfer acknowledgement that comes sooner\n"
    "                      than MS after the message it answers, as a slow camera would\n"
    "  --board-chunk N     board data frame payload, 1..194 (default 190)\n"
    "  --fault NAME[=ARG]  misbehave; repeatable:\n"
    "      silent            answer nothing\n"
    "      sync-no-own       acknowledge SYNC, never send our own SYNC\n"
    "      sync-late=N       send our own SYNC only on every N-th SYNC\n"
    "      slow-sync         answer the first SYNC of each sync only when the next\n"
    "                        one comes in, as a camera slower than the 20 ms the\n"
    "                        tool waits would: both answers then arrive together\n"
    "      split-sync        send only half of the first SYNC's ACK, the rest with\n"
    "                        the next SYNC's answer: the tool's wait ends inside a frame\n"
    "      refuse=ID         refuse command ID (0x06, 6 or a character such as '<')\n"
    "                        with a non-acknowledgement (direct 0x0F, board 0x15)\n"
    "      stop-after=N      fall silent for the rest of the picture after N JPEG\n"
    "                        packets / board data frames / 200-byte raw blocks\n"
    "      noise             junk bytes before every board frame\n"
    "      wrong-address     a copy to station '1' before every board frame\n"
    "      oversize-length   a data frame with length byte 250 before the picture\n"
    "      overlong-packets  announce fewer JPEG bytes than the packets carry\n"
    "      packet-size=N     N data bytes per JPEG packet, whatever was asked\n"
    "      raw-length=N      a raw picture of N bytes\n"
    "      hangup-after=N    after N packets / frames / blocks close the line and\n"
    "                        exit with status 3\n"
    "      jpeg-size=N       pad the test card to about N bytes\n"
    "      fail-every=N      refuse every N-th picture asked for (direct\n"
    "                        GET_PICTURE, board '<')\n"
    "      babble            after acknowledging '<', endless noise without STX\n"
    "      babble-stx        after acknowledging '<', endless frames that start with\n"
    "                        STX but are never valid (wrong address or no ETX)\n"
    "  --picture-fault NAME=VALUE\n"
    "                      a fault in the pictures camsim makes (the test card,\n"
    "                      the chart and the raw patterns, not a --picture\n"
    "                      file), for the quality measures; repeatable, played\n"
    "                      as blur, tilt, vignetting, gain, gamma, colour, noise,\n"
    "                      then the defect pixels:\n"
    "      blur=SIGMA        Gaussian blur, sigma in pixels (0 to 50)\n"
    "      tilt=SIGMA        a tilted lens: more blur towards the top-left\n"
    "                        corner, growing from none at the centre to SIGMA\n"
    "      vignetting=FRACTION\n"
    "                        corners darkened by FRACTION (0 to 1): each level\n"
    "                        times 1 - FRACTION r^2, r 1 at the corners\n"
    "      gain=FACTOR       every channel times FACTOR (0 to 16)\n"
    "      gamma=G           tone curve: level v to 255 (v / 255)^G (0.1 to 10)\n"
    "      colour=R,G,B      added to the channels (-255 to 255 each)\n"
    "      noise=SIGMA       Gaussian noise of SIGMA levels (0 to 255)\n"
    "      stuck=N, dead=N   N pixels stuck at white, at black\n"
    "      hot=N[,LEVELS]    N pixels LEVELS (default 60) over their ground\n"
    "      cluster=N         N clusters, pairs and 2 x 2 in turn, white or black\n"
    "      channel-stuck=N   N pixels with one channel stuck at 255 or 0\n"
    "      focus-drift=SIGMA[,PERIOD]\n"
    "                        a blur that wanders from none to SIGMA and back\n"
    "                        every PERIOD pictures (default 12)\n"
    "      seed=N            seed for the noise and the defect places (default 1)\n"
    "  --help              this text\n"
    "  --version           the program's version\n"
    "\n"
    "Exit status: 0 when stopped by a signal, 1 on errors, 2 on bad usage,\n"
    "3 after a hang-up fault.\n";

// Returns the status for bad usage so that a parser can report and leave in one statement. The
// message goes to stderr because stdout carries the PORT line that a starting program reads.
int Usage(const std::string& message) {
    std::fprintf(stderr, "camsim: %s\nTry 'camsim --help'.\n", message.c_str());
    return 2;
}

// Accepts the text only if the whole of it is one number within min..max, and leaves out untouched
// otherwise. Base 0 lets the prefix choose the notation: "0x10" is 16, "010" is 8 and "10" is 10.
bool ParseNumber(const std::string& text, long min, long max, long& out) {
    // strtol turns an empty string into 0 with end on the terminator, which the checks below would
    // accept as a proper zero.
    if (text.empty())
        return false;
    // strtol reports an overflow through errno but does not clear it on success, so a value left
    // by an earlier call would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 0);
    // A character left at end means trailing text: "12ms" stops at the m and is refused instead of
    // being read as 12.
    if (errno || *end || v < min || v > max)
        return false;
    out = v;
    return true;
}

// Splits NAME[=ARG] at the first equals sign, checks whether that name takes a value, then sets
// the matching option. Repeated calls add up in o; the same name given again replaces its earlier
// value, except refuse, which collects command IDs. On failure error holds the text for Usage.
bool ParseFault(const std::string& fault, camsim::Options& o, std::string& error) {
    auto eq = fault.find('=');
    // Without an equals sign eq is npos, and substr(0, npos) is the whole text, so a plain name
    // needs no case of its own.
    std::string name = fault.substr(0, eq);
    std::string arg = eq == std::string::npos ? "" : fault.substr(eq + 1);
    // A new fault with a value must be listed here as well as in the chain below; left out, it
    // would be turned away as one that takes no value.
    bool needsArg = name == "sync-late" || name == "refuse" || name == "stop-after" ||
                    name == "packet-size" || name == "raw-length" || name == "hangup-after" ||
                    name == "jpeg-size" || name == "fail-every";
    // True in both wrong cases: a value is needed and missing, as in "refuse", or not needed and
    // given, as in "noise=1".
    if (needsArg == (eq == std::string::npos)) {
        error = needsArg ? "fault " + name + " needs a value" : "fault " + name + " takes no value";
        return false;
    }
    long v = 0;
    // Leaves the number in v and, on failure, the message in error, so the branches below have
    // only their range to state and false to return.
    auto number = [&](long min, long max) {
        if (ParseNumber(arg, min, max, v))
            return true;
        error = "bad value for fault " + name + ": " + arg;
        return false;
    };
    if (name == "silent")
        o.silent = true;
    else if (name == "sync-no-own")
        o.syncNoOwn = true;
    else if (name == "slow-sync")
        o.slowSync = true;
    else if (name == "split-sync")
        o.splitSync = true;
    else if (name == "noise")
        o.noise = true;
    else if (name == "wrong-address")
        o.wrongAddress = true;
    else if (name == "oversize-length")
        o.oversizeLength = true;
    else if (name == "overlong-packets")
        o.overlongPackets = true;
    else if (name == "babble")
        o.babble = camsim::Options::Babble::Noise;
    else if (name == "babble-stx")
        o.babble = camsim::Options::Babble::Frames;
    else if (name == "sync-late") {
        // The upper limit matches the int it is stored in, so the cast below cannot change the
        // value.
        if (!number(1, INT_MAX))
            return false;
        o.syncLate = static_cast<int>(v);
    } else if (name == "refuse") {
        // A single character that is no digit stands for its own code: '<' refuses command 60. A
        // digit is read as a number, so "6" and "0x06" both mean 6. The cast to unsigned char is
        // needed because isdigit is undefined for negative values, which a plain char may have.
        if (arg.size() == 1 && !std::isdigit(static_cast<unsigned char>(arg[0])))
            v = static_cast<unsigned char>(arg[0]);
        else if (!number(0, 255))
            return false;
        o.refuse.insert(static_cast<int>(v));
    } else if (name == "stop-after") {
        if (!number(0, LONG_MAX))
            return false;
        o.stopAfter = v;
    } else if (name == "packet-size") {
        if (!number(1, 65535))
            return false;
        o.packetSize = v;
    } else if (name == "raw-length") {
        if (!number(0, 0xFFFFFF))
            return false;
        o.rawLength = v;
    } else if (name == "hangup-after") {
        if (!number(0, LONG_MAX))
            return false;
        o.hangupAfter = v;
    } else if (name == "fail-every") {
        if (!number(1, LONG_MAX))
            return false;
        o.failEvery = v;
    } else if (name == "jpeg-size") {
        if (!number(0, 0xFFFFFF))
            return false;
        o.jpegSize = static_cast<size_t>(v);
    } else {
        error = "unknown fault: " + name;
        return false;
    }
    return true;
}

// The command line as main reads it: each option's value taken in turn.
struct Args {
    int argc;
    char** argv;
    // Starts at 1 because argv[0] is the program's name. Value moves it onto an option's value,
    // and the loop in ParseArgs then steps past that.
    int i = 1;
    // The next word as the value of the option at i; false when none is left.
    bool Value(std::string& out) {
        // When no word is left, neither i nor out changes. LineOption relies on this: its string
        // is then still empty.
        if (i + 1 >= argc)
            return false;
        // The next word is taken whatever it looks like, so "--log --modem" names a log file
        // called --modem and does not switch the modem on.
        out = argv[++i];
        return true;
    }
};

// What an option parser returns besides main's exit status: the option was
// taken and the reading goes on, or the option is another parser's.
constexpr int kGoOn = -1;
// Negative like kGoOn, so that neither can be mistaken for an exit status, which is 0 or 2 while
// options are being read.
constexpr int kNotMine = -2;

// --picture, --chart, --raw-layout, --dump: what is served.
int PictureOption(const std::string& a, Args& args, camsim::Options& opt) {
    std::string v;
    if (a == "--picture") {
        if (!args.Value(v))
            return Usage("--picture needs a file");
        std::ifstream in(v, std::ios::binary);
        // The message is built at once, while errno still tells why the open failed.
        if (!in)
            return Usage("cannot read picture " + v + ": " + std::strerror(errno));
        // The file is read whole at this point, so changing it while camsim runs does not change
        // the picture held here.
        opt.picture.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Kept apart from the bytes, so an empty file still counts as a picture that was given.
        opt.havePicture = true;
    } else if (a == "--chart") {
        opt.scene = camsim::Scene::Chart;
    } else if (a == "--raw-layout") {
        int type = 0;
        // The call serves only to check the name; the type it reports is dropped and the name
        // itself is kept.
        if (!args.Value(v) || !camsim::RawLayoutType(v, &type))
            return Usage("--raw-layout needs a layout: grey2, grey2-low, grey4, grey4-low, "
                         "grey8, rgb444, bgr444, rgb444-low, rgb444-le, rgb565-be, "
                         "rgb565-le, bgr565-be, bgr565-le");
        // Appended rather than assigned, because the option may be repeated; the names stay in the
        // order given.
        opt.rawLayouts.push_back(v);
    } else if (a == "--dump") {
        // The path goes straight into the option. Whether the directory exists is not looked at
        // here.
        if (!args.Value(opt.dumpDir))
            return Usage("--dump needs a directory");
    } else {
        return kNotMine;
    }
    return kGoOn;
}

// --modem, --connect-delay, --modem-result: the modem played first.
int ModemOption(const std::string& a, Args& args, camsim::Options& opt) {
    std::string v;
    long n = 0;
    if (a == "--modem") {
        opt.modem = true;
    } else if (a == "--connect-delay") {
        // The limit is ten minutes, well inside the int the value is cast to.
        if (!args.Value(v) || !ParseNumber(v, 0, 600000, n))
            return Usage("--connect-delay needs milliseconds");
        opt.connectDelayMs = static_cast<int>(n);
    } else if (a == "--modem-result") {
        if (!args.Value(v))
            return Usage("--modem-result needs a word");
        static const char* const kWords[] = {"CONNECT",     "NO CARRIER", "BUSY",
                                             "NO DIALTONE", "NO ANSWER",  "ERROR"};
        // The comparison is exact, so "busy" is refused, and a result of two words has to arrive
        // as one argument, quoted in a shell.
        if (std::find(std::begin(kWords), std::end(kWords), v) == std::end(kWords))
            return Usage("--modem-result: unknown word \"" + v +
                         "\" (CONNECT, NO CARRIER, BUSY, NO DIALTONE, NO ANSWER, ERROR)");
        // A result word makes sense only with a modem to say it, so --modem need not be given as
        // well, in either order.
        opt.modem = true;
        opt.modemResult = v;
    } else {
        return kNotMine;
    }
    return kGoOn;
}

// --speed, --expect-line, --pace: the line the camera answers on, and its time.
int LineOption(const std::string& a, Args& args, camsim::Options& opt) {
    std::string v;
    long n = 0;
    if (a == "--speed") {
        // The upper limit is the largest value the 32-bit speed field below can hold.
        if (!args.Value(v) || !ParseNumber(v, 1, UINT32_MAX, n))
            return Usage("--speed needs a positive bit rate");
        // Both options fill the same opt.expectLine, so a second one would silently replace the
        // first. It is refused instead, even when the same option is given twice.
        if (opt.expectLine)
            return Usage("--speed and --expect-line: give one of them, once");
        // Only the speed is set; the other fields keep the state a new LineExpectation starts
        // with, which is what makes --speed the short form.
        camsim::LineExpectation e;
        e.speed = static_cast<uint32_t>(n);
        opt.expectLine = e;
    } else if (a == "--expect-line") {
        camsim::LineExpectation e;
        std::string error;
        if (!args.Value(v))
            return Usage("--expect-line needs SPEED[,rtscts=0|1][,stop=1|2]");
        if (!camsim::ParseLineExpectation(v, &e, &error))
            return Usage(error);
        // Checked after the parse, so a malformed LINE is reported as such even when a line
        // expectation was already given.
        if (opt.expectLine)
            return Usage("--speed and --expect-line: give one of them, once");
        opt.expectLine = e;
    } else if (a == "--pace") {
        // Value is called only once in this chain because it moves on to the next word; the later
        // branches look at the v it filled. With no word left v stays empty, fails the remaining
        // tests and ends in the usage message.
        if (args.Value(v) && v == "line") {
            // Each accepted form sets both fields, so the last --pace wins completely: "line"
            // gives true and 0, "off" gives false and 0, and "38400" gives false and 38400.
            opt.paceLine = true;
            opt.pace = 0;
        } else if (v == "off") {
            opt.paceLine = false;
            opt.pace = 0;
        } else if (!v.empty() && ParseNumber(v, 1, 100000000, n)) {
            opt.pace = n;
            opt.paceLine = false;
        } else {
            return Usage("--pace needs a positive bit rate, \"line\" or \"off\"");
        }
    } else {
        return kNotMine;
    }
    return kGoOn;
}

// --log, --stats, --min-ack-gap, --board-chunk, --fault, --picture-fault:
// what is written down, and how the camera behaves.
int BehaviourOption(const std::string& a, Args& args, camsim::Options& opt) {
    std::string v, error;
    long n = 0;
    if (a == "--log") {
        if (!args.Value(opt.logPath))
            return Usage("--log needs a file");
    } else if (a == "--stats") {
        if (!args.Value(opt.statsPath))
            return Usage("--stats needs a file");
    } else if (a == "--min-ack-gap") {
        if (!args.Value(v) || !ParseNumber(v, 0, 600000, n))
            return Usage("--min-ack-gap needs milliseconds");
        opt.minAckGapMs = static_cast<int>(n);
    } else if (a == "--board-chunk") {
        if (!args.Value(v) || !ParseNumber(v, 1, 194, n))
            return Usage("--board-chunk needs 1..194");
        opt.boardChunk = static_cast<int>(n);
    } else if (a == "--picture-fault") {
        if (!args.Value(v))
            return Usage("--picture-fault needs NAME=VALUE");
        // Writes into the same opt.pictureFaults on each use, so repeated options build up one set
        // of faults.
        if (!camsim::ParsePictureFault(v, opt.pictureFaults, error))
            return Usage(error);
    } else if (a == "--fault") {
        if (!args.Value(v))
            return Usage("--fault needs a name");
        if (!ParseFault(v, opt, error))
            return Usage(error);
    } else {
        return kNotMine;
    }
    return kGoOn;
}

// The whole command line into `opt`: kGoOn, or main's exit status (0 after
// --help or --version, 2 on bad usage).
int ParseArgs(int argc, char** argv, camsim::Options& opt) {
    // i is left out of the braces and keeps its default of 1.
    Args args{argc, argv};
    for (; args.i < argc; ++args.i) {
        const std::string a = argv[args.i];
        // Ends the reading at once: what follows --help is not looked at, while a bad option
        // before it has already ended the program with status 2.
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("camsim %s\n", TARVIK_VERSION);
            return 0;
        }
        // Stays kNotMine if the parsers below all pass the option on, which is how an unknown one
        // is noticed.
        int status = kNotMine;
        // The parsers share one signature and are asked in turn until one claims the option. Their
        // option names do not overlap, so the order does not affect the result. A new group of
        // options needs only a function that returns kNotMine for foreign names, and a place in
        // this list.
        for (auto parse : {PictureOption, ModemOption, LineOption, BehaviourOption}) {
            status = parse(a, args, opt);
            if (status != kNotMine)
                break;
        }
        if (status == kNotMine)
            return Usage("unknown option: " + a);
        // What remains here is the 2 from Usage, passed up unchanged for main to return.
        if (status != kGoOn)
            return status;
    }
    return kGoOn;
}

// Signals are held back except while the loop waits, so a stop request is
// never lost between a check and the wait; *waitMask is the mask to wait with.
void HoldStopSignals(sigset_t* waitMask) {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    // Blocking comes before the handler is installed, so from here on a stop signal stays pending
    // until the loop waits. The previous mask is stored in *waitMask.
    sigprocmask(SIG_BLOCK, &block, waitMask);
    // The inherited mask may already block these two signals; waiting with it unchanged would
    // leave the loop deaf to a stop request.
    sigdelset(waitMask, SIGTERM);
    sigdelset(waitMask, SIGINT);
    // The braces zero sa_flags, so SA_RESTART is off and a wait that the handler interrupts can
    // return with EINTR instead of being resumed.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a pipe whose reader has gone then fails with EPIPE instead of killing the process
    // before the log and the results are finished.
    std::signal(SIGPIPE, SIG_IGN);
}

// The loop's timers fire when the next bytes fall due on the modelled wire;
// the kernel's default slack (50 us) would make each of them that much later
// than the wire: nearly five bytes' time at 921600 bit/s, on every write.
// Best effort: without it camsim is only a little later.
void TightenTimers() {
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

} // namespace

// Sets up in an order in which each step can still fail cleanly: options, log, signals,
// pseudo-terminal, and only then the PORT line that tells others to connect. The exit status comes
// from the option parser, from a failed step or from the simulator.
int main(int argc, char** argv) {
    camsim::Options opt;
    // Paced by default at the speed the program sets: a capture against the
    // simulator then takes the time it would take on a wire. Tests and
    // benchmarks that do not look at time ask for --pace off.
    opt.paceLine = true;
    // Anything but kGoOn is already an exit status, including the 0 after --help, so nothing has
    // been opened when main leaves here.
    const int parsed = ParseArgs(argc, argv, opt);
    if (parsed != kGoOn)
        return parsed;

    FILE* log = nullptr;
    // Opened before the pseudo-terminal, so an unusable path ends the program before a port is
    // announced. Mode "w" empties a log left by an earlier run.
    if (!opt.logPath.empty()) {
        log = std::fopen(opt.logPath.c_str(), "w");
        if (!log) {
            std::fprintf(stderr, "camsim: cannot open log %s: %s\n", opt.logPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    sigset_t waitMask;
    // Comes before the PORT line: a test may send SIGTERM as soon as it has read that line, and
    // the signal must then be held for the loop rather than end the process by its default action.
    HoldStopSignals(&waitMask);
    TightenTimers();

    PtyPair pty;
    if (!OpenPty(pty)) {
        std::fprintf(stderr, "camsim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    // The program's settings take at most seven characters for the port.
    if (pty.portName.size() > 7) {
        // A name such as pts/123 has exactly seven characters and passes; pts/1000 has eight and
        // is refused here, before a port is announced that the program could not be configured
        // with.
        std::fprintf(stderr, "camsim: port name %s is longer than 7 characters\n",
                     pty.portName.c_str());
        ClosePty(pty);
        return 1;
    }
    std::string port = pty.portName;
    camsim::Simulator sim(opt, pty, log);
    std::printf("PORT %s\n", port.c_str());
    // Stdout is fully buffered when it is a pipe, so without the flush a program waiting for the
    // PORT line would not see it while the loop runs.
    std::fflush(stdout);

    // The loop gets the flag to look at and the mask to wait with. The two belong together: the
    // signals that raise the flag are let through only under that mask.
    int rc = sim.Run(&gStop, &waitMask);
    // Finish stands first in the condition so that it runs whatever Run returned. Its failure
    // turns only a 0 into 1; another status, such as the 3 of a hang-up, is kept.
    if (!sim.Finish() && rc == 0)
        rc = 1;
    // The simulator was given this stream, so it is closed only once Finish has returned.
    if (log)
        std::fclose(log);
    return rc;
}
