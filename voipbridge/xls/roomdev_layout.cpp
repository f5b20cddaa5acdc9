// Workbook layouts of the room device list (sheets, titles, notes, columns)
// and the cell formats of every workbook the import and the export write.
#include <cstdio>
#include <cstring>

#include "roomdev_internal.h"

namespace {

// Chinese texts, held in GB2312.
constexpr const char kCnIndoorName[] = "\xca\xd2\xc4\xda\xbb\xfa";                                  // 室内机
// Six GB2312 bytes, two for each of the three characters. The constant is at once the sheet name
// and type cell of kCnDoor and the Chinese door result of typeName, so a change here also changes
// which sheet names layoutByName recognises in workbooks that already exist.
constexpr const char kCnDoorName[] = "\xc3\xc5\xbf\xda\xbb\xfa";                                    // 门口机
constexpr const char kCnIndoorTitle[] = "\xca\xd2\xc4\xda\xbb\xfa\xc1\xd0\xb1\xed";                 // 室内机列表
constexpr const char kCnDoorTitle[] = "\xc3\xc5\xbf\xda\xbb\xfa\xc1\xd0\xb1\xed";                   // 门口机列表
// Shared as a column title by both Chinese layouts, so an edit changes the indoor and the door
// sheet together.
constexpr const char kCnDevType[] = "\xc9\xe8\xb1\xb8\xc0\xe0\xd0\xcd";                             // 设备类型
constexpr const char kCnSerial[] = "\xd0\xf2\xc1\xd0\xba\xc5";                                      // 序列号
constexpr const char kCnIndoorLogin[] = "\xca\xd2\xc4\xda\xbb\xfa\xbc\xa4\xbb\xee\xc3\xdc\xc2\xeb"; // 室内机激活密码
// The door sheet has its own password title, while kCnIndoorLogin serves the indoor one. Both
// stand on a Field::LoginPassword column, so code that looks columns up by field need not tell the
// two titles apart.
constexpr const char kCnDoorLogin[] =
    "\xb4\xd3\xc3\xc5\xbf\xda\xbb\xfa\xbc\xa4\xbb\xee\xc3\xdc\xc2\xeb"; // 从门口机激活密码
constexpr const char kCnRegPw[] = "\xd7\xa2\xb2\xe1\xc2\xeb";           // 注册码
// Used only by kCnIndoor, under Field::RoomNumber. The Chinese door sheet splits the same place in
// the row into kCnFloor and kCnNumber.
constexpr const char kCnRoomNo[] = "\xb7\xbf\xbc\xe4\xba\xc5";          // 房间号
constexpr const char kCnIp[] = "IP\xb5\xd8\xd6\xb7";                    // IP地址
constexpr const char kCnMask[] = "IP\xd1\xda\xc2\xeb";                  // IP掩码
constexpr const char kCnGateway[] = "\xcd\xf8\xb9\xd8IP";               // 网关IP
constexpr const char kCnFloor[] = "\xb2\xe3\xba\xc5";                   // 层号
constexpr const char kCnNumber[] = "\xb1\xe0\xba\xc5";                  // 编号
// The literal is broken before digits on purpose: a hexadecimal escape takes every hex digit that
// follows, so \xc4 joined to the 9 after it would be read as \xc49, which does not fit a char.
// Keep those breaks when editing. The newlines inside the text separate the rules within one cell.
// The ranges are prose only; the numbers the code holds are in kCnIndoor.
constexpr const char kCnIndoorNote[] =
    "\xb8\xc3\xd2\xb3\xd7\xf7\xce\xaa\xca\xd2\xc4\xda\xbb\xfa\xc1\xd0\xb1\xed\xb5\xbc\xc8\xeb\xca\xb9"
    "\xd3\xc3\xa3\xac"
    "\xcb\xf9\xd3\xd0\xd7\xd6\xb6\xce\xbe\xf9\xce\xaa\xb1\xd8\xcc\xee\xa3\xac\xbb\xd2\xc9\xab\xb2\xbf"
    "\xb7\xd6\xce\xaa"
    "\xcc\xee\xb3\xe4\xbe\xd9\xc0\xfd\n" // 该页作为室内机列表导入使用，所有字段均为必填，灰色部分为填充举例
    "\xd2\xd4\xcf\xc2\xce\xaa\xb8\xf7\xb8\xf6\xd7\xd6\xb6\xce\xa3\xa8\xc1\xd0\xa3\xa9\xca\xe4\xc8\xeb"
    "\xb5\xc4\xb9\xe6"
    "\xd4\xf2\xa3\xac\xc7\xeb\xb0\xb4\xb9\xe6\xd4\xf2\xcc\xee\xd0\xb4\xc9\xe8\xb1\xb8\xd0\xc5\xcf\xa2"
    "\n" // 以下为各个字段（列）输入的规则，请按规则填写设备信息
    "1. \xc9\xe8\xb1\xb8\xc0\xe0\xd0\xcd\xa3\xba\xcc\xee\xd0\xb4\xce\xaa\xca\xd2\xc4\xda\xbb\xfa\n" // 1.
                                                                                                    // 设备类型：填写为室内机
    "2. \xd0\xf2\xc1\xd0\xba\xc5\xa3\xba\xb2\xfa\xc6\xb7\xb1\xb3\xb0\xe5\xc9\xcf\xb5\xc4"
    "9\xce\xbb\xd0\xf2\xc1\xd0\xba\xc5\xa3\xac\xb3\xa4\xb6\xc8\xb9\xcc\xb6\xa8\xce\xaa"
    "9\xce\xbb\n" // 2. 序列号：产品背板上的9位序列号，长度固定为9位
    "3. \xca\xd2\xc4\xda\xbb\xfa\xbc\xa4\xbb\xee\xc3\xdc\xc2\xeb\xa3\xba\xb3\xa4\xb6\xc8\xce\xaa"
    "8-"
    "16\xce\xbb\xa3\xac\xd6\xbb\xc4\xdc\xd3\xc3\xca\xfd\xd7\xd6\xa1\xa2\xd0\xa1\xd0\xb4\xd7\xd6\xc4"
    "\xb8\xa1\xa2\xb4\xf3"
    "\xd0\xb4\xd7\xd6\xc4\xb8\xa1\xa2\xcc\xd8\xca\xe2\xd7\xd6\xb7\xfb\xb5\xc4\xc1\xbd\xd6\xd6\xbc\xb0"
    "\xd2\xd4\xc9\xcf"
    "\xd7\xe9\xba\xcf\n" // 3.
                         // 室内机激活密码：长度为8-16位，只能用数字、小写字母、大写字母、特殊字符的两种及以上组合
    "4. "
    "\xd7\xa2\xb2\xe1\xc2\xeb\xa3\xba\xc9\xe8\xb1\xb8\xd7\xa2\xb2\xe1\xb5\xbd\xd6\xf7\xc3\xc5\xbf\xda"
    "\xbb\xfa\xca\xb9"
    "\xd3\xc3\xb5\xc4\xd7\xa2\xb2\xe1\xc2\xeb\xa3\xac\xb3\xa4\xb6\xc8\xce\xaa"
    "8-"
    "16\xce\xbb\xa3\xac\xd6\xbb\xc4\xdc\xd3\xc3\xca\xfd\xd7\xd6\xa1\xa2\xd0\xa1\xd0\xb4\xd7\xd6\xc4"
    "\xb8\xa1\xa2\xb4\xf3"
    "\xd0\xb4\xd7\xd6\xc4\xb8\xa1\xa2\xcc\xd8\xca\xe2\xd7\xd6\xb7\xfb\xb5\xc4\xc1\xbd\xd6\xd6\xbc\xb0"
    "\xd2\xd4\xc9\xcf"
    "\xd7\xe9\xba\xcf\n" // 4.
                         // 注册码：设备注册到主门口机使用的注册码，长度为8-16位，只能用数字、小写字母、大写字母、特殊字符的两种及以上组合
    "5. \xb7\xbf\xbc\xe4\xba\xc5\xa3\xba\xb7\xb6\xce\xa7\xa3\xba"
    "101-"
    "99999\xa3\xac\xc7\xd2\xd7\xee\xba\xf3\xc1\xbd\xce\xbb\xca\xfd\xd7\xd6\xb2\xbb\xc4\xdc\xce\xaa"
    "00\n" // 5. 房间号：范围：101-99999，且最后两位数字不能为00
    "6. "
    "IP\xb5\xd8\xd6\xb7/IP\xd1\xda\xc2\xeb/"
    "IP\xcd\xf8\xb9\xd8\xc4\xbf\xc7\xb0\xd6\xbb\xd6\xa7\xb3\xd6ipv4"; // 6.
                                                                      // IP地址/IP掩码/IP网关目前只支持ipv4
constexpr const char kCnDoorNote[] =
    "\xb8\xc3\xd2\xb3\xd7\xf7\xce\xaa\xc3\xc5\xbf\xda\xbb\xfa\xc1\xd0\xb1\xed\xb5\xbc\xc8\xeb\xca\xb9\xd3\xc3\xa3\xac"
    "\xcb\xf9\xd3\xd0\xd7\xd6\xb6\xce\xbe\xf9\xce\xaa\xb1\xd8\xcc\xee\xa3\xac\xbb\xd2\xc9\xab\xb2\xbf\xb7\xd6\xce\xaa"
    "\xcc\xee\xb3\xe4\xbe\xd9\xc0\xfd\n" // 该页作为门口机列表导入使用，所有字段均为必填，灰色部分为填充举例
    "\xd2\xd4\xcf\xc2\xce\xaa\xb8\xf7\xb8\xf6\xd7\xd6\xb6\xce\xa3\xa8\xc1\xd0\xa3\xa9\xca\xe4\xc8\xeb\xb5\xc4\xb9\xe6"
    "\xd4\xf2\xa3\xac\xc7\xeb\xb0\xb4\xb9\xe6\xd4\xf2\xcc\xee\xd0\xb4\xc9\xe8\xb1\xb8\xd0\xc5\xcf\xa2\n" // 以下为各个字段（列）输入的规则，请按规则填写设备信息
    "1. \xc9\xe8\xb1\xb8\xc0\xe0\xd0\xcd\xa3\xba\xcc\xee\xd0\xb4\xce\xaa\xc3\xc5\xbf\xda\xbb\xfa\n" // 1.
                                                                                                    // 设备类型：填写为门口机
    "2. \xd0\xf2\xc1\xd0\xba\xc5\xa3\xba\xb2\xfa\xc6\xb7\xb1\xb3\xb0\xe5\xc9\xcf\xb5\xc4"
    "9\xce\xbb\xd0\xf2\xc1\xd0\xba\xc5\xa3\xac\xb3\xa4\xb6\xc8\xb9\xcc\xb6\xa8\xce\xaa"
    "9\xce\xbb\n" // 2. 序列号：产品背板上的9位序列号，长度固定为9位
    "3. \xb4\xd3\xc3\xc5\xbf\xda\xbb\xfa\xbc\xa4\xbb\xee\xc3\xdc\xc2\xeb\xa3\xba\xb3\xa4\xb6\xc8\xce\xaa"
    "8-"
    "16\xce\xbb\xa3\xac\xd6\xbb\xc4\xdc\xd3\xc3\xca\xfd\xd7\xd6\xa1\xa2\xd0\xa1\xd0\xb4\xd7\xd6\xc4\xb8\xa1\xa2\xb4\xf3"
    "\xd0\xb4\xd7\xd6\xc4\xb8\xa1\xa2\xcc\xd8\xca\xe2\xd7\xd6\xb7\xfb\xb5\xc4\xc1\xbd\xd6\xd6\xbc\xb0\xd2\xd4\xc9\xcf"
    "\xd7\xe9\xba\xcf\n" // 3. 从门口机激活密码：长度为8-16位，只能用数字、小写字母、大写字母、特殊字符的两种及以上组合
    "4. "
    "\xd7\xa2\xb2\xe1\xc2\xeb\xa3\xba\xc9\xe8\xb1\xb8\xd7\xa2\xb2\xe1\xb5\xbd\xd6\xf7\xc3\xc5\xbf\xda\xbb\xfa\xca\xb9"
    "\xd3\xc3\xb5\xc4\xd7\xa2\xb2\xe1\xc2\xeb\xa3\xac\xb3\xa4\xb6\xc8\xce\xaa"
    "8-"
    "16\xce\xbb\xa3\xac\xd6\xbb\xc4\xdc\xd3\xc3\xca\xfd\xd7\xd6\xa1\xa2\xd0\xa1\xd0\xb4\xd7\xd6\xc4\xb8\xa1\xa2\xb4\xf3"
    "\xd0\xb4\xd7\xd6\xc4\xb8\xa1\xa2\xcc\xd8\xca\xe2\xd7\xd6\xb7\xfb\xb5\xc4\xc1\xbd\xd6\xd6\xbc\xb0\xd2\xd4\xc9\xcf"
    "\xd7\xe9\xba\xcf\n" // 4.
                         // 注册码：设备注册到主门口机使用的注册码，长度为8-16位，只能用数字、小写字母、大写字母、特殊字符的两种及以上组合
    "5. \xb2\xe3\xba\xc5\xa3\xba\xb7\xb6\xce\xa7\xa3\xba-10~10\xa3\xac\xc7\xd2\xb2\xbb\xc4\xdc\xcc\xee\xce\xaa"
    "0\n" // 5. 层号：范围：-10~10，且不能填为0
    "6. \xb1\xe0\xba\xc5\xa3\xba\xb7\xb6\xce\xa7\xa3\xba"
    "1-99\n" // 6. 编号：范围：1-99
    "7. IP\xb5\xd8\xd6\xb7/IP\xd1\xda\xc2\xeb/IP\xcd\xf8\xb9\xd8\xc4\xbf\xc7\xb0\xd6\xbb\xd6\xa7\xb3\xd6ipv4"; // 7.
                                                                                                               // IP地址/IP掩码/IP网关目前只支持ipv4

constexpr const char kEnIndoorNote[] =
    "The indoor station list on the page is used for data import, so all fields are required. The grey cell "
    "represents an example.\n"
    "Fill in the excel by following rules below.\n"
    "1.Device Type: Indoor Station\n"
    "2.Serial No.: 9-digit serial No. on the tag of the device\n"
    "3.Indoor Station Admin Password: Valid password range [8-16]. You can use a combination of numbers, lowercase, "
    "uppercase and special character for your password with at least two kinds of them contained.\n"
    "4.Registration Password: For adding the device to the main door station. Valid password range [8-16]. You can "
    "use a combination of numbers, lowercase, uppercase and special character for your password with at least two "
    "kinds of them contained.\n"
    "5.Floor No. Range: 0 to 999\n"
    "6.Room No. Range: 1 to 9999\n"
    "7.IP Address/IP Mask/Gateway: Supports IPv4";

// The ranges in rules 5 and 6 repeat floor_min to num_max of kEnDoor as text. Nothing ties the two
// together, so a changed limit has to be edited in both places. The same holds for the other notes
// that state a range.
constexpr const char kEnDoorNote[] =
    "The door station list on the page is used for data import, so all fields are required. The grey cell "
    "represents an example.\n"
    "Fill in the excel by following rules below.\n"
    "1.Device Type: Door Station\n"
    "2.Serial No.: 9-digit serial No. on the tag of the device\n"
    "3.Sub Door Station Admin Password: Valid password range [8-16]. You can use a combination of numbers, "
    "lowercase, uppercase and special character for your password with at least two kinds of them contained.\n"
    "4.Registration Password: For adding the device to the main door station. Valid password range [8-16]. You can "
    "use a combination of numbers, lowercase, uppercase and special character for your password with at least two "
    "kinds of them contained.\n"
    "5.Floor No. Range: -10 to 10\n"
    "6.No. Range: 1 to 99\n"
    "7.IP Address/IP Mask/Gateway: Supports IPv4";

// There are no floor or number rules here because kEnDecoder has no such columns, so the address
// rule is the fifth and not the seventh.
constexpr const char kEnDecoderNote[] =
    "The decoder station list on the page is used for data import, so all fields are required. The grey cell "
    "represents an example.\n"
    "Fill in the excel by following rules below.\n"
    "1.Device Type: Decoder Station\n"
    "2.Serial No.: 9-digit serial No. on the tag of the device\n"
    "3.Decoder Station Admin Password: Valid password range [8-16]. You can use a combination of numbers, "
    "lowercase, uppercase and special character for your password with at least two kinds of them contained.\n"
    "4.Registration Password: For adding the device to the main door station. Valid password range [8-16]. You can "
    "use a combination of numbers, lowercase, uppercase and special character for your password with at least two "
    "kinds of them contained.\n"
    "5.IP Address/IP Mask/Gateway: Supports IPv4";

constexpr const char kEnPrefix[] = "ROOMSDK_EXCEL_";
constexpr const char kCnPrefix[] = "ROOMSDK_ROOMCN_EXCEL_";

// The initialisers are positional and follow the member order of SheetLayout: the column count
// must equal the number of entries in the list after it, and the four closing numbers are
// floor_min, floor_max, num_min and num_max. Here that gives nine columns, floors 0 to 999 and
// rooms 1 to 9999. The order of the entries is the order of the columns in the sheet.
const SheetLayout kEnIndoor = {"Indoor Station",
                               "Indoor Station List",
                               kEnIndoorNote,
                               "Indoor Station",
                               SheetKind::Indoor,
                               false,
                               9,
                               {{"Device Type", Field::DevType},
                                {"Serial No.", Field::Serial},
                                {"Admin Password", Field::LoginPassword},
                                {"Registration Password", Field::RegPassword},
                                {"Floor No.", Field::Floor},
                                {"Room No.", Field::Number},
                                {"IP Address", Field::IpAddr},
                                {"IP Mask", Field::Mask},
                                {"Gateway", Field::Gateway}},
                               0,
                               999,
                               1,
                               9999,
                               kEnPrefix};

// Field::Number is the room on the indoor sheet but the station number here, with a different
// title and range: 150 lies within 1 to 9999 there and outside 1 to 99 here. Limits therefore have
// to come from the layout at hand and not from the field alone.
const SheetLayout kEnDoor = {"Door Station",
                             "Door Station List",
                             kEnDoorNote,
                             "Door Station",
                             SheetKind::Door,
                             false,
                             9,
                             {{"Device Type", Field::DevType},
                              {"Serial No.", Field::Serial},
                              {"Admin Password", Field::LoginPassword},
                              {"Registration Password", Field::RegPassword},
                              {"Floor No.", Field::Floor},
                              {"No.", Field::Number},
                              {"IP Address", Field::IpAddr},
                              {"IP Mask", Field::Mask},
                              {"Gateway", Field::Gateway}},
                             -10,
                             10,
                             1,
                             99,
                             kEnPrefix};

// Only seven of the nine array slots are given. The last two are zero-initialised, which leaves a
// null title and Field::DevType, the first enumerator, so loops must stop at columns and not at
// the array size. The four zero limits are placeholders, as the sheet has neither a floor nor a
// number column.
const SheetLayout kEnDecoder = {"Decoder Station",
                                "Decoder Station List",
                                kEnDecoderNote,
                                "Decoder Station",
                                SheetKind::Decoder,
                                false,
                                7,
                                {{"Device Type", Field::DevType},
                                 {"Serial No.", Field::Serial},
                                 {"Admin Password", Field::LoginPassword},
                                 {"Registration Password", Field::RegPassword},
                                 {"IP Address", Field::IpAddr},
                                 {"IP Mask", Field::Mask},
                                 {"Gateway", Field::Gateway}},
                                0,
                                0,
                                0,
                                0,
                                kEnPrefix};

// Room numbers of the Chinese indoor sheet carry the floor: 101 to 99999.
const SheetLayout kCnIndoor = {kCnIndoorName,
                               kCnIndoorTitle,
                               kCnIndoorNote,
                               kCnIndoorName,
                               SheetKind::Indoor,
                               true,
                               8,
                               {{kCnDevType, Field::DevType},
                                {kCnSerial, Field::Serial},
                                {kCnIndoorLogin, Field::LoginPassword},
                                {kCnRegPw, Field::RegPassword},
                                {kCnRoomNo, Field::RoomNumber},
                                {kCnIp, Field::IpAddr},
                                {kCnMask, Field::Mask},
                                {kCnGateway, Field::Gateway}},
                               0,
                               0,
                               101,
                               99999,
                               kCnPrefix};

// The fields stand in the same order as in kEnDoor, so a column index means the same in both door
// sheets. That is not so for kCnIndoor, whose single room column moves the address from column 6
// to column 5.
const SheetLayout kCnDoor = {kCnDoorName,
                             kCnDoorTitle,
                             kCnDoorNote,
                             kCnDoorName,
                             SheetKind::Door,
                             true,
                             9,
                             {{kCnDevType, Field::DevType},
                              {kCnSerial, Field::Serial},
                              {kCnDoorLogin, Field::LoginPassword},
                              {kCnRegPw, Field::RegPassword},
                              {kCnFloor, Field::Floor},
                              {kCnNumber, Field::Number},
                              {kCnIp, Field::IpAddr},
                              {kCnMask, Field::Mask},
                              {kCnGateway, Field::Gateway}},
                             -10,
                             10,
                             1,
                             99,
                             kEnPrefix};

} // namespace

