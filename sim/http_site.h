#pragma once
// What the simulator's web server answers, decided apart from any socket: a
// method and a decoded path in, a status and one file's bytes out. A module
// serves the files of the web image it holds under the names the image
// stores; so does the simulator.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/image_check.h"

namespace ff::sim {

// One accepted image as the web server reads it. Built once per accepted
// upload and never changed afterwards: a response still being sent keeps
// its site alive and finishes on it after the next upload replaced it.
class ImageSite {
public:
    // An image that fails the upload check serves no files.
    explicit ImageSite(std::vector<uint8_t> image);

    // The first entry of that exact name, or nullptr.
    const ImageFile* Find(std::string_view name) const;
    std::span<const uint8_t> Content(const ImageFile& file) const;
    const std::vector<ImageFile>& Files() const { return files_; }

private:
    std::vector<uint8_t> image_;
    std::vector<ImageFile> files_;
};

inline constexpr int kHttpOk = 200;
inline constexpr int kHttpNotFound = 404;
inline constexpr int kHttpMethodNotAllowed = 405;
inline constexpr std::string_view kHttpAllowedMethods = "GET, HEAD";

struct HttpAnswer {
    int status = kHttpNotFound;
    const ImageFile* file = nullptr;  // set with 200
    std::string_view contentType;     // of the file; empty otherwise
};

// site may be null: no image has been accepted yet. "/" is the image's
// index.html, else its index.htm. HEAD is answered as GET (the transport
// leaves the body out); every other method is 405.
HttpAnswer AnswerRequest(const ImageSite* site, std::string_view method, std::string_view path);

// By the name's extension, compared without regard to case;
// application/octet-stream for anything unknown.
std::string_view ContentTypeFor(std::string_view name);

}  // namespace ff::sim
