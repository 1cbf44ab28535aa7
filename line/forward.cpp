/*
 * Moves waiting units from a station's local records to the server and counts the outcome.
 * ForwardWaiting reads the waiting list in batches, loads each listed unit, sends it and only then
 * marks it sent, so the next batch holds what is still unsent. The first failure ends both loops,
 * after which the local count is read again. The second function only counts, and needs no server.
 */
#include "forward.h"

#include "server_records.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace line {

namespace {
constexpr int kBatch = 50; // waiting units read at a time, not all at once
} // namespace

bool ForwardWaiting(Records& local, const std::string& url, std::chrono::milliseconds budget,
                    ForwardCounts* counts, std::string* error) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + budget;
    *counts = ForwardCounts();
    counts->waiting = local.WaitingCount(error);
    // A negative count means the read failed; the caller gets 0 and the error, not -1.
    if (counts->waiting < 0) {
        counts->waiting = 0;
        return false;
    }
    if (counts->waiting == 0)
        return true;
    ServerRecords server;
    if (!server.Open(url, error))
        return false;
    bool ok = true;
    // Those that waited when it began, at most: units recorded meanwhile
    // (the station's next unit) go next time, and the loop always ends.
    long left = counts->waiting;
    std::vector<Records::WaitingUnit> waiting;
    while (ok && left > 0) {
        if (!local.Waiting(kBatch, &waiting, error)) {
            ok = false;
            break;
        }
        if (waiting.empty())
            break;
        for (const Records::WaitingUnit& w : waiting) {
            // The last batch may hold more than is left: of 120 waiting, the third batch stops
            // after 20.
            if (left-- <= 0)
                break;
            // A zero budget sets no limit; without the first test it would have run out at once.
            if (budget.count() > 0 && Clock::now() >= end) {
                *error = "the " + std::to_string(budget.count() / 1000) +
                         " s for forwarding ran out; the rest is sent next time";
                ok = false;
                break;
            }
            // The serial number's tests, whole; this one among them.
            UnitQuery query;
            query.serial = w.serial;
            std::vector<UnitResult> units;
            if (!local.Load(query, &units, error)) {
                ok = false;
                break;
            }
            const UnitResult* unit = nullptr;
            for (const UnitResult& u : units)
                if (u.testId == w.testId)
                    unit = &u;
            if (!unit) {
                *error = "the waiting unit " + w.testId + " could not be read back from the records";
                ok = false;
                break;
            }
            bool added = false;
            // MarkSent runs only after Send succeeds. If marking fails, the unit is in neither
            // count and stays waiting, to be sent again.
            if (!server.Send(*unit, &added, error) || !local.MarkSent(w.testId, error)) {
                ok = false;
                break;
            }
            ++(added ? counts->sent : counts->already);
        }
    }
    std::string countError;
    const long now = local.WaitingCount(&countError);
    // When the recount fails, the rest is reckoned: 10 waiting, 3 sent and 1 already there leave
    // 6.
    counts->waiting = now < 0 ? counts->waiting - counts->sent - counts->already : now;
    if (ok && now < 0) {
        *error = countError;
        return false;
    }
    return ok;
}

long WaitingCount(const std::string& path, std::string* error) {
    std::error_code ec;
    // If the check itself fails, Open is still tried, so the cause is reported rather than a count
    // of 0.
    if (!std::filesystem::exists(path, ec) && !ec)
        return 0;
    Records records;
    if (!records.Open(path, false, error))
        return -1;
    return records.WaitingCount(error);
}

} // namespace line
