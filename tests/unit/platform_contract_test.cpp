// What the layers above expect of the platform layer, in cases that mean
// the same on every system it is built for: Linux here, Windows under Wine.
// Sockets stay on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/net.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;
using namespace ff;

namespace {

// Values count up from first and wrap after 255 because the element type is uint8_t, so
// Bytes(3000) repeats the 0..255 run and Bytes(100, 7) starts at 7.
std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0) {
    std::vector<uint8_t> b(n);
    std::iota(b.begin(), b.end(), first);
    return b;
}

std::vector<uint8_t> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ---- datagrams ----

struct UdpPair {
    // Port 0 lets the system pick free ports, which the tests read back through LocalPort instead
    // of fixing numbers that could be taken.
    net::Socket a = net::OpenUdp(net::LoopbackAddress(), 0, net::Broadcast::Off);
    net::Socket b = net::OpenUdp(net::LoopbackAddress(), 0, net::Broadcast::Off);
};

TEST(PlatformUdp, DatagramArrivesWithSenderAndDestination) {
    UdpPair p;
    ASSERT_TRUE(p.a.valid() && p.b.valid());
    // Packet information is turned on before the send, since the destination address and interface
    // index checked below come with it.
    ASSERT_TRUE(net::EnablePacketInfo(p.b.get()));
    const auto data = Bytes(20);
    ASSERT_TRUE(net::SendTo(p.a.get(), net::LoopbackAddress(), net::LocalPort(p.b.get()), data));
    const net::SocketHandle wait[] = {p.b.get()};
    // The wait returns 0 here, the one handle in the list, and -1 once it runs out, as further
    // down.
    ASSERT_EQ(net::WaitReadable(wait, 2000), 0);
    std::vector<uint8_t> buf(64);
    net::Datagram d;
    ASSERT_EQ(net::ReceiveFrom(p.b.get(), buf, 64, d), net::RecvStatus::Ok);
    EXPECT_EQ(d.length, 20u);
    EXPECT_EQ(d.fullLength, 20u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 20), data);
    EXPECT_EQ(d.from, net::LoopbackAddress());
    EXPECT_EQ(d.fromPort, net::LocalPort(p.a.get()));
    EXPECT_EQ(d.localAddress, net::LoopbackAddress());
    EXPECT_NE(d.interfaceIndex, 0);
}

TEST(PlatformUdp, LongDatagramIsConsumedAsTooLargeAndShortOneCutToTheBuffer) {
    UdpPair p;
    const uint16_t port = net::LocalPort(p.b.get());
    ASSERT_TRUE(net::SendTo(p.a.get(), net::LoopbackAddress(), port, Bytes(3000)));
    ASSERT_TRUE(net::SendTo(p.a.get(), net::LoopbackAddress(), port, Bytes(100, 7)));
    const net::SocketHandle wait[] = {p.b.get()};
    std::vector<uint8_t> buf(50);
    net::Datagram d;
    ASSERT_EQ(net::WaitReadable(wait, 2000), 0);
    // With 2048 as the third argument, the 3000-byte datagram is over it and is consumed as
    // TooLarge with fullLength 3000 and nothing copied; the 100-byte one is under it but longer
    // than the 50-byte buffer, so it comes back Ok with 50 bytes kept and fullLength 100.
    EXPECT_EQ(net::ReceiveFrom(p.b.get(), buf, 2048, d), net::RecvStatus::TooLarge);
    EXPECT_EQ(d.fullLength, 3000u);
    EXPECT_EQ(d.length, 0u);
    ASSERT_EQ(net::WaitReadable(wait, 2000), 0);
    EXPECT_EQ(net::ReceiveFrom(p.b.get(), buf, 2048, d), net::RecvStatus::Ok);
    EXPECT_EQ(d.fullLength, 100u);
    EXPECT_EQ(d.length, 50u);
    EXPECT_EQ(buf[0], 7);
    // Nothing left: the receive does not wait.
    EXPECT_EQ(net::ReceiveFrom(p.b.get(), buf, 2048, d), net::RecvStatus::Empty);
    EXPECT_EQ(net::WaitReadable(wait, 50), -1);
}

// ---- streams ----

