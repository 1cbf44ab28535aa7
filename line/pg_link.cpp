// The bounded libpq calls (pg_link.h): every wait is a poll() on libpq's
// socket with the time left, never a blocking libpq call.
#include "pg_link.h"

#include "run_records.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>

namespace line {

namespace {

// The steady clock keeps a deadline right when the system's time is set; its values mean something
// only as differences.
long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// libpq's message without its trailing newline.
std::string Words(const char* message) {
    std::string s = message ? message : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    // A libpq message can span several lines; joined by spaces it stays one sentence in *error.
    for (char& c : s)
        if (c == '\n')
            c = ' ';
    return s.empty() ? "no reason given" : s;
}

} // namespace

// Exec asks for results as text, so a number is parsed here. libpq gives a NULL as an empty text,
// which reads as 0; Null tells the two apart.
long long PgResult::Int(int row, int col) const {
    return std::strtoll(PQgetvalue(r_, row, col), nullptr, 10);
}

double PgResult::Real(int row, int col) const {
    return std::strtod(PQgetvalue(r_, row, col), nullptr);
}

PgParams& PgParams::Raw(std::string v) {
    values_.push_back(std::move(v));
    null_.push_back(false);
    return *this;
}

PgParams& PgParams::Text(const std::string& v) {
    std::string text = ValidUtf8(v);
    // The values go to libpq as C strings, so a NUL left in would cut the text short there. Each
    // becomes U+FFFD, which is three bytes in UTF-8.
    for (size_t p = text.find('\0'); p != std::string::npos; p = text.find('\0', p))
        text.replace(p, 1, "\xef\xbf\xbd");
    return Raw(std::move(text));
}

// PostgreSQL spells these three values in words of its own. For the rest, 17 significant digits
// bring the same double back: 0.1 goes as 0.10000000000000001.
PgParams& PgParams::Real(double v) {
    if (std::isnan(v))
        return Raw("NaN");
    if (std::isinf(v))
        return Raw(v > 0 ? "Infinity" : "-Infinity");
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return Raw(buf);
}

PgParams& PgParams::Null() {
    values_.emplace_back();
    null_.push_back(true);
    return *this;
}

// The pointers borrow from values_: adding a parameter or destroying this object makes them stale.
std::vector<const char*> PgParams::Pointers() const {
    std::vector<const char*> p;
    for (size_t i = 0; i < values_.size(); ++i)
        p.push_back(null_[i] ? nullptr : values_[i].c_str());
    return p;
}

void PgLink::Drop() {
    if (conn_)
        PQfinish(conn_);
    conn_ = nullptr;
}

// Waits until libpq's socket is ready, or the deadline passes (which drops
// the connection: it is in an unknown state then).
bool PgLink::Wait(bool forWrite, long long deadlineMs, std::string* error) {
    for (;;) {
        // Worked out afresh each round, so that signals interrupting poll() cannot stretch the
        // deadline.
        const long long left = deadlineMs - NowMs();
        if (left <= 0) {
            Drop();
            *error = "no answer within the bound of this call";
            return false;
        }
        pollfd p{PQsocket(conn_), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        const int n = poll(&p, 1, static_cast<int>(left));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR) {
            *error = std::string("waiting for the server failed: ") + std::strerror(errno);
            Drop();
            return false;
        }
    }
}

bool PgLink::Connect(const std::string& url, std::string* error) {
    Drop();
    const std::string connect = std::to_string(kConnectSeconds);
    const std::string userTimeout = std::to_string(kCallSeconds * 1000);
    // In milliseconds: 10 s a call gives a statement_timeout of 10000 and a lock_timeout of 5000;
    // 30 s idle gives 30000.
    const std::string options = "-c statement_timeout=" + std::to_string(kCallSeconds * 1000) +
                                " -c lock_timeout=" + std::to_string(kCallSeconds * 500) +
                                " -c idle_in_transaction_session_timeout=" +
                                std::to_string(kIdleSeconds * 1000);
    // The URL first: the keys after it override what it says of them.
    const char* const keys[] = {"dbname",           "connect_timeout", "keepalives",
                                "keepalives_idle",  "keepalives_interval",
                                "keepalives_count", "tcp_user_timeout", "options",
                                "application_name", "client_encoding", nullptr};
    const char* const values[] = {url.c_str(), connect.c_str(), "1", "5", "2", "3",
                                  userTimeout.c_str(), options.c_str(), "tarvik-snap", "UTF8",
                                  nullptr};
    // The 1 lets libpq expand dbname as a whole connection string, which is how the URL gets in.
    // Keys and values pair by position and both end with a null.
    conn_ = PQconnectStartParams(keys, values, 1);
    if (!conn_) {
        *error = "libpq could not start a connection (out of memory)";
        return false;
    }
    if (PQstatus(conn_) == CONNECTION_BAD) {
        *error = Words(PQerrorMessage(conn_));
        Drop();
        return false;
    }
    const long long deadline = NowMs() + kConnectSeconds * 1000LL;
    // libpq's protocol for this: before the first PQconnectPoll, wait as if it had asked to write.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    for (;;) {
        if (status == PGRES_POLLING_OK)
            break;
        if (status == PGRES_POLLING_FAILED) {
            *error = Words(PQerrorMessage(conn_));
            Drop();
            return false;
        }
        // The socket may change between polls; Wait asks libpq for it each time. On failure Wait
        // has dropped the connection already.
        if (!Wait(status == PGRES_POLLING_WRITING, deadline, error)) {
            *error = "no connection within " + std::to_string(kConnectSeconds) + " s";
            return false;
        }
        status = PQconnectPoll(conn_);
    }
    // Without this, sending a large statement could block inside libpq, out of the deadline's
    // reach. Exec's flush loop depends on it.
    if (PQsetnonblocking(conn_, 1) != 0) {
        *error = Words(PQerrorMessage(conn_));
        Drop();
        return false;
    }
    return true;
}

