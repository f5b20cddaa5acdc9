/*
 * Makes the keys and encrypted texts used to register devices and exchange messages. One random
 * key is shared by the process under a mutex. A device's register cipher is that key, encrypted
 * with AES under a first-level key derived from the device's name and password, then written as
 * Base64 and stored in the cipher table by name. Messages are encrypted under the random key or a
 * first-level key. Encryption and decryption need the vector from the environment. The table can
 * be rebuilt on a worker thread, which a shared flag can stop.
 */
#include "sipregsrv/sips_cipher_manager.h"

#include "sipregsrv/sips_hash_table.h"
#include "sipregsrv/sips_user_info_db.h"
#include "sips_log.h"
#include "sips_threads.h"

#include <utilkit/utilkit.h>

#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

const char* const SIPS_CIPHER_IV_SETTING = "SIPS_CIPHER_IV";

namespace {

// Guards g_random_key, which is empty until a key has been set or generated.
std::mutex g_random_key_mutex;
std::vector<unsigned char> g_random_key;
// Set to 1 when a table restore starts; 0 makes a running restore stop before its next device.
std::atomic<int> g_restore_flag{0};

constexpr int kBlock = 16;
// Changing this or kFirstLevelBlock changes every first-level key, and with it the register
// ciphers built on them.
constexpr int kPbkdf2Iterations = 5000;
constexpr int kFirstLevelBlock = 64;

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The initialisation vector from its setting; false (logged) when unset or malformed.
bool cipher_iv(unsigned char iv[kBlock])
{
    const char* text = std::getenv(SIPS_CIPHER_IV_SETTING);
    // The exact length is checked first, so the loop can't read past the text.
    bool ok = text && std::strlen(text) == 2 * kBlock;
    for (int i = 0; ok && i < kBlock; ++i) {
        const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        ok = hi >= 0 && lo >= 0;
        // Two digits make one byte: "1f" gives 1 * 16 + 15 = 31. On failure iv may be partly
        // written and must not be used.
        iv[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    if (!ok)
        SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "cipher iv not set: %s needs 32 hex digits\n", SIPS_CIPHER_IV_SETTING);
    return ok;
}

// The fields are fixed arrays that may be full without a terminating zero, so the length is
// bounded by N.
template <size_t N> std::string field_text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// Rounds up to whole blocks: 5 gives 16, 16 stays 16 and 17 gives 32. A full block gains no extra
// padding block.
int filled(int len)
{
    return (len + kBlock - 1) / kBlock * kBlock;
}

// AES-128-CBC of `in` under `key` into `area`, then Base64 of the whole ciphertext.
int encrypt_to_base64(const unsigned char* in, int len, const unsigned char* key, unsigned char* area, int area_size,
                      char* out, int size)
{
    unsigned char iv[kBlock];
    if (!cipher_iv(iv) || utkAes128CbcEncrypt(in, len, key, iv, area, area_size) != 0)
        return -1;
    return utkBase64Encode(area, filled(len), out, size) > 0 ? 0 : -1;
}

// Copies the key out so the encryption can run without the lock. A key of another length, which
// set_random_key accepts, is refused here.
bool copy_random_key(unsigned char key[SIPS_RANDOM_KEY_LEN])
{
    std::lock_guard<std::mutex> lock(g_random_key_mutex);
    if (g_random_key.size() != SIPS_RANDOM_KEY_LEN)
        return false;
    std::memcpy(key, g_random_key.data(), SIPS_RANDOM_KEY_LEN);
    return true;
}

bool message_args_valid(const void* in, int len, const void* out, int size)
{
    if (!in || len <= 0 || !out || size <= 0) {
        SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "invalid input param\n");
        return false;
    }
    return true;
}

bool register_args_valid(const cipher_manager& dev, const char* out, int size)
{
    if (!out || size <= 0)
        return false;
    if (dev.regist_name.empty() || dev.regist_pwd.empty()) {
        SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "regist name or regist pwd not init yet\n");
        return false;
    }
    // The output must hold the full text and its terminating zero.
    return size >= SIPS_FINAL_CIPHER_TEXT_LEN + 1;
}

} // namespace

