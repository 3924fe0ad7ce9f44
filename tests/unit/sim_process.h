#pragma once
// tavorsim as a child process on 127.0.0.1, and a good client that logs in
// and uploads over plain sockets, for tests of the running simulator.
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/md5.h"
#include "platform/net.h"
#include "sim_test_image.h"
#include "tcp_peer.h"

extern char** environ;

namespace sim_test {

class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        args.insert(args.begin(), FF_TAVORSIM);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, FF_TAVORSIM, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        stdout_ = fdopen(out[0], "r");
    }
    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdout_) fclose(stdout_);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    std::string ReadLine() {
        char buf[512] = {};
        return stdout_ && fgets(buf, sizeof buf, stdout_) ? std::string(buf) : std::string();
    }
    // Reads the listening line; false when it is not there.
    bool ReadPorts() {
        const std::string line = ReadLine();
        unsigned udp = 0, tcp = 0, modules = 0;
        if (std::sscanf(line.c_str(), "listening udp=127.0.0.1:%u tcp=127.0.0.1:%u modules=%u",
                        &udp, &tcp, &modules) != 3)
            return false;
        udpPort = uint16_t(udp);
        tcpPort = uint16_t(tcp);
        return true;
    }
    pid_t pid() const { return pid_; }
    // Resident memory in KiB, -1 when unknown.
    long RssKb() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        return -1;
    }
    // Exit status after SIGTERM, -1 when it did not exit normally.
    int Stop() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    uint16_t udpPort = 0;
    uint16_t tcpPort = 0;

private:
    pid_t pid_ = -1;
    FILE* stdout_ = nullptr;
};

// A blocking connection to 127.0.0.1:port from `source` (another loopback
// address stands for another host).
inline ff::net::Socket ConnectFrom(const char* source, uint16_t port) {
    ff::net::Socket fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return {};
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) return {};
    return fd;
}

inline std::vector<uint8_t> ChallengeRequest() { return {0, 1, 0, 0}; }

inline std::vector<uint8_t> Credential(const std::string& password,
                                       std::span<const uint8_t> challenge) {
    const auto digest =
        ff::Md5({reinterpret_cast<const uint8_t*>(password.data()), password.size()}, challenge);
    std::vector<uint8_t> cred = {1, 1, 0, 16};
    cred.insert(cred.end(), digest.begin(), digest.end());
    return cred;
}

inline std::vector<uint8_t> UploadHead() {
    return {'W', 1, 0, 12, 1, 0, 0, 0, 0x00, 0x01, 0x80, 0x01, 5, 0, 0, 0};
}

// Challenge and credential; the credential's status byte, -1 on no answer.
inline int LogIn(int fd, const std::string& password, int waitMs = 20000) {
    tcptest::WriteBytes(fd, ChallengeRequest());
    const auto challenge = tcptest::ReadUpTo(fd, 8, waitMs);
    if (challenge.size() != 8) return -1;
    tcptest::WriteBytes(fd, Credential(password, std::span(challenge).subspan(4)));
    const auto answer = tcptest::ReadUpTo(fd, 4, waitMs);
    return answer.size() == 4 ? answer[1] : -1;
}

// A whole upload on a fresh connection from 127.0.0.1; the upload's status
// byte (1 accepted), -1 when something on the way failed.
inline int GoodUpload(uint16_t port, const std::string& password, const std::vector<uint8_t>& image,
                      int waitMs = 20000) {
    ff::net::Socket fd = ConnectFrom("127.0.0.1", port);
    if (!fd.valid() || LogIn(fd.get(), password, waitMs) != 1) return -1;
    tcptest::WriteBytes(fd.get(), UploadHead());
    tcptest::WriteBytes(fd.get(), AsElements(image));
    const auto answer = tcptest::ReadUpTo(fd.get(), 12, waitMs);
    return answer.size() == 12 ? answer[1] : -1;
}

}  // namespace sim_test
