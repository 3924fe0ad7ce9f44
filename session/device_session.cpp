#include "session/device_session.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/temp_dir.h"
#include "session/target.h"
#include "webimage/packer.h"

namespace ff::session {

namespace {

const DeviceRecord kNoModule{};

uint32_t SearchWaitMs() {
    return static_cast<uint32_t>(kSearchTiming.timeoutMs) *
           static_cast<uint32_t>(kSearchTiming.retries);
}

}  // namespace

std::string DescribeModule(const DeviceRecord& module) {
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
    target_ = 0;
    broadcast_ = false;
    if (target.empty()) return Result{Outcome::AddressEmpty, KST_OK};
    if (const auto address = ParseDottedQuad(target)) {
        target_ = *address;
    } else {
        // A name that stands for several modules would leave the choice to
        // the resolver's order.
        const std::vector<uint32_t> addresses = calls_.resolveHost(target);
        if (addresses.size() != 1) return Result{Outcome::BadTarget, KST_OK};
        target_ = addresses.front();
    }
    const bool anyModule = target_ == net::kAnyAddress || target_ == net::kBroadcastAddress;
    // An addressed request to a foreign subnet has no route; a broadcast
    // search finds the module and gives the library what it needs to reach it.
    broadcast_ = anyModule || !calls_.onHostSubnet(target_);
    const Result searched = Search(broadcast_ ? net::kBroadcastAddress : target_);
    if (searched.outcome == Outcome::SearchFailed) return searched;
    if (!anyModule) {
        std::erase_if(found_, [&](const DeviceRecord& r) { return r.ipAddress != target_; });
    }
    if (found_.empty()) return Result{Outcome::NotFound, KST_OK, SearchWaitMs()};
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
    const uint32_t loginStart = TickMs();
    if (const int32_t r = calls_.login(slot_, password.c_str()); r != KST_OK)
        return {Outcome::LoginFailed, r, ElapsedMs(loginStart, TickMs())};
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
    // A directory of its own: a file of the user's called "empty" is never
    // overwritten, and a read-only working directory does not matter.
    const TempDir dir("folioforge-clean");
    cleanImageError_ = dir.error();
    if (dir.path().empty()) return {Outcome::CleanImageNotBuilt, KST_OK};
    // The packer reads the directory name "empty" as "no files".
    std::string directory(webimage::kEmptyImageName);
    const std::string image = dir.path() + "/" + std::string(webimage::kEmptyImageName);
    const int made = calls_.makeWebImage(
        directory, image, [this](std::string_view text) { observer_.PackerMessage(text); });
    if (made != 1) return {Outcome::CleanImageNotBuilt, KST_OK};
    return LoginAndSend(password, image);
}

}  // namespace ff::session
