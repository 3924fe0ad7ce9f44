#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/host_tables.h"
#include "platform/run_lock.h"

using namespace ff;

namespace {

struct FindCase {
    const char* name;
    uint32_t local;
    bool found;
    int index;
    uint32_t mask;
};
const std::vector<InterfaceAddress> kTable = {
    {0x0100007F, 0x000000FF, 1, "lo", true, true},
    {0x01004D0A, 0x00FFFFFF, 3, "h0", true, false},
    {0x02004D0A, 0x0000FFFF, 4, "h1", true, false},
    {0x01004D0A, 0xFFFFFFFF, 5, "h2", true, false},  // same address again: the first row wins
};
const FindCase kFindCases[] = {
    {"ExactMatch", 0x02004D0A, true, 4, 0x0000FFFF},
    {"FirstEqualRowWins", 0x01004D0A, true, 3, 0x00FFFFFF},
    {"NoSuchAddress", 0x09004D0A, false, 0, 0},
    {"AllOnesNeverFound", 0xFFFFFFFF, false, 0, 0},
};
class FindLocal : public testing::TestWithParam<FindCase> {};
TEST_P(FindLocal, WalksRowsInOrder) {
    const auto r = host::FindLocalInterface(kTable, GetParam().local);
    EXPECT_EQ(r.found, GetParam().found);
    EXPECT_EQ(r.index, GetParam().index);
    EXPECT_EQ(r.mask, GetParam().mask);
}
INSTANTIATE_TEST_SUITE_P(Cases, FindLocal, testing::ValuesIn(kFindCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(FindLocalInterface, EmptyTableFindsNothing) {
    EXPECT_FALSE(host::FindLocalInterface({}, 0x01004D0A).found);
}

// Runs of one host share the lock of an address: the first alone holds it
// exclusively until it shares it, and the last one out removes the file.
// Within one process each RunLock is its own open file, as a second run's is.
TEST(RunLock, ExclusiveWhenAloneSharedBesideOthersFileGoesWithTheLast) {
    const uint32_t address = 0xFE7FA8C0;  // 192.168.127.254
    const std::string path = host::RunLockPath(address);
    ASSERT_FALSE(path.empty());
    EXPECT_NE(path.find("192.168.127.254"), std::string::npos) << path;
    EXPECT_NE(path, host::RunLockPath(0x0200A8C0));

    auto first = std::make_unique<host::RunLock>(address);
    EXPECT_EQ(first->hold(), host::RunLock::Hold::Exclusive);
    EXPECT_TRUE(std::filesystem::exists(path));
    {
        // While one run holds it exclusively, another gives up after a short wait.
        host::RunLock blocked(address);
        EXPECT_EQ(blocked.hold(), host::RunLock::Hold::None);
    }
    first->Share();
    EXPECT_EQ(first->hold(), host::RunLock::Hold::Shared);
    auto second = std::make_unique<host::RunLock>(address);
    EXPECT_EQ(second->hold(), host::RunLock::Hold::Shared);

    first.reset();
    EXPECT_TRUE(std::filesystem::exists(path));
    second.reset();
    EXPECT_FALSE(std::filesystem::exists(path));

    // A file left by a run that died holds no lock: the next run is alone.
    { std::ofstream(path).put('x'); }
    host::RunLock next(address);
    EXPECT_EQ(next.hold(), host::RunLock::Hold::Exclusive);
}

}  // namespace
