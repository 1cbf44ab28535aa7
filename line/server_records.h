// The production line's records on the factory's PostgreSQL server: the
// same tables as a station's records.db (records.h: units, captures,
// limits, reasons, schema_version), which every station forwards its units
// to (forward.h), and which --yield can read.
//
// Schema (version kServerSchemaVersion, in schema_version), made by the
// first station that connects and migrated by a newer one, each in one
// transaction under an advisory lock, so that eight stations starting at
// once make it once:
//   1  the tables of records.db (version 1), column for column
//   2  units.received: when the server took the unit (the server's clock),
//      so that a unit that waited at its station is seen as late; and an
//      id on limits and reasons, which keeps the order they were added in
// A server whose schema is newer than this program's is refused with both
// versions named, and left as it is.
//
// A unit is sent in one transaction: its row with ON CONFLICT (test_id) DO
// NOTHING, and its captures, limits and reasons only when that row was
// inserted. A unit sent twice (a station stopped after the server's commit
// and before it took the unit out of its outbox) is kept once.
//
// Every call is bounded (pg_link.h): connecting 5 s, each statement 10 s,
// TCP keepalives and tcp_user_timeout on the socket. A Send makes a few
// statements per capture and limit, each bounded.
//
// The password is never shown: every message names the server by
// MaskedUrl (server_url.h), and libpq's words are scrubbed of it.
//
// Builds without libpq (CMake option TARVIK_SERVER off: the Windows build)
// have no server: Open answers false with a sentence that says so.
//
// Error contract: nothing throws. Every call answers false with one
// sentence in *error naming the server (masked) and the cause.
#pragma once

#include "records.h"
#include "unit_run.h"

#include <memory>
#include <string>
#include <vector>

namespace line {

constexpr int kServerSchemaVersion = 2;

// Whether this build can reach a server.
bool ServerAvailable();

class ServerRecords {
public:
    ServerRecords();
    ~ServerRecords();
    ServerRecords(const ServerRecords&) = delete;
    ServerRecords& operator=(const ServerRecords&) = delete;

    // Connects to `url` (server_url.h) and makes or migrates the schema.
    bool Open(const std::string& url, std::string* error);
    // Adds the unit whole in one transaction, or not at all. *added is
    // false when its test_id is on the server already (nothing changed).
    bool Send(const UnitResult& unit, bool* added, std::string* error);
    // Every test matching `query`, oldest first (by started, then id), each
    // whole, as Records::Load gives them from records.db.
    bool Load(const UnitQuery& query, std::vector<UnitResult>* units, std::string* error);
    // The server, masked, for messages.
    std::string Shown() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace line
