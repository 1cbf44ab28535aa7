// The search for the fastest transfer settings a camera takes.
#include "fastest_search.h"

#include "cam_thread.h"

namespace {

// Run picks the settings and Try measures each one, both writing into the caller's result. Only
// references are held, so options, onTry and result must outlive the object.
class Searcher {
public:
    Searcher(const FastestSearchOptions& options,
             const std::function<void(const FastestTry&)>& onTry, FastestResult& result)
        : options(options), onTry(onTry), result(result) {}

    // Captures with the settings until `inARow` pictures are taken or one
    // fails. False when the port did not open (the search cannot go on).
    bool Try(int packetSize, int ackPauseMs, FastestTry* t) {
        *t = FastestTry{};
        t->packetSize = packetSize;
        t->ackPauseMs = ackPauseMs;
        for (int i = 0; i < options.inARow; ++i) {
            CaptureRequest request;
            request.board = false;
            request.kind = {options.resolutionCode, options.pictureType};
            request.transfer = {packetSize, ackPauseMs};
            CaptureSession session(request);
            result.openResult = session.Open();
            // A port that does not open ends the whole search instead of failing this setting:
            // nothing goes into tries, onTry is not called and captures is not raised.
            if (result.openResult != 0) {
                session.Close();
                result.error = session.Report()["error"].get<std::string>();
                return false;
            }
            const bool ran = session.RunInConsole({}, nullptr);
            session.Close();
            ++result.captures;
            result.lastResult = session.Result();
            const auto& report = session.Report();
            // Added before the fault check, so a failed capture's time counts too.
            if (report["seconds"].is_number())
                t->seconds += report["seconds"].get<double>();
            if (!ran || !session.Taken()) {
                t->fault = report["error"].is_string() ? report["error"].get<std::string>()
                                                       : std::string("the capture failed");
                break;
            }
            ++t->pictures;
        }
        t->passed = t->pictures == options.inARow;
        result.tries.push_back(*t);
        if (onTry)
            onTry(*t);
        return true;
    }

    void Run() {
        const int safePause = CamThread::kDefaultAckPauseMs;
        FastestTry t;
        int size = 0;
        for (int candidate : options.packetSizes) {
            if (!Try(candidate, safePause, &t))
                return;
            if (t.passed) {
                size = candidate;
                break;
            }
        }
        // t still holds the last size's try, so its fault is the one quoted; with an empty list no
        // try ran and the fault is empty.
        if (size == 0) {
            result.error =
                "the camera did not deliver " + std::to_string(options.inARow) +
                " pictures in a row even with " +
                std::to_string(options.packetSizes.empty() ? 0 : options.packetSizes.back()) +
                "-byte packets and a pause of " + std::to_string(safePause) +
                " ms: " + (t.fault.empty() ? std::string("no setting tried") : t.fault);
            return;
        }
        // The shortest pause: 0 when it passes, else narrowed down between
        // a failing and a passing one.
        if (!Try(size, 0, &t))
            return;
        // safePause has already passed at this size, so it needs no new try. If 0 passes as well,
        // both bounds are 0 and the loop is skipped.
        int passing = safePause, failing = 0;
        if (t.passed)
            passing = 0;
        // At least 1, since the rounding below divides by it.
        const int step = options.pauseStepMs > 0 ? options.pauseStepMs : 1;
        // From 50 and 0 with a step of 5, a camera that needs 12 ms is tried at 25 (passes), 10
        // (fails) and 15 (passes); the gap is then 5 and 15 is kept.
        while (passing - failing > step) {
            int mid = (failing + passing) / 2;
            mid -= mid % step;
            // Rounding down can land on failing: with a step of 7, 42 failing and 50 passing, 46
            // becomes 42, so 49 is tried. The gap exceeds a step, so this stays below passing.
            if (mid <= failing)
                mid = failing + step;
            if (!Try(size, mid, &t))
                return;
            (t.passed ? passing : failing) = mid;
        }
        result.found = true;
        result.packetSize = size;
        result.ackPauseMs = passing;
    }

private:
    const FastestSearchOptions& options;
    const std::function<void(const FastestTry&)>& onTry;
    FastestResult& result;
};

} // namespace

FastestResult FindFastestSettings(const FastestSearchOptions& options,
                                  const std::function<void(const FastestTry&)>& onTry) {
    FastestResult result;
    Searcher(options, onTry, result).Run();
    return result;
}
