// The picture transfer as both front ends tell it while it runs: the
// dialog's line under its gauge and tarvik-snap's terminal line come from
// here, so they say the same thing in the same words.
//
//   "packet 12 of 57 · 2,400 of 11,400 bytes · 10,512 bytes/s · 1 s left"
//   "frame 12 · 2,280 bytes · 3,790 bytes/s"      (the board names no length)
//
// Every run counts its units from 1 and calls them by one word: "packet"
// for the direct run (a JPEG's packets and a raw picture's 200-byte packets
// alike), "frame" for the board's data frames. The rate is taken from the
// first step on, so the wait before it (the camera's own pause) does not
// count; the time left only when the length is known.
//
// Error contract: plain computation; nothing fails. Before two steps there
// is no rate and no time left.
#pragma once

#include "progress.h"

#include <chrono>
#include <cstdint>
#include <string>

class TransferPace {
public:
    using Clock = std::chrono::steady_clock;

    explicit TransferPace(bool board = false) : board_(board) {}

    // A step (PROGRESS_STEP) that came at `at`.
    void Add(const Progress& step, Clock::time_point at);

    // "packet 12 of 57" ("frame 12" for the board).
    std::string Count() const;
    // "2,400 of 11,400 bytes · 10,512 bytes/s · 1 s left".
    std::string Figures() const;
    // Count() and Figures(), as tarvik-snap's terminal line.
    std::string Line() const { return Count() + " \u00b7 " + Figures(); }

    // Bytes a second since the first step; 0 before the second.
    double Rate() const;
    // Seconds until the announced length is in at the rate so far; -1 when
    // the length or the rate is unknown.
    double SecondsLeft() const;

private:
    bool board_;
    Progress last_;
    unsigned steps_ = 0;
    Clock::time_point first_, latest_;
    uint64_t firstBytes_ = 0;
};

// "48,213".
std::string GroupedCount(uint64_t n);