// This and the four accessors after it return references to constants that live as long as the
// program. layoutByName points to the same objects, so a layout can be kept by pointer and
// compared by address.
const SheetLayout& enIndoorLayout()
{
    return kEnIndoor;
}
const SheetLayout& enDoorLayout()
{
    return kEnDoor;
}
const SheetLayout& enDecoderLayout()
{
    return kEnDecoder;
}
const SheetLayout& cnIndoorLayout()
{
    return kCnIndoor;
}
const SheetLayout& cnDoorLayout()
{
    return kCnDoor;
}

// The match is exact, including case and spaces. Every language value other than the Chinese one
// is treated as English. Null covers both an unknown name and a known sheet that this station does
// not support, so a caller cannot tell the two apart from the result.
const SheetLayout* layoutByName(const std::string& utf8_name, int32_t language, const roomdev_station& station)
{
    if (language == kRoomDevLanguageChinese) {
        // The layout names are GB2312 while the name read is UTF-8, so they are converted before
        // comparing. This happens once, on the first Chinese call, and the results are kept for
        // the rest of the process.
        static const std::string indoor = gbToUtf8(kCnIndoorName), door = gbToUtf8(kCnDoorName);
        if (utf8_name == indoor)
            return &kCnIndoor;
        if (utf8_name == door)
            return &kCnDoor;
        return nullptr;
    }
    // No conversion is needed on this side: the English names are ASCII, which has the same bytes
    // in UTF-8.
    if (utf8_name == kEnIndoor.name)
        return &kEnIndoor;
    if (utf8_name == kEnDoor.name)
        return &kEnDoor;
    // A decoder sheet counts only where the station reports support with exactly 1; otherwise it
    // falls through to null like an unknown sheet.
    if (utf8_name == kEnDecoder.name && station.isSupportDecoder == 1)
        return &kEnDecoder;
    return nullptr;
}

