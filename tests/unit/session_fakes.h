#pragma once
// A scripted stand-in for the library and packer calls of a device session:
// what each call answers, and a log of the calls with their arguments.
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/net.h"
#include "session/device_calls.h"

namespace session_fakes {

// Address in network byte order from its four bytes in storage order.
inline uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

inline DeviceRecord Record(uint16_t model, uint32_t ip = 0) {
    DeviceRecord r{};
    r.modelId = model;
    r.ipAddress = ip;
    r.sourceAddress = ip;
    return r;
}

struct Script {
    int32_t search = KST_OK;
    std::vector<DeviceRecord> answers;  // handed to the callback, one round
    int32_t attach = KST_OK;
    int32_t slot = 0;
    int32_t fsInfo = KST_OK;
    int makeImage = 1;
    int32_t login = KST_OK;
    int32_t deviceTiming = KST_OK;
    int32_t update = KST_OK;
    int32_t download = KST_OK;
    std::string moduleImage;  // what a successful download writes
    // Progress reported during a transfer: phase, done, total.
    std::vector<std::array<uint64_t, 3>> progress;
    std::vector<std::pair<std::string, uint32_t>> hosts;  // name -> address, one row each
    bool onHostSubnet = true;
};

inline Script gScript;
inline kst_ProgressCallback gProgress = nullptr;
inline void* gProgressContext = nullptr;
inline void ReportScriptedProgress() {
    if (!gProgress) return;
    for (const auto& p : gScript.progress) gProgress(gProgressContext, int32_t(p[0]), p[1], p[2]);
}

inline std::vector<std::string> gCalls;
// Whether the image named in the upload existed while it was sent.
inline bool gImagePresentAtUpload = false;

inline std::string FormatIp(uint32_t ip) { return ff::net::FormatIpv4(ip); }

// The image without files is built in a directory with a new name each
// time: logged as "<private>/empty", its real path kept here.
inline std::string gPrivateImage;
inline std::string Logged(const std::string& path) {
    if (path.find("/folioforge-clean-") == std::string::npos &&
        path.find("/folioforge-check-") == std::string::npos)
        return path;
    gPrivateImage = path;
    return "<private>/" + std::filesystem::path(path).filename().string();
}

inline void Reset() {
    gScript = Script{};
    gCalls.clear();
    gImagePresentAtUpload = false;
    gPrivateImage.clear();
    gProgress = nullptr;
    gProgressContext = nullptr;
}

inline void FakeSetSearchTiming(int32_t ms, int32_t retries) {
    gCalls.push_back("searchTiming " + std::to_string(ms) + " " + std::to_string(retries));
}
inline int32_t FakeEnumSearch(uint32_t ip, kst_SearchCallbackEx callback, void* context) {
    gCalls.push_back("search " + FormatIp(ip));
    for (const DeviceRecord& r : gScript.answers) callback(context, &r);
    callback(context, nullptr);
    return gScript.search;
}
inline int32_t FakeAttach(const DeviceRecord* record, int32_t* slotOut) {
    gCalls.push_back("attach " + FormatIp(record->ipAddress));
    *slotOut = gScript.attach == KST_OK ? gScript.slot : -2;
    return gScript.attach;
}
inline int32_t FakeGetFsInfo(int32_t slot, uint8_t*) {
    gCalls.push_back("fsInfo " + std::to_string(slot));
    return gScript.fsInfo;
}
inline int32_t FakeLogin(int32_t slot, const char* password) {
    gCalls.push_back("login " + std::to_string(slot) + " '" + password + "'");
    return gScript.login;
}
inline int32_t FakeSetDeviceTiming(int32_t slot, int32_t ms, int32_t retries) {
    gCalls.push_back("deviceTiming " + std::to_string(slot) + " " + std::to_string(ms) + " " +
                     std::to_string(retries));
    return gScript.deviceTiming;
}
inline int32_t FakeUpdateFs(int32_t slot, const char* image) {
    gCalls.push_back("update " + std::to_string(slot) + " " + Logged(image));
    gImagePresentAtUpload = std::filesystem::exists(image);
    ReportScriptedProgress();
    return gScript.update;
}
inline int32_t FakeDownloadFs(int32_t slot, const char* image) {
    gCalls.push_back("download " + std::to_string(slot) + " " + Logged(image));
    ReportScriptedProgress();
    if (gScript.download == KST_OK) std::ofstream(image, std::ios::binary) << gScript.moduleImage;
    return gScript.download;
}
inline int32_t FakeSetProgress(int32_t, kst_ProgressCallback callback, void* context) {
    gProgress = callback;
    gProgressContext = context;
    return KST_OK;
}
inline int FakeMakeWebImage(std::string& directory, const std::string& image,
                            const ff::webimage::MessageSink& sink) {
    gCalls.push_back("make " + directory + " " + Logged(image));
    if (gScript.makeImage != 1) {
        sink("Create image file fail.\n");
        return gScript.makeImage;
    }
    std::ofstream(image) << "image";
    return 1;
}

inline std::vector<uint32_t> FakeResolveHost(const std::string& name) {
    gCalls.push_back("resolve " + name);
    std::vector<uint32_t> out;
    for (const auto& [host, address] : gScript.hosts)
        if (host == name) out.push_back(address);
    return out;
}
inline bool FakeOnHostSubnet(uint32_t) { return gScript.onHostSubnet; }

inline const ff::session::DeviceCalls kFake{
    &FakeSetSearchTiming, &FakeEnumSearch,      &FakeAttach,     &FakeGetFsInfo,
    &FakeLogin,           &FakeSetDeviceTiming, &FakeUpdateFs,   &FakeMakeWebImage,
    &FakeResolveHost,     &FakeOnHostSubnet,    &FakeDownloadFs, &FakeSetProgress};

}  // namespace session_fakes
