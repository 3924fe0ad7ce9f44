/*
 * Runs one device operation over many modules. The plan's entries are resolved to addresses and
 * checked for bad targets and duplicates, and one search list goes to the library's
 * enumSearchList. Each accepted module the search reports is queued for a pool of worker threads,
 * which run a DeviceSession with retries. The search callback and the workers share entries_,
 * queue_ and searchOver_ under mutex_, while reports pass through a second mutex so the observer
 * gets one at a time. Run sets searchOver_ only after the search returns, reports the entries
 * nothing answered for, then joins the workers, which drain the queue before leaving.
 */
#include "session/fleet.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/stop_signal.h"
#include "session/target.h"

namespace ff::session {

namespace {

// Pause sleeps in steps of this size so a stop request is seen within about one step; a pause of
// 250 ms is five steps.
constexpr uint32_t kPauseStepMs = 50;

// One entry of the plan, or one module "all" found.
struct Entry {
    TargetEntry given;
    // Zero until resolved; an entry that Found adds for "all" gets the module's address.
    uint32_t address = 0;
    bool queued = false;    // its module was found and handed to a worker
    bool reported = false;  // before the search: a bad target or a duplicate
};

// One queued module: the index into entries_ and the record as found, with its flags possibly
// adjusted by Found.
struct Work {
    size_t entry;
    DeviceRecord module;
};

class Fleet {
public:
    Fleet(const DeviceCalls& calls, const FleetPlan& plan, FleetObserver& observer)
        : calls_(calls), plan_(plan), observer_(observer) {}

    FleetSummary Run() {
        ResolveEntries();
        std::vector<uint32_t> addresses = SearchList();
        // Only entries not already reported as bad or duplicate count. With jobs 8 and three good
        // entries, three workers start, while "all" starts all 8 since the number of modules is
        // unknown until the search ends.
        const size_t targets = size_t(std::count_if(entries_.begin(), entries_.end(),
                                                    [](const Entry& e) { return !e.reported; }));
        const size_t workers =
            plan_.all ? size_t(plan_.jobs) : std::min<size_t>(size_t(plan_.jobs), targets);
        std::vector<std::thread> threads;
        threads.reserve(workers);
        // An empty list means every entry was already reported and "all" is off, so neither
        // workers nor a search are needed.
        if (!addresses.empty())
            for (size_t i = 0; i < workers; ++i) threads.emplace_back([this] { Serve(); });

        const uint32_t searchStart = TickMs();
        int32_t searched = KST_OK;
        if (!addresses.empty()) {
            calls_.setSearchTiming(kSearchTiming.timeoutMs, kSearchTiming.retries);
            // A DeviceCalls without enumSearchList makes the whole search fail with KST_FATAL,
            // which then marks each waiting entry SearchFailed.
            searched = calls_.enumSearchList
                           ? calls_.enumSearchList(addresses.data(), int32_t(addresses.size()),
                                                   &OnFound, this)
                           : KST_FATAL;
        }
        const uint32_t searchMs = ElapsedMs(searchStart, TickMs());
        std::vector<size_t> missing;
        {
            std::lock_guard lock(mutex_);
            // Setting searchOver_ and collecting the unqueued entries under one lock, after the
            // search has returned, means no Found call can queue any of them later.
            searchOver_ = true;
            for (size_t i = 0; i < entries_.size(); ++i)
                if (!entries_[i].queued && !entries_[i].reported) missing.push_back(i);
        }
        // Wakes every idle worker so it sees searchOver_ and leaves once the queue is empty.
        ready_.notify_all();
        for (size_t i : missing) {
            ModuleReport r = ReportOf(i);
            r.elapsedMs = searchMs;
            // A stop or user break leaves unfound entries NotStarted. Any other search code keeps
            // status Done with a SearchFailed result, so the entry counts as failed. A clean
            // search means nothing answered from the address.
            if (StopRequested() || searched == KST_USER_BREAK) {
                r.status = ModuleStatus::NotStarted;
            } else if (searched != KST_OK) {
                r.result = {Outcome::SearchFailed, searched};
            } else {
                r.status = ModuleStatus::NotFound;
                r.result = {Outcome::NotFound, KST_OK, searchMs};
            }
            Report(r);
        }
        for (std::thread& t : threads) t.join();
        // A user break stops the search but is not counted as its failure.
        summary_.searchFailed = searched != KST_OK && searched != KST_USER_BREAK;
        summary_.searchCode = searched;
        return summary_;
    }

private:
    // Runs before any worker exists. An entry is reported at once when its text names no single
    // address, or when an earlier valid entry already has its address.
    void ResolveEntries() {
        for (const TargetEntry& given : plan_.entries) {
            Entry e{given};
            const size_t index = entries_.size();
            entries_.push_back(e);
            std::optional<uint32_t> address = ParseDottedQuad(given.target);
            if (!address) {
                // A host name counts only when the resolver returns exactly one address; none or
                // several make the entry BadTarget.
                const std::vector<uint32_t> all = calls_.resolveHost(given.target);
                if (all.size() == 1) address = all.front();
            }
            // The any-address and the broadcast address name no one module.
            if (!address || *address == net::kAnyAddress || *address == net::kBroadcastAddress) {
                entries_[index].reported = true;
                ModuleReport r = ReportOf(index);
                r.status = ModuleStatus::BadTarget;
                r.result = {Outcome::BadTarget, KST_OK};
                Report(r);
                continue;
            }
            entries_[index].address = *address;
            // Only earlier entries that were not themselves refused are compared, so the first
            // valid entry for an address does the work and later ones point to it.
            const auto first = std::find_if(
                entries_.begin(), entries_.begin() + ptrdiff_t(index), [&](const Entry& earlier) {
                    return !earlier.reported && earlier.address == *address;
                });
            if (first != entries_.begin() + ptrdiff_t(index)) {
                entries_[index].reported = true;
                ModuleReport r = ReportOf(index);
                r.status = ModuleStatus::Duplicate;
                r.duplicateOf = first->given.target;
                r.duplicateLine = first->given.line;
                Report(r);
            }
        }
    }

