#include "unit_command.h"

#include "capture_once.h"
#include "exit_codes.h"
#include "folder_lock.h"
#include "forward.h"
#include "forward_command.h"
#include "output.h"
#include "records.h"
#include "server_url.h"
#include "traffic_log.h"
#include "unit_run.h"

#include <wx/log.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// The unit's captures against the camera, each through the same session
// as a single capture; one line per capture on a terminal or a pipe,
// none with --json (stdout is the one object then).
class CameraUnitHost : public line::UnitHost {
public:
    CameraUnitHost(Output& out, bool lines, int total) : out_(out), lines_(lines), total_(total) {}

    TakenCapture Capture(const CaptureRequest& request, Fault* fault) override {
        auto session = std::make_shared<SnapSession>(request);
        const CaptureOutcome outcome =
            TakeCapture(*session, [](const Progress&, const wxString&) { wxLog::FlushActive(); });
        *fault = outcome == CaptureOutcome::FolderHeld        ? Fault::FolderHeld
                 : outcome == CaptureOutcome::PortUnavailable ? Fault::PortUnavailable
                 : outcome == CaptureOutcome::WorkerFailed    ? Fault::WorkerFailed
                                                              : Fault::None;
        return TakenFrom(session);
    }

    void CaptureEnds(const line::CaptureTry& t) override {
        if (!lines_)
            return;
        if (t.passed)
            out_.Printf("capture %d/%d %s: passed, %ld bytes in %.2f s\n", t.number, total_,
                        t.kind.c_str(), t.bytes, t.seconds);
        else if (!t.step.empty())
            out_.Printf("capture %d/%d %s: FAILED (%s): %s%s\n", t.number, total_, t.kind.c_str(),
                        t.step.c_str(), t.error.c_str(), t.retried ? "; taken again" : "");
        else
            out_.Printf("capture %d/%d %s: FAILED its limits\n", t.number, total_, t.kind.c_str());
    }

    void Problem(const std::string& line) override {
        std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
    }

private:
    Output& out_;
    bool lines_;
    int total_;
};

int StationFaultExit(const std::string& why) {
    std::fprintf(stderr, "%s: the unit was not tested (nothing recorded): %s\n", kProgram,
                 why.c_str());
    return why.rfind("the working folder", 0) == 0 ? kExitFolderHeld
           : why.rfind("the port", 0) == 0         ? kExitPortUnavailable
                                                   : kExitInternal;
}

// After the verdict: what waits goes to the server, within a bound. A
// server out of reach changes neither the verdict nor the exit status: the
// units wait in records.db and go with the next unit or --forward.
void ForwardAfterUnit(line::Records& records, const std::string& server, Output* out) {
    line::ForwardCounts counts;
    std::string error;
    if (line::ForwardWaiting(records, server, line::kForwardAfterUnit, &counts, &error)) {
        if (out && counts.sent + counts.already > 0)
            out->Printf("sent to %s\n", line::MaskedUrl(server).c_str());
        return;
    }
    std::fprintf(stderr, "%s: %s\n", kProgram, WaitingSentence(counts.waiting, error).c_str());
}

} // namespace

int UnitCommand(const Options& o) {
    line::TestPlan plan;
    std::string error;
    if (!line::LoadTestPlan(o.planFile, &plan, &error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kExitSettings;
    }
    if (!line::CheckSerial(o.unit, plan.pattern, &error)) {
        std::fprintf(stderr, "%s: --unit: %s; the unit was not tested\n", kProgram,
                     error.c_str());
        return kExitUsage;
    }
    TransferSettings transfer;
    if (!TransferFor(o, &transfer))
        return kExitSettings;
    // The server is checked before the unit is tested: a station whose
    // [records] is refused would keep units the factory never sees.
    std::string server;
    if (!ServerFor(o, &server, &error)) {
        std::fprintf(stderr, "%s: %s; the unit was not tested\n", kProgram, error.c_str());
        return kExitSettings;
    }
    line::UnitInfo info;
    info.serial = o.unit;
    info.station = o.plan.station;
    info.operatorName = o.operatorName;
    info.lot = o.lot;
    info.fixture = o.fixture;

    // The working folder, where each capture leaves its picture and the
    // records are kept, is this unit's alone from its first capture to its
    // record: no other capture slips in between two of its own.
    FolderLock workingFolder;
    if (!workingFolder.Take("", &error)) {
        std::fprintf(stderr, "%s: the unit was not tested (nothing recorded): %s\n", kProgram,
                     error.c_str());
        return kExitFolderHeld;
    }
    wxLogStderr logTarget;
    wxLog* oldLog = wxLog::SetActiveTarget(&logTarget);
    wxLog::DisableTimestamp();
    Output out(stdout);
    if (!o.json)
        out.Printf("Unit %s, plan %s %s: %d capture%s\n", o.unit.c_str(), plan.name.c_str(),
                   plan.version.c_str(), plan.TotalCaptures(),
                   plan.TotalCaptures() == 1 ? "" : "s");
    line::UnitResult result;
    std::string fault;
    line::UnitOutcome outcome;
    {
        CameraUnitHost host(out, !o.json, plan.TotalCaptures());
        outcome = line::RunUnit(plan, info, MakeRequest(o, transfer, nullptr), "units", host,
                                &result, &fault);
    }
    wxLog::SetActiveTarget(oldLog);
    if (outcome == line::UnitOutcome::StationFault)
        return StationFaultExit(fault);
    // Recorded before the verdict is shown: a verdict on the screen is one
    // the records hold (or one said not to be there).
    line::Records records;
    bool added = false;
    bool recorded = records.Open(line::kRecordsFileName, true, &error);
    records.QueueForServer(!server.empty());
    recorded = recorded && records.Add(result, &added, &error);
    if (!recorded)
        std::fprintf(stderr, "%s: the unit %s was NOT recorded: %s\n", kProgram, o.unit.c_str(),
                     error.c_str());
    if (o.json) {
        nlohmann::ordered_json j = line::UnitJson(result);
        j["records"] = recorded ? nlohmann::ordered_json(line::kRecordsFileName) : nullptr;
        // Bytes that are not UTF-8 (a Latin-1 terminal's --operator) become
        // U+FFFD: the object stays well-formed, and dump() never throws.
        out.Printf("%s\n",
                   j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    } else {
        out.Put(line::UnitText(result).c_str());
        if (recorded)
            out.Printf("recorded in %s (test %s)\n", line::kRecordsFileName,
                       result.testId.c_str());
    }
    // The folder is free for the next unit once this one is recorded: a
    // slow server must not turn the operator's next scan away.
    workingFolder.Release();
    if (recorded && !server.empty())
        ForwardAfterUnit(records, server, o.json ? nullptr : &out);
    if (!out.Finish()) {
        out.TellFailure();
        return kExitOutput;
    }
    if (!recorded)
        return kExitOutput;
    return result.passed ? kExitTaken : kExitUnitFailed;
}