// Lets callers find a cell by meaning, since positions differ between layouts: IpAddr is column 6
// in both door sheets, 5 in the Chinese indoor sheet and 4 in the decoder sheet. Floor gives -1
// for the Chinese indoor sheet, so check the result before using it as an index.
int columnOf(const SheetLayout& layout, Field field)
{
    // Bounded by the layout's own count, because the unused slots of a shorter layout hold DevType
    // and a null title.
    for (int c = 0; c < layout.columns; ++c)
        if (layout.cols[c].field == field)
            return c;
    return -1;
}

// The type follows from the sheet the row stands on and, for doors, from the station itself. The
// text in the row's type cell plays no part.
int32_t rowTypeOf(const SheetLayout& layout, const roomdev_station& station)
{
    switch (layout.kind) {
    case SheetKind::Indoor: return roomdev::kTypeIndoor;
    case SheetKind::Door:
        // Rows of a door sheet become main door stations only when the station itself is of that
        // type; for any other deviceType they are plain door stations.
        return station.deviceType == roomdev::kTypeDoorMain ? roomdev::kTypeDoorMain : roomdev::kTypeDoor;
    case SheetKind::Decoder: return roomdev::kTypeDecoder;
    }
    // Reached only for a value outside the three enumerators. The switch has no default, which
    // lets a compiler warn when a new SheetKind is not handled.
    return 0;
}

