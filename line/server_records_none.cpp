// A build without libpq (CMake option TARVIK_SERVER off: the Windows build)
// reaches no server: every call says so. The station's own records.db is
// kept all the same.
#include "server_records.h"

#include "server_url.h"

namespace line {

namespace {
const char kNoServer[] = "this build of tarvik-snap has no server support: it was built without "
                         "libpq (TARVIK_SERVER off), so the records stay in records.db";
} // namespace

struct ServerRecords::Impl {
    std::string url;
};

bool ServerAvailable() { return false; }

ServerRecords::ServerRecords() : impl_(std::make_unique<Impl>()) {}
ServerRecords::~ServerRecords() = default;

std::string ServerRecords::Shown() const { return MaskedUrl(impl_->url); }

bool ServerRecords::Open(const std::string& url, std::string* error) {
    impl_->url = url;
    *error = kNoServer;
    return false;
}

bool ServerRecords::Send(const UnitResult&, bool*, std::string* error) {
    *error = kNoServer;
    return false;
}

bool ServerRecords::Load(const UnitQuery&, std::vector<UnitResult>*, std::string* error) {
    *error = kNoServer;
    return false;
}

} // namespace line
