// Reach entries against the kernel's own tables, in a namespace of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "devlib/reach_entries.h"
#include "platform/host_tables.h"
#include "platform/net.h"
#include "platform/run_lock.h"
#include "tests/lab/netns_lab.h"

using namespace ff;
using namespace ff::devlib;

namespace {

constexpr const char* kModule = "192.168.127.254";
constexpr uint8_t kMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
// The line `ip neigh show` prints for the entry the guard makes: the module's MAC, permanent and
// tagged 231.
constexpr const char* kOurNeighbour =
    "192.168.127.254 dev h0 lladdr 02:00:5e:10:00:01 PERMANENT proto 231";
// The guard's route: a link-scope route on h0, using the record's local address as source, at
// metric 100.
constexpr const char* kOurRoute =
    "192.168.127.254 dev h0 proto 231 scope link src 10.77.0.1 metric 100";

// Source and IP address are the same. local selects the host interface; flags selects the kind of
// search.
DeviceRecord Module(const char* local, uint16_t flags) {
    DeviceRecord r{};
    r.productCode = 0x01020304;
    r.modelId = 29089;
    r.flags = flags;
    r.ipAddress = net::ParseIpv4(kModule);
    r.sourceAddress = r.ipAddress;
    r.localAddress = net::ParseIpv4(local);
    std::memcpy(r.macAddress, kMac, sizeof kMac);
    return r;
}

// A host namespace with one link (h0, 10.77.0.1/24) to an empty peer.
class ReachLab : public testing::Test {
protected:
    void SetUp() override {
        FF_REQUIRE_LAB(lab);
        host = lab.AddNamespace("host");
        peer = lab.AddNamespace("peer");
        // Checked again after AddNamespace, which marks the lab unusable when it fails.
        FF_REQUIRE_LAB(lab);
        ASSERT_FALSE(host.empty());
        ASSERT_TRUE(lab.AddVeth(host, "h0", peer, "p0"));
        ASSERT_TRUE(lab.AddAddress(host, "h0", "10.77.0.1/24"));
        ASSERT_TRUE(lab.AddAddress(peer, "p0", "10.77.0.2/24"));
    }

    struct Tables {
        std::string neighbours, routes;
        bool operator==(const Tables&) const = default;
    };
    // Read uses `ip -n`, so it looks at the host's tables from any thread.
    Tables Read() { return {lab.Neighbours(host), lab.Routes(host)}; }

    // The host's tables while a guard for record is held.
    Tables DuringGuard(const DeviceRecord& record) {
        // The guard is built and destroyed on a thread inside host, so its kernel changes land in
        // host. The tables are read while it is alive, and it is gone before InNamespace returns.
        return lab.InNamespace(host, [&] {
            ReachGuard guard(record);
            return Read();
        });
    }

