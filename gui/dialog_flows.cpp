#include "gui/dialog_flows.h"

#include <algorithm>
#include <cstdio>

#include "gui/control_ids.h"
#include "platform/net.h"

namespace ff::gui {

namespace {

struct UploadMessage {
    int32_t result;
    std::string_view text;
};

constexpr std::array kUploadMessages = {
    UploadMessage{KST_FATAL, "Fatal error!"},
    UploadMessage{KST_TIMEOUT, "Timeout!"},
    UploadMessage{KST_SOCKET_FAIL, "Socket fail!"},
    UploadMessage{KST_USER_BREAK, "User break!"},
    UploadMessage{KST_INVALID_PARAMETER, "Invalid parameter!"},
    UploadMessage{KST_OPEN_FILE_FAIL, "Open file failed!"},
    UploadMessage{KST_LENGTH_ERROR, "File length error!"},
    UploadMessage{KST_FORMAT_ERROR, "File format error!"},
    UploadMessage{KST_NOT_LOGGED_IN, "Please call kst_Login first!"},
};

// The library's search callback carries no context; the search runs on the
// calling thread, so the flow that started it is found here.
thread_local DialogFlows* tSearchingFlows = nullptr;

class SearchScope {
public:
    explicit SearchScope(DialogFlows* flows) { tSearchingFlows = flows; }
    ~SearchScope() { tSearchingFlows = nullptr; }
    SearchScope(const SearchScope&) = delete;
    SearchScope& operator=(const SearchScope&) = delete;
};

// Removes the working file it names when the flow leaves, whichever way.
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::string name) : name_(std::move(name)) {}
    ~RemoveOnExit() { std::remove(name_.c_str()); }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

private:
    std::string name_;
};

void DiscardMessage(std::string_view) {}

}  // namespace

std::string_view UploadFailureText(int32_t result) {
    for (const UploadMessage& m : kUploadMessages)
        if (m.result == result) return m.text;
    return kStatusUpgradeFail;
}

DialogFlows::DialogFlows(const FlowCalls& calls, FoundAnnouncer announce)
    : calls_(calls), announce_(std::move(announce)) {}

std::string DialogFlows::CreateWebImage(std::string& directory) {
    // An empty directory text would pack whatever the packer makes of it;
    // there is nothing the user chose to pack.
    if (directory.empty()) return std::string(kStatusMakeFail);
    const int made = calls_.makeWebImage(directory, std::string(kWebImageName), &DiscardMessage);
    return std::string(made == 1 ? kStatusMakeOk : kStatusMakeFail);
}

int32_t DialogFlows::SearchCallback(const DeviceRecord* record) {
    if (record && tSearchingFlows) tSearchingFlows->OnModuleFound(*record);
    return 1;
}

void DialogFlows::OnModuleFound(const DeviceRecord& record) {
    if (std::find(kDialogModels.begin(), kDialogModels.end(), record.modelId) ==
        kDialogModels.end())
        return;
    if (announce_) announce_();
    ++foundCount_;
    foundRecord_ = record;
}

std::optional<std::string> DialogFlows::FindAndAttach(const std::string& ipAddress) {
    calls_.setSearchTiming(kSearchWaitMs, kSearchRounds);
    if (ipAddress.empty()) return std::string(kStatusIpEmpty);
    {
        SearchScope scope(this);
        if (calls_.enumSearch(net::ParseIpv4(ipAddress.c_str()), &SearchCallback) != KST_OK)
            return std::string(kStatusSearchFail);
    }
    // Attaches whatever the found record holds, even when this search found
    // nothing; the count below decides whether to go on.
    if (calls_.attach(&foundRecord_, &attachedIndex_) != KST_OK)
        return std::string(kStatusAttachFail);
    if (foundCount_ <= 0) return std::string(kStatusNoModule);
    foundCount_ = 0;
    if (calls_.getFsInfo(attachedIndex_, fsInfo_.data()) != KST_OK)
        return std::string(kStatusFsInfoFail);
    return std::nullopt;
}

std::string DialogFlows::UploadImage(const FlowFields& fields) {
    if (auto failed = FindAndAttach(fields.ipAddress)) return *failed;
    if (fields.filePath.empty()) return std::string(kStatusNoImage);
    const std::string image =
        fields.filePath + "/" + (fields.file.empty() ? std::string(kWebImageName) : fields.file);
    // Cutting the path would upload some other file; refuse it whole.
    if (image.size() > static_cast<size_t>(kImagePathMaxLength))
        return std::string(kStatusImagePathTooLong);
    if (calls_.login(attachedIndex_, fields.password.c_str()) != KST_OK)
        return std::string(kStatusLoginFail);
    const int32_t result = calls_.updateFs(attachedIndex_, image.c_str());
    return std::string(result == KST_OK ? kStatusUploadOk : UploadFailureText(result));
}

std::optional<std::string> DialogFlows::CleanImage(const FlowFields& fields) {
    if (auto failed = FindAndAttach(fields.ipAddress)) return failed;
    // The module is cleared by uploading an image without files, built here
    // into the working directory and removed again afterwards.
    const std::string emptyName(webimage::kEmptyImageName);
    std::string directory = emptyName;
    if (calls_.makeWebImage(directory, emptyName, &DiscardMessage) != 1)
        return std::string(kStatusMakeFail);
    RemoveOnExit removeEmpty(emptyName);
    if (calls_.login(attachedIndex_, fields.password.c_str()) != KST_OK)
        return std::string(kStatusLoginFail);
    const int32_t result = calls_.updateFs(attachedIndex_, emptyName.c_str());
    if (result == KST_OK) return std::nullopt;
    return std::string(UploadFailureText(result));
}

}  // namespace ff::gui
