// A build without SQLite (CMake option TARVIK_RECORDS off: the Windows
// build until SQLite joins its libraries) keeps no records: every call says
// so, and tarvik-snap --unit still gives its verdict.
#include "records.h"

namespace line {

namespace {
const char kNoRecords[] = "this build of tarvik-snap keeps no records: it was built without "
                          "SQLite (TARVIK_RECORDS off)";
} // namespace

struct Records::Impl {};

bool RecordsAvailable() { return false; }

Records::Records() = default;
Records::~Records() = default;

void Records::FailRowForTest(int) {}

bool Records::Open(const std::string&, bool, std::string* error) {
    *error = kNoRecords;
    return false;
}

bool Records::Add(const UnitResult&, bool*, std::string* error) {
    *error = kNoRecords;
    return false;
}

bool Records::Yield(const YieldQuery&, YieldFigures*, std::string* error) {
    *error = kNoRecords;
    return false;
}

void Records::QueueForServer(bool) {}

long Records::WaitingCount(std::string* error) {
    *error = kNoRecords;
    return -1;
}

bool Records::Waiting(int, std::vector<WaitingUnit>*, std::string* error) {
    *error = kNoRecords;
    return false;
}

bool Records::MarkSent(const std::string&, std::string* error) {
    *error = kNoRecords;
    return false;
}

bool Records::Load(const UnitQuery&, std::vector<UnitResult>*, std::string* error) {
    *error = kNoRecords;
    return false;
}

bool Records::TestsOf(const std::string&, std::vector<EarlierTest>*, std::string* error) {
    *error = kNoRecords;
    return false;
}

} // namespace line
