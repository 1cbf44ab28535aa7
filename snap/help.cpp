// tarvik-snap --help: the usage, the options (the picture kinds from their
// one table, picture/kinds.h) and the exit codes of both kinds of run.
#include "exit_codes.h"
#include "kinds.h"
#include "options.h"
#include "output.h"

#include <cstdio>
#include <string>

namespace {

// One row of the exit code list: PrintHelp turns the number into the left column and wraps the
// meaning beside it. The text is not owned, so it has to outlive the table, as the string literals
// below do.
struct ExitCodeText {
    int code;
    // One running text without line breaks of its own. Wrapped breaks at spaces only and would
    // count a newline as an ordinary character of a word, which would upset its column count.
    const char* meaning;
};

// Printed in this order, without sorting, so a new code belongs at its place by number. A code
// added to the enum does not appear in the help until it has a row here. 75 has two rows because
// two outcomes share it, while 69 has one row that covers both the port and the records server.
// Adjacent literals are joined with nothing between them, so each piece must bring the space that
// separates it from the next.
const ExitCodeText kExitCodes[] = {
    {kExitTaken, "picture taken (--check: the camera answered; --measure: every limit met)"},
    {kExitNoSync, "direct run: the camera did not sync"},
    {kExitDirectPicture, "direct run: taking or receiving the picture failed (also: the "
                         "camera announced more bytes than the picture asked for can have)"},
    {kExitBoardTransfer, "board run: the '<' command or the picture transfer failed"},
    {kExitBoardFirstCmd, "board run: the board did not acknowledge the first command"},
    {kExitOtherSpeed, "--check: the direct camera answers only at another speed (the line for "
                      "system.ini is printed)"},
    {kExitPictureCheck, "picture taken, but it failed its check (a JPEG of another size, "
                        "damaged data, a raw picture of the wrong length, a quality limit "
                        "missed); the picture is kept and stderr says why (--measure: a "
                        "quality limit missed)"},
    {kExitUnitFailed, "--unit: the unit was tested and FAILED (the reasons on standard "
                      "output)"},
    {kExitUsage, "bad options (--measure: a raw file without --resolution and --type; "
                 "--unit: a serial number the plan refuses, the unit not tested; --forward: no "
                 "server named)"},
    {kExitSettings, "the file named by --settings missing, the settings file not a regular "
                    "file or unreadable, a [capture] value in it out of range, or a [quality] "
                    "limit (or the --limits file) refused (no system.ini is no error: the "
                    "built-in settings are used); --measure: the picture file or the "
                    "--reference file cannot be read or decoded as asked; --unit: the --plan "
                    "file cannot be read or is refused; --yield, --trace, --forward: no "
                    "records.db here, or one that cannot be read or is refused; --trace: no test "
                    "of that unit in it; a [records] section refused"},
    {kExitPortUnavailable, "the serial port did not open (the message says why; the system "
                           "console is never opened); --forward: the records server was not "
                           "reached or refused a unit, units still wait"},
    {kExitInternal, "the capture worker could not be started, or the run gave no result "
                    "(--check: interrupted by a signal)"},
    {kExitStartup, "the program could not set itself up"},
    {kExitPictureFile, "the picture file could not be created or written (stderr names the "
                       "file and the cause)"},
    {kExitOutput, "writing to standard output, the --log, --report or --png file failed (the "
                  "picture may have been taken; --live stops at once); --unit: the unit could "
                  "not be recorded in records.db (its verdict is printed); --yield, --trace: "
                  "the report could not be written (the table is printed)"},
    {kExitFolderHeld, "another process captures in the working folder (stderr names it; its "
                      "lock file is tarvik.lock): nothing was tried"},
    {kExitLineBusy, "--check: no answer while the line carried data nobody asked for (a "
                    "camera still sending a picture): wait and check again"},
};

// Stops in the middle of the option list: PrintHelp puts the generated --resolution and --type
// lines straight after --direct. The text is laid out by hand, with names from column 2 and
// descriptions from column 23, and the generated lines use the same columns. It must therefore end
// with a newline and without a blank line.
const char kUsageHead[] =
    "Usage: tarvik-snap [options]\n"
    "\n"
    "Takes one picture with the camera on the serial line named in system.ini\n"
    "and writes it to picture.jpg (picture.raw for raw types in the direct run)\n"
    "in the current directory.\n"
    "\n"
    "Without a system.ini in the current directory the built-in settings are\n"
    "used, which is no error: Port COM1 (/dev/ttyS0), 9600 bit/s, 8 data bits,\n"
    "no parity, 1 stop bit, RS232_NONE. A port that is the machine's system\n"
    "console (on many machines COM1) is never opened: name the camera's port\n"
    "with Port= in the [comms] section of system.ini (--list-ports lists the\n"
    "ports).\n"
    "\n"
    "Options:\n"
    "  --board              the board protocol, port opened at 38400 bit/s RS485\n"
    "                       (default)\n"
    "  --direct             the direct camera protocol, every line setting from\n"
    "                       the settings file\n";

// Carries on the option list after the generated lines and ends with the heading of the exit code
// table, whose rows PrintHelp prints next; anything added after that heading would come between it
// and its rows. The ranges and defaults here, such as 64 to 512 bytes and 200, are typed as text.
// Unlike the picture kinds they do not follow a constant, so a changed limit has to be changed
// here too.
const char kUsageTail[] =
    "  --settings FILE      read the port settings from FILE instead of system.ini\n"
    "  --packet-size N      direct run: ask for packets of N bytes, 64 to 512 (a\n"
    "                       packet carries at most 510); default PacketSize in\n"
    "                       [capture] of the settings file, else 200\n"
    "  --ack-pause MS       direct run: pause before each acknowledgement, 0 to\n"
    "                       1000 ms (twice that before the first); default\n"
    "                       AckPause in [capture], else 50\n"
    "  --find-fastest       find the largest packet size and the shortest pause at\n"
    "                       which the camera delivers 3 pictures in a row (direct\n"
    "                       run, 160x120 JPEG, 6 to 27 captures into the current\n"
    "                       directory) and print them as [capture] lines; the\n"
    "                       settings file is never written; after --check, only\n"
    "                       when the check found the camera\n"
    "  --json               print the capture report (one JSON object) on stdout\n"
    "                       at the end; the progress texts then go to stderr\n"
    "  --report FILE        write the capture report to FILE\n"
    "  --log FILE           write the annotated traffic log to FILE\n"
    "  --log-full           in that log, every byte of the picture data too\n"
    "  --check              check the link instead of taking a picture: the\n"
    "                       settings file, the device, the line, the modem and the\n"
    "                       camera's first answer, one step a line (with --json one\n"
    "                       JSON object); no picture is taken. Exit 0 when the\n"
    "                       camera answered\n"
    "  --png FILE           write the picture taken to FILE as a PNG (a JPEG\n"
    "                       decoded, a raw picture in its type's usual layout)\n"
    "  --limits FILE        hold the picture to the quality limits of [quality] in\n"
    "                       FILE instead of those in the settings file (and of\n"
    "                       [quality.RESOLUTION.TYPE] for pictures of that kind,\n"
    "                       e.g. [quality.640x480.jpeg]); a missed limit fails the\n"
    "                       picture check (see the README)\n"
    "  --measure FILE       measure a picture file instead of taking one: a JPEG or\n"
    "                       PNG (its kind from its size; a PNG's type from --type),\n"
    "                       or a raw picture with --resolution and --type; held to\n"
    "                       the limits a capture of its kind is held to; with\n"
    "                       --json the file's facts and the capture report's\n"
    "                       quality object, else one line. Exit 6 when a limit\n"
    "                       is missed\n"
    "  --reference FILE     with --measure: compare with this JPEG or PNG picture\n"
    "                       (PSNR, SSIM) instead of the limits' Reference\n"
    "  --live               capture one picture after another for focusing and\n"
    "                       print the focus figure (on the test chart MTF50 at the\n"
    "                       centre and the worst corner, else the sharpness), its\n"
    "                       best so far and the latest as a percentage of it, a\n"
    "                       trend and the frame rate on one line; Ctrl+C stops\n"
    "                       (exit 0)\n"
    "  --verbose, -v        on a pipe or a file, print every packet's progress\n"
    "                       line too (a terminal shows one line updated in place)\n"
    "  --list-ports         list the machine's serial ports and what is known of\n"
    "                       each, then exit (with --json: a JSON list); no port\n"
    "                       is opened\n"
    "\n"
    "Production run (many captures; each picture, its record and the summary\n"
    "kept in the --out folder; see the README):\n"
    "  --out DIR            the run's folder: one picture per capture, named by its\n"
    "                       number, resolution and type, captures.jsonl,\n"
    "                       captures.csv, summary.json, report.html, and the\n"
    "                       traffic log of each failed capture; must not hold a\n"
    "                       run already. Needed by the options below\n"
    "  --repeat N           N rounds (a round: one capture, or one of each\n"
    "                       --matrix pair)\n"
    "  --duration TIME      start captures until TIME has passed: 90, 30s, 30m,\n"
    "                       8h, 1h30m\n"
    "  --matrix[=PAIRS]     direct run: every resolution with every type, or the\n"
    "                       pairs given, e.g. --matrix=80x60:jpeg,640x480:grey8\n"
    "                       (an empty list, --matrix=, is refused)\n"
    "  --until-fail         stop after the first failed capture\n"
    "  --pause TIME         wait TIME between captures (default 0)\n"
    "  --station NAME       the station's label, written into every record (no\n"
    "                       control characters)\n"
    "  --raw-png            a PNG beside every raw picture (its type's usual layout)\n"
    "  With --out alone one capture is taken; with --until-fail alone, captures\n"
    "  go on until one fails. Ctrl+C (SIGINT) or SIGTERM stops after the\n"
    "  capture under way, a second one at once; the summary is written either\n"
    "  way. --log-full applies to the traffic logs of failed captures; --json,\n"
    "  --report and --log are for a single capture.\n"
    "\n"
    "Production line (one module after another by serial number; see\n"
    "docs/production-line.md):\n"
    "  --unit SERIAL        test the unit SERIAL by the --plan: every capture the\n"
    "                       plan names, each held to the plan's limits for its\n"
    "                       kind; prints PASS or FAIL with the reasons (exit 0 or\n"
    "                       7); its pictures kept in units/SERIAL/TEST_ID\n"
    "  --plan FILE          the line's test plan (plan.ini), needed by --unit\n"
    "  --station NAME, --operator NAME, --lot NAME, --fixture NAME\n"
    "                       the facts recorded with the unit (1 to 64 characters,\n"
    "                       no control characters)\n"
    "  --json               with --unit: the unit's result as one JSON object\n"
    "  Every unit tested is recorded in records.db in the working folder.\n"
    "  --yield              the yield of the units in records.db, as a table:\n"
    "                       units tested, passed, failed, yield, first-pass\n"
    "                       yield, retests, and the failure reasons ranked;\n"
    "                       --station and --lot keep those units only; and\n"
    "                       yield.html: the yield per station, lot, shift and\n"
    "                       plan version, the failure reasons' Pareto, and each\n"
    "                       measure against its limits (histogram, mean, sigma,\n"
    "                       Cpk)\n"
    "  --since DATE         with --yield: tests started at or after DATE (UTC):\n"
    "                       2026-12-18, 2026-12-18T09:30 or 2026-12-18T09:30:00\n"
    "  --shifts TIMES       with --yield: when each shift of the day begins, UTC\n"
    "                       (default 06:00,14:00,22:00)\n"
    "  --trace SERIAL       every test of the unit SERIAL in records.db, oldest\n"
    "                       first: each capture's verdict, limits and values, its\n"
    "                       picture and traffic log; also trace-SERIAL.html\n"
    "  --db URL             the factory's records server for --unit or --forward\n"
    "                       (postgresql://USER@HOST:PORT/DATABASE), over Server=\n"
    "                       in [records] of system.ini; its password is never shown\n"
    "  --forward            send the units that wait in records.db for the server,\n"
    "                       oldest first, each once (--unit forwards after its\n"
    "                       unit by itself; a server out of reach leaves them\n"
    "                       waiting and changes no verdict): exit 0 none waits\n"
    "                       now, 69 some still wait (the server not reached, or\n"
    "                       it refused a unit), 64 no server named, 66 no\n"
    "                       records.db or a refused [records]\n"
    "  --unit, --yield, --trace, --forward exit with the codes of a single capture\n"
    "  (below).\n"
    "\n"
    "  --help               this text\n"
    "  --version            the program's version\n"
    "\n"
    "Exit status of a single capture:\n";

// A production run reports its captures as a whole (the single capture's
// codes would not say how many failed). Codes kept from the table above
// where they mean the same: 64, 66, 71; 74 for the run's folder and records.
const char kRunExitText[] =
    "\n"
    "Exit status of a production run (any of the production options given):\n"
    "    0  every capture passed\n"
    "    1  at least one capture failed (or none was taken): a port that does not\n"
    "       open and a picture that fails its check are failed captures, never 69\n"
    "       or 6\n"
    "   64  bad options, or an --out folder that holds a run already\n"
    "   66  the file named by --settings missing, the settings file not a regular\n"
    "       file or unreadable, a [capture] value in it out of range, or a\n"
    "       [quality] limit (or the --limits file) refused (no system.ini is no\n"
    "       error)\n"
    "   71  the program could not set itself up\n"
    "   74  the --out folder or its records, summary or report could not be written,\n"
    "       or standard output failed (the run goes on without progress lines)\n"
    "   75  another process captures in the working folder (stderr names it); the\n"
    "       run was refused before its --out folder was made\n"
    "  130  stopped by SIGINT (Ctrl+C), 143 by SIGTERM; the records and summary are\n"
    "       complete up to the last capture\n";

// `text` in words wrapped at 79 columns, the first line after `head` (padded
// to `column`), the others indented to `column`.
std::string Wrapped(const std::string& head, const std::string& text, size_t column) {
    // The widest a line may be, indent included and newline not. The limit is inclusive: a word
    // that ends exactly at 79 stays on its line.
    constexpr size_t kWidth = 79;
    std::string out = head;
    // Only pads, never cuts: a head longer than the column is kept whole. For example "
    // --resolution R" has 16 characters and gets 7 spaces to reach column 23. A head must be
    // shorter than the column to leave a gap before the text, since the first word adds no space
    // when the line stands exactly at the column.
    if (out.size() < column)
        out.resize(column, ' ');
    // Columns used so far on the current line. A value equal to column means that no word stands
    // on the line yet, and both tests in the loop rely on this. After an overlong head the value
    // is already greater, so the first word is set off by a space or moved to a new line. Bytes
    // are counted, which equals columns for ASCII text.
    size_t line = out.size();
    size_t start = 0;
    // An empty text skips the loop, and the result is the padded head and a newline.
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        // The last word has no space after it, so it runs to the end of the text.
        if (end == std::string::npos)
            end = text.size();
        // Empty when two spaces follow each other; inside a line the second space is then kept, as
        // the empty word still gets its separator below.
        const std::string word = text.substr(start, end - start);
        // The 1 is the space before the word. In the row of code 2, "camera" ends at column 75 and
        // "announced" would need 75 + 1 + 9 = 85, so it starts the next line. The first condition
        // keeps a word too long for any line from leaving an empty line before it: such a word is
        // put down whole and runs past the limit.
        if (line > column && line + 1 + word.size() > kWidth) {
            out += "\n" + std::string(column, ' ');
            // The indent just written counts as used columns. Being back at column also marks the
            // line as empty, so the word follows the indent without a space.
            line = column;
        } else if (line > column) {
            // A separator is written only between two words of one line, so a wrapped line does
            // not end in a space.
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
        // Steps over the space. After the last word this gives one more than the text's size,
        // which is why the loop tests for less than and not for inequality.
        start = end + 1;
    }
    // Exactly one newline closes the entry, so that entries can be put one after another without
    // blank lines.
    return out + "\n";
}

// The --resolution and --type lines, from the one table of picture kinds
// (picture/kinds.h), wrapped as the other options' lines are.
std::string KindOptionLines() {
    // 23 is the column at which the descriptions in kUsageHead and kUsageTail begin. Those are
    // typed by hand, so moving one means moving the others.
    auto option = [](const char* name, const std::string& text) {
        return Wrapped(std::string("  ") + name, text, 23);
    };
    // Both must start empty: the loops take an empty string as the sign that the entry is the
    // first and needs no comma before it.
    std::string resolutions, types;
    // Each entry is the code and the word, for instance "CODE WORD, CODE WORD (default)". The mark
    // comes from comparing the code with kDefaultResolution, so the help follows a change of that
    // constant or of the table by itself. If no entry had that code, none would be marked.
    for (const picture::ResolutionKind& r : picture::kResolutionKinds)
        resolutions += std::string(resolutions.empty() ? "" : ", ") + std::to_string(r.code) + " " +
                       r.word + (r.code == kDefaultResolution ? " (default)" : "");
    // Built like the resolutions, but with the label in brackets after the word, before the
    // default mark. Wrapped knows nothing of entries, so a label that contains spaces may be split
    // over two lines.
    for (const picture::PictureTypeKind& t : picture::kPictureTypeKinds)
        types += std::string(types.empty() ? "" : ", ") + std::to_string(t.code) + " " + t.word +
                 " (" + t.label + ")" + (t.code == kDefaultPictureType ? " (default)" : "");
    // Both results end in a newline, so they join into two complete options that fit between
    // kUsageHead and kUsageTail. The quoted labels at the end are fixed text and do not follow the
    // table; they have to stay labels that it holds.
    return option("--resolution R", "direct run: " + resolutions +
                                        "; the code, the word or the label (\"640 x 480\")") +
           option("--type T", "direct run: " + types +
                                  "; the code, the word or the label (\"16-bit colour\")");
}

// A few calls and what they do; the manual page's EXAMPLES section is made
// from this text too (help2man), so the two never differ.
const char kExamples[] =
    "\n"
    "Examples:\n"
    "  tarvik-snap --direct --resolution 640x480 --type jpeg --json\n"
    "      One JPEG picture at 640x480 over the camera module's own protocol,\n"
    "      with the capture report on standard output.\n"
    "  tarvik-snap\n"
    "      One picture from the camera board, the kind the board serves.\n"
    "  tarvik-snap --direct --resolution 160x120 --type colour16 --png shot.png\n"
    "      One raw 16-bit colour picture, kept in picture.raw and written\n"
    "      decoded to shot.png.\n"
    "  tarvik-snap --check --direct\n"
    "      Checks the line to the camera and says what to change when it\n"
    "      answers at another speed; no picture is taken.\n"
    "  tarvik-snap --find-fastest\n"
    "      The largest packet size and the shortest pause the camera takes,\n"
    "      printed as [capture] lines for system.ini (not written).\n"
    "  tarvik-snap --direct --matrix --repeat 10 --out run1 --station line-2\n"
    "      A production run: ten rounds of every resolution with every type,\n"
    "      each picture, the records, summary.json and report.html in run1.\n"
    "  tarvik-snap --unit FC-0042 --plan plan.ini --station line-2\n"
    "      Tests the module FC-0042 by the line's plan and says PASS or FAIL.\n"
    "  tarvik-snap --yield --since 2026-12-01 --lot L7\n"
    "      The yield of lot L7's units tested at this station since 1 December,\n"
    "      and yield.html.\n"
    "  tarvik-snap --trace FC-0042\n"
    "      Every test of FC-0042 at this station, and trace-FC-0042.html.\n";

} // namespace

