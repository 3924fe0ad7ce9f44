// tavorsim as a process on 127.0.0.1 with ports of the kernel's choice: a
// raw search datagram addressed to it (never a broadcast), a login, and a
// clean exit on SIGTERM.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <filesystem>
#include <fstream>

#include "platform/md5.h"
#include "platform/net.h"
#include "sim_process.h"
#include "sim_test_image.h"

namespace {

using sim_test::SimProcess;

// A simulator process is started with kernel-chosen ports and two modules. The test then checks a
// unicast search, a digest login, an upload, a command 17 query and a SIGTERM exit, and afterwards
// inspects the store and the log on disk.
TEST(SimLoopback, SearchLoginAndCleanExit) {
    // The directory name carries the test process id so concurrent runs do not share it, and
    // remove_all first clears anything left by an earlier run with the same id.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tavorsim-loopback-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Port 0 lets the kernel pick both ports, so the real numbers are known only from the first
    // line the simulator prints.
    SimProcess sim({"--bind", "127.0.0.1", "--udp-port", "0", "--tcp-port", "0", "--modules", "2",
                    "--password", "pw", "--store", (dir / "store").string(), "--log",
                    (dir / "log.json").string()});
    // ReadLine blocks until the simulator prints its listening line or closes stdout.
    const std::string line = sim.ReadLine();
    unsigned udp = 0, tcp = 0, modules = 0;
    // sscanf returns 3 only when all of udp, tcp and modules were parsed; on failure the raw line
    // is streamed into the assertion message.
    ASSERT_EQ(std::sscanf(line.c_str(), "listening udp=127.0.0.1:%u tcp=127.0.0.1:%u modules=%u",
                          &udp, &tcp, &modules),
              3)
        << line;
    EXPECT_EQ(modules, 2u);

    const uint32_t loopback = ff::net::LoopbackAddress();
    // The client socket is bound to loopback with broadcast off, so the search reaches the
    // simulator only by its unicast address and port.
    ff::net::Socket sock = ff::net::OpenUdp(loopback, 0, ff::net::Broadcast::Off);
    ASSERT_TRUE(sock.valid());
    const std::vector<uint8_t> search = {0x01, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00};
    ASSERT_TRUE(ff::net::SendTo(sock.get(), loopback, uint16_t(udp), search));
    std::vector<std::vector<uint8_t>> replies;
    const int fds[] = {sock.get()};
    // The loop stops after two replies or as soon as WaitReadable returns anything other than 0
    // within 20000 ms; a receive that does not return Ok is skipped without counting.
    while (replies.size() < 2 && ff::net::WaitReadable(fds, 20000) == 0) {
        std::vector<uint8_t> buf(2048);
        ff::net::Datagram d;
        if (ff::net::ReceiveFrom(sock.get(), buf, 2048, d) != ff::net::RecvStatus::Ok) continue;
        EXPECT_EQ(d.from, loopback);
        EXPECT_EQ(d.fromPort, udp);  // replies leave from the serving port
        // The 2048-byte buffer is cut down to the datagram's real length before it is kept, so the
        // size checks below see 24 bytes and not 2048.
        buf.resize(d.length);
        replies.push_back(buf);
    }
    // Two replies are expected because --modules 2 makes one search answered by each module.
    ASSERT_EQ(replies.size(), 2u);
    for (const auto& r : replies) {
        ASSERT_EQ(r.size(), 24u);
        EXPECT_EQ(r[0], 0x81);
    }
    // The modules report the serving address and the one after it.
    EXPECT_EQ(std::vector<uint8_t>(replies[0].begin() + 20, replies[0].end()),
              (std::vector<uint8_t>{127, 0, 0, 1}));
    EXPECT_EQ(std::vector<uint8_t>(replies[1].begin() + 20, replies[1].end()),
              (std::vector<uint8_t>{127, 0, 0, 2}));

    ff::net::Socket conn = ff::net::OpenTcp();
    ASSERT_TRUE(conn.valid());
    // On loopback the connect is required to finish at once rather than report that it is in
    // progress.
    ASSERT_EQ(ff::net::StartConnect(conn.get(), loopback, uint16_t(tcp)),
              ff::net::ConnectStart::Connected);
    ASSERT_TRUE(ff::net::SendAll(conn.get(), std::vector<uint8_t>{0, 1, 0, 0}));
    std::vector<uint8_t> challenge(8);
    // The challenge answer is 8 bytes, and only its last four (subspan(4)) go into the digest,
    // after the password bytes "pw".
    ASSERT_EQ(ff::net::Receive(conn.get(), challenge), 8);
    const auto digest =
        ff::Md5(std::vector<uint8_t>{'p', 'w'}, std::span<const uint8_t>(challenge).subspan(4));
    // The four header bytes are followed by the 16-byte MD5 digest, so the credential frame is 20
    // bytes.
    std::vector<uint8_t> cred = {1, 1, 0, 16};
    cred.insert(cred.end(), digest.begin(), digest.end());
    ASSERT_TRUE(ff::net::SendAll(conn.get(), cred));
    std::vector<uint8_t> answer(4);
    ASSERT_EQ(ff::net::Receive(conn.get(), answer), 4);
    // Byte 1 of the answer is the login status, and 1 means accepted.
    EXPECT_EQ(answer, (std::vector<uint8_t>{1, 1, 0, 0}));

    // An upload, then command 17 reports the image the module now holds.
    const auto image = sim_test::MakeImage({{"index.html", "<html></html>"}});
    std::vector<uint8_t> upload = {'W', 1, 0, 12, 1, 0, 0, 0, 0x00, 0x01, 0x80, 0x01, 5, 0, 0, 0};
    ASSERT_TRUE(ff::net::SendAll(conn.get(), upload));
    // The image is sent right after the 16-byte upload head, in the element form AsElements
    // produces.
    ASSERT_TRUE(ff::net::SendAll(conn.get(), sim_test::AsElements(image)));
    std::vector<uint8_t> uploaded(12);
    ASSERT_EQ(ff::net::Receive(conn.get(), uploaded), 12);
    // Byte 1 of the 12-byte upload answer is its status, and 0x01 is accepted.
    EXPECT_EQ(uploaded[1], 0x01);
    std::vector<uint8_t> fsInfo(20, 0);  // command 17, length 20, tag 0, then the identity
    fsInfo[0] = 17;
    fsInfo[3] = 20;
    // Bytes 8 to 19 of the first search reply are copied in as the identity, so command 17 is
    // addressed to the first module.
    std::copy(replies[0].begin() + 8, replies[0].begin() + 20, fsInfo.begin() + 8);
    ASSERT_TRUE(ff::net::SendTo(sock.get(), loopback, uint16_t(udp), fsInfo));
    ASSERT_EQ(ff::net::WaitReadable(fds, 20000), 0);
    std::vector<uint8_t> reply(2048);
    ff::net::Datagram d;
    ASSERT_EQ(ff::net::ReceiveFrom(sock.get(), reply, 2048, d), ff::net::RecvStatus::Ok);
    ASSERT_EQ(d.length, 68u);
    // Bytes 24 and 25 of the 68-byte reply are read as a little-endian 16-bit size, which must
    // equal the uploaded image's length.
    EXPECT_EQ(reply[24] | (reply[25] << 8), int(image.size()));

    // Stop sends SIGTERM and returns the exit code, so the store and the log are read only after
    // the process has ended.
    EXPECT_EQ(sim.Stop(), 0);
    std::ifstream stored(dir / "store" / "files" / "index.html");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "<html></html>");
    std::ifstream log(dir / "log.json");
    size_t lines = 0;
    // Only lines containing the udp event marker are counted, so TCP and other log lines do not
    // affect the total.
    for (std::string l; std::getline(log, l);)
        lines += l.find("\"event\":\"udp\"") != std::string::npos;
    EXPECT_EQ(lines, 2u);  // the search and command 17
    std::filesystem::remove_all(dir);
}

TEST(SimLoopback, BadOptionExitsWithTwo) {
    // "zero" is not a valid module count, so no listening line is printed; ReadLine returns "" at
    // end of stream, and the exit status is 2.
    SimProcess sim({"--modules", "zero"});
    EXPECT_EQ(sim.ReadLine(), "");
    EXPECT_EQ(sim.Stop(), 2);
}

}  // namespace
