#include "platform/run_lock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace ff::host {

namespace {

// A run that holds the lock exclusively only adds its entries (and removes
// leftovers) before it shares it: a few netlink calls. Waiting longer than
// this means that run is stopped; going on without the lock then only costs
// the removal of leftovers, never an entry of a live run.
constexpr auto kSharedWait = std::chrono::milliseconds(200);
constexpr auto kSharedPoll = std::chrono::milliseconds(2);
// A file removed by its last holder between our open and our lock sends us
// round again; more rounds than this means something keeps removing it.
constexpr int kOpenRounds = 8;

bool IsOwnDirectory(const std::string& dir, mode_t mode) {
    if (::mkdir(dir.c_str(), mode) == 0) {
        // The umask must not keep other users from the shared directory.
        ::chmod(dir.c_str(), mode);
    } else if (errno != EEXIST) {
        return false;
    }
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(dir.c_str(), W_OK | X_OK) == 0;
}

bool IsPrivateDirectory(const std::string& dir) {
    if (!IsOwnDirectory(dir, 0700)) return false;
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// /run/folioforge is seen by every run on the host, whatever its user, and
// is emptied at boot, as the entries are. A run that cannot write there (not
// root, /run read-only) keeps its locks in a directory of its own user:
// $XDG_RUNTIME_DIR, else /tmp/folioforge-<uid>. Such a run does not see the
// locks of root's runs, which matters only when both reach the same module
// address at the same moment.
std::string LockDirectory() {
    if (const std::string shared = "/run/folioforge"; IsOwnDirectory(shared, 0755)) return shared;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
        if (const std::string dir = std::string(xdg) + "/folioforge"; IsPrivateDirectory(dir))
            return dir;
    }
    if (const std::string dir = "/tmp/folioforge-" + std::to_string(::geteuid());
        IsPrivateDirectory(dir))
        return dir;
    return {};
}

// Tells network namespaces apart: the same module address in two namespaces
// (two labs, two containers) names two unrelated sets of entries. The
// thread's own namespace, as the netlink calls run in it.
std::string NetworkNamespaceId() {
    struct stat st {};
    if (::stat("/proc/thread-self/ns/net", &st) != 0 && ::stat("/proc/self/ns/net", &st) != 0)
        return "0";
    return std::to_string(st.st_ino);
}

bool SameFile(int fd, const std::string& path) {
    struct stat opened {
    }, named{};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

RunLock::Hold Lock(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return RunLock::Hold::Exclusive;
    if (errno != EWOULDBLOCK) return RunLock::Hold::None;
    const auto deadline = std::chrono::steady_clock::now() + kSharedWait;
    do {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) return RunLock::Hold::Shared;
        if (errno != EWOULDBLOCK) return RunLock::Hold::None;
        std::this_thread::sleep_for(kSharedPoll);
    } while (std::chrono::steady_clock::now() < deadline);
    return RunLock::Hold::None;
}

}  // namespace

std::string RunLockPath(uint32_t address) {
    const std::string dir = LockDirectory();
    if (dir.empty()) return {};
    char dotted[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &address, dotted, sizeof dotted)) return {};
    return dir + "/reach-" + NetworkNamespaceId() + "-" + dotted + ".lock";
}

RunLock::RunLock(uint32_t address) : path_(RunLockPath(address)) {
    if (path_.empty()) return;
    for (int round = 0; round < kOpenRounds; ++round) {
        UniqueFd fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd.valid()) return;
        const Hold hold = Lock(fd.get());
        if (hold == Hold::None) return;
        if (!SameFile(fd.get(), path_)) continue;  // its last holder removed it meanwhile
        fd_ = std::move(fd);
        hold_ = hold;
        return;
    }
}

// Only a holder that can take the lock exclusively removes the file: then no
// other run holds it, and one that opened it meanwhile finds the name gone
// once it has its lock and opens a new file.
RunLock::~RunLock() {
    if (!fd_.valid()) return;
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0 && SameFile(fd_.get(), path_))
        ::unlink(path_.c_str());
    fd_.reset();
}

void RunLock::Share() {
    Hold expected = Hold::Exclusive;
    if (!hold_.compare_exchange_strong(expected, Hold::Shared)) return;
    // Nobody else holds it, so the conversion cannot meet a conflict.
    if (::flock(fd_.get(), LOCK_SH | LOCK_NB) != 0) hold_ = Hold::None;
}

}  // namespace ff::host