TEST(PlatformTcp, ConnectSendReceiveAndAStalledPeer) {
    net::Socket listener = net::Listen(net::LoopbackAddress(), 0);
    ASSERT_TRUE(listener.valid());
    net::Socket client = net::OpenTcp();
    // The connect is started non-blocking so it can end as InProgress, in which case writability
    // marks its completion and ConnectSucceeded tells success from failure.
    ASSERT_TRUE(net::SetNonBlocking(client.get(), true));
    const auto start = net::StartConnect(client.get(), net::LoopbackAddress(), net::LocalPort(listener.get()));
    ASSERT_NE(start, net::ConnectStart::Failed);
    if (start == net::ConnectStart::InProgress) {
        ASSERT_EQ(net::WaitWritable(client.get(), 2000), 1);
    }
    EXPECT_TRUE(net::ConnectSucceeded(client.get()));
    ASSERT_TRUE(net::SetNonBlocking(client.get(), false));
    uint32_t peer = 0;
    const net::SocketHandle listening[] = {listener.get()};
    // A readable listener has a connection waiting, so Accept returns it along with the peer's
    // address.
    ASSERT_EQ(net::WaitReadable(listening, 2000), 0);
    net::Socket server = net::Accept(listener.get(), &peer);
    ASSERT_TRUE(server.valid());
    EXPECT_EQ(peer, net::LoopbackAddress());

    ASSERT_TRUE(net::SendAll(client.get(), Bytes(1000)));
    std::vector<uint8_t> got;
    std::vector<uint8_t> buf(4096);
    while (got.size() < 1000) {
        const long n = net::Receive(server.get(), buf);
        ASSERT_GT(n, 0);
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
    EXPECT_EQ(got, Bytes(1000));

    // A peer that reads nothing: the sends that must not wait come back
    // with 0 once the buffers are full, and the bounded one gives up.
    const auto chunk = Bytes(64 * 1024);
    long taken = 1;
    // At most 4096 chunks of 64 KiB keep the loop finite; it stops at the first send that takes
    // nothing.
    for (int i = 0; i < 4096 && taken > 0; ++i) taken = net::SendNow(client.get(), chunk);
    EXPECT_EQ(taken, 0);
    // With the bound of 100, SendAll gives up against the full buffers and reports false instead
    // of waiting for a reader that never comes.
    EXPECT_FALSE(net::SendAll(client.get(), chunk, 100));
    // Closed with unread data the peer resets the connection; the blocking
    // receive still returns instead of waiting.
    server.reset();
    EXPECT_LE(net::Receive(client.get(), buf), 0);
}

TEST(PlatformTcp, RefusedConnectEndsTheWaitAtOnce) {
    // A port that was just free on 127.0.0.1: nobody listens there.
    uint16_t port = 0;
    {
        // The listener closes at the end of this block, freeing the port it was given, so a
        // connect to it should be refused.
        net::Socket probe = net::Listen(net::LoopbackAddress(), 0);
        port = net::LocalPort(probe.get());
    }
    net::Socket client = net::OpenTcp();
    ASSERT_TRUE(net::SetNonBlocking(client.get(), true));
    const auto start = net::StartConnect(client.get(), net::LoopbackAddress(), port);
    // Some systems report the refusal from the connect call itself, which leaves nothing to time.
    if (start == net::ConnectStart::Failed) return;  // refused within the call
    ASSERT_EQ(start, net::ConnectStart::InProgress);
    const auto before = std::chrono::steady_clock::now();
    // A refused connect also makes the socket writable; ending under 4 s of the 5000 ms allowed
    // shows the refusal, not the timeout, ended the wait.
    EXPECT_EQ(net::WaitWritable(client.get(), 5000), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4));
    EXPECT_FALSE(net::ConnectSucceeded(client.get()));
}

// ---- files ----

class PlatformFiles : public testing::Test {
protected:
    // Each test runs inside its own fresh working directory, so the short relative names below
    // cannot collide and are removed afterwards.
    test_support::ScratchWorkingDir scratch_{"ffpf"};
};

// WriteAt(0) overwrites the first two of the eight bytes, and the next Write still continues at
// offset 8, giving AA BB 2 3 4 5 6 7 100 101; until Commit the old three-byte file stays visible.
TEST_F(PlatformFiles, ReplacementAppearsOnlyOnCommitAndWriteAtKeepsThePosition) {
    { std::ofstream("out.bin", std::ios::binary) << "old"; }
    {
        files::ReplacementFile r = files::ReplacementFile::Create("out.bin");
        ASSERT_TRUE(r.ok());
        ASSERT_TRUE(r.Write(Bytes(8)));
        ASSERT_TRUE(r.WriteAt(0, std::vector<uint8_t>{0xAA, 0xBB}));
        ASSERT_TRUE(r.Write(Bytes(2, 100)));
        EXPECT_EQ(ReadAll("out.bin"), (std::vector<uint8_t>{'o', 'l', 'd'}));
        ASSERT_TRUE(r.Commit());
    }
    EXPECT_EQ(ReadAll("out.bin"), (std::vector<uint8_t>{0xAA, 0xBB, 2, 3, 4, 5, 6, 7, 100, 101}));
    {
        // Going out of scope without Commit leaves the ten committed bytes in place.
        files::ReplacementFile dropped = files::ReplacementFile::Create("out.bin");
        ASSERT_TRUE(dropped.Write(Bytes(4)));
    }
    EXPECT_EQ(ReadAll("out.bin").size(), 10u);
    const auto listing = files::ListDirectory(".", 10);
    EXPECT_EQ(listing.names, std::vector<std::string>{"out.bin"});  // no temporary file left
}