// Both door types share one name, so the name cannot be turned back into a single type; rowTypeOf
// uses the station for that. The returned text is a constant and must not be freed.
const char* typeName(int32_t indoor_type, bool chinese)
{
    switch (indoor_type) {
    case roomdev::kTypeDoor:
    case roomdev::kTypeDoorMain: return chinese ? kCnDoorName : "Door Station";
    case roomdev::kTypeIndoor: return chinese ? kCnIndoorName : "Indoor Station";
    // There is no Chinese decoder layout, so a decoder has no name in Chinese and callers have to
    // handle null for a type that is valid in English.
    case roomdev::kTypeDecoder: return chinese ? nullptr : "Decoder Station";
    default: return nullptr;
    }
}

namespace {

// Layout texts: GB2312 through the wide-text conversion, English as they stand
// (the notes are longer than the GB2312 conversion takes).
bool writeLayoutText(xls::Worksheet* sheet, uint32_t row, uint32_t col, const SheetLayout& layout, const char* text,
                     const xls::Format* xf)
{
    if (layout.chinese)
        return writeGbLabel(sheet, row, col, text, xf);
    // The narrow text goes to the writer directly, and this branch reports success whatever
    // happens. A -1 from writeSheetHeader can therefore come only from a Chinese layout.
    sheet->label(row, col, text, xf);
    return true;
}

} // namespace

