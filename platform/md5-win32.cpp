#include "platform/md5.h"

#include "platform/winsock-win32.h"

#include <bcrypt.h>

#include <algorithm>

namespace ff {

namespace {

// The algorithm provider is opened once; hash objects made from it are
// cheap, and the provider may be shared between threads.
BCRYPT_ALG_HANDLE Md5Provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0)))
            return BCRYPT_ALG_HANDLE{};
        return h;
    }();
    return provider;
}

bool HashData(BCRYPT_HASH_HANDLE hash, std::span<const uint8_t> data) {
    // BCryptHashData takes a ULONG length; login frames are far below it,
    // but a span of any length is honoured.
    while (!data.empty()) {
        const ULONG chunk = static_cast<ULONG>(std::min<size_t>(data.size(), 1u << 30));
        if (!BCRYPT_SUCCESS(
                ::BCryptHashData(hash, const_cast<PUCHAR>(data.data()), chunk, 0)))
            return false;
        data = data.subspan(chunk);
    }
    return true;
}

}  // namespace

Md5Digest Md5(std::span<const uint8_t> first, std::span<const uint8_t> second) {
    Md5Digest out{};
    const BCRYPT_ALG_HANDLE provider = Md5Provider();
    BCRYPT_HASH_HANDLE hash = nullptr;
    // As with any other failure of the hash: a zero digest fails every login
    // rather than crashing.
    if (!provider || !BCRYPT_SUCCESS(::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0)))
        return Md5Digest{};
    const bool ok = HashData(hash, first) && HashData(hash, second) &&
                    BCRYPT_SUCCESS(::BCryptFinishHash(hash, out.data(), ULONG(out.size()), 0));
    ::BCryptDestroyHash(hash);
    return ok ? out : Md5Digest{};
}

}  // namespace ff
