// A station's records forwarded to the factory's server, exactly once.
//
// The station records every unit in its own records.db first, as it always
// does (one transaction per unit); with a server named, that transaction
// also puts the unit in the outbox (records.h). Forwarding then sends the
// waiting units oldest first, each in one server transaction
// (server_records.h), and takes a unit out of the outbox only after the
// server has committed it. A stop anywhere in between leaves the unit
// waiting; sent again, the server keeps it once (its test_id is unique
// there). So every unit reaches the server once, whatever fails when.
//
// Forwarding stops at the first failure (the server unreachable, a
// statement refused, the time given ran out) and leaves that unit and the
// rest waiting, in order, for the next time.
//
// Bounds: nothing is asked of the server when nothing waits; connecting
// and every statement are bounded (pg_link.h); `budget` bounds the whole
// (a new unit is not started once it has passed, so the whole takes at
// most the budget plus one unit's bounded calls).
//
// Error contract: nothing throws. ForwardWaiting answers false with one
// sentence in *error (the server masked, the cause), the counts filled
// all the same.
#pragma once

#include "records.h"

#include <chrono>
#include <string>

namespace line {

struct ForwardCounts {
    long sent = 0;    // units the server took now
    long already = 0; // units the server had already (a stop after its commit)
    long waiting = 0; // units that still wait, after this forwarding
};

// How long tarvik-snap --unit spends forwarding after its unit: the
// operator's next unit waits for it.
constexpr std::chrono::seconds kForwardAfterUnit{15};

// Sends what waits in `local` (open) to the server at `url`, oldest first,
// until none waits, a failure, or `budget` (zero: none) has passed.
bool ForwardWaiting(Records& local, const std::string& url, std::chrono::milliseconds budget,
                    ForwardCounts* counts, std::string* error);

// How many units wait for the server in the records at `path` (what the
// station's screen shows): 0 when there is no such file yet, -1 with
// *error when it cannot be read.
long WaitingCount(const std::string& path, std::string* error);

} // namespace line
