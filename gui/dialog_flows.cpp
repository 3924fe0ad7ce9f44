#include "gui/dialog_flows.h"

#include "gui/control_ids.h"
#include "session/upload_messages.h"

namespace ff::gui {

namespace {

using session::Outcome;

// The status for each place a device flow can stop before the upload itself.
struct OutcomeStatus {
    Outcome outcome;
    std::string_view status;
};

constexpr std::array kOutcomeStatus = {
    OutcomeStatus{Outcome::AddressEmpty, kStatusIpEmpty},
    OutcomeStatus{Outcome::BadTarget, kStatusIpInvalid},
    OutcomeStatus{Outcome::SearchFailed, kStatusSearchFail},
    OutcomeStatus{Outcome::NotFound, kStatusNoModule},
    OutcomeStatus{Outcome::AttachFailed, kStatusAttachFail},
    OutcomeStatus{Outcome::FsInfoFailed, kStatusFsInfoFail},
    OutcomeStatus{Outcome::NoImage, kStatusNoImage},
    OutcomeStatus{Outcome::ImagePathTooLong, kStatusImagePathTooLong},
    OutcomeStatus{Outcome::CleanImageNotBuilt, kStatusMakeFail},
    OutcomeStatus{Outcome::LoginFailed, kStatusLoginFail},
    OutcomeStatus{Outcome::TimingFailed, kStatusUpgradeFail},
};

void DiscardMessage(std::string_view) {}

}  // namespace

std::string_view UploadFailureText(int32_t result) {
    return session::UploadFailureWords(result).value_or(kStatusUpgradeFail);
}

std::string StatusText(const session::Result& result) {
    if (result.ok()) return std::string(kStatusUploadOk);
    if (result.outcome == Outcome::UploadFailed) return std::string(UploadFailureText(result.code));
    for (const OutcomeStatus& s : kOutcomeStatus)
        if (s.outcome == result.outcome) return std::string(s.status);
    return std::string(kStatusUpgradeFail);
}

// Shows the "Found" box for each module the search reports, and names the
// module before the login.
class DialogFlows::Observer : public session::SessionObserver {
public:
    Observer(const FoundAnnouncer& announce, const ModuleNamer& name,
             const ProgressShower& progress)
        : announce_(announce), name_(name), progress_(progress ? progress : name) {}
    void ModuleFound(const DeviceRecord&) override {
        if (announce_) announce_();
    }
    void StepStarted(session::Step step, const DeviceRecord& module) override {
        if (step == session::Step::Login && name_)
            name_("Logging in to " + session::DescribeModule(module));
    }
    // The status box follows the transfer, a new text only when the percent
    // or the seconds left change, so the dialog is not flooded.
    void TransferProgress(int32_t phase, uint64_t done, uint64_t total) override {
        if (!progress_) return;
        std::string text;
        if (phase == KST_PROGRESS_WAITING) {
            const uint64_t left = total > done ? (total - done + 999) / 1000 : 0;
            text = "Waiting for the module to store the image, " + std::to_string(left) + " s left";
        } else {
            const uint64_t percent = total ? done * 100 / total : 100;
            text = std::string(phase == KST_PROGRESS_RECEIVING ? "Receiving " : "Sending ") +
                   std::to_string(percent) + "% (" + std::to_string(done) + " of " +
                   std::to_string(total) + " bytes)";
            if (percent == lastPercent_ && phase == lastPhase_) return;
            lastPercent_ = percent;
        }
        lastPhase_ = phase;
        if (text != lastText_) progress_(text);
        lastText_ = text;
    }

private:
    const FoundAnnouncer& announce_;
    const ModuleNamer& name_;
    const ProgressShower& progress_;
    int32_t lastPhase_ = 0;
    uint64_t lastPercent_ = 0;
    std::string lastText_;
};

DialogFlows::DialogFlows(const session::DeviceCalls& calls, FoundAnnouncer announce,
                         ModuleNamer name, ProgressShower progress)
    : calls_(calls),
      announce_(std::move(announce)),
      name_(std::move(name)),
      progress_(std::move(progress)) {}

session::SessionOptions DialogFlows::Options() const {
    // The dialog keeps the library's device timing for its uploads, and its
    // image names are always composed paths, never the reserved word.
    return {.models = kDialogModels,
            .uploadTiming = std::nullopt,
            .emptyName = session::EmptyName::IsFileName,
            .imagePathLimit = static_cast<size_t>(kImagePathMaxLength)};
}

std::string DialogFlows::CreateWebImage(std::string& directory) {
    // An empty directory text would pack whatever the packer makes of it;
    // there is nothing the user chose to pack.
    if (directory.empty()) return std::string(kStatusMakeFail);
    const int made = calls_.makeWebImage(directory, std::string(kWebImageName), &DiscardMessage);
    return std::string(made == 1 ? kStatusMakeOk : kStatusMakeFail);
}

std::string DialogFlows::UploadImage(const FlowFields& fields) {
    // No directory: no image, which the session reports once the module is found.
    const std::string image =
        fields.filePath.empty()
            ? std::string()
            : fields.filePath + "/" +
                  (fields.file.empty() ? std::string(kWebImageName) : fields.file);
    Observer observer(announce_, name_, progress_);
    session::DeviceSession device(calls_, observer, Options());
    return StatusText(device.Upload(fields.ipAddress, image, fields.password));
}

std::optional<std::string> DialogFlows::CleanImage(const FlowFields& fields) {
    Observer observer(announce_, name_, progress_);
    session::DeviceSession device(calls_, observer, Options());
    const session::Result result = device.Clean(fields.ipAddress, fields.password);
    if (result.ok()) return std::nullopt;
    return StatusText(result);
}

}  // namespace ff::gui
