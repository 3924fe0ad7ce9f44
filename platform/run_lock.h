#pragma once
// The lock a run of this program holds on one module address while its
// neighbour entry or host route for that address exists. Every run holds it
// shared; a run that can take it exclusively knows that no live run uses the
// entries of ours it finds, so they are the leftovers of a run that died
// (SIGKILL, power loss) and may go.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace ff::host {

class RunLock {
public:
    enum class Hold {
        None,       // no lock file could be opened or locked: nothing is known
        Exclusive,  // no other run holds this address
        Shared,     // other runs may hold it too
    };

    // Takes the lock of address (network byte order) in the network namespace
    // of the calling thread: exclusively when no other run holds it, else
    // shared, waiting a short while for a run that holds it exclusively.
    explicit RunLock(uint32_t address);
    // Releases the lock; the last holder removes the file.
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    Hold hold() const { return hold_.load(); }
    // Exclusive becomes shared in one kernel step, so no other run can take
    // the lock exclusively in between.
    void Share();

private:
    UniqueFd fd_;
    std::string path_;
    std::atomic<Hold> hold_{Hold::None};
};

// The lock file of address in the calling thread's network namespace, empty
// when no directory for lock files is usable.
std::string RunLockPath(uint32_t address);

}  // namespace ff::host