    // The addresses asked directly, and the broadcast address when some
    // module can only be found by broadcast.
    std::vector<uint32_t> SearchList() {
        std::vector<uint32_t> list;
        bool broadcast = plan_.all;
        for (const Entry& e : entries_) {
            if (e.reported) continue;
            if (calls_.onHostSubnet(e.address))
                list.push_back(e.address);
            else
                broadcast = true;
        }
        if (broadcast) list.push_back(net::kBroadcastAddress);
        return list;
    }

    static int32_t OnFound(void* context, const DeviceRecord* record) {
        // The context is the Fleet that Run passed to enumSearchList; a null record is ignored,
        // and 1 is returned for every call.
        if (record) static_cast<Fleet*>(context)->Found(*record);
        return 1;
    }

    void Found(const DeviceRecord& record) {
        // Modules of a model not in options.models are ignored, so an empty models list accepts
        // none.
        if (std::find(plan_.options.models.begin(), plan_.options.models.end(), record.modelId) ==
            plan_.options.models.end())
            return;
        {
            std::lock_guard lock(mutex_);
            auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
                return !e.reported && e.address == record.ipAddress;
            });
            if (it == entries_.end()) {
                if (!plan_.all) return;
                Entry e;
                e.given.target = net::FormatIpv4(record.ipAddress);
                e.address = record.ipAddress;
                entries_.push_back(e);
                it = entries_.end() - 1;
            }
            // Two modules reporting one address: the first that answered.
            if (it->queued) return;
            it->queued = true;
            DeviceRecord module = record;
            // A module on a subnet of this host is reached by the host's own
            // route, whichever way it was found: no temporary entries for it.
            if (calls_.onHostSubnet(module.ipAddress) && module.sourceAddress == module.ipAddress)
                module.flags |= KST_DEVICE_FLAG_ADDRESSED;
            // The entry's index is queued, and workers read the entry through it under the lock.
            queue_.push_back({size_t(it - entries_.begin()), module});
        }
        ready_.notify_one();
    }

    void Serve() {
        LeaveStopSignalsToRunThread();
        for (;;) {
            std::optional<struct Work> work;
            {
                std::unique_lock lock(mutex_);
                // Waits until work arrives or the search ends. A worker returns only when the
                // queue is empty and the search is over, so items queued late are still served.
                ready_.wait(lock, [&] { return !queue_.empty() || searchOver_; });
                if (queue_.empty()) return;
                work = queue_.front();
                queue_.pop_front();
            }
            // Runs the session outside the lock so Found and the other workers are not blocked
            // meanwhile.
            Run(*work);
        }
    }

