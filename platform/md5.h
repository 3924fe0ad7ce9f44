#pragma once
#include <array>
#include <cstdint>
#include <span>

namespace ff {

using Md5Digest = std::array<uint8_t, 16>;

// MD5 of the concatenation of the given parts (libcrypto's EVP interface on
// Linux, the system's CNG on Windows).
Md5Digest Md5(std::span<const uint8_t> first, std::span<const uint8_t> second = {});

}  // namespace ff
