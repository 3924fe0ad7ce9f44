#pragma once
// One device command on many modules: one search for all of them, then up
// to `jobs` device sessions at once, each on its own slot, with the retries
// a passing fault deserves. Each module's end is handed to the front end as
// it happens; a stop request ends every session and reports the rest.
#include <cstdint>
#include <string>
#include <vector>

#include "session/device_calls.h"
#include "session/device_session.h"
#include "session/target_list.h"

namespace ff::session {

enum class FleetOperation { Upload, Clean, Pull, Check };

inline constexpr int kDefaultJobs = 8;
inline constexpr int kMaxJobs = 64;
// A failure that may pass (see Retryable) is tried this many times in all.
inline constexpr int kMaxAttempts = 3;
// Before the second and the third attempt.
inline constexpr uint32_t kRetryBackoffMs[kMaxAttempts - 1] = {250, 750};

struct FleetPlan {
    FleetOperation operation = FleetOperation::Upload;
    std::string image;     // Upload and Check: the local image
    std::string output;    // Pull: each module's image goes to PullOutputName(output, address)
    std::string password;  // for entries without one of their own
    std::vector<TargetEntry> entries;
    bool all = false;  // every module of an accepted model a broadcast finds, instead of entries
    int jobs = kDefaultJobs;
    SessionOptions options;
};

enum class ModuleStatus {
    Done,         // the operation ran to its end, well (result.ok()) or not
    BadTarget,    // the entry names no single address
    NotFound,     // no module of an accepted model answered from its address
    Duplicate,    // the address of an earlier entry: done once, there
    Interrupted,  // a stop request broke its session off
    NotStarted,   // a stop request came before its turn
};

struct ModuleReport {
    std::string target;  // as the entry gave it; for "all" the module's address
    size_t line = 0;     // the entry's line in a list file
    uint32_t address = 0;
    DeviceRecord module{};  // all zero when none was found
    ModuleStatus status = ModuleStatus::Done;
    Result result{};  // of the last attempt
    int attempts = 0;
    uint32_t elapsedMs = 0;
    std::string duplicateOf;  // the earlier entry's target text
    size_t duplicateLine = 0;
    Difference difference;  // a Check that found other bytes
    std::string output;     // Pull: the file written
    bool ok() const { return status == ModuleStatus::Done && result.ok(); }
};

class FleetObserver {
public:
    virtual ~FleetObserver() = default;
    // Once per entry (per module for "all"), as each ends; never two at once.
    virtual void ModuleDone(const ModuleReport& report) = 0;
};

struct FleetSummary {
    size_t ok = 0;
    size_t failed = 0;  // every report but the ok ones and the duplicates
    bool searchFailed = false;
    int32_t searchCode = KST_OK;
};

// Whether another attempt may succeed where this one failed: a timeout, a
// socket that failed or a connection the module broke off during a transfer.
// A refused password, a format or length error, a stop and everything decided
// before the module was reached are final.
bool Retryable(const Result& result);

// "backup.img" and 10.0.0.7 -> "backup.img-10.0.0.7".
std::string PullOutputName(const std::string& output, uint32_t address);

FleetSummary RunFleet(const DeviceCalls& calls, const FleetPlan& plan, FleetObserver& observer);

}  // namespace ff::session
