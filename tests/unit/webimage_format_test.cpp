/*
 * Checks the image format helpers in isolation: turning Unix seconds into calendar fields, where
 * EncodeEntry puts each field of a table entry, and the wrapping 32-bit byte sum used for
 * checksums.
 */
#include <gtest/gtest.h>

#include "webimage/image_format.h"
#include "webimage_test_util.h"

using namespace ff::webimage;

// The cases cover negative seconds, which must fall back to the previous day rather than round
// toward zero, and the century rules (2000 is a leap year, 2100 is not).
TEST(CivilFromSeconds, KnownDates) {
    struct Case {
        int64_t t;
        int64_t year;
        unsigned month, day, hour, minute, second;
    } const cases[] = {
        {0, 1970, 1, 1, 0, 0, 0},
        {-1, 1969, 12, 31, 23, 59, 59},
        {951782400, 2000, 2, 29, 0, 0, 0},  // leap day of a century leap year
        {1700000000, 2023, 11, 14, 22, 13, 20},
        {4107542399, 2100, 2, 28, 23, 59, 59},  // 2100 is no leap year
        {4107542400, 2100, 3, 1, 0, 0, 0},
    };
    // Each expectation streams the input seconds, so a failure names the case that broke.
    for (const Case& c : cases) {
        CivilTime t = CivilFromSeconds(c.t);
        EXPECT_EQ(t.year, c.year) << c.t;
        EXPECT_EQ(t.month, c.month) << c.t;
        EXPECT_EQ(t.day, c.day) << c.t;
        EXPECT_EQ(t.hour, c.hour) << c.t;
        EXPECT_EQ(t.minute, c.minute) << c.t;
        EXPECT_EQ(t.second, c.second) << c.t;
    }
}

TEST(EncodeEntry, FieldsInTheirPlaces) {
    std::array<uint8_t, kEntrySize> e;
    // Filling with 0xEE first shows that EncodeEntry writes all 64 bytes, including the zero
    // padding after the name and the zero byte at offset 48.
    e.fill(0xEE);
    EncodeEntry(e, EntryFields{"index.htm", 1700000000, 0x12345, 0x140});
    // Multi-byte fields are little-endian: 2023 is 0x07E7, stored E7 07, and the size 0x12345
    // becomes 45 23 01 00.
    const uint8_t want[kEntrySize] = {
        'i',  'n',  'd',  'e',  'x', '.', 'h', 't', 'm', 0, 0, 0, 0, 0, 0, 0,  // name
        0,    0,    0,    0,    0,   0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0,  //
        0,    0,    0,    0,    0,   0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0,  //
        0,                                                                     // offset 48
        22,   13,   20,          // hour, minute, second
        0xE7, 0x07,              // year 2023
        11,   14,                // month, day
        0x45, 0x23, 0x01, 0x00,  // size
        0x40, 0x01, 0x00, 0x00,  // data offset
    };
    EXPECT_TRUE(std::equal(e.begin(), e.end(), want));
}

TEST(ByteSum, WrapsAndContinues) {
    const std::array<uint8_t, 3> abc = {'a', 'b', 'c'};
    // 97 + 98 + 99 = 294; starting from 0xFFFFFFFF, the same sum wraps to 293.
    EXPECT_EQ(ByteSum(abc), 294u);
    EXPECT_EQ(ByteSum(abc, 0xFFFFFFFFu), 293u);
    EXPECT_EQ(ByteSum(std::span<const uint8_t>()), 0u);
    // Lengths around the 1024-byte blocks, every byte 255 (the largest lane
    // load), and a start near the wrap.
    for (size_t n : {1023u, 1024u, 1025u, 5000u}) {
        std::vector<uint8_t> ones(n, 0xFF);
        // The expected value is built in uint32_t, so it wraps exactly as ByteSum must, e.g.
        // 0xFFFFFF00 plus 255 * 1023.
        EXPECT_EQ(ByteSum(ones, 7u), uint32_t(7 + 255 * n)) << n;
        EXPECT_EQ(ByteSum(ones, 0xFFFFFF00u), uint32_t(0xFFFFFF00u + 255 * n)) << n;
    }
}
