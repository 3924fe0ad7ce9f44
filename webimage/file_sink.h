#pragma once
// The output file of a packing or combining as a ByteSink.
#include "platform/files.h"
#include "webimage/streams.h"

namespace ff::webimage {

class ReplacementSink : public ByteSink {
public:
    explicit ReplacementSink(files::ReplacementFile& f) : file_(f) {}
    bool Write(std::span<const uint8_t> data) override { return file_.Write(data); }
    files::ReplacementFile& file() { return file_; }

private:
    files::ReplacementFile& file_;
};

}  // namespace ff::webimage
