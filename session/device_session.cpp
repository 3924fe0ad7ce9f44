#include "session/device_session.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/net.h"
#include "webimage/packer.h"

namespace ff::session {

namespace {

const DeviceRecord kNoModule{};

// Removes the image file it names when the operation leaves, whichever way,
// so that a failed login leaves no work file behind either.
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::string name) : name_(std::move(name)) {}
    ~RemoveOnExit() { std::remove(name_.c_str()); }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

private:
    std::string name_;
};

}  // namespace

DeviceSession::DeviceSession(const DeviceCalls& calls, SessionObserver& observer,
                             SessionOptions options)
    : calls_(calls), observer_(observer), options_(options) {}

bool DeviceSession::Accepted(uint16_t model) const {
    return std::find(options_.models.begin(), options_.models.end(), model) !=
           options_.models.end();
}

int32_t DeviceSession::OnSearchAnswer(void* context, const DeviceRecord* record) {
    auto* self = static_cast<DeviceSession*>(context);
    if (record && self->Accepted(record->modelId)) {
        self->found_.push_back(*record);
        self->observer_.ModuleFound(*record);
    }
    return 1;
}

Result DeviceSession::Search(uint32_t address) {
    found_.clear();
    observer_.StepStarted(Step::Search, kNoModule);
    calls_.setSearchTiming(kSearchTiming.timeoutMs, kSearchTiming.retries);
    const int32_t searched = calls_.enumSearch(address, &OnSearchAnswer, this);
    if (searched != KST_OK) return {Outcome::SearchFailed, searched};
    if (found_.empty()) return {Outcome::NotFound, KST_OK};
    return {};
}

std::optional<Result> DeviceSession::Open(const std::string& target) {
    module_ = DeviceRecord{};
    slot_ = -1;
    if (target.empty()) return Result{Outcome::AddressEmpty, KST_OK};
    // Text that is no address becomes the broadcast address, and the first
    // module that answers is the one worked on.
    if (Result r = Search(net::ParseIpv4(target.c_str())); !r.ok()) return r;
    // Only a module of this search is attached: a stale or zero record would
    // send what follows to some other address.
    module_ = found_.front();
    observer_.StepStarted(Step::Attach, module_);
    if (const int32_t r = calls_.attach(&module_, &slot_); r != KST_OK)
        return Result{Outcome::AttachFailed, r};
    observer_.StepStarted(Step::Query, module_);
    std::array<uint8_t, KST_FSINFO_SIZE> fsInfo{};
    if (const int32_t r = calls_.getFsInfo(slot_, fsInfo.data()); r != KST_OK)
        return Result{Outcome::FsInfoFailed, r};
    return std::nullopt;
}

Result DeviceSession::LoginAndSend(const std::string& password, const std::string& image) {
    observer_.StepStarted(Step::Login, module_);
    if (const int32_t r = calls_.login(slot_, password.c_str()); r != KST_OK)
        return {Outcome::LoginFailed, r};
    if (options_.uploadTiming) {
        observer_.StepStarted(Step::SetTiming, module_);
        const RequestTiming t = *options_.uploadTiming;
        if (const int32_t r = calls_.setDeviceTiming(slot_, t.timeoutMs, t.retries); r != KST_OK)
            return {Outcome::TimingFailed, r};
    }
    observer_.StepStarted(Step::Upload, module_);
    if (const int32_t r = calls_.updateFs(slot_, image.c_str()); r != KST_OK)
        return {Outcome::UploadFailed, r};
    return {};
}

Result DeviceSession::Upload(const std::string& target, const std::string& image,
                             const std::string& password) {
    if (options_.emptyName == EmptyName::Clears && image == webimage::kEmptyImageName)
        return Clean(target, password);
    if (auto failed = Open(target)) return *failed;
    if (image.empty()) return {Outcome::NoImage, KST_OK};
    // Cutting the name would upload some other file; refuse it whole.
    if (options_.imagePathLimit != 0 && image.size() > options_.imagePathLimit)
        return {Outcome::ImagePathTooLong, KST_OK};
    return LoginAndSend(password, image);
}

Result DeviceSession::Clean(const std::string& target, const std::string& password) {
    if (auto failed = Open(target)) return *failed;
    observer_.StepStarted(Step::BuildCleanImage, module_);
    // The packer reads the directory name "empty" as "no files".
    const std::string emptyName(webimage::kEmptyImageName);
    std::string directory = emptyName;
    const int made = calls_.makeWebImage(
        directory, emptyName, [this](std::string_view text) { observer_.PackerMessage(text); });
    if (made != 1) return {Outcome::CleanImageNotBuilt, KST_OK};
    RemoveOnExit removeEmpty(emptyName);
    return LoginAndSend(password, emptyName);
}

}  // namespace ff::session
