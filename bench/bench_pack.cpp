// Packing and combining against the plain copies they resemble: `tar -cf`
// and `cat` of the same files, measured in the same run, each as a process
// of its own so that start-up costs and peak memory compare like for like.
//
//   bench_pack                      runs the comparison
//   bench_pack --pack DIR OUT       (child) packs DIR into OUT
//   bench_pack --combine IMG FW OUT (child) combines
//   bench_pack --copy OUT FILE...   (child) read/write copy through 128 KiB
//
// cat copies inside the kernel (copy_file_range) and never sees the bytes;
// the packer must, for the checksum. The plain read/write copy shows the
// floor for any copier that looks at every byte.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "webimage/combiner.h"
#include "webimage/packer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Run {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs argv with stdout sent to `stdoutPath` (or /dev/null) and reports the
// wall time and the child's peak resident memory.
Run Spawn(const std::vector<std::string>& args, const std::string& stdoutPath = "/dev/null") {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    Run r;
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return r;
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakKiB = ru.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&fa);
    return r;
}

// Best of several runs: the quietest one shows the cost of the work itself.
Run Best(int rounds, const std::vector<std::string>& args, const std::string& removeAfter,
         const std::string& stdoutPath = "/dev/null") {
    Run best;
    best.seconds = 1e9;
    for (int i = 0; i < rounds; ++i) {
        Run r = Spawn(args, stdoutPath);
        std::error_code ec;
        fs::remove(removeAfter, ec);
        if (!r.ok) return r;
        best.ok = true;
        best.seconds = std::min(best.seconds, r.seconds);
        best.peakKiB = std::max(best.peakKiB, r.peakKiB);
    }
    return best;
}

void WriteFileOf(const fs::path& p, size_t size, unsigned seed) {
    std::vector<char> chunk(64 * 1024);
    std::ofstream out(p, std::ios::binary);
    for (size_t done = 0; done < size; done += chunk.size()) {
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(seed * 131 + i * 7 + done);
        out.write(chunk.data(), std::streamsize(std::min(chunk.size(), size - done)));
    }
}

std::vector<std::string> MakeSet(const fs::path& dir, size_t fileSize) {
    fs::create_directory(dir);
    std::vector<std::string> files;
    for (unsigned i = 0; i < 128; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "page%03u.bin", i);
        WriteFileOf(dir / name, fileSize, i);
        files.push_back((dir / name).string());
    }
    return files;
}

