// Any bytes as a firmware file, with a web image whose length the first two
// bytes choose: the combiner must refuse or produce exactly the promised
// layout, never read past the input or size anything from unchecked fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "webimage/combine_core.h"

using namespace ff::webimage;

namespace {

class Source : public ByteSource {
public:
    Source(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    ptrdiff_t Read(std::span<uint8_t> buf) override {
        size_t k = std::min(buf.size(), n_ - pos_);
        if (k) std::memcpy(buf.data(), d_ + pos_, k);
        pos_ += k;
        return ptrdiff_t(k);
    }

private:
    const uint8_t* d_;
    size_t n_;
    size_t pos_ = 0;
};

class Sink : public ByteSink {
public:
    bool Write(std::span<const uint8_t> d) override {
        out.insert(out.end(), d.begin(), d.end());
        return true;
    }
    std::vector<uint8_t> out;
};

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t imageLength = (size_t(data[0]) | size_t(data[1]) << 8) % 4096;
    const uint8_t* fw = data + 2;
    const size_t fwLength = size - 2;
    std::vector<uint8_t> image(imageLength, 0xA5);

    FirmwareSections sections;
    const CombineStatus checked = CheckFirmwareHeader(
        std::span<const uint8_t>(fw, std::min<size_t>(fwLength, kFwInputHeaderSize)), fwLength,
        sections);

    Source firmware(fw, fwLength), img(image.data(), image.size());
    Sink sink;
    std::vector<uint8_t> buffer(257);  // odd size: chunk edges fall everywhere
    const CombineStatus s = CombineStreams(firmware, fwLength, img, imageLength, sink, buffer);
    Check(s == checked);
    if (s != CombineStatus::Ok) {
        Check(sink.out.empty());
        return 0;
    }
    const auto layout = PlanCombine(sections.length1, sections.length2, imageLength);
    Check(layout.has_value());
    const std::vector<uint8_t>& out = sink.out;
    Check(out.size() == layout->outputSize && out.size() % 16 == 0);
    Check(layout->firmwareLength == out.size() || layout->firmwareLength + 16 == out.size());
    Check(out.size() - layout->imageOffset - imageLength >= 4);
    Check(GetLe32(out, kFwLength) == layout->firmwareLength);
    Check(out[kFwHeaderLength] == 112 && out[kFwDescriptorCount] == 3);
    for (size_t i = 0; i < kFwInputHeaderSize; ++i) {
        const bool rewritten = (i >= 8 && i < 13) || i == 14 || i == 68 || (i >= 84 && i < 88);
        if (!rewritten) Check(out[i] == fw[i]);
    }
    Check(std::memcmp(out.data() + 112, fw + 96, sections.length1) == 0);
    Check(std::memcmp(out.data() + layout->section2, fw + 96 + sections.length1,
                      sections.length2) == 0);
    // An empty vector's data() may be null, which memcmp must never see.
    if (imageLength > 0)
        Check(std::memcmp(out.data() + layout->imageOffset, image.data(), imageLength) == 0);
    return 0;
}
