/*
 * Implements the lab's shell helpers and NetnsLab, which makes network namespaces through the `ip`
 * tool and removes them again. Every namespace name gets a prefix built from the process id and a
 * per-process serial, so labs in separate processes and in separate fixtures cannot clash. The lab
 * records each namespace it makes and each background pid it forks. Stop() and the destructor use
 * those lists: the destructor stops the children first, then deletes the namespaces newest first.
 * Commands inside a namespace go through `ip netns exec`. EnterNamespace instead moves the calling
 * thread itself into a namespace with setns, for code that must run there in-process.
 */
#include "tests/lab/netns_lab.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace ff::lab {

namespace {

std::string NetnsPath(const std::string& ns) { return "/run/netns/" + ns; }

}  // namespace

std::string Quote(const std::string& s) {
    std::string q = "'";
    // Closes the quote, writes an escaped quote and reopens, so `it's` becomes 'it'\''s'. An empty
    // string becomes ''.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A missing or unreadable file leaves the stream failed, so both iterators are at end and the
    // result is empty.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    // Stderr is merged into the captured output. If popen fails, the result keeps status -1 and
    // empty output.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> chunk{};
    size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        result.output.append(chunk.data(), n);
    const int status = ::pclose(pipe);
    // A command ended by a signal reports -1 rather than an exit code.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

NetnsLab::NetnsLab() : prefix_("ffl" + std::to_string(::getpid()) + "-") {
    static int serial = 0;
    // The serial makes two labs in one process (one per test fixture) use different namespace
    // names.
    prefix_ += std::to_string(serial++) + "-";
    // When not root, AddNamespace returns empty without running any command.
    if (::geteuid() != 0) unusable_ = "network-namespace lab needs root (run lab_tests as root)";
}

NetnsLab::~NetnsLab() {
    // Stop() takes each pid out of the list, so the list is not walked.
    while (!children_.empty()) Stop(children_.back());
    // Deleting a namespace removes its veth ends and with them their peers.
    for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it)
        RunCommand("ip netns del " + Quote(*it));
}

std::string NetnsLab::AddNamespace(const std::string& tag) {
    if (!unusable_.empty()) return {};
    const std::string name = prefix_ + tag;
    const auto r = RunCommand("ip netns add " + Quote(name));
    if (r.status != 0) {
        // A failing `ip netns add` marks the whole lab unusable, so FF_REQUIRE_LAB skips the test
        // with this message.
        unusable_ = "cannot create a network namespace (`ip netns add` failed: " + r.output + ")";
        return {};
    }
    // Recorded before bringing loopback up, so the destructor deletes the namespace even if that
    // step fails.
    namespaces_.push_back(name);
    if (RunCommand("ip -n " + Quote(name) + " link set lo up").status != 0) return {};
    return name;
}

bool NetnsLab::AddVeth(const std::string& nsA, const std::string& ifA, const std::string& nsB,
                       const std::string& ifB) {
    // Created inside nsA with its peer placed straight into nsB.
    const auto r = RunCommand("ip -n " + Quote(nsA) + " link add " + Quote(ifA) +
                              " type veth peer name " + Quote(ifB) + " netns " + Quote(nsB));
    if (r.status != 0) {
        ADD_FAILURE() << "veth: " << r.output;
        return false;
    }
    // Both ends must come up; the second command does not run when the first fails.
    return RunCommand("ip -n " + Quote(nsA) + " link set " + Quote(ifA) + " up").status == 0 &&
           RunCommand("ip -n " + Quote(nsB) + " link set " + Quote(ifB) + " up").status == 0;
}

bool NetnsLab::AddAddress(const std::string& ns, const std::string& ifname,
                          const std::string& cidr) {
    const auto r =
        RunCommand("ip -n " + Quote(ns) + " addr add " + Quote(cidr) + " dev " + Quote(ifname));
    if (r.status != 0) ADD_FAILURE() << "address " << cidr << ": " << r.output;
    return r.status == 0;
}

CommandResult NetnsLab::Exec(const std::string& ns, const std::string& command) {
    // The command is one quoted word for `sh -c`, so pipes, `;` and `&&` all run inside ns.
    return RunCommand("ip netns exec " + Quote(ns) + " sh -c " + Quote(command));
}

pid_t NetnsLab::Start(const std::string& ns, const std::vector<std::string>& argv) {
    std::vector<std::string> full = {"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    // Built before fork: the child of a threaded process may only exec.
    std::vector<char*> args;
    for (auto& a : full) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    // If execvp fails, the child exits with 127, and Stop() later returns 127.
    if (pid < 0) return -1;
    if (pid == 0) {
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // Recorded so Stop() can find the pid and the destructor can stop whatever is left.
    children_.push_back(pid);
    return pid;
}

bool NetnsLab::StartSimulator(const std::string& ns, const std::string& bind,
                              std::vector<std::string> args, std::initializer_list<int> ports) {
    // The simulator path and bind go in front of the caller's arguments.
    args.insert(args.begin(), {FF_TAVORSIM, "--bind", bind});
    if (Start(ns, args) <= 0) return false;
    for (int i = 0; i < 500; ++i) {
        // Polls TCP and UDP listeners every 10 ms for up to about 5 s. It returns false if some
        // port never appears.
        const std::string open = Exec(ns, "ss -Hlnut").output;
        if (std::all_of(ports.begin(), ports.end(), [&](int port) {
                return open.find(bind + ":" + std::to_string(port)) != std::string::npos;
            }))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int NetnsLab::Stop(pid_t pid) {
    auto it = std::find(children_.begin(), children_.end(), pid);
    // A pid that is not listed, including one already stopped, returns -1 without any signal.
    if (it == children_.end()) return -1;
    children_.erase(it);
    // `ip netns exec` execs the program in place, so the pid is the program's own.
    ::kill(pid, SIGTERM);
    int status = 0;
    // Waits up to about 3 s for a normal exit, then kills and reaps the process. An exit by signal
    // also gives -1.
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

std::string NetnsLab::Neighbours(const std::string& ns) {
    return RunCommand("ip -n " + Quote(ns) + " -4 neigh show").output;
}

std::string NetnsLab::Routes(const std::string& ns) {
    return RunCommand("ip -n " + Quote(ns) + " -4 route show table all").output;
}

std::string NetnsLab::EnterNamespace(const std::string& ns) {
    // The /run/netns path is the file that `ip netns add` made for the name.
    const int fd = ::open(NetnsPath(ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + NetnsPath(ns) + ": " + std::strerror(errno);
    const int r = ::setns(fd, CLONE_NEWNET);
    // errno is saved before close can change it.
    const int err = errno;
    ::close(fd);
    // Success is the empty string; setns with CLONE_NEWNET moves only the calling thread.
    if (r != 0) return "setns " + ns + ": " + std::strerror(err);
    return {};
}

}  // namespace ff::lab