    // False when a stop request came first.
    static bool Pause(uint32_t ms) {
        // Checks for a stop before each step. 750 ms is checked fifteen times, and a length that
        // is not a multiple of 50 is rounded up to the next step.
        for (uint32_t waited = 0; waited < ms; waited += kPauseStepMs) {
            if (StopRequested()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPauseStepMs));
        }
        return !StopRequested();
    }

    void Run(const struct Work& work) {
        ModuleReport r = ReportOf(work.entry);
        r.module = work.module;
        // A stop that arrived while the item waited in the queue reports it NotStarted without
        // opening a session.
        if (StopRequested()) {
            r.status = ModuleStatus::NotStarted;
            Report(r);
            return;
        }
        SessionObserver quiet;
        DeviceSession device(calls_, quiet, plan_.options);
        device.UseModule(work.module);
        const std::string target = net::FormatIpv4(work.module.ipAddress);
        std::string password;
        {
            std::lock_guard lock(mutex_);
            // Read under mutex_ because Found may append to entries_ meanwhile; an entry without
            // its own password uses the plan's.
            password = entries_[work.entry].given.password.value_or(plan_.password);
        }
        const uint32_t start = TickMs();
        for (;;) {
            ++r.attempts;
            r.result = Operate(device, target, password, r);
            // Stops at success, at a final failure, or after kMaxAttempts. Example: attempt 1
            // times out, waits kRetryBackoffMs[0] (250 ms); attempt 2 fails likewise, waits 750
            // ms; attempt 3 is the last.
            if (r.result.ok() || !Retryable(r.result) || r.attempts >= kMaxAttempts) break;
            // A stop during the pause ends the retries, keeping the last attempt's result.
            if (!Pause(kRetryBackoffMs[r.attempts - 1])) break;
        }
        r.elapsedMs = ElapsedMs(start, TickMs());
        // A failure caused or followed by a stop is Interrupted; a success keeps status Done even
        // if a stop came later.
        if (!r.result.ok() && (r.result.code == KST_USER_BREAK || StopRequested()))
            r.status = ModuleStatus::Interrupted;
        Report(r);
    }

    Result Operate(DeviceSession& device, const std::string& target, const std::string& password,
                   ModuleReport& r) {
        switch (plan_.operation) {
            case FleetOperation::Upload:
                return device.Upload(target, plan_.image, password);
            case FleetOperation::Clean:
                return device.Clean(target, password);
            case FleetOperation::Pull:
                // The output name is set before the pull, so the report names the file even when
                // the pull fails.
                r.output = PullOutputName(plan_.output, r.module.ipAddress);
                return device.Pull(target, r.output, password);
            case FleetOperation::Check: {
                const Result checked = device.Check(target, plan_.image, password);
                r.difference = device.difference();
                return checked;
            }
        }
        // Reached only for a value outside the four enumerators.
        return {Outcome::BadTarget, KST_OK};
    }

    ModuleReport ReportOf(size_t index) {
        // Locks because workers call it while Found may append to entries_.
        std::lock_guard lock(mutex_);
        ModuleReport r;
        r.target = entries_[index].given.target;
        r.line = entries_[index].given.line;
        r.address = entries_[index].address;
        return r;
    }

    void Report(const ModuleReport& r) {
        // reportMutex_ makes observer calls one at a time and guards summary_. It is separate from
        // mutex_, so a slow observer does not hold up Found or the queue.
        std::lock_guard lock(reportMutex_);
        if (r.ok())
            ++summary_.ok;
        else if (r.status != ModuleStatus::Duplicate)
            ++summary_.failed;
        observer_.ModuleDone(r);
    }

    const DeviceCalls& calls_;
    const FleetPlan& plan_;
    FleetObserver& observer_;
    std::mutex mutex_;  // entries_, queue_, searchOver_
    std::condition_variable ready_;
    // A deque keeps existing elements in place when Found appends.
    std::deque<Entry> entries_;
    std::deque<struct Work> queue_;
    bool searchOver_ = false;
    std::mutex reportMutex_;
    // Read by Run only after every worker has joined.
    FleetSummary summary_;
};

}  // namespace

bool Retryable(const Result& result) {
    switch (result.outcome) {
        case Outcome::FsInfoFailed:
        case Outcome::LoginFailed:
        case Outcome::TimingFailed:
        case Outcome::UploadFailed:
        case Outcome::DownloadFailed:
            break;
        default:
            return false;
    }
    // Among the retryable outcomes, a timeout or a failed socket is always worth another attempt.
    if (result.code == KST_TIMEOUT || result.code == KST_SOCKET_FAIL) return true;
    // During a transfer the general failure is a connection the module closed
    // or reset; at the login it is a refused password.
    return result.code == KST_FATAL &&
           (result.outcome == Outcome::UploadFailed || result.outcome == Outcome::DownloadFailed);
}

std::string PullOutputName(const std::string& output, uint32_t address) {
    // The address is appended after a dash, so each module of one pull gets its own file.
    return output + "-" + net::FormatIpv4(address);
}

FleetSummary RunFleet(const DeviceCalls& calls, const FleetPlan& plan, FleetObserver& observer) {
    Fleet fleet(calls, plan, observer);
    return fleet.Run();
}

}  // namespace ff::session
