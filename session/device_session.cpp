/*
 * Runs every operation on a module as one chain. ReadTarget turns the target text into an address.
 * Find searches, or takes the module given to UseModule, then attaches and queries it. LogIn logs
 * in and sets the timing and progress callback, and the upload, download or comparison follows.
 * The observer hears of each step before it starts, and the first failure returns a Result with
 * its Outcome and library code. The slot from attach stays in slot_ until the next target is read
 * or the session ends, when it is detached if the table has detach.
 */
#include "session/device_session.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <vector>
#include "platform/clock.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/temp_dir.h"
#include "session/target.h"
#include "webimage/image_reader.h"
#include "webimage/packer.h"

namespace ff::session {

namespace {

// This all-zero record is what StepStarted receives before a module has been chosen.
const DeviceRecord kNoModule{};

// The total wait of a search that finds nothing: 4000 ms × 4 rounds = 16000 ms, which NotFound
// carries as waitedMs.
uint32_t SearchWaitMs() {
    return static_cast<uint32_t>(kSearchTiming.timeoutMs) *
           static_cast<uint32_t>(kSearchTiming.retries);
}

// Names the part of an image an offset falls in, as far as the image's own
// header and table (in `head`) can tell.
std::string PlaceIn(std::span<const uint8_t> head, uint64_t length, uint64_t offset) {
    // Offsets below the fixed header size are named without reading the table at all.
    if (offset < webimage::kImageHeaderSize) return "header";
    const webimage::ImageReading r =
        webimage::ReadWebImage(head, length, [](uint64_t, uint32_t, uint32_t s) { return s; });
    // The table follows the header directly, with one kEntrySize record per entry; with 3 entries
    // it ends at kImageHeaderSize + 3 × kEntrySize.
    const uint64_t tableEnd =
        webimage::kImageHeaderSize + uint64_t(r.contents.entries.size()) * webimage::kEntrySize;
    if (offset < tableEnd) return "table";
    // The end of each range is summed in 64 bits. The first entry whose [dataOffset, dataOffset +
    // size) holds the offset names the place.
    for (const webimage::ImageEntry& e : r.contents.entries)
        if (offset >= e.dataOffset && offset < uint64_t(e.dataOffset) + e.size)
            return "file \"" + webimage::EscapeName(e.name) + "\"";
    // Past the table, and in no entry's range.
    return "data area";
}

}  // namespace

std::string DescribeModule(const DeviceRecord& module) {
    // Six two-digit pairs and five colons make 17 characters, plus the terminator.
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", module.macAddress[0],
                  module.macAddress[1], module.macAddress[2], module.macAddress[3],
                  module.macAddress[4], module.macAddress[5]);
    return "model " + std::to_string(module.modelId) + ", MAC " + mac + ", address " +
           net::FormatIpv4(module.ipAddress);
}

DeviceSession::DeviceSession(const DeviceCalls& calls, SessionObserver& observer,
                             SessionOptions options)
    : calls_(calls), observer_(observer), options_(options) {}

DeviceSession::~DeviceSession() { ReleaseSlot(); }

// slot_ is cleared even when the table has no detach, so no slot is ever detached twice.
void DeviceSession::ReleaseSlot() {
    // Many modules in one run would otherwise fill the device table.
    if (slot_ >= 0 && calls_.detach) calls_.detach(slot_);
    slot_ = -1;
}

bool DeviceSession::Accepted(uint16_t model) const {
    return std::find(options_.models.begin(), options_.models.end(), model) !=
           options_.models.end();
}

// The library calls this for each answer, and with a null record at the end of each round. Modules
// of other models are dropped silently, and searchRound_ counts the null records.
int32_t DeviceSession::OnSearchAnswer(void* context, const DeviceRecord* record) {
    auto* self = static_cast<DeviceSession*>(context);
    if (record && self->Accepted(record->modelId)) {
        self->found_.push_back(*record);
        self->observer_.ModuleFound(*record);
    }
    if (!record) self->observer_.SearchRoundEnded(++self->searchRound_);
    return 1;
}

