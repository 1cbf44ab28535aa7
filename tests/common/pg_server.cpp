/*
 * Runs a private PostgreSQL server for tests in a scratch folder that holds its data, log,
 * password file and socket. Start() prepares the folder, runs initdb, launches the postmaster on a
 * free loopback port and creates the database; Restart() launches again on the same folder and
 * port. A positive pid_ means there is a postmaster to stop, and it goes back to -1 once that
 * process has been reaped. The class's own queries go through the socket, which needs no password,
 * while Url() gives the TCP address with one. Failures to start or stop leave their reason in
 * why_.
 */
#include "pg_server.h"

#include "wait_for.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef PG_BINDIR
#error "PG_BINDIR must name the folder of PostgreSQL's initdb and postgres"
#endif

namespace testutil {

namespace {

using namespace std::chrono_literals;

// A port of 127.0.0.1 nobody listens on now.
int FreePort() {
    // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. The
    // socket is closed before the server binds, so another process can take the port in between;
    // Start() therefore tries more than once. 0 means failure.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// The unprivileged user a root test runs the server as.
struct ServerUser {
    bool change = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// PostgreSQL refuses to run as root, so a root test needs another user; anyone else keeps their
// own.
ServerUser UserForServer() {
    ServerUser u;
    if (geteuid() != 0)
        return u;
    const passwd* pw = getpwnam("nobody");
    u.change = true;
    u.uid = pw ? pw->pw_uid : 65534;
    u.gid = pw ? pw->pw_gid : 65534;
    return u;
}

// Forks `argv` as the server's user, its output appended to `log`, in a
// session of its own (a terminal's Ctrl+C is not its). -1 when the fork
// failed.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log, const ServerUser& user) {
    // Built before the fork, so the child need not allocate memory. The pointers lead into args,
    // which outlives the exec.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    setsid();
    // Opened before the user changes: the descriptor stays writable afterwards even though root
    // owns the file.
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0)
        dup2(null, 0);
    // The user goes last, because without root the groups could no longer be changed. _exit leaves
    // out the exit handlers and buffered output copied from the test process.
    if (user.change && (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0))
        _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
}

// Waits for `pid` to end within `deadline`; its wait status into *status.
bool Reap(pid_t pid, std::chrono::milliseconds deadline, int* status) {
    // Success also reaps the child: its pid may be reused from then on and must not be signalled
    // again.
    return WaitFor([&] { return waitpid(pid, status, WNOHANG) == pid; }, deadline);
}

} // namespace

PgServer::~PgServer() {
    // The server must be gone before its folder is removed, as it still writes there.
    if (pid_ > 0)
        Stop(SIGINT);
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

std::string PgServer::Url(const std::string& database) const {
    return "postgresql://line:" + std::string(kPassword) + "@127.0.0.1:" + std::to_string(port_) +
           "/" + database;
}

std::string PgServer::LogTail() const {
    std::ifstream in(folder_ + "/log");
    std::stringstream s;
    s << in.rdbuf();
    const std::string all = s.str();
    // Only the last 2000 bytes, where the cause of a failure is likely to stand; a missing log
    // gives an empty string.
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

bool PgServer::Start() {
    const ServerUser user = UserForServer();
    // mkdtemp replaces the X's in place, so tmpl then holds the real name. folder_ is set only
    // after that succeeds, so the destructor removes nothing that was not made here.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvik-pg-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        why_ = std::string("mkdtemp failed: ") + std::strerror(errno);
        return false;
    }
    folder_ = tmpl;
    {
        // The inner scope closes the file, so the password is on disk before initdb reads it.
        std::ofstream pw(folder_ + "/pw");
        pw << kPassword << "\n";
    }
    // The folder is open to its owner alone, and initdb and postgres both work in it as the other
    // user.
    if (user.change && (chown(folder_.c_str(), user.uid, user.gid) != 0 ||
                        chown((folder_ + "/pw").c_str(), user.uid, user.gid) != 0)) {
        why_ = std::string("chown failed: ") + std::strerror(errno);
        return false;
    }
    // Trust on the local socket lets Query() connect without a password, while TCP clients must
    // give it.
    const pid_t init = Spawn({PG_BINDIR "/initdb", "-D", folder_ + "/data", "-U", "line",
                              "--pwfile=" + folder_ + "/pw", "--auth-local=trust",
                              "--auth-host=scram-sha-256", "-E", "UTF8", "--locale=C",
                              "--no-sync", "--no-instructions"},
                             folder_ + "/log", user);
    int status = 0;
    if (init < 0 || !Reap(init, 120s, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // 0 means initdb is still running after the deadline. If it ended with an error, Reap has
        // already collected it, waitpid returns -1 and nothing is killed.
        if (init > 0 && waitpid(init, &status, WNOHANG) == 0) {
            kill(init, SIGKILL);
            waitpid(init, &status, 0);
        }
        why_ = "initdb failed: " + LogTail();
        return false;
    }
    // Each attempt takes a fresh port, in case the last one was taken before postgres could bind
    // it. A negative pid_ after the loop means that all five failed.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreePort();
        if (port_ != 0 && Launch())
            break;
        pid_ = -1;
    }
    if (pid_ < 0)
        return false;
    std::string error;
    std::vector<std::vector<std::string>> rows;
    // Connects to the postgres database, which initdb made, because records does not exist yet.
    if (!Query("CREATE DATABASE records", &rows, &error, "postgres")) {
        why_ = "CREATE DATABASE failed: " + error;
        return false;
    }
    return true;
}

// The postmaster on folder_ and port_; false (why_ said) when it ends
// before it accepts or does not accept within the bound.
bool PgServer::Launch() {
    pid_ = Spawn({PG_BINDIR "/postgres", "-D", folder_ + "/data", "-p", std::to_string(port_),
                  "-k", folder_, "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c",
                  "max_connections=40", "-c", "shared_buffers=16MB"},
                 folder_ + "/log", UserForServer());
    if (pid_ < 0) {
        why_ = std::string("fork failed: ") + std::strerror(errno);
        return false;
    }
    return WaitAccepting();
}

bool PgServer::WaitAccepting() {
    // libpq takes a host that begins with a slash as the folder of a Unix socket.
    const std::string conninfo = "host=" + folder_ + " port=" + std::to_string(port_) +
                                 " user=line dbname=postgres connect_timeout=5";
    bool ended = false;
    const bool up = WaitFor(
        [&] {
            int status;
            // A server that dies at its start ends the wait at once instead of using up the 120 s.
            // The lambda returns true in both cases, so ended tells them apart.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended = true;
                return true;
            }
            return PQping(conninfo.c_str()) == PQPING_OK;
        },
        120s, 50ms);
    if (up && !ended)
        return true;
    why_ = ended ? "postgres ended at its start: " + LogTail()
                 : "postgres did not accept within 120 s: " + LogTail();
    // Still running but not answering: SIGQUIT asks for an immediate shutdown. A server that ended
    // was already reaped above, so its pid is left alone.
    if (!ended) {
        kill(pid_, SIGQUIT);
        int status;
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return false;
}

bool PgServer::Stop(int signal) {
    if (pid_ <= 0)
        return true;
    // By the pid the server wrote for itself: the one to stop.
    std::ifstream lock(folder_ + "/data/postmaster.pid");
    // The file's first line is the postmaster's pid. written stays 0 when the file is missing; on
    // any mismatch our own child gets SIGQUIT in place of the requested signal.
    long written = 0;
    if (!(lock >> written) || written != pid_) {
        why_ = "postmaster.pid names " + std::to_string(written) + ", not the postmaster " +
               std::to_string(pid_);
        kill(pid_, SIGQUIT);
    } else {
        kill(static_cast<pid_t>(written), signal);
    }
    int status = 0;
    // A server that had to be killed is gone too, but false tells the caller that it did not shut
    // down by itself.
    if (!Reap(pid_, 120s, &status)) {
        why_ = "postgres did not stop within 120 s";
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return false;
    }
    pid_ = -1;
    return true;
}

bool PgServer::Restart() {
    // An already stopped server is simply launched. Data and port stay the same, so an earlier
    // Url() still holds.
    if (pid_ > 0 && !Stop(SIGINT))
        return false;
    return Launch();
}

bool PgServer::Query(const std::string& sql, std::vector<std::vector<std::string>>* rows,
                     std::string* error, const std::string& database) const {
    rows->clear();
    // The server cancels a statement after 60000 ms, so a blocked one cannot hang the test. Each
    // call has its own connection: session settings and temporary tables do not last to the next.
    const std::string conninfo = "host=" + folder_ + " port=" + std::to_string(port_) +
                                 " user=line connect_timeout=10 options='-c "
                                 "statement_timeout=60000' dbname=" +
                                 database;
    PGconn* c = PQconnectdb(conninfo.c_str());
    bool ok = PQstatus(c) == CONNECTION_OK;
    if (!ok)
        *error = PQerrorMessage(c);
    if (ok) {
        PGresult* r = PQexec(c, sql.c_str());
        const ExecStatusType s = PQresultStatus(r);
        ok = s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK;
        if (!ok)
            *error = PQresultErrorMessage(r);
        // A command that returns no rows succeeds with rows empty. SQL null becomes the text NULL,
        // which a string of that value also gives.
        for (int i = 0; ok && i < PQntuples(r); ++i) {
            std::vector<std::string> row;
            for (int j = 0; j < PQnfields(r); ++j)
                row.push_back(PQgetisnull(r, i, j) ? "NULL" : PQgetvalue(r, i, j));
            rows->push_back(std::move(row));
        }
        PQclear(r);
    }
    // Needed after a failed connection as well, since the connection object exists either way.
    PQfinish(c);
    return ok;
}

long PgServer::Long(const std::string& sql) const {
    std::vector<std::vector<std::string>> rows;
    std::string error;
    // -1 stands for a failed query, no row or a null, so a query whose real answer can be -1 is
    // ambiguous here. Text that does not begin with a number gives 0.
    if (!Query(sql, &rows, &error) || rows.empty() || rows[0].empty() || rows[0][0] == "NULL")
        return -1;
    return std::strtol(rows[0][0].c_str(), nullptr, 10);
}

} // namespace testutil
