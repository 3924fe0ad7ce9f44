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
    BadTarget,           // neither a dotted-quad address nor a name of exactly one address
    SearchFailed,        // the search call failed (code)
    NotFound,            // the search ended without a module of an accepted model
    AttachFailed,        // code
    FsInfoFailed,        // code
    NoImage,             // no image name to upload
    ImagePathTooLong,    // longer than SessionOptions::imagePathLimit
    CleanImageNotBuilt,  // no private directory, or the packer could not build the image
    LoginFailed,         // code
    TimingFailed,        // setting the upload timing failed (code)
    UploadFailed,        // code
};

struct Result {
    Outcome outcome = Outcome::Ok;
    int32_t code = KST_OK;
    // How long the failed step waited: the search for NotFound, the login
    // for LoginFailed.
    uint32_t waitedMs = 0;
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

// "model 29089, MAC 00:90:E8:12:34:56, address 10.81.0.2": enough to tell
// which module is about to be changed.
std::string DescribeModule(const DeviceRecord& module);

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
    // `password` and uploads the file `image`. `target` is a dotted-quad
    // address or a host name of exactly one IPv4 address; anything else ends
    // the operation before a packet is sent. 0.0.0.0 and 255.255.255.255
    // written out take the first module that answers a broadcast. An address
    // outside every subnet of this host is found by broadcast, keeping only
    // the module that reports that address, so that it is reached the way a
    // broadcast find reaches it.
    Result Upload(const std::string& target, const std::string& image, const std::string& password);
    // The same, sending an image without files, which clears the module's
    // pages. The image is built in a private directory under $TMPDIR that
    // goes when the operation ends, never in the working directory.
    Result Clean(const std::string& target, const std::string& password);

    // The module the last operation chose; all zero before one was found.
    const DeviceRecord& module() const { return module_; }
    // The address the target text named, once it was read.
    uint32_t targetAddress() const { return target_; }
    // How the last operation searched: by broadcast, or addressed to the target.
    bool searchedByBroadcast() const { return broadcast_; }
    // Why the image without files could not be made, when that was the outcome.
    const std::string& cleanImageError() const { return cleanImageError_; }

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
    uint32_t target_ = 0;
    bool broadcast_ = false;
    std::string cleanImageError_;
};

}  // namespace ff::session
