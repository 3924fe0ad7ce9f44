#pragma once
// What the dialog's buttons do, free of widgets: each flow takes the field
// texts and returns the one status text it ends with. The flows block on the
// network, so the dialog runs them off its GUI thread.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "devlib/kst.h"
#include "gui/flow_calls.h"

namespace ff::gui {

// The field texts a device flow reads (UTF-8; paths in the file system's encoding).
struct FlowFields {
    std::string ipAddress;  // empty until the user has edited the address control
    std::string filePath;   // the directory
    std::string file;       // image file name inside the directory; empty: "webimage"
    std::string password;
};

// Shown once per module of a known model; the search waits until it returns.
using FoundAnnouncer = std::function<void()>;

// Status texts.
inline constexpr std::string_view kStatusInitial = "Status info...";
inline constexpr std::string_view kStatusDirectorySelected = "Select Directory Success.";
inline constexpr std::string_view kStatusMakeOk = "Make File System O.K!";
inline constexpr std::string_view kStatusMakeFail = "Make File System Fail!";
inline constexpr std::string_view kStatusIpEmpty = "IP address is empty.";
inline constexpr std::string_view kStatusSearchFail = "kst_EnumSearch() fail.";
inline constexpr std::string_view kStatusAttachFail = "kst_Attach() fail";
inline constexpr std::string_view kStatusNoModule = "No Riduvuv Urirozi found !";
inline constexpr std::string_view kStatusFsInfoFail = "kst_GetFsInfo fail";
inline constexpr std::string_view kStatusNoImage = "No web image found !";
// Short enough for the status box: the composed path is held in 80 bytes,
// the directory in 256.
inline constexpr std::string_view kStatusImagePathTooLong = "Image path over 79 chars!";
inline constexpr std::string_view kStatusDirectoryTooLong = "Directory over 255 chars!";
inline constexpr std::string_view kStatusLoginFail = "Login fail, please check password!";
inline constexpr std::string_view kStatusUploadOk = "Upload OK!";
inline constexpr std::string_view kStatusUpgradeFail = "Upgrage fail !";

// The message box shown for each module of a known model.
inline constexpr std::string_view kFoundText = "Tavorlink K1 Found!";
inline constexpr std::string_view kFoundCaption = "Success";

// The image Create Web Image writes, relative to the working directory, and
// the name used when the File field is empty.
inline constexpr std::string_view kWebImageName = "webimage";

// Models the dialog works with.
inline constexpr std::array<uint16_t, 2> kDialogModels = {29089, 29090};

// Searches with 4000 ms per round and 4 rounds.
inline constexpr int32_t kSearchWaitMs = 4000;
inline constexpr int32_t kSearchRounds = 4;

// Status text for an upload result other than success.
std::string_view UploadFailureText(int32_t result);

class DialogFlows {
public:
    DialogFlows(const FlowCalls& calls, FoundAnnouncer announce);

    // Packs `directory` into "webimage" in the working directory. The packer
    // may take one trailing '/' off `directory`.
    std::string CreateWebImage(std::string& directory);
    std::string UploadImage(const FlowFields& fields);
    // No value: success, which leaves the status text as it was.
    std::optional<std::string> CleanImage(const FlowFields& fields);

private:
    // Search, attach and file-system query shared by both device flows; a
    // failure's status text, or no value to go on.
    std::optional<std::string> FindAndAttach(const std::string& ipAddress);
    static int32_t SearchCallback(const DeviceRecord* record);
    void OnModuleFound(const DeviceRecord& record);

    const FlowCalls& calls_;
    FoundAnnouncer announce_;
    // Kept across presses, as the search left them.
    DeviceRecord foundRecord_{};
    int32_t foundCount_ = 0;
    int32_t attachedIndex_ = 0;
    std::array<uint8_t, KST_FSINFO_SIZE> fsInfo_{};
};

}  // namespace ff::gui
