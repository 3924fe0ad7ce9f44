#include <gtest/gtest.h>

#include "platform/host_tables.h"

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

TEST(RouteMetric, IsTheModernHostValue) { EXPECT_EQ(host::RouteMetric(), 100u); }

}  // namespace
