#pragma once
// One conversation with one module, shared by the console and the dialog:
// find it (by its address or by broadcast), attach it, read its file-system
// information, log in and then run an operation on it (upload an image, clear
// it). The session speaks in typed outcomes; each front end turns them into
// its own texts, and hears about found modules and steps through an observer.
#include <cstdint>
#include <functional>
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
    DownloadFailed,      // reading the module's image back failed (code)
    NoOutput,            // no file name to read the module's image into
    ImageUnreadable,     // the local image of a check could not be read
    Differs,             // the module holds other bytes than the image
    ImageRefused,        // SessionOptions::imageCheck said no
};

struct Result {
    Outcome outcome = Outcome::Ok;
    int32_t code = KST_OK;
    // How long the failed step waited: the search for NotFound, the login
    // for LoginFailed.
    uint32_t waitedMs = 0;
    bool ok() const { return outcome == Outcome::Ok; }
};

enum class Step { Search, Attach, Query, BuildCleanImage, Login, SetTiming, Upload, Download };

// Implemented by the front end. Called on the thread that runs the session.
class SessionObserver {
public:
    virtual ~SessionObserver() = default;
    // Each module of an accepted model, as the search reports it; the search
    // waits until this returns.
    virtual void ModuleFound(const DeviceRecord& module) { (void)module; }
    // The end of each round of a search (1 up to kSearchTiming.retries).
    virtual void SearchRoundEnded(int round) { (void)round; }
    // Before each step; `module` is the chosen module from Attach on, else
    // all zero.
    virtual void StepStarted(Step step, const DeviceRecord& module) {
        (void)step;
        (void)module;
    }
    // A message of the packer while it builds the image without files.
    virtual void PackerMessage(std::string_view text) { (void)text; }
    // How far an upload or download has come: `phase` is a KST_PROGRESS_
    // value, `done` and `total` count bytes, or milliseconds while waiting.
    virtual void TransferProgress(int32_t phase, uint64_t done, uint64_t total) {
        (void)phase;
        (void)done;
        (void)total;
    }
};

// Where a module's image and a local one part.
struct Difference {
    uint64_t offset = 0;  // the first byte that differs, or the shorter length
    std::string where;    // "header", "table", "file \"index.html\"", where one ends
    uint64_t moduleLength = 0, imageLength = 0;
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
    // Asked about the image of an upload once the target is read and before
    // anything is sent; false ends the upload with ImageRefused. None: every
    // image goes to the module as it is.
    std::function<bool(const std::string& image)> imageCheck{};
};

// "model 29089, MAC 00:90:E8:12:34:56, address 10.81.0.2": enough to tell
// which module is about to be changed.
std::string DescribeModule(const DeviceRecord& module);

class DeviceSession {
public:
    DeviceSession(const DeviceCalls& calls, SessionObserver& observer, SessionOptions options);
    // Gives back the slot of the last operation.
    ~DeviceSession();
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
    // Reads the module's current image into the file `output`, which takes
    // that name only when the whole image arrived.
    Result Pull(const std::string& target, const std::string& output, const std::string& password);
    // Reads the module's image into a private directory and compares it with
    // the file `image` byte for byte: Ok when identical, Differs (see
    // difference()) otherwise.
    Result Check(const std::string& target, const std::string& image, const std::string& password);

    // A module found beforehand (by one search for many): the operations
    // that follow attach it without a search of their own. Their target text
    // must then name its address.
    void UseModule(const DeviceRecord& module) { known_ = module; }

    // The module the last operation chose; all zero before one was found.
    const DeviceRecord& module() const { return module_; }
    // The address the target text named, once it was read.
    uint32_t targetAddress() const { return target_; }
    // How the last operation searched: by broadcast, or addressed to the target.
    bool searchedByBroadcast() const { return broadcast_; }
    // Why the image without files could not be made, when that was the outcome.
    const std::string& cleanImageError() const { return cleanImageError_; }
    // Where the last check found the images to part.
    const Difference& difference() const { return difference_; }
    // Why the last check could not read a file.
    const std::string& readError() const { return readError_; }

private:
    static int32_t OnSearchAnswer(void* context, const DeviceRecord* record);
    bool Accepted(uint16_t model) const;
    // Search, attach and query; the failure, or nothing to go on.
    std::optional<Result> Open(const std::string& target);
    // Reads the target text into target_; the failure, or nothing to go on.
    std::optional<Result> ReadTarget(const std::string& target);
    std::optional<Result> Find();
    Result LoginAndSend(const std::string& password, const std::string& image);
    Result LoginAndFetch(const std::string& password, const std::string& output);
    Result LogIn(const std::string& password);
    static void OnProgress(void* context, int32_t phase, uint64_t done, uint64_t total);
    Result Compare(const std::string& image, const std::string& pulled);
    void ReleaseSlot();

    const DeviceCalls& calls_;
    SessionObserver& observer_;
    SessionOptions options_;
    std::vector<DeviceRecord> found_;
    std::optional<DeviceRecord> known_;
    DeviceRecord module_{};
    int32_t slot_ = -1;
    int searchRound_ = 0;
    uint32_t target_ = 0;
    bool broadcast_ = false;
    std::string cleanImageError_;
    Difference difference_;
    std::string readError_;
};

}  // namespace ff::session
