// Field validators of the room device list import: one cell of a sheet
// against its column, and the primitive tests beneath.
#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "roomdev_internal.h"

// ASCII character classes, without regard to the locale.
extern "C" int isdigit(int c) noexcept
{
    // The argument is compared as a plain number, so callers pass a char through unsigned char
    // first; a byte above 0x7F then fails like any other non-digit.
    return c >= '0' && c <= '9';
}
extern "C" int isalnum(int c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

namespace {

// Wording for the argument errors: one message prints each condition as "is" or "is not", which
// tells the reader which of them failed.
const char* isOrNot(bool condition)
{
    return condition ? "is" : "is not";
}

bool isSpace(char c)
{
    // The range '\t' to '\r' takes in tab, line feed, vertical tab, form feed and carriage return.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Splits "INTEGER.FRACTION" as sscanf's "%16[^.].%16s" does: a non-empty
// integer part, then the first word after the dot. False when either is empty.
bool splitAtDot(const char* text, char* integer, char* fraction)
{
    // Neither output gets a terminator here, so both buffers must come in zeroed and be larger
    // than the text. "12. 000000 x" gives "12" and "000000": blanks after the dot are skipped and
    // what follows the word is dropped.
    const char* dot = strchr(text, '.');
    if (!dot || dot == text)
        return false;
    memcpy(integer, text, size_t(dot - text));
    const char* word = dot + 1;
    while (isSpace(*word))
        ++word;
    size_t n = 0;
    while (word[n] && !isSpace(word[n]))
        ++n;
    memcpy(fraction, word, n);
    return n > 0;
}

// An empty string is not a number, and neither is one with a sign: verifyRoomInfoInt tests the
// first character itself and passes on what follows it.
bool allDigits(const char* s)
{
    if (!*s)
        return false;
    for (; *s; ++s)
        if (!isdigit(static_cast<unsigned char>(*s)))
            return false;
    return true;
}

} // namespace

// Reads a cell as a whole number. The text may be plain ("12") or carry six zero decimals
// ("12.000000"); it is split at the dot, both parts are tested for digits, and the integer part
// alone is converted. *out is written only on success.
int verifyRoomInfoInt(const char* text, size_t length, int* out)
{
    // Sixteen characters fill buf and leave its seventeenth byte as the terminator, so a longer
    // cell is refused and not cut.
    if (!text || !out || length > 16) {
        RD_LOG(RT_ERROR, "p_str %s null, p_integer %s null, str_len %s out of range.\n", isOrNot(!text), isOrNot(!out),
               isOrNot(length > 16));
        return -1;
    }
    char buf[17] = {};
    memcpy(buf, text, strnlen(text, length));
    char integer[17] = {}, fraction[17] = {};
    int dots = 0;
    for (const char* p = buf; *p; ++p)
        dots += *p == '.';
    if (dots == 0) {
        memcpy(integer, buf, sizeof buf);
    } else if (dots == 1) {
        if (!splitAtDot(buf, integer, fraction)) {
            RD_LOG(RT_ERROR, "verifyRoomInfoInt sscanf error.\n");
            return -1;
        }
    } else {
        RD_LOG(RT_ERROR, "input integer data is illegal %s.\n", buf);
        return -1;
    }
    // An empty cell stops here, since integer[0] is then the terminator. A minus counts only in
    // first place: "-12" passes, "1-2" and "+12" do not.
    if (!(isdigit(static_cast<unsigned char>(integer[0])) || integer[0] == '-') ||
        (integer[1] && !allDigits(integer + 1))) {
        RD_LOG(RT_ERROR, "integer part of excel data is illegal %s\n", buf);
        return -1;
    }
    if (dots == 1) {
        if (!allDigits(fraction)) {
            RD_LOG(RT_ERROR, "fractional part of excel data is illegal %s\n", buf);
            return -1;
        }
        // Exactly six zeros are accepted: "3.000000" is 3, while "3.5" and "3.0" are refused.
        if (strcmp(fraction, "000000") != 0) {
            RD_LOG(RT_ERROR, "input integer data can't have fractional part %s\n", buf);
            return -1;
        }
    }
    // The sign counts towards the eight characters, so values run from -9999999 to 99999999 and
    // atoi cannot overflow an int.
    if (strlen(integer) > 8) {
        RD_LOG(RT_ERROR, "the length of input integer data is too long %s\n", buf);
        return -1;
    }
    *out = atoi(integer);
    return 0;
}

// Copies a text cell of at most 39 ASCII characters and takes the zero decimals off a whole
// number: "123456789.000000" comes out as "123456789". The caller must zero out and give an
// out_size of at least 1, as the copy adds no terminator and is bounded by out_size - 1.
int verifyRoomInfoString(const char* text, size_t length, char* out, size_t out_size)
{
    if (!text || !out || length >= 40) {
        RD_LOG(RT_ERROR, "p_str %s null, p_string %s null, str_len %s out of range.\n", isOrNot(!text), isOrNot(!out),
               isOrNot(length >= 40));
        return -1;
    }
    char buf[40] = {};
    memcpy(buf, text, strnlen(text, length < 39 ? length : 39));
    for (const char* p = buf; *p; ++p) {
        // Text outside ASCII has bytes above 0x7F in UTF-8, so a single such byte refuses the
        // cell.
        if (static_cast<unsigned char>(*p) > 0x7F) {
            RD_LOG(RT_ERROR, "Do not support chinese.\n");
            return -1;
        }
    }
    const char* result = buf;
    char integer[40] = {};
    const char* dot = strchr(buf, '.');
    bool number = dot && !strchr(dot + 1, '.') && dot > buf && dot[1];
    if (number) {
        memcpy(integer, buf, size_t(dot - buf));
        number = allDigits(integer) && allDigits(dot + 1);
    }
    if (number) {
        // Other fractions leave the text as it is: "12.50" is copied whole. Six digits always fit
        // the long that strtol returns.
        if (strlen(dot + 1) == 6 && strtol(dot + 1, nullptr, 10) == 0)
            result = integer;
    } else if (strlen(buf) > 32) {
        RD_LOG(RT_ERROR, "the length of excel data is too long");
        return -1;
    }
    size_t n = strlen(result);
    // The cut leaves the last byte of out untouched, which is the terminator in a zeroed buffer.
    if (n > out_size - 1)
        n = out_size - 1;
    memcpy(out, result, n);
    return 0;
}

// Grades a password from 0 to 3 by its length and the kinds of character in it. Return value and
// grade are separate: a password that is too short or equals the user name returns 0 with level 0,
// while one that contains the name among other characters returns -1 and leaves *level as it was.
int check_get_passwd_level(const char* user, const char* password, int* level)
{
    if (!user || !password || !level) {
        RD_LOG(RT_ERROR, "param is invalid\n");
        return -1;
    }
    size_t user_len = strnlen(user, 32);
    size_t pass_len = strnlen(password, 16);
    RD_LOG(DEBUG_INFO, "iUserNameLen[%d]  iPasswdLen[%d]\n", int(user_len), int(pass_len));
    char name[33] = {}, reversed[33] = {};
    memcpy(name, user, user_len);
    // The name is barred backwards too: for "admin" the second form is "nimda".
    for (size_t i = 0; i < user_len; ++i)
        reversed[i] = user[user_len - 1 - i];
    if (strncmp(password, name, 16) == 0 || strncmp(password, reversed, 16) == 0) {
        RD_LOG(RT_ERROR, "username and passwd are same\n");
        *level = 0;
        return 0;
    }
    // strstr finds an empty needle in every string, so without the length test an empty user name
    // would refuse the password whatever it is.
    if (user_len > 0 && (strstr(password, name) || strstr(password, reversed))) {
        RD_LOG(RT_ERROR, "passward is risk password");
        return -1;
    }
    bool digit = false, lower = false, upper = false, other = false;
    for (size_t i = 0; i < pass_len; ++i) {
        unsigned char c = static_cast<unsigned char>(password[i]);
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c >= 'a' && c <= 'z')
            lower = true;
        else if (c >= 'A' && c <= 'Z')
            upper = true;
        else
            other = true;
    }
    int kinds = digit + lower + upper + other;
    RD_LOG(DEBUG_INFO, "bHaveNumber[%d]  bHaveLetter[%d]  bHaveUpperLetter[%d]  bHaveOther[%d]  iTypeCount[%d]\n",
           digit, lower, upper, other, kinds);
    // Length comes before variety: "Ab1!" has four kinds and still gets 0. From eight characters
    // on, "secret12" (digit and lower case) gets 1, "Abcdefgh" (two kinds of letter) gets 2 and
    // "Reg!pass9" (four kinds) gets 3.
    if (pass_len < 8) {
        RD_LOG(RT_ERROR, "passwd is too short\n");
        *level = 0;
    } else if (kinds == 1) {
        *level = 0;
    } else if (kinds == 2) {
        *level = (digit && (lower || upper)) ? 1 : 2;
    } else if (kinds == 3 || kinds == 4) {
        *level = 3;
    } else {
        RD_LOG(RT_ERROR, "iTypeCount is err[%d]\n", kinds);
        return -1;
    }
    RD_LOG(DEBUG_INFO, "the level of the passwd is [%d]\n", *level);
    return 0;
}

// A host address: dotted IPv4 exactly (inet_pton), not in 0/8, 127/8 or
// multicast and above, host part neither 0 nor 255, on every sheet alike.
int is_ipaddr_lawful(const char* text, int kind)
{
    (void)kind;
    if (!text) {
        RD_LOG(RT_ERROR, "ip_addr unlawful0\n");
        return 0;
    }
    in_addr addr;
    if (inet_pton(AF_INET, text, &addr) != 1) {
        RD_LOG(RT_ERROR, "ip_addr unlawful1\n");
        return 0;
    }
    uint32_t host = ntohl(addr.s_addr);
    uint32_t a = host >> 24, d = host & 0xFF;
    if (a == 0 || a == 127 || a >= 224 || d == 255) {
        RD_LOG(RT_ERROR, "ip_addr unlawful4\n");
        return 0;
    }
    if (d == 0) {
        RD_LOG(RT_ERROR, "ip_addr unlawful5\n");
        return 0;
    }
    // 1 means lawful here and in is_mask_valid, the reverse of the verify functions, where 0 is
    // success.
    return 1;
}

// Accepts a mask whose one bits run without a gap from the top. The argument is s_addr as
// inet_pton leaves it, in network order.
int is_mask_valid(uint32_t mask_network_order)
{
    // Zero needs its own test: its complement plus 1 wraps to 0, so the bit test below would let
    // it through.
    if (mask_network_order == 0) {
        RD_LOG(RT_ERROR, "is_mask_valid, IN_IS_ADDR_UNSPECIFIED ERR!\n");
        return 0;
    }
    uint32_t mask = ntohl(mask_network_order);
    if (((~mask) & (~mask + 1)) != 0) {
        RD_LOG(RT_ERROR, "is_mask_valid, IN_IS_ADDR_NETMASK ERR!\n");
        return 0;
    }
    return 1;
}

namespace {

const char* fieldLogName(Field field, const SheetLayout& layout)
{
    switch (field) {
    case Field::DevType: return "DEVTYPE";
    case Field::Serial: return "SN";
    case Field::LoginPassword: return "LOGINPASSWD";
    case Field::RegPassword: return "REGPASSWD";
    case Field::Floor: return "FLOORNUM";
    case Field::Number:
    case Field::RoomNumber: return "ROOMNUM";
    case Field::IpAddr: return "IPADDR";
    case Field::Mask: return "IPMASK";
    case Field::Gateway: return "GATEWAYIP";
    }
    (void)layout;
    return "";
}

// Accepts exactly nine ASCII letters or digits. The length is taken after verifyRoomInfoString has
// removed zero decimals, so a serial stored as a number works too. Nine bytes go into the row
// without a terminator, so the row must come in zeroed.
int verifySerial(const char* text, room_dev_row* row, const roomdev_station& station)
{
    char sn[33] = {};
    if (verifyRoomInfoString(text, strlen(text), sn, sizeof sn) != 0) {
        RD_LOG(RT_ERROR, "Invalid device_sn %s.\n", text);
        return -1;
    }
    if (strlen(sn) != 9) {
        RD_LOG(RT_ERROR, "device_sn out of range %s.\n", sn);
        return -1;
    }
    for (const char* p = sn; *p; ++p) {
        if (!isalnum(static_cast<unsigned char>(*p))) {
            RD_LOG(RT_ERROR, "Invalid device_sn = %s\n", sn);
            return -1;
        }
    }
    // Nine x in either case would pass the length and character tests above, so this value is
    // refused by itself.
    if (strcasecmp(sn, "xxxxxxxxx") == 0) {
        RD_LOG(RT_ERROR, "Invalid device_sn = %s\n", sn);
        return -1;
    }
    // Case does not matter here: "b00000001" conflicts with "B00000001". The size keeps the
    // comparison within prodno even when that is filled to its last byte.
    if (strncasecmp(sn, station.prodno, sizeof station.prodno) == 0) {
        RD_LOG(RT_ERROR, "serialNumber = %s is conflict with main door\n", sn);
        return -1;
    }
    memcpy(row->device_sn, sn, 9);
    return 0;
}

// Both passwords take the same steps: plain text, 8 to 16 characters, then a grade of at least 1.
// Both are graded against the fixed kImportedLoginName, not against a name from the sheet; login
// chooses the wording of the messages.
int verifyPassword(const char* text, bool login, char* field, const SheetLayout& layout)
{
    const char* name = login ? "login_password" : "reg_password";
    char password[33] = {};
    if (verifyRoomInfoString(text, strlen(text), password, sizeof password) != 0) {
        RD_LOG(RT_ERROR, "Invalid %s.\n", name);
        return -1;
    }
    size_t len = strlen(password);
    // The buffer has room for 32 characters, so a password over 16 still arrives here too long and
    // is refused, not cut to fit.
    if (len < 8 || len > 16) {
        RD_LOG(RT_ERROR, "length of %s out of range.\n", name);
        return -1;
    }
    int level = 0;
    if (check_get_passwd_level(roomdev::kImportedLoginName, password, &level) != 0) {
        if (layout.chinese && login)
            RD_LOG(RT_ERROR, "check_get_passwd_level error.\n");
        else if (login)
            RD_LOG(RT_ERROR, "check_get_passwd_level passwd error.\n");
        else
            RD_LOG(RT_ERROR, "check_get_passwd_level reg_password error.\n");
        return -1;
    }
    // check_get_passwd_level also returns 0 for weak passwords, so the grade is tested apart:
    // "12345678" has one kind and gets 0, while "abcd1234" gets 1 and passes.
    if (level < 1) {
        RD_LOG(RT_ERROR, "USER_PASSWD_STRENGTH_RISK.\n");
        return -1;
    }
    memcpy(field, password, len);
    return 0;
}

// Both limits are inclusive. *out changes only on success, so verifyColumn can pass a field of the
// row directly.
int verifyInteger(const char* text, int min, int max, int* out, const char* field_name)
{
    int value = 0;
    if (verifyRoomInfoInt(text, strlen(text), &value) != 0) {
        RD_LOG(RT_ERROR, "Invalid %s %s\n", field_name, text);
        return -1;
    }
    if (value < min || value > max) {
        RD_LOG(RT_ERROR, "%s out of range.\n", field_name);
        return -1;
    }
    *out = value;
    return 0;
}

int verifyAddress(const char* text, int kind, char* field, const char* name)
{
    bool ok = strcmp(text, "0.0.0.0") != 0 && is_ipaddr_lawful(text, kind);
    if (!ok) {
        RD_LOG(RT_ERROR, "Invalid %s %s.\n", name, text);
        return -1;
    }
    // strncpy pads with zeros up to its bound but leaves the last byte of the field alone, so that
    // byte must already be zero in the row.
    strncpy(field, text, roomdev::kAddressWidth - 1);
    return 0;
}

int verifyMask(const char* text, char* field)
{
    in_addr mask;
    // The order matters: mask holds no value until inet_pton has succeeded.
    if (inet_pton(AF_INET, text, &mask) != 1 || !is_mask_valid(mask.s_addr)) {
        RD_LOG(RT_ERROR, "Invalid cfg_submask %s.\n", text);
        return -1;
    }
    strncpy(field, text, roomdev::kAddressWidth - 1);
    return 0;
}

} // namespace

// Entry point for one cell: the column's spec picks the test, and a value that passes goes into
// the row. In title_mode the text is compared with the column's title and the row is left alone.
// Returns 0 or -1, and a refused cell changes nothing in the row.
int verifyColumn(const SheetLayout& layout, int col, const char* text, room_dev_row* row, bool title_mode,
                 const roomdev_station& station)
{
    // Columns count from 0, so 8 is the ninth; a layout with fewer columns lowers the limit
    // further.
    if (!text || col < 0 || col > 8 || col >= layout.columns) {
        RD_LOG(RT_ERROR, "parseRoomDevExcelColumn invalid args.\n");
        return -1;
    }
    const ColumnSpec& spec = layout.cols[col];
    if (title_mode) {
        if (layoutText(layout, spec.title) != text) {
            RD_LOG(RT_ERROR, "invalid %s%s title.\n", layout.log_prefix, fieldLogName(spec.field, layout));
            return -1;
        }
        return 0;
    }
    int addr_kind = col; // the caller's column number, as the address test takes it
    switch (spec.field) {
    case Field::DevType: {
        if (layoutText(layout, layout.type_cell) != text) {
            RD_LOG(RT_ERROR, "invalid %sDEVTYPE.\n", layout.log_prefix);
            return -1;
        }
        // The cell text only has to match the layout's type name; the number stored comes from the
        // layout and the station.
        row->indoor_type = rowTypeOf(layout, station);
        return 0;
    }
    case Field::Serial: return verifySerial(text, row, station);
    case Field::LoginPassword: return verifyPassword(text, true, row->login_password, layout);
    case Field::RegPassword: return verifyPassword(text, false, row->reg_password, layout);
    case Field::Floor: {
        int floor = 0;
        if (verifyInteger(text, layout.floor_min, layout.floor_max, &floor, "indoor_floor") != 0)
            return -1;
        // The limits cannot express this: when floor_min is negative, 0 lies inside the range and
        // has to be excluded separately.
        if (layout.chinese && floor == 0) {
            RD_LOG(RT_ERROR, "indoor_floor out of range.\n");
            return -1;
        }
        row->indoor_floor = floor;
        return 0;
    }
    case Field::Number: return verifyInteger(text, layout.num_min, layout.num_max, &row->indoor_num, "indoor_num");
    case Field::RoomNumber: {
        int room = 0;
        if (verifyInteger(text, layout.num_min, layout.num_max, &room, "indoor_num") != 0)
            return -1;
        // One cell holds floor and room, with the room in the last two digits: 1203 becomes floor
        // 12, room 3, and 415 becomes floor 4, room 15. 1200 is refused because it leaves room 0.
        if (room % 100 == 0) {
            RD_LOG(RT_ERROR, "Invaild indoor_num.\n");
            return -1;
        }
        row->indoor_floor = room / 100;
        row->indoor_num = room % 100;
        return 0;
    }
    case Field::IpAddr: return verifyAddress(text, addr_kind, row->cfg_ipaddr, "cfg_ipaddr");
    case Field::Mask: return verifyMask(text, row->cfg_submask);
    case Field::Gateway: return verifyAddress(text, addr_kind, row->cfg_gateway, "cfg_gateway");
    }
    return -1;
}