// Stops at the first text that cannot be converted. What was written before it stays in the sheet,
// merges and row heights included, so after -1 the sheet is incomplete.
int writeSheetHeader(xls::Worksheet* sheet, const SheetLayout& layout, const excel_xf_set& xf)
{
    // Index of the last column, inclusive: 9 columns give 8, so a merge covers columns 0 to 8. The
    // layout needs at least one column, as 0 would wrap to a huge unsigned value.
    uint32_t last = uint32_t(layout.columns - 1);
    sheet->merge(0, 0, 0, last);
    // The height is fixed by language and not worked out from the text, so a note that gains lines
    // may need a larger constant to stay fully visible.
    sheet->setRowHeight(0, layout.chinese ? kCnNoteRowHeight : kEnNoteRowHeight);
    // The text goes into column 0 because a merged range shows the content of its top left cell.
    if (!writeLayoutText(sheet, 0, 0, layout, layout.note, xf.xf_note))
        return -1;
    sheet->merge(1, 0, 1, last);
    sheet->setRowHeight(1, kRowHeight);
    if (!writeLayoutText(sheet, 1, 0, layout, layout.title, xf.xf_title))
        return -1;
    sheet->setRowHeight(2, kRowHeight);
    // Titles come from the same cols array that columnOf searches, which keeps each heading above
    // the column its field is looked up in.
    for (int c = 0; c < layout.columns; ++c)
        if (!writeLayoutText(sheet, 2, uint32_t(c), layout, layout.cols[c].title, xf.xf_head))
            return -1;
    return 0;
}

