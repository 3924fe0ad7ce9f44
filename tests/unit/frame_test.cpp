/*
 * Tests the 28-byte DeviceRecord layout, the global slot table behind kst_Attach, the timing
 * setters and the mapping from Result to public codes. Attach fills slots from 0 until
 * KST_MAX_SLOTS, then reports KST_TABLE_FULL. For timing, a negative value keeps the current
 * member while any other value replaces it. The table and the search timing are process-wide, so
 * tests reset or restore them to stay independent.
 */
#include <gtest/gtest.h>

#include "devlib/frame.h"

using namespace ff::devlib;

namespace {

DeviceRecord Record(uint16_t model) {
    DeviceRecord r{};
    r.modelId = model;
    return r;
}

}  // namespace

TEST(DeviceRecordLayout, IsTwentyEightBytesInOrder) {
    // Checked at compile time, so a change in size or padding breaks the build before any test
    // runs.
    static_assert(sizeof(DeviceRecord) == 28);
    EXPECT_EQ(offsetof(DeviceRecord, productCode), 0u);
    EXPECT_EQ(offsetof(DeviceRecord, modelId), 4u);
    EXPECT_EQ(offsetof(DeviceRecord, flags), 6u);
    EXPECT_EQ(offsetof(DeviceRecord, ipAddress), 8u);
    EXPECT_EQ(offsetof(DeviceRecord, sourceAddress), 12u);
    EXPECT_EQ(offsetof(DeviceRecord, localAddress), 16u);
    EXPECT_EQ(offsetof(DeviceRecord, macAddress), 20u);
}

TEST(DeviceTable, AttachFillsSlotsInOrderUntilFull) {
    ResetDeviceTable();
    DeviceRecord r = Record(29089);
    for (int32_t i = 0; i < KST_MAX_SLOTS; ++i) {
        // -7 is never a slot, so the check below proves kst_Attach wrote the slot.
        int32_t slot = -7;
        ASSERT_EQ(kst_Attach(&r, &slot), KST_OK);
        ASSERT_EQ(slot, i);
    }
    int32_t slot = -7;
    EXPECT_EQ(kst_Attach(&r, &slot), KST_TABLE_FULL);
    // A full table reports slot -2.
    EXPECT_EQ(slot, -2);
    // Empties the table again so tests that run later can attach.
    ResetDeviceTable();
}

TEST(DeviceTable, AttachRefusesNullArguments) {
    ResetDeviceTable();
    DeviceRecord r = Record(1);
    int32_t slot = 99;
    EXPECT_EQ(kst_Attach(nullptr, &slot), KST_INVALID_PARAMETER);
    // A refused call leaves the caller's slot untouched.
    EXPECT_EQ(slot, 99);
    EXPECT_EQ(kst_Attach(&r, nullptr), KST_INVALID_PARAMETER);
    EXPECT_EQ(AttachedSlot(0), nullptr);
}

TEST(DeviceTiming, ChecksSlotAndKeepsNegativeMembers) {
    ResetDeviceTable();
    // Out-of-range slot numbers are refused before the table is looked at.
    EXPECT_EQ(kst_SetDeviceTiming(512, 1, 1), KST_INVALID_PARAMETER);
    EXPECT_EQ(kst_SetDeviceTiming(-1, 1, 1), KST_INVALID_PARAMETER);
    EXPECT_EQ(kst_SetDeviceTiming(0, 1, 1), KST_INVALID_PARAMETER);  // free slot
    DeviceRecord r = Record(1);
    int32_t slot = -1;
    ASSERT_EQ(kst_Attach(&r, &slot), KST_OK);
    // The timeout of -1 keeps the 1000 ms a fresh slot holds, while the retries change to 3.
    EXPECT_EQ(kst_SetDeviceTiming(slot, -1, 3), KST_OK);
    EXPECT_EQ(AttachedSlot(slot)->timing.timeoutMs, 1000);
    EXPECT_EQ(AttachedSlot(slot)->timing.retries, 3);
    ResetDeviceTable();
    // Resetting frees the slot, so it is refused again.
    EXPECT_EQ(kst_SetDeviceTiming(slot, 1, 1), KST_INVALID_PARAMETER);
}

TEST(SearchTimingSetting, NegativeKeepsMember) {
    kst_SetSearchTiming(4000, 4);
    // 0 is not negative, so retries become 0 while the timeout of -1 keeps 4000.
    kst_SetSearchTiming(-1, 0);
    EXPECT_EQ(SearchTiming().timeoutMs, 4000);
    EXPECT_EQ(SearchTiming().retries, 0);
    // Search timing is global, so known values are put back for later tests.
    kst_SetSearchTiming(1000, 5);
}

TEST(ResultTranslation, GivesEveryResultItsPublicCode) {
    const std::pair<Result, int32_t> cases[] = {
        {Result::Ok, KST_OK},
        {Result::Refused, KST_FATAL},
        {Result::Timeout, KST_TIMEOUT},
        {Result::SocketFail, KST_SOCKET_FAIL},
        {Result::UserBreak, KST_USER_BREAK},
        {Result::Invalid, KST_INVALID_PARAMETER},
        {Result::LengthError, KST_LENGTH_ERROR},
        {Result::FormatError, KST_FORMAT_ERROR},
        {Result::TableFull, KST_TABLE_FULL},
        {Result::NoMemory, KST_FATAL},
        {Result::OtherModule, KST_FATAL},
        {Result::OpenFileFail, KST_OPEN_FILE_FAIL},
    };
    // Refused, NoMemory and OtherModule all map to KST_FATAL; ResultName labels any failing case.
    for (auto [in, out] : cases) EXPECT_EQ(ToPublic(in), out) << ResultName(in);
}
