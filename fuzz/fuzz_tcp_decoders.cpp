// The three reads that take data back from a module: name and protected text,
// protected record, protected table. The first input byte picks the decoder.
#include <cstdint>
#include <span>

#include "devlib/tcp_layouts.h"

using namespace ff::devlib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::span<const uint8_t> response(data + 1, size - 1);
    const std::string_view key = "module key text, longer than fifteen";
    switch (data[0] % 3) {
        case 0:
            if (auto got = DecodeNameProtectedText(response, key))
                if (got->name.size() > 15 || got->text.size() > 15) __builtin_trap();
            break;
        case 1:
            if (auto got = DecodeProtectedRecord(response, key))
                if (got->record.text[15] != 0) __builtin_trap();
            break;
        case 2: {
            const ProtectedTable before{};
            if (auto got = DecodeProtectedTable(response, key, before))
                if (got->count < 0 || got->count > 16) __builtin_trap();
            break;
        }
    }
    return 0;
}
