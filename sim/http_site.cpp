#include "sim/http_site.h"

#include <algorithm>
#include <array>

namespace ff::sim {

namespace {

struct TypeRow {
    std::string_view extension;  // lower case, without the dot
    std::string_view type;
};

// The types a browser needs to render and run a module's pages; a script or
// style sheet under a wrong type is refused by the browser, not just shown
// oddly.
constexpr std::array kContentTypes = {
    TypeRow{"html", "text/html"},        TypeRow{"htm", "text/html"},
    TypeRow{"css", "text/css"},          TypeRow{"js", "text/javascript"},
    TypeRow{"mjs", "text/javascript"},   TypeRow{"json", "application/json"},
    TypeRow{"txt", "text/plain"},        TypeRow{"csv", "text/csv"},
    TypeRow{"xml", "application/xml"},   TypeRow{"svg", "image/svg+xml"},
    TypeRow{"png", "image/png"},         TypeRow{"jpg", "image/jpeg"},
    TypeRow{"jpeg", "image/jpeg"},       TypeRow{"gif", "image/gif"},
    TypeRow{"bmp", "image/bmp"},         TypeRow{"ico", "image/x-icon"},
    TypeRow{"webp", "image/webp"},       TypeRow{"pdf", "application/pdf"},
    TypeRow{"wasm", "application/wasm"}, TypeRow{"woff", "font/woff"},
    TypeRow{"woff2", "font/woff2"},      TypeRow{"ttf", "font/ttf"},
    TypeRow{"otf", "font/otf"},
};

constexpr std::string_view kUnknownType = "application/octet-stream";

// The index names a browser's "/" may mean, in the order they are tried.
constexpr std::array<std::string_view, 2> kIndexNames = {"index.html", "index.htm"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

ImageSite::ImageSite(std::vector<uint8_t> image) : image_(std::move(image)) {
    ImageCheck check = CheckWebImage(image_);
    if (check.status == kStatusAccepted) files_ = std::move(check.files);
}

const ImageFile* ImageSite::Find(std::string_view name) const {
    const auto it = std::find_if(files_.begin(), files_.end(),
                                 [&](const ImageFile& f) { return f.name == name; });
    return it == files_.end() ? nullptr : &*it;
}

std::span<const uint8_t> ImageSite::Content(const ImageFile& file) const {
    // The upload check has placed every entry inside the image.
    return std::span<const uint8_t>(image_).subspan(file.offset, file.size);
}

std::string_view ContentTypeFor(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return kUnknownType;
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(), Lower);
    for (const TypeRow& row : kContentTypes)
        if (row.extension == extension) return row.type;
    return kUnknownType;
}

HttpAnswer AnswerRequest(const ImageSite* site, std::string_view method, std::string_view path) {
    HttpAnswer answer;
    if (method != "GET" && method != "HEAD") {
        answer.status = kHttpMethodNotAllowed;
        return answer;
    }
    if (!site || path.empty() || path.front() != '/') return answer;
    const std::string_view name = path.substr(1);
    const ImageFile* file = nullptr;
    if (name.empty()) {
        for (std::string_view index : kIndexNames)
            if ((file = site->Find(index))) break;
    } else {
        file = site->Find(name);
    }
    if (!file) return answer;
    answer.status = kHttpOk;
    answer.file = file;
    answer.contentType = ContentTypeFor(file->name);
    return answer;
}

}  // namespace ff::sim
