#include "app/device_image.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "app/device_list.h"
#include "app/output.h"
#include "platform/net.h"
#include "webimage/packer.h"

namespace ff::app {

namespace {

// Uploads are slow and large: each wait may last 20 s, with 5 attempts.
constexpr int32_t kUploadWaitMs = 20000;
constexpr int32_t kUploadRetries = 5;

struct UploadMessage {
    int32_t result;
    std::string_view text;
};

constexpr std::array kUploadMessages = {
    UploadMessage{KST_FATAL, "Fatal error!\n"},
    UploadMessage{KST_TIMEOUT, "Timeout!\n"},
    UploadMessage{KST_SOCKET_FAIL, "Socket fail!\n"},
    UploadMessage{KST_USER_BREAK, "User break!\n"},
    UploadMessage{KST_INVALID_PARAMETER, "Invalid parameter!\n"},
    UploadMessage{KST_OPEN_FILE_FAIL, "Open file failed!\n"},
    UploadMessage{KST_LENGTH_ERROR, "File length error!\n"},
    UploadMessage{KST_FORMAT_ERROR, "File format error!\n"},
    UploadMessage{KST_NOT_LOGGED_IN, "Please call kst_Login first!\n"},
};

std::string_view UploadFailureText(int32_t result) {
    for (const UploadMessage& m : kUploadMessages)
        if (m.result == result) return m.text;
    return "Upgrage fail!\n";
}

}  // namespace

int UpdateDeviceImage(const std::string& sourceImage, const std::string& addressText,
                      const std::string& password, const DeviceCalls& calls) {
    calls.setSearchTiming(kSearchWaitMs, kSearchRounds);
    if (addressText.empty()) {
        Print("IP address is empty.\n");
        return 0;
    }
    // Text that is no address becomes the broadcast address, and the command
    // then works on the first module collected.
    const uint32_t address = net::ParseIpv4(addressText.c_str());
    FoundDeviceList& found = TheFoundDeviceList();
    const std::string notFound = "Cannot find device from \"" + addressText + "\".\n";
    if (calls.enumSearch(address, &CollectDevice) != KST_OK) {
        Print(notFound);
        return 0;
    }
    // A search can succeed with only modules of models the console does not
    // know answering; slot 0 then holds no module of this search, and
    // attaching it would send the upload to a stale or zero address.
    if (found.count == 0) {
        Print(notFound);
        return 0;
    }
    FoundDevice& first = found.slots[0];
    if (calls.attach(&first.record, &first.deviceIndex) != KST_OK) {
        Print("Attach device fail\n");
        return 0;
    }
    found.count = 0;
    const int32_t slot = first.deviceIndex;

    std::array<uint8_t, KST_FSINFO_SIZE> fsInfo{};
    if (calls.getFsInfo(slot, fsInfo.data()) != KST_OK) {
        Print("kst_GetFsInfo fail\n");
        return 0;
    }

    const std::string emptyName(webimage::kEmptyImageName);
    const bool emptyImage = sourceImage == emptyName;
    if (emptyImage) {
        std::string directory = emptyName;
        // Uploading whatever else is called "empty" here would report a
        // cleaned module that is not.
        if (calls.makeWebImage(directory, emptyName, PrintSink()) != 1) return 0;
    }

    if (calls.login(slot, password.c_str()) != KST_OK) {
        Print("Login fail, please check password!\n");
        return 0;
    }
    if (calls.setDeviceTiming(slot, kUploadWaitMs, kUploadRetries) != KST_OK) return 0;

    const int32_t result = calls.updateFs(slot, sourceImage.c_str());
    if (result != KST_OK) Print(UploadFailureText(result));
    if (emptyImage) std::remove(emptyName.c_str());
    return result == KST_OK ? 1 : 0;
}

}  // namespace ff::app
