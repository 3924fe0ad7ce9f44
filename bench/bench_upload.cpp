// Upload of a 1 MiB and a 16 MiB web image into the simulator on loopback,
// and the download of it back, against a raw TCP copy of the same bytes
// measured in the same run. The ratio shows what the login, the element
// framing and the module's answer cost on top of moving the bytes. Target:
// at most 1.2. Then the client's peak resident memory for an upload and a
// download of a 1 MiB and a 64 MiB image, each in a process of its own: the
// transfers go in pieces, so the two should be the same.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devlib/kst.h"
#include "devlib/tcp_session.h"
#include "platform/net.h"
#include "webimage/packer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Simulator {
    pid_t pid = -1;
    uint16_t tcpPort = 0;
    ~Simulator() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

bool StartSimulator(const std::string& path, const std::string& password, Simulator& sim) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    sim.pid = fork();
    if (sim.pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(path.c_str(), path.c_str(), "--bind", "127.0.0.1", "--udp-port", "0", "--tcp-port",
              "0", "--password", password.c_str(), "--max-upload", "134217728", "--no-http",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    // listening udp=ADDR:PORT tcp=ADDR:PORT modules=N
    const auto tcp = line.find("tcp=");
    if (tcp == std::string::npos) return false;
    const auto colon = line.find(':', tcp);
    sim.tcpPort = static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1));
    return sim.tcpPort != 0;
}

// A valid web image of about `total` bytes: the simulator checks what it gets.
std::string MakeImage(const fs::path& dir, size_t total, const std::string& name) {
    const fs::path src = dir / (name + "-files");
    fs::create_directories(src);
    const size_t files = 16;
    std::vector<char> data(total / files);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + 7);
    for (size_t f = 0; f < files; ++f) {
        std::ofstream(src / ("file" + std::to_string(f) + ".bin"), std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    std::string directory = src.string();
    const std::string image = (dir / name).string();
    if (ff::webimage::MakeWebImage(directory, image, [](std::string_view) {}) != 1) return {};
    return image;
}

int32_t LoggedInSlot(const std::string& password) {
    DeviceRecord record{};
    record.productCode = 0x80005001;
    record.modelId = 29089;
    record.flags = KST_DEVICE_FLAG_ADDRESSED;
    record.ipAddress = record.sourceAddress = ff::net::LoopbackAddress();
    int32_t slot = -1;
    kst_Initialize();
    if (kst_Attach(&record, &slot) != KST_OK) return -1;
    if (kst_Login(slot, password.c_str()) != KST_OK) return -1;
    kst_SetDeviceTiming(slot, 20000, 5);
    return slot;
}

// The session is open, as the raw copy's connection is: both clocks cover
// the file, moving its bytes and the module's answer.
template <typename Transfer>
double TransferSeconds(const std::string& password, Transfer transfer) {
    const int32_t slot = LoggedInSlot(password);
    if (slot < 0) return -1;
    const auto start = Clock::now();
    const int32_t r = transfer(slot);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return r == KST_OK ? seconds : -1;
}

double UploadSeconds(const std::string& image, const std::string& password) {
    return TransferSeconds(password,
                           [&](int32_t slot) { return kst_UpdateFs(slot, image.c_str()); });
}

double PullSeconds(const std::string& into, const std::string& password) {
    return TransferSeconds(password,
                           [&](int32_t slot) { return kst_DownloadFs(slot, into.c_str()); });
}

// Peak resident memory in KiB of a fresh process that runs one transfer; -1
// when the transfer failed.
template <typename Transfer>
long PeakKiB(const std::string& password, Transfer transfer) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        long kib = -1;
        if (TransferSeconds(password, transfer) >= 0) {
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            kib = usage.ru_maxrss;
        }
        (void)!write(fds[1], &kib, sizeof kib);
        _exit(0);
    }
    close(fds[1]);
    long kib = -1;
    if (read(fds[0], &kib, sizeof kib) != sizeof kib) kib = -1;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return kib;
}

// Where the raw copy's reader keeps what it receives: in memory, as a
// module does, or in a file synced to the disk before it answers, as the
// pull's client does (its image must survive a power cut).
enum class Keep { Memory, SyncedFile };

