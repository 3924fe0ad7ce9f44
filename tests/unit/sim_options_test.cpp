// tavorsim's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net.h"
#include "sim/options.h"

namespace {

using ff::sim::ParseOptions;

// With no arguments the parser must still return options, and r.error is printed only if it does
// not.
TEST(SimOptions, Defaults) {
    auto r = ParseOptions({});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->bindAddress, 0x0100007Fu);  // 127.0.0.1
    EXPECT_EQ(r.options->udpPort, 4800);
    EXPECT_EQ(r.options->tcpPort, 4900);
    EXPECT_EQ(r.options->identities.count, 1u);
    EXPECT_EQ(r.options->identities.firstIp, r.options->bindAddress);  // reports its own address
    // 64u << 20 is 67108864 bytes, that is 64 MiB.
    EXPECT_EQ(r.options->maxUpload, 64u << 20);
}

TEST(SimOptions, EverythingSet) {
    // "--udp-port=0" checks the option=value form; every other option here gives its value as the
    // next argument.
    auto r = ParseOptions({"--bind",
                           "10.77.0.2",
                           "--udp-port=0",
                           "--tcp-port",
                           "0",
                           "--modules",
                           "3",
                           "--product-code",
                           "0x800040A1",
                           "--model",
                           "29089,29090",
                           "--mac",
                           "02:00:00:00:00:10",
                           "--ip",
                           "192.168.127.254",
                           "--password",
                           "pw",
                           "--key",
                           "k",
                           "--store",
                           "/tmp/x",
                           "--drop",
                           "30",
                           "--seed",
                           "9",
                           "--delay",
                           "200",
                           "--status",
                           "1",
                           "--wrong-tag",
                           "--reply-code",
                           "0x92",
                           "--reply-from",
                           "5",
                           "--silent",
                           "--fault-code",
                           "17",
                           "--tcp-fault",
                           "status=0xFE",
                           "--tcp-fault-code",
                           "0x80010001",
                           "--tcp-percent",
                           "25",
                           "--log",
                           "/tmp/l"});
    ASSERT_TRUE(r.options) << r.error;
    const auto& o = *r.options;
    EXPECT_EQ(o.bindAddress, 0x02004D0Au);
    EXPECT_EQ(o.udpPort, 0);
    EXPECT_EQ(o.identities.productCode, 0x800040A1u);
    EXPECT_EQ(o.identities.models, (std::vector<uint16_t>{29089, 29090}));
    EXPECT_EQ(o.identities.firstIp, 0xFE7FA8C0u);
    // Only the last MAC byte is checked; "02:00:00:00:00:10" puts 0x10 at index 5.
    EXPECT_EQ(o.identities.firstMac[5], 0x10);
    EXPECT_EQ(o.udpFaults.dropPercent, 30u);
    EXPECT_EQ(o.udpFaults.replyCode, 0x92);
    EXPECT_EQ(o.udpFaults.replyFrom, 5u);
    EXPECT_EQ(o.udpFaults.codes, (std::vector<uint8_t>{17}));
    EXPECT_EQ(o.tcpFaults.mode, ff::sim::TcpFaultMode::Status);
    EXPECT_EQ(o.tcpFaults.status, 0xFE);
    // --tcp-fault-code limits the fault to the listed codes, so 0x80010001 is affected and code 0
    // is not.
    EXPECT_TRUE(o.tcpFaults.AppliesTo(0x80010001u));
    EXPECT_FALSE(o.tcpFaults.AppliesTo(0));
    EXPECT_EQ(o.tcpFaults.percent, 25u);
}

TEST(SimOptions, NoChallengeTouchesOnlyTheChallenge) {
    // --no-challenge must produce a fault that covers code 0 only, and it sets no other fault
    // option.
    auto r = ParseOptions({"--no-challenge"});
    ASSERT_TRUE(r.options);
    EXPECT_TRUE(r.options->tcpFaults.AppliesTo(0));
    EXPECT_FALSE(r.options->tcpFaults.AppliesTo(1));
}