// found_ and the round count start empty on every search. A failing search call returns its own
// code; a search that found nothing returns NotFound without a wait, which only Find adds.
Result DeviceSession::Search(uint32_t address) {
    found_.clear();
    searchRound_ = 0;
    observer_.StepStarted(Step::Search, kNoModule);
    calls_.setSearchTiming(kSearchTiming.timeoutMs, kSearchTiming.retries);
    const int32_t searched = calls_.enumSearch(address, &OnSearchAnswer, this);
    if (searched != KST_OK) return {Outcome::SearchFailed, searched};
    if (found_.empty()) return {Outcome::NotFound, KST_OK};
    return {};
}

// Everything from the previous operation is cleared first, including its slot, so a failure here
// leaves nothing of the module chosen before.
std::optional<Result> DeviceSession::ReadTarget(const std::string& target) {
    module_ = DeviceRecord{};
    ReleaseSlot();
    target_ = 0;
    broadcast_ = false;
    if (target.empty()) return Result{Outcome::AddressEmpty, KST_OK};
    // Dotted-quad text is taken as it stands. Any other text is resolved, and a name of zero
    // addresses, or of two or more, gives BadTarget.
    if (const auto address = ParseDottedQuad(target)) {
        target_ = *address;
    } else {
        // A name that stands for several modules would leave the choice to
        // the resolver's order.
        const std::vector<uint32_t> addresses = calls_.resolveHost(target);
        if (addresses.size() != 1) return Result{Outcome::BadTarget, KST_OK};
        target_ = addresses.front();
    }
    return std::nullopt;
}

std::optional<Result> DeviceSession::Open(const std::string& target) {
    if (auto failed = ReadTarget(target)) return failed;
    return Find();
}

std::optional<Result> DeviceSession::Find() {
    const bool anyModule = target_ == net::kAnyAddress || target_ == net::kBroadcastAddress;
    // A module given through UseModule skips the search entirely.
    if (known_) {
        broadcast_ = false;
        found_.assign(1, *known_);
    } else {
        // An addressed request to a foreign subnet has no route; a broadcast
        // search finds the module and gives the library what it needs to reach it.
        broadcast_ = anyModule || !calls_.onHostSubnet(target_);
        const Result searched = Search(broadcast_ ? net::kBroadcastAddress : target_);
        if (searched.outcome == Outcome::SearchFailed) return searched;
    }
    // For a specific address, only records reporting that address stay. This includes a module
    // given through UseModule, so a known module with another address ends in NotFound.
    if (!anyModule) {
        std::erase_if(found_, [&](const DeviceRecord& r) { return r.ipAddress != target_; });
    }
    if (found_.empty()) return Result{Outcome::NotFound, KST_OK, SearchWaitMs()};
    module_ = found_.front();
    observer_.StepStarted(Step::Attach, module_);
    // attach writes the slot into slot_, which LogIn and the transfers then use.
    if (const int32_t r = calls_.attach(&module_, &slot_); r != KST_OK)
        return Result{Outcome::AttachFailed, r};
    observer_.StepStarted(Step::Query, module_);
    // The information is read into a local buffer and then dropped; only the success of the call
    // is used.
    std::array<uint8_t, KST_FSINFO_SIZE> fsInfo{};
    if (const int32_t r = calls_.getFsInfo(slot_, fsInfo.data()); r != KST_OK)
        return Result{Outcome::FsInfoFailed, r};
    return std::nullopt;
}

// The library hands back the session that LogIn registered as context.
void DeviceSession::OnProgress(void* context, int32_t phase, uint64_t done, uint64_t total) {
    static_cast<DeviceSession*>(context)->observer_.TransferProgress(phase, done, total);
}