// ---- Formats

namespace {

// The name joins kind and size, so "Bold" and 14 give "Bold14". The function and line are those of
// the calling helper, so the printed message tells which kind of font failed. Null is handed back
// for the caller to deal with.
xls::Font* addFont(xls::Workbook* book, const char* kind, int size, const char* function, int line)
{
    char name[32];
    snprintf(name, sizeof name, "%s%d", kind, size);
    xls::Font* font = book->addFont(name);
    if (!font) {
        printf(" %s %d\r\n", function, line);
        return nullptr;
    }
    // Font heights in the xls format are in twentieths of a point: size 14 becomes 280 and size 16
    // becomes 320.
    font->setHeight(uint16_t(size * 20));
    return font;
}

xls::Font* AddFont_Bold(xls::Workbook* book, int size)
{
    // __func__ and __LINE__ are expanded here and not inside addFont; moved there, they would name
    // addFont for every failure.
    xls::Font* font = addFont(book, "Bold", size, __func__, __LINE__);
    if (font)
        font->setBold(true);
    return font;
}

xls::Font* AddFont_Default(xls::Workbook* book, int size)
{
    return addFont(book, "default", size, __func__, __LINE__);
}

// With coloured false the font keeps the "Red" name but no colour is set on it, so the name alone
// does not tell how the text looks.
xls::Font* AddFont_Red(xls::Workbook* book, int size, bool coloured = true)
{
    xls::Font* font = addFont(book, "Red", size, __func__, __LINE__);
    if (font && coloured)
        font->setColour(xls::kColourRed);
    return font;
}

// Common base of all the formats here: centred vertically and wrapped, with only the horizontal
// alignment left to the caller. Borders and fill are added on top by the helpers below.
xls::Format* cellFormat(xls::Workbook* book, const xls::Font* font, xls::HAlign align)
{
    xls::Format* xf = book->addFormat(font);
    xf->setHAlign(align);
    xf->setVAlign(xls::VAlign::Centre);
    // Without wrapping, the line breaks inside the notes would not show and each note would run on
    // as a single line.
    xf->setWrap(true);
    return xf;
}

void setBorders(xls::Format* xf)
{
    for (xls::Side side : {xls::Side::Bottom, xls::Side::Right, xls::Side::Top, xls::Side::Left})
        xf->setBorder(side, xls::Border::Thin);
}

void setGreyFill(xls::Format* xf)
{
    // The pattern has to be set along with the colour, since a cell without a fill pattern shows
    // no fill colour.
    xf->setFill(xls::Fill::Solid);
    xf->setFillColour(xls::kColourGrey25);
}

xls::Format* AddCellXFT_NoBorder(xls::Workbook* book, const xls::Font* font, xls::HAlign align)
{
    return cellFormat(book, font, align);
}

xls::Format* AddCellXFT_Border(xls::Workbook* book, const xls::Font* font, xls::HAlign align)
{
    xls::Format* xf = cellFormat(book, font, align);
    setBorders(xf);
    return xf;
}

xls::Format* AddCellXFT_Center_FillText(xls::Workbook* book, const xls::Font* font, xls::HAlign align)
{
    xls::Format* xf = AddCellXFT_Border(book, font, align);
    setGreyFill(xf);
    return xf;
}

// The borderless twin of the format above, for error text in title cells, which have no borders in
// normal use either.
xls::Format* AddCellXFT_NoBorder_Center_FillText(xls::Workbook* book, const xls::Font* font, xls::HAlign align)
{
    xls::Format* xf = cellFormat(book, font, align);
    setGreyFill(xf);
    return xf;
}

} // namespace