// Dotted quads are decimal, whatever leading zeros they carry.
TEST(SimOptions, AddressesAreDecimal) {
    // A leading zero does not switch to octal: "010" is 10, and "08" is accepted as 8 rather than
    // rejected as a bad octal digit.
    const std::pair<const char*, uint32_t> kCases[] = {
        {"010.0.0.1", 0x0100000Au},  // 10.0.0.1, not 8.0.0.1
        {"10.0.0.08", 0x0800000Au},
        {"127.000.000.001", 0x0100007Fu},
    };
    for (const auto& [text, address] : kCases) {
        // The same text is given to --bind and to --ip, so both address parsers are checked
        // against the same expected value.
        auto r = ParseOptions({"--bind", text, "--ip", text});
        ASSERT_TRUE(r.options) << text << ": " << r.error;
        EXPECT_EQ(r.options->bindAddress, address) << text;
        EXPECT_EQ(r.options->identities.firstIp, address) << text;
    }
}

struct BadCase {
    std::vector<std::string> args;
    const char* message;  // part of the error text
};

TEST(SimOptions, BadInputNamed) {
    const BadCase cases[] = {
        {{"--bogus"}, "unknown option: --bogus"},
        {{"--bind"}, "--bind: missing value"},
        {{"--bind", "10.0.0"}, "--bind: not an IPv4 address"},
        {{"--bind", "300.0.0.1"}, "--bind: not an IPv4 address"},
        {{"--udp-port", "70000"}, "--udp-port"},
        {{"--modules", "0"}, "--modules"},
        {{"--modules", "-3"}, "--modules"},
        {{"--mac", "02:00:00:00:00"}, "--mac"},
        {{"--password", "0123456789abcdef"}, "at most 15"},
        {{"--drop", "101"}, "--drop"},
        {{"--tcp-percent", "101"}, "--tcp-percent"},
        {{"--tcp-fault", "status=256"}, "byte value"},
        {{"--tcp-fault", "status="}, "byte value"},
        {{"--tcp-fault", "sometimes"}, "unknown mode"},
        {{"--silent=1"}, "takes no value"},
        {{"--model", "29089,x"}, "--model"},
        {{"--count", "0"}, "--count: not a number from 1 to 1024"},
        {{"--count", "1025"}, "--count: not a number from 1 to 1024"},
        {{"--bind", "0.0.0.0", "--count", "2"}, "--count: needs a --bind address"},
    };
    for (const auto& c : cases) {
        auto r = ParseOptions(c.args);
        // The case's first argument is printed so a failing row can be identified.
        EXPECT_FALSE(r.options) << c.args[0];
        EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
    }
}

// Each of the --count simulators is a module of its own: address, MACs,
// store and log tag follow from its place; pages are served by none.
TEST(SimOptions, CountGivesEachSimulatorItsOwnIdentity) {
    auto r = ParseOptions({"--bind", "10.77.0.254", "--count", "3", "--modules", "2", "--mac",
                           "02:00:00:00:00:fe", "--store", "/tmp/s", "--http", "8081"});
    ASSERT_TRUE(r.options) << r.error;
    const auto all = ff::sim::SimulatorsOf(*r.options);
    ASSERT_EQ(all.size(), 3u);
    const char* addresses[] = {"10.77.0.254", "10.77.0.255", "10.77.1.0"};
    // Each simulator has two modules and so uses two MACs: 0xfe plus 2 is 0x100, which leaves 0x00
    // with a carry into byte 4, and plus 2 again gives 0x02.
    const uint8_t lastMac[] = {0xfe, 0x00, 0x02};  // two modules each, counting on
    for (size_t i = 0; i < 3; ++i) {
        const ff::sim::Options& o = all[i];
        const std::string a = addresses[i];
        EXPECT_EQ(ff::net::FormatIpv4(o.bindAddress), a);
        EXPECT_EQ(ff::net::FormatIpv4(o.identities.firstIp), a);
        EXPECT_EQ(o.identities.firstMac[5], lastMac[i]) << i;
        EXPECT_EQ(o.identities.count, 2u);
        // The store directory of each simulator is the given store with its address appended as a
        // subdirectory.
        EXPECT_EQ(o.storeDir, "/tmp/s/" + a);
        EXPECT_EQ(o.logTag, a);
        EXPECT_FALSE(o.http);
        // Each expanded entry has count 1, so it describes a single simulator and is not expanded
        // again.
        EXPECT_EQ(o.count, 1u);
    }
    EXPECT_EQ(all[1].identities.firstMac[4], 0x01);  // the carry into the next byte
    // One simulator keeps its options as given.
    auto one = ParseOptions({"--store", "/tmp/s"});
    ASSERT_TRUE(one.options);
    const auto single = ff::sim::SimulatorsOf(*one.options);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].storeDir, "/tmp/s");
    EXPECT_TRUE(single[0].logTag.empty());
    EXPECT_TRUE(single[0].http);
}

}  // namespace
