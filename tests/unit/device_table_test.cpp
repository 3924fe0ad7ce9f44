/*
 * Tests the process-wide device table through its public entry points. Attach fills slots from 0
 * upward and, once every slot is taken, reports the table full with -2 as the slot. Detach gives a
 * slot back exactly once, so the next attach reuses it. Concurrent attach and detach never hand
 * one slot to two threads. The timing setters keep a member unchanged when given a negative value,
 * and internal results translate to public codes. The fixture tests start from an empty table, so
 * slot numbers are predictable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "devlib/device_table.h"
#include "devlib/result.h"
#include "devlib/timings.h"
#include "devlib_state.h"

using namespace ff::devlib;

namespace {

// Records differ only in model id, so a slot's content shows which attach wrote it.
DeviceRecord Record(uint16_t model) {
    DeviceRecord r{};
    r.modelId = model;
    return r;
}

class DeviceTable : public ff::testing_devlib::FreshLibraryState {};

}  // namespace

TEST_F(DeviceTable, AttachFillsSlotsInOrderUntilFull) {
    DeviceRecord r = Record(29089);
    for (int32_t i = 0; i < KST_MAX_SLOTS; ++i) {
        // -7 is never a slot number, so the check below proves that Attach wrote the out value.
        int32_t slot = -7;
        ASSERT_EQ(kst_Attach(&r, &slot), KST_OK);
        ASSERT_EQ(slot, i);
        ASSERT_EQ(AttachedSlot(i)->record.modelId, 29089);
    }
    int32_t slot = -7;
    EXPECT_EQ(kst_Attach(&r, &slot), KST_TABLE_FULL);
    // A full table still writes the out slot, here -2, rather than leaving the caller's -7.
    EXPECT_EQ(slot, -2);
}

TEST_F(DeviceTable, DetachGivesTheSlotBackForTheNextAttach) {
    DeviceRecord r = Record(29089);
    int32_t a = -1, b = -1, c = -1;
    ASSERT_EQ(kst_Attach(&r, &a), KST_OK);
    ASSERT_EQ(kst_Attach(&r, &b), KST_OK);
    EXPECT_EQ(kst_Detach(a), KST_OK);
    EXPECT_EQ(AttachedSlot(a), nullptr);
    // A detached slot is refused by the timing setter just like a never-used one.
    EXPECT_EQ(kst_SetDeviceTiming(a, 10, 1), KST_INVALID_PARAMETER);
    // Given back once only; a slot never attached or out of range is refused.
    EXPECT_EQ(kst_Detach(a), KST_INVALID_PARAMETER);
    // Only slots 0 and 1 were taken here, so 7 is in range but free.
    EXPECT_EQ(kst_Detach(7), KST_INVALID_PARAMETER);
    EXPECT_EQ(kst_Detach(-1), KST_INVALID_PARAMETER);
    EXPECT_EQ(kst_Detach(KST_MAX_SLOTS), KST_INVALID_PARAMETER);
    ASSERT_EQ(kst_Attach(&r, &c), KST_OK);
    // The freed slot is again the lowest free one, so it comes back while b stays attached.
    EXPECT_EQ(c, a);
    EXPECT_NE(AttachedSlot(b), nullptr);
}

// Threads attaching and detaching at once each get slots of their own, and
// every slot comes back.
TEST_F(DeviceTable, ThreadsNeverShareASlot) {
    // Eight threads each make 100 attaches, 800 in all; even rounds detach at once, leaving 8 × 50
    // = 400 attached.
    constexpr int kThreads = 8, kRounds = 100;  // 400 kept: the table holds them
    std::vector<std::vector<int32_t>> held(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            DeviceRecord r = Record(uint16_t(t + 1));
            for (int i = 0; i < kRounds; ++i) {
                int32_t slot = -1;
                if (kst_Attach(&r, &slot) != KST_OK) continue;
                // Nobody else wrote into it meanwhile.
                if (AttachedSlot(slot)->record.modelId == r.modelId)
                    held[size_t(t)].push_back(slot);
                if (i % 2 == 0) kst_Detach(slot);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    size_t kept = 0;
    // After the join, the sweep counts the slots still attached, and each must detach cleanly
    // exactly once.
    for (int32_t slot = 0; slot < KST_MAX_SLOTS; ++slot) {
        const DeviceSlot* s = AttachedSlot(slot);
        if (!s) continue;
        ++kept;
        EXPECT_EQ(kst_Detach(slot), KST_OK);
    }
    EXPECT_EQ(kept, size_t(kThreads * kRounds / 2));
    size_t attached = 0;
    for (const auto& h : held) attached += h.size();
    // Every one of the 800 attaches succeeded and read its own record back.
    EXPECT_EQ(attached, size_t(kThreads * kRounds));
}

TEST_F(DeviceTable, AttachRefusesNullArguments) {
    DeviceRecord r = Record(1);
    int32_t slot = 99;
    EXPECT_EQ(kst_Attach(nullptr, &slot), KST_INVALID_PARAMETER);
    // A null record leaves the out slot untouched at 99, unlike the full-table case that writes
    // -2.
    EXPECT_EQ(slot, 99);
    EXPECT_EQ(kst_Attach(&r, nullptr), KST_INVALID_PARAMETER);
    // A refused attach takes no slot.
    EXPECT_EQ(AttachedSlot(0), nullptr);
}

TEST_F(DeviceTable, DeviceTimingChecksSlotAndKeepsNegativeMembers) {
    EXPECT_EQ(kst_SetDeviceTiming(512, 1, 1), KST_INVALID_PARAMETER);
    EXPECT_EQ(kst_SetDeviceTiming(-1, 1, 1), KST_INVALID_PARAMETER);
    // Slot 0 is in range but refused while free; 512 and -1 are refused before that.
    EXPECT_EQ(kst_SetDeviceTiming(0, 1, 1), KST_INVALID_PARAMETER);  // free slot
    DeviceRecord r = Record(1);
    int32_t slot = -1;
    ASSERT_EQ(kst_Attach(&r, &slot), KST_OK);
    // Timeout -1 keeps the default of 1000 while retries becomes 3, so each member is handled on
    // its own.
    EXPECT_EQ(kst_SetDeviceTiming(slot, -1, 3), KST_OK);
    EXPECT_EQ(AttachedSlot(slot)->timing.timeoutMs, 1000);
    EXPECT_EQ(AttachedSlot(slot)->timing.retries, 3);
    // Resetting frees every slot, so the slot that was just accepted is refused again.
    ResetDeviceTable();
    EXPECT_EQ(kst_SetDeviceTiming(slot, 1, 1), KST_INVALID_PARAMETER);
}

TEST_F(DeviceTable, SearchTimingNegativeKeepsMember) {
    kst_SetSearchTiming(4000, 4);
    // Zero retries is a value, not a negative, so it replaces 4; only the -1 timeout is kept at
    // 4000.
    kst_SetSearchTiming(-1, 0);
    EXPECT_EQ(SearchTiming().timeoutMs, 4000);
    EXPECT_EQ(SearchTiming().retries, 0);
}

TEST(ResultTranslation, GivesEveryResultItsPublicCode) {
    // Refused, NoMemory and OtherModule all fold into KST_FATAL, so the mapping cannot be
    // reversed.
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
    // Streaming ResultName labels which case failed.
    for (auto [in, out] : cases) EXPECT_EQ(ToPublic(in), out) << ResultName(in);
}