Result DeviceSession::LogIn(const std::string& password) {
    observer_.StepStarted(Step::Login, module_);
    // Only the login call's own duration is measured; LoginFailed carries it as waitedMs.
    const uint32_t loginStart = TickMs();
    if (const int32_t r = calls_.login(slot_, password.c_str()); r != KST_OK)
        return {Outcome::LoginFailed, r, ElapsedMs(loginStart, TickMs())};
    // Without uploadTiming, the device timing the library already has is left as it is.
    if (options_.uploadTiming) {
        observer_.StepStarted(Step::SetTiming, module_);
        const RequestTiming t = *options_.uploadTiming;
        if (const int32_t r = calls_.setDeviceTiming(slot_, t.timeoutMs, t.retries); r != KST_OK)
            return {Outcome::TimingFailed, r};
    }
    if (calls_.setProgress) calls_.setProgress(slot_, &OnProgress, this);
    return {};
}

Result DeviceSession::LoginAndSend(const std::string& password, const std::string& image) {
    if (const Result r = LogIn(password); !r.ok()) return r;
    observer_.StepStarted(Step::Upload, module_);
    // The result is kept until the callback has been removed, so the callback is cleared after a
    // failed upload as well.
    const int32_t r = calls_.updateFs(slot_, image.c_str());
    // The slot outlives this session; its progress must not call back into it.
    if (calls_.setProgress) calls_.setProgress(slot_, nullptr, nullptr);
    if (r != KST_OK) return {Outcome::UploadFailed, r};
    return {};
}

Result DeviceSession::LoginAndFetch(const std::string& password, const std::string& output) {
    if (const Result r = LogIn(password); !r.ok()) return r;
    observer_.StepStarted(Step::Download, module_);
    const int32_t r = calls_.downloadFs(slot_, output.c_str());
    if (calls_.setProgress) calls_.setProgress(slot_, nullptr, nullptr);
    if (r != KST_OK) return {Outcome::DownloadFailed, r};
    return {};
}

Result DeviceSession::Pull(const std::string& target, const std::string& output,
                           const std::string& password) {
    if (auto failed = Open(target)) return *failed;
    // The output name is checked only after the module has been found and attached, so target
    // errors are reported first.
    if (output.empty()) return {Outcome::NoOutput, KST_OK};
    if (options_.imagePathLimit != 0 && output.size() > options_.imagePathLimit)
        return {Outcome::ImagePathTooLong, KST_OK};
    return LoginAndFetch(password, output);
}

Result DeviceSession::Check(const std::string& target, const std::string& image,
                            const std::string& password) {
    // Both of these are cleared, so difference() and readError() describe only this check.
    difference_ = Difference{};
    readError_.clear();
    if (auto failed = Open(target)) return *failed;
    if (image.empty()) return {Outcome::NoImage, KST_OK};
    // A local image that cannot be read would make the download pointless.
    {
        // The scope closes the local file again before the download begins.
        files::InputFile in = files::InputFile::Open(image);
        if (!in.ok()) {
            readError_ = image + ": " + files::WhyNotReadable(image);
            return {Outcome::ImageUnreadable, KST_OK};
        }
    }
    // When the function returns, the directory is removed along with anything left in it.
    const TempDir dir("folioforge-check");
    if (dir.path().empty()) {
        readError_ = "cannot make a private directory for the module's image: " + dir.error();
        return {Outcome::ImageUnreadable, KST_OK};
    }
    const std::string pulled = dir.path() + "/module-image";
    if (const Result r = LoginAndFetch(password, pulled); !r.ok()) return r;
    const Result compared = Compare(image, pulled);
    files::RemoveFile(pulled);
    return compared;
}