bool PgLink::Exec(const char* sql, const PgParams& params, ExecStatusType want, PgResult* out,
                  std::string* error) {
    state_.clear();
    if (!conn_) {
        *error = "not connected";
        return false;
    }
    const long long deadline = NowMs() + kCallSeconds * 1000LL;
    const std::vector<const char*> values = params.Pointers();
    if (!PQsendQueryParams(conn_, sql, params.Count(), nullptr, values.data(), nullptr, nullptr,
                           0)) {
        *error = Words(PQerrorMessage(conn_));
        Drop();
        return false;
    }
    const std::string late = "no answer within " + std::to_string(kCallSeconds) + " s";
    // Sent whole: the socket is non-blocking, so a full buffer waits here.
    for (int f; (f = PQflush(conn_)) != 0;) {
        if (f < 0 || !Wait(true, deadline, error) || !PQconsumeInput(conn_)) {
            *error = conn_ ? Words(PQerrorMessage(conn_)) : late;
            Drop();
            return false;
        }
    }
    bool ok = true;
    for (;;) {
        // PQgetResult blocks while libpq is busy, so it is called only once a result is complete.
        while (PQisBusy(conn_)) {
            if (!Wait(false, deadline, error)) {
                *error = late;
                return false;
            }
            if (!PQconsumeInput(conn_)) {
                *error = Words(PQerrorMessage(conn_));
                Drop();
                return false;
            }
        }
        PGresult* r = PQgetResult(conn_);
        if (!r)
            break;
        // Only the first wrong result is reported, but the loop reads on to the null that ends the
        // statement: libpq takes no new one before that. A success of the wrong kind has no error
        // text, so its command tag is named, as in "an unexpected answer (SELECT 3)".
        if (ok && PQresultStatus(r) != want) {
            ok = false;
            const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            state_ = state ? state : "";
            *error = Words(PQresultErrorMessage(r));
            if (PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK)
                *error = std::string("an unexpected answer (") + PQcmdStatus(r) + ")";
        }
        if (ok && out)
            out->Reset(r);
        else
            PQclear(r);
    }
    // A statement the server refused leaves the connection usable; a broken connection is dropped,
    // and the call fails even if its result had arrived.
    if (PQstatus(conn_) == CONNECTION_BAD) {
        if (ok)
            *error = Words(PQerrorMessage(conn_));
        Drop();
        return false;
    }
    return ok;
}

} // namespace line
