#include "ordinary_user.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testutil {

namespace {

// 32-bit x86 and arm have these calls with 16-bit ids under the plain names.
#ifdef SYS_setresuid32
constexpr long kSetResUid = SYS_setresuid32;
constexpr long kSetResGid = SYS_setresgid32;
constexpr long kSetGroups = SYS_setgroups32;
#else
constexpr long kSetResUid = SYS_setresuid;
constexpr long kSetResGid = SYS_setresgid;
constexpr long kSetGroups = SYS_setgroups;
#endif

constexpr long kUnchanged = static_cast<long>(static_cast<uid_t>(-1));

std::string Failed(const char* call) {
    return std::string(call) + " failed: " + std::strerror(errno);
}

} // namespace

ActAsNobody::ActAsNobody() {
    if (geteuid() != 0)
        return;
    const passwd* pw = getpwnam("nobody");
    const uid_t uid = pw ? pw->pw_uid : 65534;
    const gid_t gid = pw ? pw->pw_gid : 65534;
    egid_ = getegid();
    const int n = getgroups(0, nullptr);
    if (n > 0) {
        groups_.resize(static_cast<size_t>(n));
        groups_.resize(static_cast<size_t>(getgroups(n, groups_.data())));
    }
    // Groups first: changing them needs root's rights, gone with its user.
    changed_ = true;
    if (syscall(kSetGroups, 0L, nullptr) != 0) {
        ok_ = false;
        why_ = Failed("setgroups");
    } else if (syscall(kSetResGid, kUnchanged, static_cast<long>(gid), kUnchanged) != 0) {
        ok_ = false;
        why_ = Failed("setresgid");
    } else if (syscall(kSetResUid, kUnchanged, static_cast<long>(uid), kUnchanged) != 0) {
        ok_ = false;
        why_ = Failed("setresuid");
    } else if (geteuid() != uid) {
        ok_ = false;
        why_ = "still user " + std::to_string(geteuid()) + " after the change";
    }
}

ActAsNobody::~ActAsNobody() {
    if (!changed_)
        return;
    // The real and saved user stayed root: the effective one may go back,
    // and with it the right to set group and groups again.
    (void)syscall(kSetResUid, kUnchanged, 0L, kUnchanged);
    (void)syscall(kSetResGid, kUnchanged, static_cast<long>(egid_), kUnchanged);
    (void)syscall(kSetGroups, static_cast<long>(groups_.size()), groups_.data());
}

} // namespace testutil