    lab::NetnsLab lab;
    std::string host, peer;
};

struct ReachCase {
    const char* name;
    const char* hostSetup;  // commands run in the host namespace first
    const char* local;
    uint16_t flags;
    const char* neighbourDuring;  // expected in the neighbour table during the guard
    const char* routeDuring;      // expected in the route table during the guard
    // Whether the guard's own tagged lines appear; checked separately from the expected lines
    // above.
    bool oursMadeNeighbour;
    bool oursMadeRoute;
};

const ReachCase kReachCases[] = {
    {"Fresh", "", "10.77.0.1", 0, kOurNeighbour, kOurRoute, true, true},
    {"ForeignNeighbourKept",
     "ip neigh add 192.168.127.254 lladdr 02:aa:bb:cc:dd:ee dev h0 nud permanent", "10.77.0.1", 0,
     "192.168.127.254 dev h0 lladdr 02:aa:bb:cc:dd:ee PERMANENT", kOurRoute, false, true},
    {"ForeignRouteSameKeyKept", "ip route add 192.168.127.254/32 via 10.77.0.2 dev h0 metric 100",
     "10.77.0.1", 0, kOurNeighbour, "192.168.127.254 via 10.77.0.2 dev h0 metric 100", true, false},
    {"ForeignRouteOtherMetricJoined",
     "ip route add 192.168.127.254/32 via 10.77.0.2 dev h0 metric 50", "10.77.0.1", 0,
     kOurNeighbour, "192.168.127.254 via 10.77.0.2 dev h0 metric 50", true, true},
    {"AddressedSearchMakesNothing", "", "10.77.0.1", KST_DEVICE_FLAG_ADDRESSED, "", "", false,
     false},
    {"UnknownLocalAddressMakesNothing", "", "10.99.0.1", 0, "", "", false, false},
};

void PrintTo(const ReachCase& c, std::ostream* os) { *os << c.name; }

class ReachEntriesLab : public ReachLab, public testing::WithParamInterface<ReachCase> {};

TEST_P(ReachEntriesLab, PresentDuringGuardAndHostTablesRestoredAfter) {
    const ReachCase& c = GetParam();
    if (*c.hostSetup) {
        ASSERT_EQ(lab.Exec(host, c.hostSetup).status, 0);
    }
    const Tables before = Read();

    const Tables during = DuringGuard(Module(c.local, c.flags));

    EXPECT_NE(during.neighbours.find(c.neighbourDuring), std::string::npos) << during.neighbours;
    EXPECT_NE(during.routes.find(c.routeDuring), std::string::npos) << during.routes;
    EXPECT_EQ(during.neighbours.find(kOurNeighbour) != std::string::npos, c.oursMadeNeighbour)
        << during.neighbours;
    EXPECT_EQ(during.routes.find(kOurRoute) != std::string::npos, c.oursMadeRoute) << during.routes;
    // When the guard made nothing, the tables during the guard equal those before it.
    if (!c.oursMadeNeighbour && !c.oursMadeRoute) {
        EXPECT_EQ(during, before);
    }
    const Tables after = Read();
    EXPECT_EQ(after.neighbours, before.neighbours);
    EXPECT_EQ(after.routes, before.routes);
}

// Each case's test name is its name field.
INSTANTIATE_TEST_SUITE_P(Cases, ReachEntriesLab, testing::ValuesIn(kReachCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two exchanges overlap: the entries stay until the last one ends.
TEST_F(ReachLab, OverlappingGuardsRemoveOnlyAfterTheLast) {
    const Tables before = Read();
    const Tables afterInner = lab.InNamespace(host, [&] {
        const DeviceRecord r = Module("10.77.0.1", 0);
        // The inner guard ends while the outer one is alive; Read runs after that, still under the
        // outer guard.
        ReachGuard outer(r);
        { ReachGuard inner(r); }
        return Read();
    });
    EXPECT_NE(afterInner.neighbours.find(kOurNeighbour), std::string::npos)
        << afterInner.neighbours;
    EXPECT_NE(afterInner.routes.find(kOurRoute), std::string::npos) << afterInner.routes;
    // Once the outer guard ends as well, both tables are back to their starting state.
    EXPECT_EQ(Read(), before);
}

// The plain add and remove calls pair up as the guard does.
TEST_F(ReachLab, AddThenRemoveLeavesNoResidue) {
    const Tables before = Read();
    const Tables during = lab.InNamespace(host, [&] {
        const DeviceRecord r = Module("10.77.0.1", 0);
        AddReachEntries(r);
        Tables t = Read();
        // Removed only after the tables were read, so the entries are seen while they exist.
        RemoveReachEntries(r);
        return t;
    });
    EXPECT_NE(during.routes.find(kOurRoute), std::string::npos) << during.routes;
    EXPECT_EQ(Read(), before);
}

// Entries of ours that another run left for the module's address: a dead
// run's go and ours take their place; a live run's (it still holds the lock)
// and the host's own (untagged) stay as they are.
enum class OtherRun {
    None,    // no lock file at all: power loss, /run emptied at boot
    Killed,  // held the lock and was killed with SIGKILL
    Live,    // holds the lock throughout
};

struct LeftoverCase {
    const char* name;
    OtherRun other;
    const char* hostSetup;
    const char* neighbourDuring;
    const char* routeDuring;
    bool oursMadeNeighbour;
    bool oursMadeRoute;
};

// A tagged neighbour with another MAC, as an earlier run would leave it; its shown form is
// kOldNeighbourShown.
constexpr const char* kOldNeighbourTagged =
    "ip neigh add 192.168.127.254 lladdr 02:aa:bb:cc:dd:ee dev h0 nud permanent protocol 231";
// A tagged route identical to the one the guard makes.
constexpr const char* kOldRouteTagged =
    "ip route add 192.168.127.254/32 dev h0 proto 231 scope link src 10.77.0.1 metric 100";
constexpr const char* kOldNeighbourShown =
    "192.168.127.254 dev h0 lladdr 02:aa:bb:cc:dd:ee PERMANENT proto 231";

// "%N" and "%R" stand for the old tagged neighbour and the old tagged route, expanded by Expand.
const LeftoverCase kLeftoverCases[] = {
    {"PowerLossLeftoversReplaced", OtherRun::None, "%N && %R", kOurNeighbour, kOurRoute, true,
     true},
    {"KilledRunLeftoversReplaced", OtherRun::Killed, "%N && %R", kOurNeighbour, kOurRoute, true,
     true},
    {"KilledRunRouteOnlyReplaced", OtherRun::Killed, "%R", kOurNeighbour, kOurRoute, true, true},
    {"LiveRunEntriesKept", OtherRun::Live, "%N && %R", kOldNeighbourShown, kOurRoute, false, false},
    {"UntaggedNeighbourKeptBesideDeadRoute", OtherRun::Killed,
     "ip neigh add 192.168.127.254 lladdr 02:aa:bb:cc:dd:ee dev h0 nud permanent && %R",
     "192.168.127.254 dev h0 lladdr 02:aa:bb:cc:dd:ee PERMANENT", kOurRoute, false, true},
    {"UntaggedRouteKeptBesideDeadNeighbour", OtherRun::Killed,
     "%N && ip route add 192.168.127.254/32 via 10.77.0.2 dev h0 metric 100", kOurNeighbour,
     "192.168.127.254 via 10.77.0.2 dev h0 metric 100", true, false},
};

void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

std::string Expand(std::string command) {
    // Each mark is replaced as often as it appears. 2 is the length of a mark, and neither
    // replacement contains a mark, so the loop ends.
    for (auto [mark, text] : {std::pair{"%N", kOldNeighbourTagged}, {"%R", kOldRouteTagged}})
        for (size_t at; (at = command.find(mark)) != std::string::npos;)
            command.replace(at, 2, text);
    return command;
}

// The table lines without our protocol tag.
std::string WithoutTagged(const std::string& table) {
    std::string kept;
    size_t start = 0;
    while (start < table.size()) {
        size_t end = table.find('\n', start);
        // Each kept line keeps its newline; a last line without one is taken as it stands.
        end = end == std::string::npos ? table.size() : end + 1;
        const std::string line = table.substr(start, end - start);
        // Drops any line with our protocol tag, neighbour or route alike.
        if (line.find("proto 231") == std::string::npos) kept += line;
        start = end;
    }
    return kept;
}

class LeftoverLab : public ReachLab, public testing::WithParamInterface<LeftoverCase> {
protected:
    void SetUp() override {
        ReachLab::SetUp();
        // Skipped or fatally failed in the base SetUp: no lock path is computed.
        if (IsSkipped() || HasFatalFailure()) return;
        // The path is computed on a thread inside host.
        lockPath = lab.InNamespace(host, [] { return host::RunLockPath(net::ParseIpv4(kModule)); });
        ASSERT_FALSE(lockPath.empty());
    }
    void TearDown() override {
        // Stops the holder if a case left it running, and removes a lock file that is left over.
        if (holder > 0) lab.Stop(holder);
        std::error_code ignored;
        if (!lockPath.empty()) std::filesystem::remove(lockPath, ignored);
    }

    // Another run that holds the lock of the module's address, shared, as a
    // run does while its entries exist.
    void StartHolder() {
        holder = lab.Start(host,
                           {"sh", "-c", "exec 9>>\"$0\" && flock -s 9 && exec sleep 60", lockPath});
        ASSERT_GT(holder, 0);
        // Waits up to about 5 s until the exclusive try fails, which means the holder has its
        // lock.
        for (int i = 0; i < 500 && Unlocked(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(Unlocked()) << "the holder never took " << lockPath;
    }
    // `flock -n -x` succeeds only when no one holds the lock at all.
    bool Unlocked() { return lab::RunCommand("flock -n -x '" + lockPath + "' true").status == 0; }

    Tables Untagged(const Tables& t) {
        return {WithoutTagged(t.neighbours), WithoutTagged(t.routes)};
    }

    std::string lockPath;
    pid_t holder = -1;
};

TEST_P(LeftoverLab, DeadRunsGoLiveRunsAndTheHostsOwnStay) {
    const LeftoverCase& c = GetParam();
    const Tables clean = Read();
    // The holder takes the lock before the entries exist, as a run does.
    if (c.other != OtherRun::None) StartHolder();
    ASSERT_EQ(lab.Exec(host, Expand(c.hostSetup)).status, 0);
    if (c.other == OtherRun::Killed) {
        // SIGKILL through a separate command, so the holder dies without any cleanup. Its lock
        // goes as its descriptor closes, but the file stays.
        ASSERT_EQ(lab::RunCommand("kill -KILL " + std::to_string(holder)).status, 0);
        // Only reaps the dead holder and takes it off the lab's list; resetting holder keeps
        // TearDown from stopping it again.
        lab.Stop(holder);
        holder = -1;
    }
    // The tables as the other run left them, before the guard.
    const Tables left = Read();

    const Tables during = DuringGuard(Module("10.77.0.1", 0));

    EXPECT_NE(during.neighbours.find(c.neighbourDuring), std::string::npos) << during.neighbours;
    EXPECT_NE(during.routes.find(c.routeDuring), std::string::npos) << during.routes;
    EXPECT_EQ(during.neighbours.find(kOurNeighbour) != std::string::npos, c.oursMadeNeighbour)
        << during.neighbours;
    const Tables after = Read();
    // A live run's entries and lock file stay untouched, both during the guard and after it.
    if (c.other == OtherRun::Live) {
        EXPECT_EQ(during, left);
        EXPECT_EQ(after, left);
        EXPECT_TRUE(std::filesystem::exists(lockPath));
        return;
    }
    // Whatever was not tagged is still there, and nothing tagged is.
    EXPECT_EQ(after, Untagged(left));
    EXPECT_EQ(
        lab.Exec(host, "ip -4 neigh show proto 231; ip -4 route show table all proto 231").output,
        "");
    // The last holder removes the lock file.
    EXPECT_FALSE(std::filesystem::exists(lockPath));
}

INSTANTIATE_TEST_SUITE_P(Cases, LeftoverLab, testing::ValuesIn(kLeftoverCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