int set_random_key(const unsigned char* key, int len)
{
    if (!key || len <= 0) {
        SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "invalid cipher info\n");
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_random_key_mutex);
    g_random_key.assign(key, key + len);
    return 0;
}

int sips_cipher_control(cipher_manager* manager, const char* text, int len)
{
    // The manager is reset even when the text turns out to be invalid.
    if (manager)
        *manager = cipher_manager{};
    if (!text || len <= 0) {
        SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "invalid cipher info\n");
        return -1;
    }
    unsigned char key[32] = {};
    // The buffer limits the decoded key to 32 bytes. Whatever length comes out is stored, but
    // copy_random_key accepts only SIPS_RANDOM_KEY_LEN.
    const int bytes = utkBase64Decode(text, len, key, sizeof(key));
    if (bytes <= 0) {
        SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "base64 decode cipher failed\n");
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(g_random_key_mutex);
        g_random_key.assign(key, key + bytes);
    }
    // Unlike a plain memset, this wipe isn't dropped by the optimiser; the other key buffers are
    // cleared the same way.
    OPENSSL_cleanse(key, sizeof(key));
    return 0;
}

// Makes a new key if there is none or if local time is in the first five seconds after 02:00, so
// 02:00:04 counts and 02:00:05 doesn't. Returns 0 both when the key is kept and when it is
// replaced. *changed is written only on replacement, so the caller must initialise it. The cipher
// table isn't touched.
int update_random_cipher(uint8_t* changed, time_t now)
{
    struct tm local {};
    localtime_r(&now, &local);
    const bool in_window = local.tm_hour == 2 && local.tm_min == 0 && local.tm_sec < 5;
    {
        std::lock_guard<std::mutex> lock(g_random_key_mutex);
        if (!g_random_key.empty() && !in_window) {
            SIPS_LOG(DEBUG_INFO, MOD_NETPRO_SIPS, "using existed random cipher\n");
            return 0;
        }
    }
    const char* path = "/dev/urandom";
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "open %s failed\n", path);
        return -1;
    }
    unsigned char fresh[SIPS_RANDOM_KEY_LEN] = {};
    const ssize_t got = read(fd, fresh, sizeof(fresh));
    close(fd);
    // A short read counts as a failure and leaves the old key in place.
    if (got != static_cast<ssize_t>(sizeof(fresh))) {
        SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "read errno, ret[%d], errno[%d]\n", static_cast<int>(got), errno);
        return -1;
    }
    SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "random cipher expired, update now\n");
    {
        std::lock_guard<std::mutex> lock(g_random_key_mutex);
        g_random_key.assign(fresh, fresh + sizeof(fresh));
    }
    if (changed)
        *changed = 1;
    return 0;
}

int get_random_key(int form, void* out, int size)
{
    if (!out || size <= 0)
        return -1;
    std::lock_guard<std::mutex> lock(g_random_key_mutex);
    if (g_random_key.empty()) {
        SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "random cipher not found\n");
        return -1;
    }
    std::vector<char> copy;
    // The raw form gets a zero byte at the end, but the copy is cut to size. A buffer of exactly
    // the key's length therefore receives the key alone.
    if (form == SIPS_RANDOM_KEY_RAW) {
        copy.assign(g_random_key.begin(), g_random_key.end());
        copy.push_back('\0');
    } else {
        if (size < SIPS_FINAL_CIPHER_TEXT_LEN)
            return -1;
        // Room for the Base64 text and its terminator: 16 key bytes give 16 / 3 * 4 + 8 = 28,
        // enough for 24 characters and the zero.
        copy.resize(g_random_key.size() / 3 * 4 + 8);
        if (utkBase64Encode(g_random_key.data(), static_cast<int>(g_random_key.size()), copy.data(),
                            static_cast<int>(copy.size())) <= 0)
            return -1;
        copy.resize(std::strlen(copy.data()) + 1);
    }
    std::memcpy(out, copy.data(), std::min(copy.size(), static_cast<size_t>(size)));
    return 0;
}

