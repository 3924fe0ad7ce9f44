// tavorsim as a server others can reach: each case runs a hostile peer
// against the running simulator on loopback and checks that a good client
// still completes an upload meanwhile.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/image_check.h"
#include "sim/image_store.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using sim_test::SimProcess;

// One small image is shared by every good-client upload in this file.
const Bytes kGoodImage = sim_test::MakeImage({{"index.html", "<html>good</html>"}});

class SimServer : public testing::Test {
protected:
    void SetUp() override {
        // The directory name joins the process id with the test name, so each case gets its own
        // store.
        dir_ = fs::temp_directory_path() /
               ("tavorsim-server-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        // SetUp clears the directory and makes it again, so a case never starts with files left by
        // an earlier run.
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A simulator with password "pw" on kernel-chosen ports.
    std::unique_ptr<SimProcess> Start(std::vector<std::string> extra) {
        // A failed ReadPorts is only recorded as a test failure, and the process is still
        // returned, with udpPort and tcpPort left at 0.
        std::vector<std::string> args = {"--udp-port", "0", "--tcp-port", "0", "--password", "pw"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto sim = std::make_unique<SimProcess>(args);
        EXPECT_TRUE(sim->ReadPorts());
        return sim;
    }
    // The whole file is read in binary mode; a missing file yields an empty string.
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
};

TEST_F(SimServer, PlantedLinksInTheStoreAreNeverWrittenThrough) {
    const fs::path store = dir_ / "store";
    const fs::path outside = dir_ / "outside";
    fs::create_directories(store);
    fs::create_directories(outside / "tree");
    std::ofstream(outside / "victim") << "keep";
    std::ofstream(outside / "tree" / "precious") << "keep";
    // The links are made after Start because the temporary names include the running simulator's
    // pid.
    auto sim = Start({"--store", store.string()});
    // Every name the store writes or clears, and the temporary names of the
    // simulator's first writes, point outside.
    fs::create_symlink(outside / "victim", store / "image.bin");
    fs::create_symlink(outside / "victim", store / "image.bin.part");
    fs::create_symlink(outside / "tree", store / "files");
    fs::create_symlink(outside / "tree", store / "files.new");
    // Eight temporary names are planted, with suffixes -0 to -7 after the pid, each pointing at
    // the outside file.
    for (int n = 0; n < 8; ++n)
        fs::create_symlink(outside / "victim", store / (".image.bin." + std::to_string(sim->pid()) +
                                                        "-" + std::to_string(n) + ".tmp"));

    // The upload must still be accepted with every one of these names pointing outside the store.
    EXPECT_EQ(sim_test::GoodUpload(sim->tcpPort, "pw", kGoodImage), 1);
    EXPECT_EQ(Read(outside / "victim"), "keep");
    EXPECT_EQ(Read(outside / "tree" / "precious"), "keep");
    // The outside tree must still hold at least one entry, so nothing in it was cleared through
    // the files link.
    EXPECT_EQ(fs::directory_iterator(outside / "tree") != fs::directory_iterator(), true);
    // After the upload, image.bin and files must be a real file and a real directory holding the
    // new content, not the planted links.
    EXPECT_FALSE(fs::is_symlink(store / "image.bin"));
    EXPECT_EQ(Read(store / "image.bin"), std::string(kGoodImage.begin(), kGoodImage.end()));
    EXPECT_FALSE(fs::is_symlink(store / "files"));
    EXPECT_EQ(Read(store / "files" / "index.html"), "<html>good</html>");
}

// Each case gives the mode for the directory, whether its owner is changed to uid and gid 65534,
// and whether storing is expected to succeed.
struct ModeCase {
    const char* name;
    mode_t mode;
    bool otherOwner;
    bool stored;
};

class SimStoreOwner : public testing::TestWithParam<ModeCase> {};

TEST_P(SimStoreOwner, OthersMayNotWriteIntoTheStore) {
    // The case name is appended to the directory name so the five cases do not collide.
    const fs::path dir = fs::temp_directory_path() /
                         ("tavorsim-owner-" + std::to_string(getpid()) + GetParam().name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(chmod(dir.c_str(), GetParam().mode), 0);
    // Changing a directory's owner needs root, so without an effective uid of 0, or if chown
    // fails, the case is skipped.
    if (GetParam().otherOwner && (geteuid() != 0 || chown(dir.c_str(), 65534, 65534) != 0))
        GTEST_SKIP() << "needs root to hand the directory to another user";
    std::string error;
    // StoreImage is called directly with the file list from CheckWebImage, without a running
    // simulator.
    const auto check = ff::sim::CheckWebImage(kGoodImage);
    // The return value and the existence of image.bin must both match the expected result, and the
    // error text is shown if they do not.
    EXPECT_EQ(ff::sim::StoreImage(dir.string(), kGoodImage, check.files, error), GetParam().stored)
        << error;
    EXPECT_EQ(fs::exists(dir / "image.bin"), GetParam().stored);
    fs::remove_all(dir);
}

// Group-writable and world-writable directories are refused. A sticky world-writable directory is
// accepted only while it belongs to the test's own user.
INSTANTIATE_TEST_SUITE_P(Modes, SimStoreOwner,
                         testing::Values(ModeCase{"Private", 0755, false, true},
                                         ModeCase{"WorldWritable", 0777, false, false},
                                         ModeCase{"GroupWritable", 0775, false, false},
                                         ModeCase{"StickyOurs", 01777, false, true},
                                         ModeCase{"StickyAnothers", 01777, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimServer, UploadWithoutLoginKeepsNoData) {
    auto sim = Start({});
    // Resident memory is sampled before the unauthenticated data arrives, to measure how much it
    // grows.
    const long before = sim->RssKb();
    ff::net::Socket attacker = sim_test::ConnectFrom("127.0.0.2", sim->tcpPort);
    ASSERT_TRUE(attacker.valid());
    tcptest::WriteBytes(attacker.get(), sim_test::UploadHead());
    EXPECT_EQ(tcptest::ReadUpTo(attacker.get(), 12, 20000).at(1), 0x00);  // refused at once
    // One data element that claims 60 MB, 32 MB of which arrive.
    const uint32_t claimed = 60u << 20;
    // 60u << 20 is 0x03C00000, so the shifts give the bytes 0x03 and 0xC0 and the claimed size
    // reads big-endian as 03 C0 00 00.
    Bytes head = {1, 0, 0, 0, uint8_t(claimed >> 24), uint8_t(claimed >> 16), 0, 0};
    tcptest::WriteBytes(attacker.get(), head);
    const Bytes block(1 << 20, 0x5A);
    // Thirty-two blocks of 1 MiB each send 32 MiB of the 60 MiB claimed, so the element is never
    // completed.
    for (int i = 0; i < 32; ++i) tcptest::WriteBytes(attacker.get(), block);

    EXPECT_EQ(sim_test::GoodUpload(sim->tcpPort, "pw", kGoodImage), 1);
    // Resident memory may grow by less than 8 MiB while the good upload completes, far below the
    // 32 MiB that was sent.
    EXPECT_LT(sim->RssKb() - before, 8 * 1024) << "KiB grown";
}

TEST_F(SimServer, PeerThatDoesNotReadIsNotReadFrom) {
    // 262144 bytes is 256 KiB of queued output per connection.
    auto sim = Start({"--max-queued-output", "262144"});
    // A 1 MB image, then many requests for it that the peer never reads.
    std::string big(1 << 20, 'x');
    const Bytes image = sim_test::MakeImage({{"big.bin", big}});
    ASSERT_EQ(sim_test::GoodUpload(sim->tcpPort, "pw", image), 1);
    const long before = sim->RssKb();
    ff::net::Socket attacker = sim_test::ConnectFrom("127.0.0.2", sim->tcpPort);
    ASSERT_EQ(sim_test::LogIn(attacker.get(), "pw"), 1);
    // This request differs from UploadHead only in byte 11 (0x02 instead of 0x01) and in a zero at
    // byte 12.
    const Bytes download = {'W', 1, 0, 12, 1, 0, 0, 0, 0x00, 0x01, 0x80, 0x02, 0, 0, 0, 0};
    Bytes requests;
    // Two hundred copies are joined and written in one go, and the peer reads nothing back yet.
    for (int i = 0; i < 200; ++i) requests.insert(requests.end(), download.begin(), download.end());
    tcptest::WriteBytes(attacker.get(), requests);
    // The pause gives the simulator time to take in the requests before memory is sampled again.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // The same image again, so that every answer the peer is owed stays 1 MB.
    EXPECT_EQ(sim_test::GoodUpload(sim->tcpPort, "pw", image), 1);
    // 200 answers of 1 MB would be 200 MB; the cap holds all but a few.
    EXPECT_LT(sim->RssKb() - before, 32 * 1024) << "KiB grown";
    // Once the peer reads, it gets every answer.
    size_t got = 0;
    // Each of the 200 answers is counted as 12 + 8 bytes, the image size plus 4 - size % 4 bytes
    // of padding (1 to 4), and 12 more.
    const size_t want = 200 * (12 + 8 + image.size() + (4 - image.size() % 4) + 12);
    while (got < want) {
        const auto chunk =
            tcptest::ReadUpTo(attacker.get(), std::min<size_t>(1 << 20, want - got), 20000);
        // An empty read, after a 20000 ms wait or at close, ends the loop, so any shortfall shows
        // in the comparison below.
        if (chunk.empty()) break;
        got += chunk.size();
    }
    EXPECT_EQ(got, want);
}

TEST_F(SimServer, OneSourceCannotTakeEverySlot) {
    // Eight connections fill the limit of 8, but a limit of 4 per source address keeps room for
    // the good client on 127.0.0.1.
    auto sim = Start({"--max-connections", "8", "--max-per-source", "4"});
    std::vector<ff::net::Socket> attackers;
    for (int i = 0; i < 8; ++i) {
        attackers.push_back(sim_test::ConnectFrom("127.0.0.2", sim->tcpPort));
        ASSERT_TRUE(attackers.back().valid());
    }
    EXPECT_EQ(sim_test::GoodUpload(sim->tcpPort, "pw", kGoodImage), 1);
    int closed = 0;
    // Each connection gets 2000 ms to show a close, and SeesClose is summed as 0 or 1.
    for (auto& a : attackers) closed += tcptest::SeesClose(a.get(), 2000);
    EXPECT_EQ(closed, 4);  // the four beyond the address's share
}

TEST_F(SimServer, IdleAndSlowPeersAreCutOff) {
    // Both timeouts are 300 ms, short enough to pass many times over during the loop below.
    auto sim = Start({"--idle-timeout", "300", "--frame-timeout", "300"});
    ff::net::Socket idle = sim_test::ConnectFrom("127.0.0.2", sim->tcpPort);
    ff::net::Socket slow = sim_test::ConnectFrom("127.0.0.3", sim->tcpPort);
    ff::net::Socket busy = sim_test::ConnectFrom("127.0.0.4", sim->tcpPort);
    // The slow one begins a long frame and adds a byte now and then; the busy
    // one sends whole frames at the same pace and takes its answers.
    tcptest::WriteBytes(slow.get(), {0x60, 1, 0xFF, 0xFF});
    bool slowClosed = false;
    for (int i = 0; i < 30 && !slowClosed; ++i) {
        tcptest::WriteBytes(slow.get(), {0});
        tcptest::WriteBytes(busy.get(), sim_test::ChallengeRequest());
        // Each round requires a full 8-byte challenge answer for the busy peer before the slow
        // peer is checked for a close.
        EXPECT_EQ(tcptest::ReadUpTo(busy.get(), 8, 20000).size(), 8u);
        slowClosed = tcptest::SeesClose(slow.get(), 100);
    }
    EXPECT_TRUE(slowClosed);
    EXPECT_EQ(sim_test::GoodUpload(sim->tcpPort, "pw", kGoodImage), 1);
    // The idle connection, which has sent nothing at all, must be closed within 20000 ms.
    EXPECT_TRUE(tcptest::SeesClose(idle.get(), 20000));
    // Busy until just now, so still served.
    tcptest::WriteBytes(busy.get(), sim_test::ChallengeRequest());
    EXPECT_EQ(tcptest::ReadUpTo(busy.get(), 8, 20000).size(), 8u);
}

TEST_F(SimServer, GuessingDelaysOnlyTheGuessersAddress) {
    // The login delay is 5000 ms, with the maximum also at 5000 ms, so the delayed answer arrives
    // at a fixed time.
    auto sim = Start({"--login-delay", "5000", "--login-delay-max", "5000"});
    ff::net::Socket attacker = sim_test::ConnectFrom("127.0.0.2", sim->tcpPort);
    EXPECT_EQ(sim_test::LogIn(attacker.get(), "guess1"), 0);
    // The second failure from that address is answered 5 s late; meanwhile
    // another address logs in and uploads, and the guesser still waits.
    tcptest::WriteBytes(attacker.get(), sim_test::ChallengeRequest());
    const auto challenge = tcptest::ReadUpTo(attacker.get(), 8, 20000);
    ASSERT_EQ(challenge.size(), 8u);
    tcptest::WriteBytes(attacker.get(),
                        sim_test::Credential("guess2", std::span(challenge).subspan(4)));
    EXPECT_EQ(sim_test::GoodUpload(sim->tcpPort, "pw", kGoodImage), 1);
    pollfd waiting{attacker.get(), POLLIN, 0};
    // poll with a timeout of 0 returns 0 only when nothing is readable yet.
    EXPECT_EQ(poll(&waiting, 1, 0), 0) << "the guess was answered before its delay";
    // The late answer is the credential frame with status 0, a refusal.
    EXPECT_EQ(tcptest::ReadUpTo(attacker.get(), 4, 20000), (Bytes{1, 0, 0, 0}));
}

TEST_F(SimServer, ManyEntriesOfOneNameAreStored) {
    const fs::path store = dir_ / "store";
    auto sim = Start({"--store", store.string()});
    // Forty thousand entries share one name and have empty contents.
    std::vector<sim_test::File> files(40000, {"same.html", ""});
    const Bytes image = sim_test::MakeImage(files);
    ff::net::Socket attacker = sim_test::ConnectFrom("127.0.0.2", sim->tcpPort);
    ASSERT_EQ(sim_test::LogIn(attacker.get(), "pw"), 1);
    tcptest::WriteBytes(attacker.get(), sim_test::UploadHead());
    tcptest::WriteBytes(attacker.get(), sim_test::AsElements(image));
    // The good upload is given 60000 ms because it runs while the large image is being handled.
    EXPECT_EQ(sim_test::GoodUpload(sim->tcpPort, "pw", kGoodImage, 60000), 1);
    // The upload with 40000 entries must also be accepted, with status byte 0x01.
    EXPECT_EQ(tcptest::ReadUpTo(attacker.get(), 12, 60000).at(1), 0x01);
}

TEST_F(SimServer, LogStopsAtItsLimitWithOneNote) {
    const fs::path log = dir_ / "log.json";
    // The log limit is 20000 bytes.
    const uint64_t limit = 20000;
    auto sim = Start({"--log", log.string(), "--log-max", std::to_string(limit)});
    const uint32_t loopback = ff::net::LoopbackAddress();
    ff::net::Socket sock = ff::net::OpenUdp(loopback, 0, ff::net::Broadcast::Off);
    const Bytes junk(200, 0x33);
    // Five hundred datagrams of 200 bytes each are sent to the UDP port, enough to pass the limit
    // if each one is logged.
    for (int i = 0; i < 500; ++i) ff::net::SendTo(sock.get(), loopback, sim->udpPort, junk);
    EXPECT_EQ(sim_test::GoodUpload(sim->tcpPort, "pw", kGoodImage), 1);
    // The simulator is stopped before the log is read, so every line it wrote is on disk.
    EXPECT_EQ(sim->Stop(), 0);

    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("\"event\":\"log-full\""), std::string::npos) << lines.back();
    size_t notes = 0;
    for (const auto& l : lines) notes += l.find("log-full") != std::string::npos;
    EXPECT_EQ(notes, 1u);
    // The file may pass the limit only by the length of the final note line plus its newline.
    EXPECT_LE(fs::file_size(log), limit + lines.back().size() + 1);
}

}  // namespace
