// The annotated traffic log: what a TrafficTap recorded during one capture,
// one line per chunk, each saying what the chunk means.
//
// Line shape (the same as camsim's --log, so the two can be laid side by
// side; the directions are this system's: tx to the camera, rx from it, so
// our tx is camsim's rx and the other way round):
//
//     <ms> tx|rx <hex bytes>  # <meaning>
//
// <ms> has three decimals: milliseconds from the start of the capture, or
// with monotonicTimes the same clock value camsim writes (CLOCK_MONOTONIC),
// so that `sort -n -m ours camsim.log` interleaves the two ends. The header
// gives the start on that clock either way. Picture data (JPEG packet data,
// raw blocks, board data payloads) and noise show their first 8 bytes and
// "..." when a run of them in a chunk is longer than 16 bytes; the meaning
// gives the counts. fullData shows every byte. Lines starting with "#" are
// the header and the closing summary (totals, a cut by the tap's limits, a
// message the capture ended inside).
//
// The meaning comes from re-framing each direction's byte stream as its
// protocol frames it, whatever the chunks: a chunk may hold several
// messages (all are named, "; " between them) and a message may span chunks
// (a leading "... " says it began on an earlier line; a trailing " ..." that
// it goes on in a later one, with the bytes so far). The protocol follows
// what this system sent last: 0xAA frames the direct camera protocol, STX
// frames the board protocol, anything else is the modem's AT dialogue.
//  - direct: "SYNC", "ACK of INIT", "INIT type 7 (jpeg) resolution 5
//    (320x240)", "DATA length 48213", "packet 17 header: 200 bytes follow",
//    "packet 17, 200 bytes (3600 of 48213)", "ACK packet 17 (17 received)",
//    "ACK of the last packet (F0 F0)", "raw block 3, 200 bytes (800 of
//    76800)"; bytes outside any frame are counted as skipped.
//  - board: each frame with its type by name, addresses and length, as the
//    receiver takes it: "DATA to '9' from '1', 190 bytes", dropped frames
//    ("dropped: ... addressed to '1', not '9'", "... last byte 0x41, not
//    ETX", "length 250, more than 194") and "noise N bytes, dropped".
//  - modem: "modem command \"ATD5551234\"", "modem reply \"CONNECT\"".
//
// Error contract
// --------------
// AnnotateTraffic and the Format functions never fail: any byte stream gets
// a log (what cannot be framed is named as noise or an unknown id).
// WriteTrafficLog writes the whole log to the path or leaves the path as it
// was: false with *error set to a sentence naming the file and the system's
// reason (see WriteFileWhole). The tap must not be recording while it is
// annotated (read it after the capture has ended).
#pragma once

#include "traffic_tap.h"

#include <cstdint>
#include <string>
#include <vector>

struct TrafficLogOptions {
    bool fullData = false;       // every byte of picture data and noise
    bool monotonicTimes = false; // line times on CLOCK_MONOTONIC, as camsim's
};

struct TrafficLogLine {
    int64_t timeUs = 0; // from the start of the capture
    TrafficDirection direction = TrafficDirection::Tx;
    size_t length = 0;   // bytes in the chunk
    std::string bytes;   // "aa 0d 00 00 00 00"; shortened unless fullData
    std::string meaning; // may be empty (a modem reply's blank line)
};

struct TrafficLog {
    TrafficLogOptions options;
    int64_t startMonotonicUs = 0;
    std::vector<std::string> header; // comment lines, without "# "
    std::vector<TrafficLogLine> lines;
    std::vector<std::string> footer; // comment lines, without "# "
};

// One line per kept chunk of the tap, in order.
TrafficLog AnnotateTraffic(const TrafficTap& tap, const TrafficLogOptions& options = {});

// "<ms> tx|rx <hex>  # <meaning>", without a line end.
std::string FormatTrafficLogLine(const TrafficLog& log, const TrafficLogLine& line);

// The whole text: header, lines, footer, each ending in "\n".
std::string FormatTrafficLog(const TrafficLog& log);

// Writes FormatTrafficLog(log) to path, whole or not at all.
bool WriteTrafficLog(const std::string& path, const TrafficLog& log, std::string* error);
