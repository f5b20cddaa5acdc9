#include "digest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <pthread.h>
#include <random>
#include <vector>

namespace TelEngine {
namespace SipDigest {

namespace {

const char digits[] = "0123456789abcdef";

// Writes the hex text of len bytes at out (2 * len digits).
void hex(const unsigned char* data, unsigned len, char* out)
{
    for (unsigned i = 0; i < len; i++) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0f];
    }
}

// Looked up once: EVP_md5() with EVP_Digest looks the algorithm up again on
// every call, which cost as much as the hash of a short text.
const EVP_MD* md5()
{
    static const EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md;
}

// One context per thread, set up again for each digest.
EVP_MD_CTX* threadContext()
{
    thread_local std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return ctx.get();
}

} // namespace

Md5Hex md5Hex(std::initializer_list<std::string_view> pieces)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    const EVP_MD* md = md5();
    EVP_MD_CTX* ctx = threadContext();
    bool ok = md && ctx && EVP_DigestInit_ex2(ctx, md, nullptr) == 1;
    for (std::string_view piece : pieces)
        ok = ok && EVP_DigestUpdate(ctx, piece.data(), piece.size()) == 1;
    if (!ok || EVP_DigestFinal_ex(ctx, digest, &len) != 1 || len * 2 >= sizeof(Md5Hex::text))
        len = 0;
    Md5Hex out;
    hex(digest, len, out.text);
    out.text[2 * len] = 0;
    return out;
}

namespace {

// Random bytes drawn from the generator a block at a time: tags, branches
// and nonces take a few bytes each, and a draw of its own for every one
// cost more than the rest of a transaction's set-up.
struct RandomPool {
    unsigned char bytes[1024];
    size_t used = sizeof(bytes);
};
thread_local RandomPool t_pool;

void fill(unsigned char* out, size_t n)
{
    if (RAND_bytes(out, int(n)) == 1)
        return;
    thread_local std::mt19937_64 gen{std::random_device{}()};
    for (size_t i = 0; i < n; i++)
        out[i] = static_cast<unsigned char>(gen());
}

void draw(unsigned char* out, size_t n)
{
    // A forked child must not repeat its parent's bytes.
    static const int forkHook = pthread_atfork(nullptr, nullptr, [] { t_pool.used = sizeof(t_pool.bytes); });
    (void)forkHook;
    if (n > sizeof(t_pool.bytes)) {
        fill(out, n);
        return;
    }
    if (t_pool.used + n > sizeof(t_pool.bytes)) {
        fill(t_pool.bytes, sizeof(t_pool.bytes));
        t_pool.used = 0;
    }
    std::memcpy(out, t_pool.bytes + t_pool.used, n);
    // Bytes handed out are not kept.
    std::memset(t_pool.bytes + t_pool.used, 0, n);
    t_pool.used += n;
}

} // namespace

std::string randomHex(unsigned n)
{
    const size_t len = n ? n : 1;
    unsigned char small[64];
    std::vector<unsigned char> large(len > sizeof(small) ? len : 0);
    unsigned char* buf = large.empty() ? small : large.data();
    draw(buf, len);
    std::string text(len * 2, '0');
    hex(buf, unsigned(len), text.data());
    std::memset(buf, 0, len);
    return text;
}

} // namespace SipDigest
} // namespace TelEngine
