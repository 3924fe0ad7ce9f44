// The temporary neighbour entry and host route that reach a module outside
// the host's subnets, run against tables kept in memory: which entries are
// made, which are left alone, and that each goes exactly when its last
// exchange ends. The same logic drives netlink on Linux and IP Helper on
// Windows, where Wine cannot run the real calls.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "devlib/reach_entries.h"
#include "fake_host_tables.h"

namespace {

using fakehost::State;

constexpr uint32_t kLocal = 0x01004D0A;  // 10.77.0.1, the host's interface 3
constexpr int kIfIndex = 3;
constexpr uint32_t kOtherMetric = 7;

DeviceRecord Module(uint32_t address, uint8_t lastMacByte = 0x05) {
    DeviceRecord r{};
    r.ipAddress = address;
    r.sourceAddress = address;
    r.localAddress = kLocal;
    const uint8_t mac[6] = {0x00, 0x60, 0xE9, 0x10, 0x20, lastMacByte};
    std::memcpy(r.macAddress, mac, sizeof mac);
    return r;
}

// Addresses from 192.0.2.0/24 (documentation only): one per case, so that
// no case meets another's run lock.
constexpr uint32_t Doc(uint8_t last) { return 0x0002C0u | (uint32_t(last) << 24); }

class ReachEntries : public testing::Test {
protected:
    void SetUp() override {
        State() = fakehost::Tables{};
        State().interfaces = {
            {0x0100007F, 0x000000FF, 1, "lo", true, true},
            {kLocal, 0x00FFFFFF, kIfIndex, "h0", true, false},
        };
    }
    static bool HasNeighbour(uint32_t address) { return State().neighbours.contains({kIfIndex, address}); }
    static bool HasOurRoute(uint32_t address) {
        return State().routes.contains({address, ff::host::RouteMetric()});
    }
};

TEST_F(ReachEntries, ModuleOutsideTheSubnetsGetsBothAndLosesThemAtTheEnd) {
    const DeviceRecord module = Module(Doc(10));
    {
        ff::devlib::ReachGuard guard(module);
        ASSERT_TRUE(HasNeighbour(module.sourceAddress));
        EXPECT_TRUE(State().neighbours.at({kIfIndex, module.sourceAddress}).permanent);
        ASSERT_TRUE(HasOurRoute(module.sourceAddress));
        const auto& route = State().routes.at({module.sourceAddress, ff::host::RouteMetric()}).route;
        EXPECT_EQ(route.ifindex, kIfIndex);
        EXPECT_EQ(route.preferredSource, kLocal);
    }
    EXPECT_TRUE(State().neighbours.empty());
    EXPECT_TRUE(State().routes.empty());
}

TEST_F(ReachEntries, EntriesTheHostHadAreLeftAsTheyWere) {
    const DeviceRecord module = Module(Doc(11));
    // A learnt neighbour entry with another address, and an administrator's
    // route of the metric ours would take.
    fakehost::Neighbour learnt{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, false, false};
    State().neighbours[{kIfIndex, module.sourceAddress}] = learnt;
    ff::host::HostRoute theirs{module.sourceAddress, kIfIndex, 0, ff::host::RouteMetric()};
    State().routes[{module.sourceAddress, theirs.metric}] = fakehost::Route{theirs, false};
    const auto before = State().neighbours;
    {
        ff::devlib::ReachGuard guard(module);
        EXPECT_EQ(State().changes, 0);
    }
    EXPECT_EQ(State().changes, 0);
    EXPECT_EQ(State().neighbours.at({kIfIndex, module.sourceAddress}).mac, learnt.mac);
    EXPECT_FALSE(State().neighbours.at({kIfIndex, module.sourceAddress}).tagged);
    EXPECT_EQ(State().routes.size(), 1u);
}

TEST_F(ReachEntries, RouteOfAnotherMetricIsJoinedNotTouched) {
    const DeviceRecord module = Module(Doc(12));
    ff::host::HostRoute theirs{module.sourceAddress, kIfIndex, 0, kOtherMetric};
    State().routes[{module.sourceAddress, kOtherMetric}] = fakehost::Route{theirs, false};
    {
        ff::devlib::ReachGuard guard(module);
        EXPECT_TRUE(HasOurRoute(module.sourceAddress));
    }
    ASSERT_EQ(State().routes.size(), 1u);
    EXPECT_TRUE(State().routes.contains({module.sourceAddress, kOtherMetric}));
}

// Entries of ours that no live run holds are what a killed run left; they
// give way to this run's own, which go at its end.
TEST_F(ReachEntries, LeftoversOfADeadRunAreReplacedThenRemoved) {
    const DeviceRecord module = Module(Doc(13), 0x77);
    State().neighbours[{kIfIndex, module.sourceAddress}] =
        fakehost::Neighbour{{0x00, 0x60, 0xE9, 0x10, 0x20, 0x01}, true, true};
    ff::host::HostRoute old{module.sourceAddress, kIfIndex, kLocal, ff::host::RouteMetric()};
    State().routes[{module.sourceAddress, old.metric}] = fakehost::Route{old, true};
    {
        ff::devlib::ReachGuard guard(module);
        ASSERT_TRUE(HasNeighbour(module.sourceAddress));
        EXPECT_EQ(State().neighbours.at({kIfIndex, module.sourceAddress}).mac[5], 0x77);
        EXPECT_TRUE(HasOurRoute(module.sourceAddress));
    }
    EXPECT_TRUE(State().neighbours.empty());
    EXPECT_TRUE(State().routes.empty());
}

// A run without administrator rights (Windows) or CAP_NET_ADMIN (Linux).
TEST_F(ReachEntries, WithoutTheRightsNothingIsHeldAndNothingChanges) {
    const DeviceRecord module = Module(Doc(14));
    State().refuseChanges = true;
    const ff::devlib::ReachHold hold = ff::devlib::HoldReachEntries(module);
    EXPECT_FALSE(hold.neighbour);
    EXPECT_FALSE(hold.route);
    ff::devlib::ReleaseReachEntries(module, hold);
    EXPECT_TRUE(State().neighbours.empty());
    EXPECT_TRUE(State().routes.empty());
    EXPECT_EQ(State().changes, 0);
}

TEST_F(ReachEntries, ExchangesShareOneEntryUntilTheLastEnds) {
    const DeviceRecord module = Module(Doc(15));
    auto first = std::make_unique<ff::devlib::ReachGuard>(module);
    auto second = std::make_unique<ff::devlib::ReachGuard>(module);
    EXPECT_EQ(State().changes, 2);  // one neighbour entry, one route
    first.reset();
    EXPECT_TRUE(HasNeighbour(module.sourceAddress));
    EXPECT_TRUE(HasOurRoute(module.sourceAddress));
    second.reset();
    EXPECT_FALSE(HasNeighbour(module.sourceAddress));
    EXPECT_FALSE(HasOurRoute(module.sourceAddress));
}

struct NoEntryCase {
    const char* name;
    uint16_t flags;
    uint32_t source;
    uint32_t local;
};
const NoEntryCase kNoEntryCases[] = {
    {"FoundByASearchAddressedToIt", KST_DEVICE_FLAG_ADDRESSED, Doc(16), kLocal},
    {"NoSourceAddress", 0, 0, kLocal},
    {"BroadcastSource", 0, 0xFFFFFFFF, kLocal},
    {"HeardOnNoInterfaceOfThisHost", 0, Doc(17), 0x09004D0A},
};
class ReachNoEntries : public ReachEntries, public testing::WithParamInterface<NoEntryCase> {};
TEST_P(ReachNoEntries, MakesNone) {
    DeviceRecord module = Module(GetParam().source);
    module.flags = GetParam().flags;
    module.localAddress = GetParam().local;
    {
        ff::devlib::ReachGuard guard(module);
        EXPECT_TRUE(State().neighbours.empty());
        EXPECT_TRUE(State().routes.empty());
    }
    EXPECT_EQ(State().changes, 0);
}
INSTANTIATE_TEST_SUITE_P(Table, ReachNoEntries, testing::ValuesIn(kNoEntryCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
