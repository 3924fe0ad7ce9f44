#include "platform/md5.h"

#include <openssl/evp.h>
#include <memory>

namespace ff {

Md5Digest Md5(std::span<const uint8_t> first, std::span<const uint8_t> second) {
    Md5Digest out{};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned int len = 0;
    // EVP only fails when out of memory; a zero digest then fails every login
    // rather than crashing.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), first.data(), first.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), second.data(), second.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1)
        return Md5Digest{};
    return out;
}

}  // namespace ff