TEST_F(PlatformFiles, DirectoriesAreNeverReadOrReplacedAsFiles) {
    fs::create_directory("dir");
    EXPECT_FALSE(files::InputFile::Open("dir").ok());
    EXPECT_FALSE(files::ReplacementFile::Create("dir").ok());
    EXPECT_EQ(files::TypeOf("dir"), files::EntryType::Directory);
    EXPECT_EQ(files::TypeOf("missing"), files::EntryType::Missing);
    EXPECT_FALSE(files::WhyNotReadable("missing").empty());
    EXPECT_EQ(files::StateOfDirectory("dir"), files::DirectoryState::Empty);
}

TEST_F(PlatformFiles, InputFileGivesSizeTimesAndIdentity) {
    { std::ofstream("a.txt", std::ios::binary) << "12345"; }
    // A time 400 days back cannot be mistaken for now; it must read back as the same Unix seconds
    // within one second.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time("a.txt", when);
    files::InputFile f = files::InputFile::Open("a.txt");
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f.Size(), 5u);
    ASSERT_TRUE(f.ModificationTime());
    const int64_t expected = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::file_clock::to_sys(when).time_since_epoch())
                                 .count();
    EXPECT_NEAR(double(*f.ModificationTime()), double(expected), 1.0);
    EXPECT_TRUE(f.CreationTime());
    EXPECT_EQ(files::IdentityOf("a.txt"), f.Id());
    std::vector<uint8_t> buf(16);
    // Read returns the bytes read, all 5 at once into the 16-byte buffer, then 0 at the end of the
    // file.
    EXPECT_EQ(f.Read(buf), 5);
    EXPECT_EQ(f.Read(buf), 0);
}

TEST_F(PlatformFiles, ListingIsInByteOrderAndStopsAtTheLimit) {
    // The names differ in order by byte value and by letter case: in byte order "B.x" (0x42) comes
    // before "_.x" (0x5F), which comes before "a.x" and "b.x".
    for (const char* n : {"b", "B", "a", "_"}) std::ofstream(n + std::string(".x")).put('x');
    const auto all = files::ListDirectory(".", 10);
    ASSERT_TRUE(all.ok);
    // "B.x" and "b.x" are one name on a case-insensitive file system.
    std::vector<std::string> sorted = all.names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(all.names, sorted);
    // With four entries and a limit of 2, only two names come back and truncated is set.
    const auto two = files::ListDirectory(".", 2);
    EXPECT_TRUE(two.truncated);
    EXPECT_EQ(two.names.size(), 2u);
}

TEST_F(PlatformFiles, StagingDirectoryTakesAnEmptyPlaceOnlyWhenComplete) {
    fs::create_directory("empty");
    {
        // Files go into the staging directory first; AddFile and Commit return an empty string on
        // success and an error text otherwise, and the target stays empty until Commit.
        files::StagingDirectory s = files::StagingDirectory::Create("empty");
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(s.AddFile("page.htm", Bytes(3), 1600000000), "");
        EXPECT_TRUE(fs::is_empty("empty"));
        EXPECT_EQ(s.Commit(), "");
    }
    EXPECT_EQ(ReadAll("empty/page.htm"), Bytes(3));
    files::InputFile page = files::InputFile::Open("empty/page.htm");
    EXPECT_EQ(page.ModificationTime(), 1600000000);
    {
        files::StagingDirectory s = files::StagingDirectory::Create("empty");
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(s.AddFile("other.htm", Bytes(1), 0), "");
        EXPECT_NE(s.Commit(), "");  // not empty any more: refused, and removed
    }
    EXPECT_EQ(files::ListDirectory(".", 10).names, std::vector<std::string>{"empty"});
}

// The simulator's store fills a directory and renames it into place while it
// still holds it. (Windows refuses to rename a directory while something
// below it is open, so only the held directory itself is renamed.)
TEST_F(PlatformFiles, HeldDirectoryCanBeRenamedIntoPlace) {
    ASSERT_TRUE(files::Directory::MakePath("x/y"));
    files::Directory x = files::Directory::Open("x");
    ASSERT_TRUE(x.ok());
    {
        // y is held only inside this block, so its handle is closed before the final RemoveTree.
        const files::Directory y = x.Sub("y");
        ASSERT_TRUE(y.ok());
        files::ReplacementFile r =
            files::ReplacementFile::CreateIn(y, "f.bin", files::Durability::Unsynced);
        ASSERT_TRUE(r.ok());
        ASSERT_TRUE(r.Write(Bytes(2)) && r.Commit());
        ASSERT_TRUE(x.MakeSub("w"));
        // w is made and removed again, so the rename moves y onto a name that is free; the file
        // written through y's handle then reads back under x/w.
        ASSERT_TRUE(x.RemoveTree("w") && x.Rename("y", "w"));
        EXPECT_EQ(ReadAll("x/w/f.bin"), Bytes(2));
        EXPECT_EQ(files::TypeOf("x/y"), files::EntryType::Missing);
    }
    // Windows removes a directory only once nothing holds it any more.
    EXPECT_TRUE(x.RemoveTree("w"));
    EXPECT_EQ(files::TypeOf("x/w"), files::EntryType::Missing);
}

}  // namespace
