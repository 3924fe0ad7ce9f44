// Discovery and UDP commands between a host namespace and simulated modules
// in namespaces of their own, with the kernel's tables checked for residue.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "devlib/kst.h"
#include "platform/net.h"
#include "tests/lab/netns_lab.h"
#include "tests/unit/devlib_state.h"

using namespace ff;

namespace {

std::vector<DeviceRecord> gFound;
int32_t Collect(const DeviceRecord* r) {
    if (r) gFound.push_back(*r);
    return 1;
}

std::string Ip(uint32_t a) { return net::FormatIpv4(a); }

// Snapshots of a namespace's tables taken every few milliseconds while an
// exchange runs, to see what existed during it.
class TableWatcher {
public:
    TableWatcher(lab::NetnsLab& lab, std::string ns) : lab_(lab), ns_(std::move(ns)) {
        worker_ = std::thread([this] {
            while (!stop_) {
                Snapshot s{lab_.Routes(ns_), lab_.Neighbours(ns_)};
                std::lock_guard lock(mutex_);
                snapshots_.push_back(std::move(s));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~TableWatcher() { Stop(); }
    void Stop() {
        stop_ = true;
        if (worker_.joinable()) worker_.join();
    }
    bool RoutesEverHad(const std::string& text) { return EverHad(&Snapshot::routes, text); }
    bool NeighboursEverHad(const std::string& text) { return EverHad(&Snapshot::neighbours, text); }

private:
    struct Snapshot {
        std::string routes, neighbours;
    };
    bool EverHad(std::string Snapshot::*table, const std::string& text) {
        Stop();
        for (const auto& s : snapshots_)
            if ((s.*table).find(text) != std::string::npos) return true;
        return false;
    }

    lab::NetnsLab& lab_;
    std::string ns_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Snapshot> snapshots_;
    std::thread worker_;
};

class SearchLab : public ff::testing_devlib::FreshLibraryState {
protected:
    void SetUp() override {
        FreshLibraryState::SetUp();
        FF_REQUIRE_LAB(lab);
        host = lab.AddNamespace("host");
        FF_REQUIRE_LAB(lab);
        ASSERT_FALSE(host.empty());
    }

    // A module namespace linked to the host: host side hostIf/hostCidr,
    // module side m0/moduleCidr.
    std::string AddModuleLink(const std::string& tag, const std::string& hostIf,
                              const std::string& hostCidr, const std::string& moduleCidr) {
        const std::string ns = lab.AddNamespace(tag);
        EXPECT_FALSE(ns.empty());
        EXPECT_TRUE(lab.AddVeth(host, hostIf, ns, "m0"));
        EXPECT_TRUE(lab.AddAddress(host, hostIf, hostCidr));
        EXPECT_TRUE(lab.AddAddress(ns, "m0", moduleCidr));
        return ns;
    }

    // tavorsim in ns, serving bind; returns once its UDP port is open.
    void StartSim(const std::string& ns, const std::string& bind,
                  std::vector<std::string> extra = {}) {
        ASSERT_TRUE(lab.StartSimulator(ns, bind, std::move(extra), {4800}))
            << "tavorsim did not open " << bind << ":4800 in " << ns;
    }

    // A search from the host namespace with short rounds.
    int32_t Search(const char* ip, int32_t timeoutMs = 300, int32_t rounds = 2) {
        gFound.clear();
        return lab.InNamespace(host, [&] {
            kst_SetSearchTiming(timeoutMs, rounds);
            const int32_t r = kst_EnumSearch(ip ? net::ParseIpv4(ip) : 0, &Collect);
            kst_SetSearchTiming(1000, 5);
            return r;
        });
    }

    // Attaches record and reads its FsInfo in the host namespace.
    int32_t FsInfo(const DeviceRecord& record, int32_t timeoutMs, int32_t retries) {
        return lab.InNamespace(host, [&]() -> int32_t {
            int32_t slot = -1;
            if (kst_Attach(&record, &slot) != KST_OK) return KST_FATAL;
            kst_SetDeviceTiming(slot, timeoutMs, retries);
            uint8_t info[KST_FSINFO_SIZE];
            return kst_GetFsInfo(slot, info);
        });
    }

    lab::NetnsLab lab;
    std::string host;
};

TEST_F(SearchLab, BroadcastFindsModulesOnTwoInterfaces) {
    const auto a = AddModuleLink("ma", "h1", "10.71.0.1/24", "10.71.0.2/24");
    const auto b = AddModuleLink("mb", "h2", "10.72.0.1/24", "10.72.0.2/24");
    StartSim(a, "10.71.0.2", {"--model", "29089", "--mac", "02:54:56:00:01:01"});
    StartSim(b, "10.72.0.2", {"--model", "29090", "--mac", "02:54:56:00:02:01"});

    ASSERT_EQ(Search(nullptr), KST_OK);
    ASSERT_EQ(gFound.size(), 2u);
    std::map<uint16_t, DeviceRecord> byModel;
    for (const auto& r : gFound) byModel[r.modelId] = r;
    ASSERT_EQ(byModel.count(29089), 1u);
    ASSERT_EQ(byModel.count(29090), 1u);
    EXPECT_EQ(Ip(byModel[29089].sourceAddress), "10.71.0.2");
    EXPECT_EQ(Ip(byModel[29089].localAddress), "10.71.0.1");
    EXPECT_EQ(Ip(byModel[29090].sourceAddress), "10.72.0.2");
    EXPECT_EQ(Ip(byModel[29090].localAddress), "10.72.0.1");
    for (const auto& r : gFound) EXPECT_EQ(r.flags & KST_DEVICE_FLAG_ADDRESSED, 0);
}

TEST_F(SearchLab, AddressedSearchAndCommandChangeNoHostTable) {
    const auto m = AddModuleLink("m", "h1", "10.71.0.1/24", "10.71.0.2/24");
    // FsInfo answers late, so the watcher sees the tables while it runs.
    StartSim(m, "10.71.0.2", {"--delay", "300", "--fault-code", "17"});
    const std::string routesBefore = lab.Routes(host);

    ASSERT_EQ(Search("10.71.0.2"), KST_OK);
    ASSERT_EQ(gFound.size(), 1u);
    EXPECT_EQ(gFound[0].flags & KST_DEVICE_FLAG_ADDRESSED, KST_DEVICE_FLAG_ADDRESSED);
    TableWatcher watcher(lab, host);
    EXPECT_EQ(FsInfo(gFound[0], 1000, 2), KST_OK);
    EXPECT_FALSE(watcher.NeighboursEverHad("PERMANENT"));
    EXPECT_FALSE(watcher.RoutesEverHad("10.71.0.2 "));
    EXPECT_EQ(lab.Routes(host), routesBefore);
}

TEST_F(SearchLab, ModuleOutsideEveryHostSubnetIsReachedOnlyThroughReachEntries) {
    const auto m = AddModuleLink("m", "h0", "10.77.0.1/24", "192.168.127.254/24");
    ASSERT_EQ(lab.Exec(m, "ip route add 10.77.0.0/24 dev m0").status, 0);
    // The module's source lies outside every host route: accept it anyway,
    // as a host with a default route would.
    ASSERT_EQ(
        lab.Exec(host, "sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.h0.rp_filter=0")
            .status,
        0);
    StartSim(m, "192.168.127.254", {"--delay", "300", "--fault-code", "17"});
    const std::string routesBefore = lab.Routes(host);

    ASSERT_EQ(Search(nullptr), KST_OK);
    ASSERT_EQ(gFound.size(), 1u);
    const DeviceRecord found = gFound[0];
    EXPECT_EQ(Ip(found.ipAddress), "192.168.127.254");
    EXPECT_EQ(Ip(found.sourceAddress), "192.168.127.254");
    EXPECT_EQ(Ip(found.localAddress), "10.77.0.1");

    DeviceRecord withoutEntries = found;
    withoutEntries.flags |= KST_DEVICE_FLAG_ADDRESSED;
    EXPECT_EQ(FsInfo(withoutEntries, 200, 1), KST_SOCKET_FAIL);  // no route to it

    TableWatcher watcher(lab, host);
    EXPECT_EQ(FsInfo(found, 1000, 2), KST_OK);
    EXPECT_TRUE(watcher.RoutesEverHad(
        "192.168.127.254 dev h0 proto 231 scope link src 10.77.0.1 metric 100"));

    EXPECT_EQ(lab.Routes(host), routesBefore);
    EXPECT_EQ(lab.Neighbours(host).find("PERMANENT"), std::string::npos) << lab.Neighbours(host);
}

// A run killed during an exchange left its entries for the address, and
// another module (another MAC) took the address since: the next exchange
// must not take those entries for the host's own and miss the module.
TEST_F(SearchLab, KilledRunsLeftoversDoNotHideAReplacedModule) {
    const auto m = AddModuleLink("m", "h0", "10.77.0.1/24", "192.168.127.254/24");
    ASSERT_EQ(lab.Exec(m, "ip route add 10.77.0.0/24 dev m0").status, 0);
    ASSERT_EQ(
        lab.Exec(host, "sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.h0.rp_filter=0")
            .status,
        0);
    // The module's own interface answers only frames sent to its MAC.
    ASSERT_EQ(lab.Exec(m, "ip link set m0 address 02:54:56:00:03:01").status, 0);
    StartSim(m, "192.168.127.254", {"--mac", "02:54:56:00:03:01"});
    const std::string routesBefore = lab.Routes(host);
    ASSERT_EQ(Search(nullptr), KST_OK);
    ASSERT_EQ(gFound.size(), 1u);

    // Replaces what the module's own ARP request left in the neighbour table.
    ASSERT_EQ(
        lab.Exec(host,
                 "ip neigh replace 192.168.127.254 lladdr 02:aa:bb:cc:dd:ee dev h0 nud permanent "
                 "protocol 231 && ip route add 192.168.127.254/32 dev h0 proto 231 scope "
                 "link src 10.77.0.1 metric 100")
            .status,
        0);
    EXPECT_EQ(FsInfo(gFound[0], 1000, 2), KST_OK);

    EXPECT_EQ(lab.Routes(host), routesBefore);
    EXPECT_EQ(lab.Neighbours(host).find("PERMANENT"), std::string::npos) << lab.Neighbours(host);
}

TEST_F(SearchLab, SilentModuleTimesOutAfterFiveRequests) {
    const auto m = AddModuleLink("m", "h1", "10.71.0.1/24", "10.71.0.2/24");
    const std::string log =
        testing::TempDir() + "/ffl_silent_" + std::to_string(::getpid()) + ".jsonl";
    std::remove(log.c_str());
    StartSim(m, "10.71.0.2", {"--silent", "--fault-code", "17", "--log", log});

    ASSERT_EQ(Search("10.71.0.2"), KST_OK);
    ASSERT_EQ(gFound.size(), 1u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FsInfo(gFound[0], 100, 5), KST_TIMEOUT);
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_GE(spent, std::chrono::milliseconds(500));
    EXPECT_LT(spent, std::chrono::milliseconds(1500));

    std::ifstream in(log);
    int requests = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find("\"code\":17") != std::string::npos) ++requests;
    EXPECT_EQ(requests, 5);
    std::remove(log.c_str());
}

}  // namespace
