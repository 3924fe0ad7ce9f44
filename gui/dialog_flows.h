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
#include "session/device_calls.h"
#include "session/device_session.h"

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
// Told which module is about to be logged in to, before anything changes on it.
using ModuleNamer = std::function<void(const std::string& text)>;
// Told how far the transfer has come, while it runs.
using ProgressShower = std::function<void(const std::string& text)>;

// Status texts.
inline constexpr std::string_view kStatusInitial = "Status info...";
inline constexpr std::string_view kStatusDirectorySelected = "Select Directory Success.";
inline constexpr std::string_view kStatusMakeOk = "Make File System O.K!";
inline constexpr std::string_view kStatusMakeFail = "Make File System Fail!";
inline constexpr std::string_view kStatusIpEmpty = "IP address is empty.";
inline constexpr std::string_view kStatusIpInvalid = "Not an IP address!";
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

// Status text for an upload result other than success.
std::string_view UploadFailureText(int32_t result);

// Status text for the place a device flow stopped.
std::string StatusText(const session::Result& result);

class DialogFlows {
public:
    DialogFlows(const session::DeviceCalls& calls, FoundAnnouncer announce, ModuleNamer name = {},
                ProgressShower progress = {});

    // Packs `directory` into "webimage" in the working directory. The packer
    // may take one trailing '/' off `directory`.
    std::string CreateWebImage(std::string& directory);
    std::string UploadImage(const FlowFields& fields);
    // No value: success, which leaves the status text as it was.
    std::optional<std::string> CleanImage(const FlowFields& fields);

private:
    class Observer;
    session::SessionOptions Options() const;

    const session::DeviceCalls& calls_;
    FoundAnnouncer announce_;
    ModuleNamer name_;
    ProgressShower progress_;
};

}  // namespace ff::gui
