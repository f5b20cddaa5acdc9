/*
 * Encrypts and decrypts AES-128-CBC through OpenSSL's EVP interface. Both entry points check
 * arguments and sizes first, then hand whole blocks to one shared pass that differs only in a
 * direction flag. Encryption works on a zero-filled copy of the input, so decrypting gives back
 * the filled text and the caller has to keep the original length itself.
 */
#include "utilkit/utilkit.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kBlock = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

int filledLength(int len)
{
    // Rounds up to whole blocks: 20 gives 35 / 16 * 16 = 32, while 16 gives 31 / 16 * 16 = 16 and
    // so gains no block.
    return (len + kBlock - 1) / kBlock * kBlock;
}

// One pass of AES-128-CBC over whole blocks with padding off.
int runCbc(bool encrypt, const unsigned char* in, int len, const unsigned char* key, const unsigned char* iv,
           unsigned char* out)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1)
        return -1;
    // EVP pads by default: encryption would write an extra block and decryption would expect
    // padding bytes, so the length check below would fail.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int written = 0, tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &written, in, len) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out + written, &tail) != 1 || written + tail != len)
        return -1;
    return 0;
}

bool argsValid(const unsigned char* in, int inLen, const unsigned char* key, const unsigned char* iv,
               const unsigned char* out)
{
    return in && key && iv && out && inLen > 0;
}

} // namespace

int utkAes128CbcEncrypt(const unsigned char* in, int inLen, const unsigned char* key, const unsigned char* iv,
                        unsigned char* out, int outSize)
{
    if (!argsValid(in, inLen, key, iv, out))
        return -1;
    const int filled = filledLength(inLen);
    if (filled > outSize)
        return -1;
    std::vector<unsigned char> plain(filled, 0);
    std::memcpy(plain.data(), in, inLen);
    return runCbc(true, plain.data(), filled, key, iv, out);
}

int utkAes128CbcDecrypt(const unsigned char* in, int inLen, const unsigned char* key, const unsigned char* iv,
                        unsigned char* out, int outSize)
{
    if (!argsValid(in, inLen, key, iv, out) || inLen % kBlock != 0 || inLen > outSize)
        return -1;
    return runCbc(false, in, inLen, key, iv, out);
}