// The same bytes read from the file and sent through a plain loopback
// connection to a reader that keeps them and answers one byte at the end:
// the least any upload (or, into a synced file, any pull) can cost.
double RawCopySeconds(const std::string& image, Keep keep = Keep::Memory) {
    ff::net::Socket listener = ff::net::Listen(ff::net::LoopbackAddress(), 0);
    const uint16_t port = ff::net::LocalPort(listener.get());
    const auto size = static_cast<size_t>(fs::file_size(image));
    std::thread reader([&] {
        ff::net::Socket conn = ff::net::Accept(listener.get());
        // Like a module, the reader keeps what it receives.
        std::vector<uint8_t> kept(size);
        size_t got = 0;
        while (got < size) {
            const long n = ff::net::Receive(conn.get(), std::span(kept).subspan(got));
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (keep == Keep::SyncedFile) {
            const int fd = ::open((image + ".raw").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // In pieces of the size the pull writes, then synced as its commit is.
            for (size_t at = 0; fd >= 0 && at < got; at += 64 * 1024) {
                const size_t n = std::min<size_t>(64 * 1024, got - at);
                if (::write(fd, kept.data() + at, n) != ssize_t(n)) break;
            }
            if (fd >= 0) {
                ::fsync(fd);
                ::close(fd);
            }
        }
        const uint8_t ack[1] = {1};
        ff::net::SendAll(conn.get(), ack);
    });
    ff::net::Socket fd = ff::net::OpenTcp();
    ff::net::SetNonBlocking(fd.get(), true);
    ff::net::StartConnect(fd.get(), ff::net::LoopbackAddress(), port);
    ff::net::WaitWritable(fd.get(), 5000);
    ff::net::SetNonBlocking(fd.get(), false);
    const auto start = Clock::now();
    std::vector<uint8_t> bytes(size);
    std::ifstream(image, std::ios::binary)
        .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    ff::net::SendAll(fd.get(), bytes);
    uint8_t ack[1];
    ff::net::Receive(fd.get(), ack);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    reader.join();
    return seconds;
}

template <typename F>
double Best(int runs, F f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const double s = f();
        if (s < 0) return -1;
        best = std::min(best, s);
    }
    return best;
}

}  // namespace

int main() {
    const char* build = std::getenv("FF_BUILD_DIR");
    const std::string simPath = std::string(build ? build : "build") + "/tavorsim";
    const fs::path dir =
        fs::temp_directory_path() / ("ff-bench-upload-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string password = "bench";
    Simulator sim;
    if (!StartSimulator(simPath, password, sim)) {
        std::fprintf(stderr, "bench_upload: cannot start %s\n", simPath.c_str());
        return 1;
    }
    ff::devlib::SetTcpModulePort(sim.tcpPort);
    int status = 0;
    // The client's memory first, while this process holds little that a
    // child would inherit: the same for a small and a large image.
    for (const auto& [label, size] :
         {std::pair{"1 MiB", size_t(1) << 20}, std::pair{"64 MiB", size_t(64) << 20}}) {
        const std::string image = MakeImage(dir, size, "rss-" + std::to_string(size));
        const long up =
            PeakKiB(password, [&](int32_t slot) { return kst_UpdateFs(slot, image.c_str()); });
        const std::string pulled = image + ".pulled";
        const long down =
            PeakKiB(password, [&](int32_t slot) { return kst_DownloadFs(slot, pulled.c_str()); });
        if (up < 0 || down < 0) status = 1;
        std::printf("peak RSS %-6s: upload %ld KiB, pull %ld KiB\n", label, up, down);
    }
    for (const auto& [label, size] :
         {std::pair{"1 MiB", size_t(1) << 20}, std::pair{"16 MiB", size_t(16) << 20}}) {
        const std::string image = MakeImage(dir, size, "image-" + std::to_string(size));
        if (image.empty()) {
            std::printf("upload %-6s: FAILED to pack the image\n", label);
            status = 1;
            continue;
        }
        const double upload = Best(5, [&] { return UploadSeconds(image, password); });
        const double raw = Best(5, [&] { return RawCopySeconds(image); });
        if (upload < 0 || raw <= 0) {
            std::printf("upload %-6s: FAILED\n", label);
            status = 1;
            continue;
        }
        std::printf("upload %-6s: %8.2f ms, raw TCP copy %8.2f ms, ratio %.2f (target <= 1.2)\n",
                    label, upload * 1e3, raw * 1e3, upload / raw);
        const std::string pulled = image + ".pulled";
        const double pull = Best(5, [&] { return PullSeconds(pulled, password); });
        const double rawSynced = Best(5, [&] { return RawCopySeconds(image, Keep::SyncedFile); });
        if (pull < 0 || rawSynced <= 0) {
            std::printf("pull   %-6s: FAILED\n", label);
            status = 1;
            continue;
        }
        // The pull ends with the image synced to the disk; so does its baseline.
        std::printf(
            "pull   %-6s: %8.2f ms, raw TCP copy into a synced file %8.2f ms, ratio %.2f (target "
            "<= 1.2)\n",
            label, pull * 1e3, rawSynced * 1e3, pull / rawSynced);
    }
    fs::remove_all(dir);
    return status;
}
