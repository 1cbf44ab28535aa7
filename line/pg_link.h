// One connection to a PostgreSQL server through libpq's asynchronous
// calls, each bounded by a deadline of this program's own: libpq's
// blocking calls wait as long as the server or the network lets them, and
// a station must never hang on the factory's server. Used by
// server_records_pq.cpp only (a build with TARVIK_SERVER).
//
// The bounds, whatever the URL says (these keys override its own):
//   connecting   kConnectSeconds for the whole of it (name lookup, TCP,
//                TLS, login), and libpq's connect_timeout the same;
//   each call    kCallSeconds from sending the statement to its last
//                answer; the server's statement_timeout the same, its
//                lock_timeout shorter, and a transaction left idle is
//                ended by the server after kIdleSeconds;
//   the socket   TCP keepalives (idle 5 s, every 2 s, 3 probes) and
//                tcp_user_timeout kCallSeconds: a peer gone silent is
//                seen by the kernel too.
// (A HOST given by name is looked up by the system's resolver before the
// connection starts, within the resolver's own time-outs, resolv.conf's;
// an address never waits on it.)
// A call that runs out of time drops the connection: its transaction, if
// any, is rolled back by the server, and the next Connect starts afresh.
//
// Error contract: nothing throws. Every call answers false with the cause
// in *error (libpq's words, or the bound that ran out), without the URL:
// the caller names the server, masked.
#pragma once

#include <libpq-fe.h>

#include <string>
#include <vector>

namespace line {

class PgResult {
public:
    PgResult() = default;
    ~PgResult() { PQclear(r_); }
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;
    void Reset(PGresult* r) {
        PQclear(r_);
        r_ = r;
    }
    int Rows() const { return r_ ? PQntuples(r_) : 0; }
    bool Null(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }
    std::string Text(int row, int col) const { return PQgetvalue(r_, row, col); }
    long long Int(int row, int col) const;
    double Real(int row, int col) const;

private:
    PGresult* r_ = nullptr;
};

// A statement's parameters, as text (NULL where Null was given).
class PgParams {
public:
    // Text as valid UTF-8 without NUL: a Latin-1 operator's name must not
    // make a unit the server refuses for ever.
    PgParams& Text(const std::string& v);
    PgParams& TextOrNull(const std::string& v) { return v.empty() ? Null() : Text(v); }
    PgParams& Int(long long v) { return Raw(std::to_string(v)); }
    PgParams& Real(double v);
    PgParams& Null();
    int Count() const { return static_cast<int>(values_.size()); }
    std::vector<const char*> Pointers() const;

private:
    PgParams& Raw(std::string v);
    std::vector<std::string> values_;
    std::vector<bool> null_;
};

class PgLink {
public:
    static constexpr int kConnectSeconds = 5;
    static constexpr int kCallSeconds = 10;
    static constexpr int kIdleSeconds = 30;

    PgLink() = default;
    ~PgLink() { Drop(); }
    PgLink(const PgLink&) = delete;
    PgLink& operator=(const PgLink&) = delete;

    bool Connect(const std::string& url, std::string* error);
    bool Connected() const { return conn_ != nullptr; }
    void Drop();
    // One statement; its result into *out when given. `want` is the status
    // it must end with (PGRES_COMMAND_OK, PGRES_TUPLES_OK).
    bool Exec(const char* sql, const PgParams& params, ExecStatusType want, PgResult* out,
              std::string* error);
    bool Exec(const char* sql, std::string* error) {
        return Exec(sql, PgParams(), PGRES_COMMAND_OK, nullptr, error);
    }
    // The SQLSTATE of the last failed statement ("23505"); "" when none.
    const std::string& LastState() const { return state_; }

private:
    bool Wait(bool forWrite, long long deadlineMs, std::string* error);
    PGconn* conn_ = nullptr;
    std::string state_;
};

} // namespace line
