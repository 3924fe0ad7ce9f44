#pragma once
// What the benchmarks that need a network lab share: shell commands, and
// namespaces named after the process that go (with their veth ends) when the
// object that made them goes, also when a benchmark fails half-way.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace ff::bench {

inline int Shell(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Namespaces {
public:
    explicit Namespaces(std::string prefix) : prefix_(std::move(prefix)) {}
    Namespaces(const Namespaces&) = delete;
    Namespaces& operator=(const Namespaces&) = delete;
    ~Namespaces() {
        for (auto it = names_.rbegin(); it != names_.rend(); ++it) Shell("ip netns del " + *it);
    }
    // A new namespace with its loopback up; empty on failure.
    std::string Add(const std::string& tag) {
        const std::string name = prefix_ + std::to_string(getpid()) + "-" + tag;
        if (Shell("ip netns add " + name) != 0) return {};
        names_.push_back(name);
        if (Shell("ip -n " + name + " link set lo up") != 0) return {};
        return name;
    }

private:
    std::string prefix_;
    std::vector<std::string> names_;
};

}  // namespace ff::bench
