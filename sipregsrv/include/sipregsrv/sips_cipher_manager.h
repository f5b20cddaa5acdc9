// Registration ciphers: the station's random key, the per-device first-level
// key (PBKDF2-HMAC-SHA256 of "name_password"), the final cipher (the random
// key under AES-128-CBC with that key, in Base64) and the table restore.
#ifndef SIPREGSRV_SIPS_CIPHER_MANAGER_H
#define SIPREGSRV_SIPS_CIPHER_MANAGER_H

#include <cstdint>
#include <ctime>
#include <string>

// One device's regist name and regist password.
struct cipher_manager {
    std::string regist_name;
    std::string regist_pwd;
};

enum {
    SIPS_RANDOM_KEY_LEN = 16,
    SIPS_FIRST_LEVEL_KEY_LEN = 16,
    SIPS_FINAL_CIPHER_TEXT_LEN = 24,
    SIPS_RANDOM_KEY_RAW = 0,
    SIPS_RANDOM_KEY_BASE64 = 1,
};

// Name of the setting (an environment variable) that holds the 16-byte AES
// initialisation vector the intercom devices use, as 32 hex digits. There is
// no built-in value: while it is unset every AES step fails.
extern const char* const SIPS_CIPHER_IV_SETTING;

int set_random_key(const unsigned char* key, int len);
// Sets the random key to the Base64 text's bytes (at most 32) and empties
// manager; a text that is missing or does not decode leaves the key alone.
int sips_cipher_control(cipher_manager* manager, const char* text, int len);
// Keeps an existing key outside 02:00:00-02:00:04 local time; otherwise reads a
// new one from /dev/urandom and sets *changed.
int update_random_cipher(uint8_t* changed, time_t now = time(nullptr));
int get_random_key(int form, void* out, int size);
int generate_second_level_cipher(unsigned char* out, int size);
int generate_first_level_cipher(const cipher_manager& dev, unsigned char* out, int len);
int generate_final_cipher(const unsigned char* plain, int len, const unsigned char* key, char* out, int size);
// Through the cipher table.
int generate_register_cipher(const cipher_manager& dev, char* out, int size);
// From a given Base64 random key; the table is not used.
int generate_register_cipher(const cipher_manager& dev, const char* key_base64, char* out, int size);
int encode_sips_message(const unsigned char* in, int len, char* out, int size);
int encode_sips_message_with_first_level_cipher(const cipher_manager& dev, const unsigned char* in, int len, char* out,
                                                int size);
int decode_sips_message(const char* in, int len, unsigned char* out, int size);

void set_sip_server_cipher_table_restore_flag(int flag);
int get_sip_server_cipher_table_restore_flag();
// Recomputes the cipher of every imported device (thread body).
void sip_server_cipher_table_restore();
// Stops a running restore (clears the flag, waits 1 s) and starts a new restore thread.
void restart_cipher_table_restore();

#endif
