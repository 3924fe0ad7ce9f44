#pragma once
// Network-namespace lab for tests: namespaces and veth pairs made for one
// test and removed in the destructor, whatever the test did. No interface is
// ever created in the caller's own namespace.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ff::lab {

struct CommandResult {
    int status = -1;     // exit status, -1 when it did not run or was killed
    std::string output;  // stdout and stderr together
};

// Runs a shell command line and waits for it.
CommandResult RunCommand(const std::string& command);
// `s` as one word of a shell command line, whatever it holds.
std::string Quote(const std::string& s);
// The whole file, empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& p);

class NetnsLab {
public:
    NetnsLab();
    ~NetnsLab();
    NetnsLab(const NetnsLab&) = delete;
    NetnsLab& operator=(const NetnsLab&) = delete;

    // Empty when the lab can run here; otherwise why not (for GTEST_SKIP).
    const std::string& Unusable() const { return unusable_; }

    // A new namespace named after this process and tag, loopback up. Returns
    // its name, empty on failure (Unusable() then says why).
    std::string AddNamespace(const std::string& tag);
    // A veth pair between two lab namespaces, both ends up.
    bool AddVeth(const std::string& nsA, const std::string& ifA, const std::string& nsB,
                 const std::string& ifB);
    bool AddAddress(const std::string& ns, const std::string& ifname, const std::string& cidr);

    // A command inside ns (through `ip netns exec`).
    CommandResult Exec(const std::string& ns, const std::string& command);
    // Starts argv inside ns in the background; returns the pid, -1 on failure.
    // Stopped by Stop() or at teardown.
    pid_t Start(const std::string& ns, const std::vector<std::string>& argv);
    // tavorsim inside ns, serving bind with args; true once each of `ports`
    // listens there (started like Start()).
    bool StartSimulator(const std::string& ns, const std::string& bind,
                        std::vector<std::string> args, std::initializer_list<int> ports);
    // SIGTERM, then waits; the exit status, -1 when it had to be killed.
    int Stop(pid_t pid);

    // The kernel's tables inside ns, for residue checks.
    std::string Neighbours(const std::string& ns);
    std::string Routes(const std::string& ns);

    // Runs fn on a thread that has entered ns, so every socket, netlink
    // socket and interface query it makes belongs to ns; returns its result.
    template <typename Fn>
    auto InNamespace(const std::string& ns, Fn&& fn) -> decltype(fn()) {
        using R = decltype(fn());
        std::packaged_task<R()> task(std::forward<Fn>(fn));
        auto result = task.get_future();
        std::string failure;
        std::thread worker([&] {
            failure = EnterNamespace(ns);
            if (failure.empty()) task();
        });
        worker.join();
        if (!failure.empty()) throw std::runtime_error(failure);
        return result.get();
    }

private:
    static std::string EnterNamespace(const std::string& ns);

    std::string unusable_;
    std::string prefix_;
    std::vector<std::string> namespaces_;
    std::vector<pid_t> children_;
};

}  // namespace ff::lab

// In a test body or SetUp: skip with the reason when the lab cannot run.
#define FF_REQUIRE_LAB(lab)                                              \
    do {                                                                 \
        if (!(lab).Unusable().empty()) GTEST_SKIP() << (lab).Unusable(); \
    } while (0)
