#pragma once
// One conversation with one module, shared by the console and the dialog:
// find it (by its address or by broadcast), attach it, read its file-system
// information, log in and then run an operation on it (upload an image, clear
// it). The session speaks in typed outcomes; each front end turns them into
// its own texts, and hears about found modules and steps through an observer.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devlib/kst.h"
#include "session/device_calls.h"

namespace ff::session {

// Where a session stopped. Outcomes that come from a library call carry its
// KST_ code in Result::code.
enum class Outcome {
    Ok,
    AddressEmpty,        // no target given
    SearchFailed,        // the search call failed (code)
    NotFound,            // the search ended without a module of an accepted model
    AttachFailed,        // code
    FsInfoFailed,        // code
    NoImage,             // no image name to upload
    ImagePathTooLong,    // longer than SessionOptions::imagePathLimit
    CleanImageNotBuilt,  // the packer could not build the image without files
    LoginFailed,         // code
    TimingFailed,        // setting the upload timing failed (code)
    UploadFailed,        // code
};

struct Result {
    Outcome outcome = Outcome::Ok;
    int32_t code = KST_OK;
    bool ok() const { return outcome == Outcome::Ok; }
};

enum class Step { Search, Attach, Query, BuildCleanImage, Login, SetTiming, Upload };

// Implemented by the front end. Called on the thread that runs the session.
class SessionObserver {
public:
    virtual ~SessionObserver() = default;
    // Each module of an accepted model, as the search reports it; the search
    // waits until this returns.
    virtual void ModuleFound(const DeviceRecord& module) { (void)module; }
    // Before each step; `module` is the chosen module from Attach on, else
    // all zero.
    virtual void StepStarted(Step step, const DeviceRecord& module) {
        (void)step;
        (void)module;
    }
    // A message of the packer while it builds the image without files.
    virtual void PackerMessage(std::string_view text) { (void)text; }
};

// What the name "empty" means as the image of an upload.
enum class EmptyName {
    Clears,      // the reserved word: build the image without files and send that
    IsFileName,  // an ordinary file name
};

// Every search waits 4000 ms per round, for 4 rounds.
inline constexpr RequestTiming kSearchTiming{4000, 4};
// Uploads are slow and large: each wait may last 20 s, with 5 attempts.
inline constexpr RequestTiming kLongUploadTiming{20000, 5};

struct SessionOptions {
    std::span<const uint16_t> models{};           // modules of other models are ignored
    std::optional<RequestTiming> uploadTiming{};  // none: the library's device timing
    EmptyName emptyName = EmptyName::IsFileName;
    size_t imagePathLimit = 0;  // 0: no limit
};

class DeviceSession {
public:
    DeviceSession(const DeviceCalls& calls, SessionObserver& observer, SessionOptions options);
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // Searches `address` (network byte order; 0 and 0xFFFFFFFF broadcast) with
    // kSearchTiming and keeps every module of an accepted model in found(), in answer order.
    Result Search(uint32_t address);
    const std::vector<DeviceRecord>& found() const { return found_; }

    // Finds the module at `target`, attaches it, queries it, logs in with
    // `password` and uploads the file `image`.
    Result Upload(const std::string& target, const std::string& image, const std::string& password);
    // The same, sending an image without files, which clears the module's pages.
    Result Clean(const std::string& target, const std::string& password);

    // The module the last operation chose; all zero before one was found.
    const DeviceRecord& module() const { return module_; }

private:
    static int32_t OnSearchAnswer(void* context, const DeviceRecord* record);
    bool Accepted(uint16_t model) const;
    // Search, attach and query; the failure, or nothing to go on.
    std::optional<Result> Open(const std::string& target);
    Result LoginAndSend(const std::string& password, const std::string& image);

    const DeviceCalls& calls_;
    SessionObserver& observer_;
    SessionOptions options_;
    std::vector<DeviceRecord> found_;
    DeviceRecord module_{};
    int32_t slot_ = -1;
};

}  // namespace ff::session