Result DeviceSession::Compare(const std::string& image, const std::string& pulled) {
    files::InputFile local = files::InputFile::Open(image);
    files::InputFile remote = files::InputFile::Open(pulled);
    if (!local.ok() || !remote.ok()) {
        // When both files fail to open, the local image is the one named.
        readError_ = (local.ok() ? pulled : image) + ": cannot be opened";
        return {Outcome::ImageUnreadable, KST_OK};
    }
    difference_.imageLength = local.Size().value_or(0);
    difference_.moduleLength = remote.Size().value_or(0);
    // Both files are read in step, in blocks of 64 KiB; at counts the bytes of the earlier blocks,
    // which were equal.
    std::vector<uint8_t> a(64 * 1024), b(64 * 1024);
    std::vector<uint8_t> head;  // the local image's header and table, to name a place
    uint64_t at = 0;
    for (;;) {
        const ptrdiff_t na = local.Read(a);
        const ptrdiff_t nb = remote.Read(b);
        if (na < 0 || nb < 0) {
            readError_ = (na < 0 ? image : pulled) + ": read error";
            return {Outcome::ImageUnreadable, KST_OK};
        }
        // The first kMaxImageHead bytes of the local image are gathered for PlaceIn.
        if (head.size() < webimage::kMaxImageHead)
            head.insert(head.end(), a.begin(),
                        a.begin() + std::min<ptrdiff_t>(
                                        na, ptrdiff_t(webimage::kMaxImageHead - head.size())));
        const size_t common = size_t(std::min(na, nb));
        const auto mismatch = std::mismatch(a.begin(), a.begin() + ptrdiff_t(common), b.begin());
        // Either a byte differs within the common part, or the blocks differ in length. For
        // example, if the local image has 100 bytes and the module's 80 equal ones, mismatch stops
        // at 80, which equals moduleLength, so the difference is where the module's image ends.
        if (mismatch.first != a.begin() + ptrdiff_t(common) || na != nb) {
            difference_.offset = at + uint64_t(mismatch.first - a.begin());
            const uint64_t o = difference_.offset;
            difference_.where = o == difference_.moduleLength ? "the module's image ends there"
                                : o == difference_.imageLength
                                    ? "the image ends there"
                                    : PlaceIn(head, difference_.imageLength, o);
            return {Outcome::Differs, KST_OK};
        }
        // Both files ended together without a difference, so the check is Ok.
        if (na == 0) return {};
        at += uint64_t(na);
    }
}

Result DeviceSession::Upload(const std::string& target, const std::string& image,
                             const std::string& password) {
    // With Clears, the reserved name goes to Clean, which consults neither imageCheck nor
    // imagePathLimit.
    if (options_.emptyName == EmptyName::Clears && image == webimage::kEmptyImageName)
        return Clean(target, password);
    // The target is read without searching, so imageCheck can refuse the image before any packet
    // is sent.
    if (auto failed = ReadTarget(target)) return *failed;
    if (options_.imageCheck && !image.empty() && !options_.imageCheck(image))
        return {Outcome::ImageRefused, KST_OK};
    if (auto failed = Find()) return *failed;
    // An empty image name skips imageCheck and is refused only after the module has been attached.
    if (image.empty()) return {Outcome::NoImage, KST_OK};
    // Cutting the name would upload some other file; refuse it whole.
    if (options_.imagePathLimit != 0 && image.size() > options_.imagePathLimit)
        return {Outcome::ImagePathTooLong, KST_OK};
    return LoginAndSend(password, image);
}

Result DeviceSession::Clean(const std::string& target, const std::string& password) {
    if (auto failed = Open(target)) return *failed;
    observer_.StepStarted(Step::BuildCleanImage, module_);
    // A directory of its own: a file of the user's called "empty" is never
    // overwritten, and a read-only working directory does not matter.
    const TempDir dir("folioforge-clean");
    // Copied even on success, when it is empty.
    cleanImageError_ = dir.error();
    if (dir.path().empty()) return {Outcome::CleanImageNotBuilt, KST_OK};
    // The packer reads the directory name "empty" as "no files".
    std::string directory(webimage::kEmptyImageName);
    const std::string image = dir.path() + "/" + std::string(webimage::kEmptyImageName);
    // directory is passed by reference and holds the name "empty"; the packer's messages go to the
    // observer.
    const int made = calls_.makeWebImage(
        directory, image, [this](std::string_view text) { observer_.PackerMessage(text); });
    // The packer reports success as 1; any other value counts as failure.
    if (made != 1) return {Outcome::CleanImageNotBuilt, KST_OK};
    return LoginAndSend(password, image);
}

}  // namespace ff::session