int generate_second_level_cipher(unsigned char* out, int size)
{
    return get_random_key(SIPS_RANDOM_KEY_RAW, out, size);
}

// The password is the text name_password in a 64-byte block; longer text is cut to 63 characters.
// The same name and password give the same key on every call.
int generate_first_level_cipher(const cipher_manager& dev, unsigned char* out, int len)
{
    if (!out || len <= 0)
        return -1;
    char block[kFirstLevelBlock] = {};
    std::snprintf(block, sizeof(block), "%s_%s", dev.regist_name.c_str(), dev.regist_pwd.c_str());
    // The whole block, zero bytes after the text included, is the password.
    const int ok = PKCS5_PBKDF2_HMAC(block, sizeof(block), nullptr, 0, kPbkdf2Iterations, EVP_sha256(), len, out);
    OPENSSL_cleanse(block, sizeof(block));
    if (ok != 1) {
        SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "PKCS5_PBKDF2_HMAC failed\n");
        return -1;
    }
    return 0;
}

int generate_final_cipher(const unsigned char* plain, int len, const unsigned char* key, char* out, int size)
{
    // The plain text may fill one block at most, which is why a single block is enough for the
    // area.
    if (!plain || len <= 0 || len > kBlock || !key || !out || size < SIPS_FINAL_CIPHER_TEXT_LEN + 1)
        return -1;
    unsigned char area[kBlock];
    const int rc = encrypt_to_base64(plain, len, key, area, sizeof(area), out, size);
    OPENSSL_cleanse(area, sizeof(area));
    return rc;
}

// A cipher already in the table is returned as it is, without looking at the password or the
// random key. After either changes, the entry must be deleted before this call can produce a new
// one.
int generate_register_cipher(const cipher_manager& dev, char* out, int size)
{
    if (!register_args_valid(dev, out, size))
        return -1;
    char stored[SIPS_CIPHER_LEN];
    if (sip_server_cipher_table_get(dev.regist_name.c_str(), stored) == 0) {
        // The stored entry is copied by length, and the terminator is added here.
        std::memcpy(out, stored, SIPS_CIPHER_LEN);
        out[SIPS_CIPHER_LEN] = '\0';
        SIPS_LOG(DEBUG_INFO, MOD_NETPRO_SIPS, "find exist cipher for %s\n", dev.regist_name.c_str());
        return 0;
    }
    unsigned char first[SIPS_FIRST_LEVEL_KEY_LEN], second[SIPS_RANDOM_KEY_LEN];
    int rc = -1;
    // The first step that fails logs its reason and leaves rc at -1. If all succeed, storing the
    // result decides the return value, so a failed add is a failure even though out is filled.
    if (generate_first_level_cipher(dev, first, sizeof(first)) != 0)
        SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "generate first level cipher failed\n");
    else if (generate_second_level_cipher(second, sizeof(second)) != 0)
        SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "generate second level cipher failed\n");
    else if (generate_final_cipher(second, sizeof(second), first, out, size) != 0)
        SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "generate final cipher failed\n");
    else
        rc = sip_server_cipher_table_add(dev.regist_name.c_str(), out);
    OPENSSL_cleanse(first, sizeof(first));
    OPENSSL_cleanse(second, sizeof(second));
    return rc;
}

// Works from a key passed in as Base64 and neither reads nor changes the cipher table.
int generate_register_cipher(const cipher_manager& dev, const char* key_base64, char* out, int size)
{
    if (!register_args_valid(dev, out, size) || !key_base64)
        return -1;
    unsigned char first[SIPS_FIRST_LEVEL_KEY_LEN], key[SIPS_RANDOM_KEY_LEN];
    int rc = -1;
    int key_len = 0;
    if (generate_first_level_cipher(dev, first, sizeof(first)) != 0)
        SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "generate first level cipher failed\n");
    else if ((key_len = utkBase64Decode(key_base64, static_cast<int>(std::strlen(key_base64)), key, sizeof(key))) <= 0)
        SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "decode base64 str failed\n");
    else
        rc = generate_final_cipher(key, key_len, first, out, size);
    OPENSSL_cleanse(first, sizeof(first));
    OPENSSL_cleanse(key, sizeof(key));
    return rc;
}