// Builds the formats for one workbook and fills all six members of the set. They are created
// through this book, so use the set only with sheets of the same book. Nothing here frees them,
// and the result is 0 on every call.
int createExcelXfSet(xls::Workbook* book, excel_xf_set* set)
{
    book->setTabBarWidth(4000);
    set->xf_title = AddCellXFT_NoBorder(book, AddFont_Bold(book, 14), xls::HAlign::Centre);
    // Left-aligned, unlike the title, because the note is several lines of running text.
    set->xf_note = AddCellXFT_NoBorder(book, AddFont_Default(book, 16), xls::HAlign::Left);
    set->xf_head = AddCellXFT_Border(book, AddFont_Default(book, 12), xls::HAlign::Centre);
    set->xf_data = AddCellXFT_Border(book, AddFont_Default(book, 12), xls::HAlign::Right);
    // A grey right-aligned format on an uncoloured red-named font, which no cell uses.
    AddCellXFT_Center_FillText(book, AddFont_Red(book, 12, false), xls::HAlign::Right);
    // Bordered like xf_data and in the same size, so a refused cell keeps its place in the grid
    // and stands out by red text, grey fill and centring.
    set->xf_error = AddCellXFT_Center_FillText(book, AddFont_Red(book, 12), xls::HAlign::Centre);
    // Keeps the size 14 and the missing borders of xf_title but is red on grey and not bold.
    set->xf_title_error = AddCellXFT_NoBorder_Center_FillText(book, AddFont_Red(book, 14), xls::HAlign::Centre);
    return 0;
}
