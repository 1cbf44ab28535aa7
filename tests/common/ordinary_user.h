// A test that needs the system to refuse a file (a read-only folder, a file
// nobody may read) needs a user the refusal holds for: root's rights pass
// over file modes, and the suite runs as root in CI.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testutil {

// While it lives, the thread that made it, and every thread that thread
// starts meanwhile, act as the user "nobody" (effective user and group, no
// supplementary groups), so file modes hold for them as for anyone; its end
// gives root back. Linux keeps these ids per thread, and the raw system
// calls used here change only the calling thread (the C library's setuid
// and seteuid change every thread of the process): the rest of the test, a
// peer thread on the other end of a pseudo-terminal, the test framework,
// keeps root. Threads started under it must have ended before it ends.
// Run as an ordinary user already, it changes nothing.
class ActAsNobody {
public:
    ActAsNobody();
    ~ActAsNobody();
    ActAsNobody(const ActAsNobody&) = delete;
    ActAsNobody& operator=(const ActAsNobody&) = delete;

    // False when root could not give up its rights, with the reason in
    // why(): the test must then fail rather than pass for the wrong reason.
    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }

private:
    bool changed_ = false; // something to give back at the end
    bool ok_ = true;
    std::string why_;
    gid_t egid_ = 0;
    std::vector<gid_t> groups_;
};

} // namespace testutil
