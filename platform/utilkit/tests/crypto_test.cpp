/*
 * Checks the cipher and Base64 functions against published vectors and then against input they
 * must refuse. The cipher is run in both directions on the same data, so encryption and decryption
 * are each compared with a known result and not just with each other. The refusal tests sit on the
 * edges of the size checks, where one byte more or less changes the answer.
 */
#include "utilkit/utilkit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns each pair of hex digits into one byte, so "2b7e" becomes 0x2b, 0x7e. The loop condition
// drops a single digit left at the end.
std::vector<unsigned char> hex(const std::string& text)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// NIST SP 800-38A, F.2.1 and F.2.2 (CBC-AES128).
const auto kNistKey = hex("2b7e151628aed2a6abf7158809cf4f3c");
const auto kNistIv = hex("000102030405060708090a0b0c0d0e0f");
const auto kNistPlain = hex("6bc1bee22e409f96e93d7e117393172a"
                            "ae2d8a571e03ac9c9eb76fac45af8e51"
                            "30c81c46a35ce411e5fbc1191a0a52ef"
                            "f69f2445df4f9b17ad2b417be66c3710");
const auto kNistCipher = hex("7649abac8119b246cee98e9b12e9197d"
                             "5086cb9b507219ee95db113a917678b2"
                             "73bed6b8e3c1743b7116e69e22229516"
                             "3ff1caa1681fac09120eca307586e1a7");

TEST(Aes128Cbc, MatchesNistVectorsBothWays)
{
    // Exactly four blocks: a padding block would need 80 bytes, so the call also shows that none
    // is asked for.
    std::vector<unsigned char> out(64);
    ASSERT_EQ(0, utkAes128CbcEncrypt(kNistPlain.data(), 64, kNistKey.data(), kNistIv.data(), out.data(), 64));
    EXPECT_EQ(kNistCipher, out);
    ASSERT_EQ(0, utkAes128CbcDecrypt(kNistCipher.data(), 64, kNistKey.data(), kNistIv.data(), out.data(), 64));
    EXPECT_EQ(kNistPlain, out);
}

TEST(Aes128Cbc, ShortInputIsZeroFilledToTheNextBlock)
{
    // 20 bytes become two blocks: the input and twelve zero bytes, no padding block.
    std::vector<unsigned char> filled(kNistPlain.begin(), kNistPlain.begin() + 32);
    std::fill(filled.begin() + 20, filled.end(), 0);
    std::vector<unsigned char> expected(32), out(32);
    // The reference comes from input filled by hand to 32 bytes, which the function takes as it
    // is. The 20-byte call must then give the same two blocks.
    ASSERT_EQ(0, utkAes128CbcEncrypt(filled.data(), 32, kNistKey.data(), kNistIv.data(), expected.data(), 32));
    ASSERT_EQ(0, utkAes128CbcEncrypt(kNistPlain.data(), 20, kNistKey.data(), kNistIv.data(), out.data(), 32));
    EXPECT_EQ(expected, out);
    // The first block is NIST's, since it is untouched by the fill.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 16, kNistCipher.begin()));
}

TEST(Aes128Cbc, RefusesBadArgumentsAndSmallAreas)
{
    unsigned char out[32];
    const unsigned char *k = kNistKey.data(), *iv = kNistIv.data(), *in = kNistPlain.data();
    // 17 bytes are one more than a block, so the filled length is 32 and an area of 16 is too
    // small.
    EXPECT_EQ(-1, utkAes128CbcEncrypt(in, 17, k, iv, out, 16)); // needs 32
    EXPECT_EQ(-1, utkAes128CbcEncrypt(in, 0, k, iv, out, 32));
    EXPECT_EQ(-1, utkAes128CbcEncrypt(nullptr, 16, k, iv, out, 32));
    EXPECT_EQ(-1, utkAes128CbcEncrypt(in, 16, k, nullptr, out, 32));
    EXPECT_EQ(-1, utkAes128CbcDecrypt(in, 20, k, iv, out, 32)); // not whole blocks
    EXPECT_EQ(-1, utkAes128CbcDecrypt(in, 32, k, iv, out, 16));
}

struct Base64Case {
    const char* plain;
    const char* text;
};

// RFC 4648, section 10.
const Base64Case kRfcCases[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesAndDecodesRfcVectors)
{
    for (const auto& c : kRfcCases) {
        // The longest case text has 8 characters, so 16 bytes also hold its terminator.
        char text[16];
        const int plainLen = static_cast<int>(std::strlen(c.plain));
        EXPECT_EQ(static_cast<int>(std::strlen(c.text)),
                  utkBase64Encode(reinterpret_cast<const unsigned char*>(c.plain), plainLen, text, sizeof(text)));
        EXPECT_STREQ(c.text, text);
        unsigned char plain[16];
        EXPECT_EQ(plainLen, utkBase64Decode(c.text, static_cast<int>(std::strlen(c.text)), plain, sizeof(plain)));
        // The decoder writes no terminator, so the bytes are compared by length and not as a
        // string.
        EXPECT_EQ(0, std::memcmp(plain, c.plain, plainLen)) << c.text;
    }
}

TEST(Base64, EncoderNeedsRoomForTheTerminator)
{
    // The twelve bytes not listed are zero. Sixteen bytes make five full groups and one single
    // byte, hence the "==" at the end; the first group, ff fe 00, gives "//4A".
    const unsigned char key[16] = {0xff, 0xfe, 0x00, 0x10};
    char text[25];
    EXPECT_EQ(-1, utkBase64Encode(key, 16, text, 24));
    EXPECT_EQ(24, utkBase64Encode(key, 16, text, 25));
    EXPECT_STREQ("//4AEAAAAAAAAAAAAAAAAA==", text);
}

TEST(Base64, DecoderRefusesMalformedTextAndSmallAreas)
{
    unsigned char out[8];
    // In order: a length that is not a multiple of 4, a character outside the alphabet, three '='
    // signs, padding before the last group, '=' in front of a data character, and a blank inside a
    // text whose length of 8 is fine.
    for (const char* bad : {"Zm9", "Zm9v!A==", "Z===", "Zg==Zg==", "Zm=v", "Zm9v Zg="})
        EXPECT_EQ(-1, utkBase64Decode(bad, static_cast<int>(std::strlen(bad)), out, sizeof(out))) << bad;
    // The text holds six bytes. The first three fit, then the second group would bring the count
    // to 6 and exceed 5.
    EXPECT_EQ(-1, utkBase64Decode("Zm9vYmFy", 8, out, 5));
    EXPECT_EQ(6, utkBase64Decode("Zm9vYmFy", 8, out, 6));
}

} // namespace