int Child(int argc, char** argv) {
    auto quiet = [](std::string_view) {};
    if (argc == 4 && std::string(argv[1]) == "--pack") {
        std::string dir = argv[2];
        return ff::webimage::MakeWebImage(dir, argv[3], quiet) == 1 ? 0 : 1;
    }
    if (argc == 5 && std::string(argv[1]) == "--combine") {
        return ff::webimage::CombineWebImage(argv[2], argv[3], argv[4], quiet) == 1 ? 0 : 1;
    }
    if (argc >= 3 && std::string(argv[1]) == "--copy") {
        int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char> buf(128 * 1024);
        for (int i = 3; i < argc && out >= 0; ++i) {
            int in = ::open(argv[i], O_RDONLY);
            if (in < 0) return 1;
            for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;) {
                if (::write(out, buf.data(), size_t(n)) != n) return 1;
            }
            ::close(in);
        }
        return out >= 0 && ::close(out) == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "usage: %s [--pack DIR OUT | --combine IMG FW OUT]\n", argv[0]);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) return Child(argc, argv);
    const std::string self = fs::canonical("/proc/self/exe").string();
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/ffbench-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = tmpl;
    const int rounds = 9;
    bool ok = true;

    std::printf("copy buffer %zu KiB, best of %d runs each\n", ff::webimage::kCopyBufferSize / 1024,
                rounds);
    std::printf("%-16s %8s %8s %8s %8s %9s %9s %9s %13s\n", "set", "pack ms", "tar ms", "cat ms",
                "rw ms", "pack/tar", "pack/cat", "pack/rw", "peak RSS KiB");
    struct Set {
        const char* name;
        size_t fileSize;
    } const sets[] = {{"128 x 64 KiB", 64 * 1024}, {"128 x 1 MiB", 1024 * 1024}};
    for (const Set& s : sets) {
        const fs::path dir = root / (std::string("set") + std::to_string(s.fileSize));
        std::vector<std::string> files = MakeSet(dir, s.fileSize);
        const std::string image = (root / "out.img").string();
        // Warm the page cache so every contender reads from memory.
        Spawn({"cat", files[0]});
        Best(1, {self, "--pack", dir.string(), image}, image);

        std::vector<std::string> catArgs = {"cat"};
        catArgs.insert(catArgs.end(), files.begin(), files.end());
        const std::string tarOut = (root / "out.tar").string(),
                          catOut = (root / "out.cat").string();
        std::vector<std::string> copyArgs = {self, "--copy", catOut};
        copyArgs.insert(copyArgs.end(), files.begin(), files.end());
        Run pack, tar, cat, copy;
        pack = Best(rounds, {self, "--pack", dir.string(), image}, image);
        copy = Best(rounds, copyArgs, catOut);
        tar = Best(rounds, {"tar", "-cf", tarOut, "-C", root.string(), dir.filename().string()},
                   tarOut);
        cat = Best(rounds, catArgs, catOut, catOut);
        ok = ok && pack.ok && tar.ok && cat.ok && copy.ok;
        std::printf("%-16s %8.1f %8.1f %8.1f %8.1f %9.2f %9.2f %9.2f %13ld\n", s.name,
                    pack.seconds * 1e3, tar.seconds * 1e3, cat.seconds * 1e3, copy.seconds * 1e3,
                    pack.seconds / tar.seconds, pack.seconds / cat.seconds,
                    pack.seconds / copy.seconds, pack.peakKiB);
    }

    // A 16 MiB firmware: header, two 8 MiB sections less the header, and
    // the web image of the first set.
    const fs::path fw = root / "fw.bin", img = root / "fw-web.img";
    {
        std::vector<char> head(96, 0);
        const uint32_t l1 = 8 * 1024 * 1024 - 96, l2 = 8 * 1024 * 1024;
        for (int i = 0; i < 4; ++i) {
            head[72 + i] = char(l1 >> (8 * i));
            head[88 + i] = char(l2 >> (8 * i));
        }
        head[12] = 96;
        head[14] = 2;
        std::ofstream out(fw, std::ios::binary);
        out.write(head.data(), std::streamsize(head.size()));
        out.close();
        WriteFileOf(root / "sections.bin", size_t(l1) + l2, 7);
        std::ofstream app(fw, std::ios::binary | std::ios::app);
        std::ifstream in(root / "sections.bin", std::ios::binary);
        app << in.rdbuf();
    }
    std::string setDir = (root / "set65536").string();
    Spawn({self, "--pack", setDir, img.string()});
    const std::string combined = (root / "out.fw").string(), catOut = (root / "out.cat").string();
    Best(1, {self, "--combine", img.string(), fw.string(), combined}, combined);
    Run combine = Best(rounds, {self, "--combine", img.string(), fw.string(), combined}, combined);
    Run cat = Best(rounds, {"cat", fw.string(), img.string()}, catOut, catOut);
    Run copy = Best(rounds, {self, "--copy", catOut, fw.string(), img.string()}, catOut);
    ok = ok && combine.ok && cat.ok && copy.ok;
    std::printf("%-16s %8.1f %8s %8.1f %8.1f %9s %9.2f %9.2f %13ld\n", "combine 16 MiB",
                combine.seconds * 1e3, "-", cat.seconds * 1e3, copy.seconds * 1e3, "-",
                combine.seconds / cat.seconds, combine.seconds / copy.seconds, combine.peakKiB);

    std::error_code ec;
    fs::remove_all(root, ec);
    if (!ok) std::printf("a contender failed\n");
    return ok ? 0 : 1;
}
