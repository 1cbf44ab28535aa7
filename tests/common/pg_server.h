// A real PostgreSQL server for a test, of its own: initdb into a fresh
// folder under the system's temp dir, owned by an unprivileged user (the
// suite runs as root in CI, and the server refuses root: "nobody" then),
// the postmaster started from Debian's binaries on a free port of
// 127.0.0.1 only, its socket in that folder, and stopped by its own pid
// (postmaster.pid). No system cluster is touched; nothing leaves the
// machine. The login over TCP needs a password (scram-sha-256), so that
// every URL a test gives the program holds one for the program to mask;
// the fixture's own queries go through the folder's socket.
//
// For test targets that define PG_BINDIR (the folder of initdb and
// postgres) and link libpq.
//
// Error contract: nothing throws. Start, Stop and Query answer false with
// the reason in why() (or *error), the server's log tail included.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testutil {

class PgServer {
public:
    PgServer() = default;
    ~PgServer(); // stops the server and removes its folder
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // Makes the cluster and the database "records", starts the server and
    // waits (bounded) until it accepts.
    bool Start();
    // Stops the postmaster by its pid with `signal` (SIGINT: a fast
    // shutdown; SIGQUIT: an immediate one, as a crash) and waits, bounded,
    // for it to end.
    bool Stop(int signal);
    // Starts it again on the same folder and port.
    bool Restart();

    const std::string& why() const { return why_; }
    int Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    static constexpr const char* kPassword = "s3cret-pw";
    // postgresql://line:s3cret-pw@127.0.0.1:PORT/DATABASE
    std::string Url(const std::string& database = "records") const;

    // One statement as the superuser through the socket; every row's
    // columns as text (NULL as "NULL").
    bool Query(const std::string& sql, std::vector<std::vector<std::string>>* rows,
               std::string* error, const std::string& database = "records") const;
    // The first column of the first row as a number; -1 on any failure.
    long Long(const std::string& sql) const;

private:
    bool Launch();
    bool WaitAccepting();
    std::string LogTail() const;

    std::string folder_; // owned by the server's user
    int port_ = 0;
    pid_t pid_ = -1;
    std::string why_;
};

} // namespace testutil