int encode_sips_message(const unsigned char* in, int len, char* out, int size)
{
    if (!message_args_valid(in, len, out, size))
        return -1;
    // The area holds two blocks, so a message can be up to 32 bytes long.
    unsigned char key[SIPS_RANDOM_KEY_LEN], area[32];
    const int rc = copy_random_key(key) ? encrypt_to_base64(in, len, key, area, sizeof(area), out, size) : -1;
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(area, sizeof(area));
    return rc;
}

int encode_sips_message_with_first_level_cipher(const cipher_manager& dev, const unsigned char* in, int len, char* out,
                                                int size)
{
    if (!message_args_valid(in, len, out, size))
        return -1;
    // With four blocks of room, this variant takes up to 64 bytes.
    unsigned char key[SIPS_RANDOM_KEY_LEN], first[SIPS_FIRST_LEVEL_KEY_LEN], area[64];
    int rc = -1;
    if (copy_random_key(key) && generate_first_level_cipher(dev, first, sizeof(first)) == 0)
        rc = encrypt_to_base64(in, len, first, area, sizeof(area), out, size);
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(first, sizeof(first));
    OPENSSL_cleanse(area, sizeof(area));
    return rc;
}

int decode_sips_message(const char* in, int len, unsigned char* out, int size)
{
    if (!message_args_valid(in, len, out, size))
        return -1;
    unsigned char key[SIPS_RANDOM_KEY_LEN], area[32], iv[kBlock];
    int rc = -1;
    int bytes = 0;
    // Each step needs the one before it. If any fails, rc stays -1; otherwise the result of the
    // decryption is returned.
    if (copy_random_key(key) && (bytes = utkBase64Decode(in, len, area, sizeof(area))) > 0 && cipher_iv(iv))
        rc = utkAes128CbcDecrypt(area, bytes, key, iv, out, size);
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(area, sizeof(area));
    return rc;
}

void set_sip_server_cipher_table_restore_flag(int flag)
{
    g_restore_flag.store(flag);
    SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "set cipher table restore flag %d\n", flag);
}

int get_sip_server_cipher_table_restore_flag()
{
    return g_restore_flag.load();
}

// Empties the table and then generates a cipher for each imported device; with the old entries
// gone, the lookups miss and new ciphers are stored. A device that fails is logged and the rest go
// on.
void sip_server_cipher_table_restore()
{
    set_sip_server_cipher_table_restore_flag(1);
    sip_server_cipher_table_reset();
    std::vector<dev_config_info> devices;
    get_user_info_file()->inquire_import_dev_info(devices);
    SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "cipher table restore, inquire dev info, dev num %d\n",
             static_cast<int>(devices.size()));
    for (const auto& dev : devices) {
        // Checked once per device, so a stop request leaves the table partly filled.
        if (g_restore_flag.load() == 0) {
            SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "stop cipher table restore\n");
            return;
        }
        const cipher_manager mgr{field_text(dev.reg_name), field_text(dev.reg_password)};
        char cipher[64] = {};
        SIPS_LOG(DEBUG_INFO, MOD_NETPRO_SIPS, "restore: generate cipher for user:%s\n", dev.reg_name);
        if (generate_register_cipher(mgr, cipher, sizeof(cipher)) != 0)
            SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "generate regist cipher for %s failed\n", dev.reg_name);
    }
    SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "cipher table restore finish\n");
}

void restart_cipher_table_restore()
{
    set_sip_server_cipher_table_restore_flag(0);
    // Gives a running restore time to see the flag before the new one sets it back to 1. The
    // caller is blocked for this second.
    sleep(1);
    const int rc = sips_spawn_thread(50, SIPS_WORKER_STACK, sip_server_cipher_table_restore);
    if (rc != 0)
        SIPS_LOG(SYS_ERROR, MOD_NETPRO_SIPS,
                 "the pthread create sip_server_cipher_table_restore Task failed [%s]..........\n", strerror(rc));
}