// Puts the help together in an order the pieces depend on: the head stops inside the option list,
// and the tail ends with the heading for the rows of kExitCodes. It neither finishes out nor looks
// at whether the writing worked; that is left to whoever owns the Output, as ForwardCommand does
// with Finish for its own.
void PrintHelp(Output& out) {
    // The texts are passed as arguments and not as the format, so a percent sign in them would be
    // printed as it is. The string made by KindOptionLines lives until the call ends, which keeps
    // its c_str() valid.
    out.Printf("%s%s%s", kUsageHead, KindOptionLines().c_str(), kUsageTail);
    // Each meaning wrapped under its own column, as the options' are.
    for (const ExitCodeText& e : kExitCodes) {
        // Room for two spaces, the longest 32-bit number with its sign (11 characters) and the
        // closing zero, 14 in all.
        char code[16];
        // Right-aligned in three places, so 0 gives four spaces and the digit, and 75 gives three
        // spaces and two digits. The codes typed by hand in kRunExitText stand in the same
        // columns.
        std::snprintf(code, sizeof code, "  %3d", e.code);
        // 7 is two leading spaces, three places for the number and a gap of two. The row for code
        // 1 has 35 characters of meaning, ends at column 42 and stays on one line; longer ones
        // continue under their own first word.
        out.Printf("%s", Wrapped(code, e.meaning, 7).c_str());
    }
    // Both texts begin with an empty line of their own, so none is added here. The production
    // run's codes are plain text, not taken from kExitCodes, so a change to a shared code such as
    // 66 or 75 has to be made in both places.
    out.Printf("%s%s", kRunExitText, kExamples);
}
