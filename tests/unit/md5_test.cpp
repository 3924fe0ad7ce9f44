/*
 * Checks the MD5 routine against fixed text-to-digest pairs, and checks that hashing two spans in
 * one call equals hashing their joined bytes; digests are compared as lowercase hex text so a
 * failure prints readably.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/md5.h"

namespace {

// Each digest byte becomes two lowercase hex digits; buf holds the two digits plus the terminator
// snprintf writes.
std::string Hex(const ff::Md5Digest& d) {
    std::string s;
    char buf[3];
    for (uint8_t b : d) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        s += buf;
    }
    return s;
}

// The span points into the string's own characters, so it is only usable while that string lives.
std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

// The test suite of RFC 1321, appendix A.5.
TEST(Md5, KnownAnswers) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : cases) EXPECT_EQ(Hex(ff::Md5(Bytes(text))), digest) << text;
}

TEST(Md5, TwoPartsHashAsTheirConcatenation) {
    EXPECT_EQ(ff::Md5(Bytes("message "), Bytes("digest")), ff::Md5(Bytes("message digest")));
}
