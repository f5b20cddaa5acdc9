/*
 * Keeps the registered users in a memory table, mirrored by a table in a database file under the
 * schema filedb, and looks up imported devices in that file. The constructor opens the database,
 * loads the file's users into memory and then starts the manager; the destructor copies the users
 * back. New users, changed users and removals go to both tables, while a plain renewal touches
 * memory only. Single look-ups read their row in place from a running statement; lists go through
 * search_table_info, which hands rows of text to a parser of parse_fun. They all share the handle
 * m_db.
 */
#include "sipregsrv/sips_user_info_db.h"

#include "sipregsrv/sips_config_db.h"
#include "sipregsrv/sips_ipc.h"
#include "sipregsrv/sips_user_manager.h"
#include "sips_log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

const char* const SIPS_DB_PATH_SETTING = "SIPS_DB_PATH";
const char* const SIPS_DB_DEFAULT_PATH = "/home/config/dorin.bin";

namespace {

// Both schemas hold a table named reg_user, so the prefix decides whether a statement reaches
// memory or the file.
const char kMemUsers[] = "main.reg_user";
const char kFileUsers[] = "filedb.reg_user";
const char kImported[] = "filedb.imported_dev_info";
const char kFileSchema[] = "filedb";

// Table names come only from the program; anything else is refused.
bool known_table(const char* table)
{
    if (!table)
        return false;
    // SQLite resolves the bare reg_user to the main schema before an attached one, so it names the
    // same table as kMemUsers.
    for (const char* t : {kMemUsers, kFileUsers, kImported, "reg_user"})
        if (std::strcmp(table, t) == 0)
            return true;
    return false;
}

// The suffix brings its own bound values, which replace the statement's, so the head must not
// contain placeholders. "DELETE FROM main.reg_user" with the suffix "WHERE user_name = ?" becomes
// one statement carrying one value; without a suffix the statement covers the whole table.
sql_stmt with_suffix(const std::string& head, const sql_clause* suffix)
{
    sql_stmt stmt(head);
    if (suffix) {
        stmt.text += " " + suffix->text;
        stmt.values = suffix->values;
    }
    return stmt;
}

// Cut to the field, with a terminator.
template <size_t N> void copy_text(char (&field)[N], const char* text)
{
    // The scan stops at N - 1 bytes, so a source without a terminator is not read further: a field
    // of 16 takes at most 15 bytes and the terminator. A null text gives an empty field.
    const size_t n = text ? strnlen(text, N - 1) : 0;
    if (n)
        std::memcpy(field, text, n);
    field[n] = '\0';
}

// A null cell keeps the field's earlier value. Otherwise the leading decimal number counts: "12ab"
// gives 12, and text without digits gives 0.
template <typename T> void copy_int(T& field, const char* cell)
{
    if (cell)
        field = static_cast<T>(std::strtoll(cell, nullptr, 10));
}

// Tells a parser whether there is a row to read. Status 0 means yes; status 1 ends the parse with
// result 0 and an untouched record, and other values end it with -1. The result is written only
// when the answer is false.
bool cursor_ready(row_cursor* cursor, void* record, int* result)
{
    if (!cursor || !cursor->pos || !cursor->pos->table || !record) {
        SIPS_LOG(RT_ERROR, MOD_OTHER, "Invald Input Param\n");
        *result = -1;
        return false;
    }
    if (cursor->status != 0) {
        *result = cursor->status == 1 ? 0 : -1;
        return false;
    }
    return true;
}

// A text cell, copied only when it is present.
template <size_t N> void copy_present(char (&field)[N], const char* cell)
{
    // Calling copy_text with a null cell would empty the field; the check keeps its earlier value
    // instead.
    if (cell)
        copy_text(field, cell);
}

// The row parsers are member functions called through a pointer, which needs an object;
// search_table_info uses this one.
parse_fun g_parse_fun;

// A registered user's columns, read by position (read_user).
const std::string& user_by_name_sql()
{
    // The order of these names is the order of the indexes in read_user, so the two must change
    // together.
    static const std::string sql = std::string("SELECT user_name, user_ip, user_port, reg_time, expire_time,"
                                               " dev_type, floor_num, protocol_version, dev_serial, dev_mac,"
                                               " lock_num, devName FROM ") +
                                   kMemUsers + " WHERE user_name = ? LIMIT 1";
    return sql;
}

// Whole rows of the imported devices that match `where`.
std::string imported_rows_sql(const char* where)
{
    return std::string("SELECT * FROM ") + kImported + " " + where;
}

// As db_parse_reg_user_info reads them: a NULL cell leaves the field zero,
// an integer is the text's leading decimal number.
void read_user(sqlite3_stmt* st, reg_user_info& u)
{
    // SQLite may free or reuse the text it returns once the statement moves on, so each cell is
    // copied into the record straight away.
    const auto text = [st](int col) { return reinterpret_cast<const char*>(sqlite3_column_text(st, col)); };
    const auto number = [st](int col) { return db_column_number(st, col); };
    copy_text(u.user_name, text(0));
    copy_text(u.user_ip, text(1));
    u.user_port = static_cast<uint16_t>(number(2));
    u.reg_time = number(3);
    u.expire_time = static_cast<int32_t>(number(4));
    u.dev_type = static_cast<int32_t>(number(5));
    u.floor_num = static_cast<int32_t>(number(6));
    u.protocol_version = static_cast<int32_t>(number(7));
    copy_text(u.dev_serial, text(8));
    copy_text(u.dev_mac, text(9));
    u.lock_num = static_cast<int32_t>(number(10));
    copy_text(u.devName, text(11));
}

// The imported device's columns, as they are read.
enum dev_column {
    // These values index both kDevColumnNames and the positions in dev_statement_row, so they
    // start at 0 and have no gaps.
    kChannelId,
    kCfgPort,
    kCfgStat,
    kIndoorType,
    kIndoorNum,
    kIndoorFloor,
    kDeviceSn,
    kLoginName,
    kLoginPassword,
    kCfgIpaddr,
    kCfgSubmask,
    kCfgGateway,
    kRegName,
    kRegPassword,
    kDevColumnCount
};
// Must keep the order of dev_column. The array's size is checked by nothing but kDevColumnCount,
// so two swapped names would compile and fill the wrong fields.
const char* const kDevColumnNames[kDevColumnCount] = {
    "channel_id", "cfg_port",       "cfg_stat",   "indoor_type", "indoor_num",  "indoor_floor", "device_sn",
    "login_name", "login_password", "cfg_ipaddr", "cfg_submask", "cfg_gateway", "reg_name",     "reg_password"};

// An imported device's columns but its password, from `row`, whose text(c)
// answers the text of a column or null when it is missing or NULL, and whose
// number(c, field) sets an integer field from a column that is there and not
// NULL.
template <typename Row> void read_dev_config(dev_config_info& d, const Row& row)
{
    // List queries and single look-ups both pass through this list, so a column added here reaches
    // both. The password is left to the callers because it needs an exchange with the main
    // application, which they time differently.
    row.number(kChannelId, d.channel_id);
    row.number(kCfgPort, d.cfg_port);
    row.number(kCfgStat, d.cfg_stat);
    row.number(kIndoorType, d.indoor_type);
    row.number(kIndoorNum, d.indoor_num);
    row.number(kIndoorFloor, d.indoor_floor);
    copy_present(d.device_sn, row.text(kDeviceSn));
    copy_present(d.login_name, row.text(kLoginName));
    copy_present(d.login_password, row.text(kLoginPassword));
    copy_present(d.cfg_ipaddr, row.text(kCfgIpaddr));
    copy_present(d.cfg_submask, row.text(kCfgSubmask));
    copy_present(d.cfg_gateway, row.text(kCfgGateway));
    copy_present(d.reg_name, row.text(kRegName));
}

// An imported device's row in a table of texts.
struct dev_table_row {
    // Borrows the table, which must outlive this object. Cells are found by column name, so the
    // column order of the table does not matter.
    const query_table* table;
    int row;
    const char* text(dev_column c) const { return sqlite3_base::get_column_value(table, kDevColumnNames[c], row); }
    template <typename T> void number(dev_column c, T& field) const { copy_int(field, text(c)); }
};

// An imported device's row in a running statement, its columns where `at` says.
struct dev_statement_row {
    // The statement and the position array are borrowed. The query is SELECT * on a table whose
    // layout belongs to another application, so positions are looked up instead of fixed; a
    // negative one marks a column the table does not have.
    sqlite3_stmt* st;
    const int* at;
    const char* text(dev_column c) const
    {
        return at[c] < 0 ? nullptr : reinterpret_cast<const char*>(sqlite3_column_text(st, at[c]));
    }
    template <typename T> void number(dev_column c, T& field) const
    {
        // Converting NULL to a number would give 0 and overwrite the field, so the type is tested
        // first. A missing column is ruled out before SQLite is asked about it.
        if (at[c] >= 0 && sqlite3_column_type(st, at[c]) != SQLITE_NULL)
            field = static_cast<T>(db_column_number(st, at[c]));
    }
};

// The stored form is turned into the usable password by the main application.
void take_usable_password(dev_config_info& d, const char* stored)
{
    // An empty or missing stored form skips the exchange. The copy runs either way, so
    // reg_password never keeps an earlier value, and a device without a password ends with an
    // empty field, which authenticate takes as having none.
    std::string usable;
    if (stored && *stored)
        get_sips_reg_password(get_sips_ipc_req_buf(), stored, &usable);
    copy_text(d.reg_password, usable.c_str());
}

bool no_db(sqlite3* db)
{
    // True means there is no handle. Each caller then returns its own failure value: -6 from the
    // table operations, -1 from the single look-ups and 0 from find_free_user_id.
    if (!db)
        SIPS_LOG(RT_ERROR, MOD_OTHER, "no user db handle\n");
    return !db;
}

} // namespace

// Reads the cells by column name. A NULL or missing cell leaves the record's field alone, so the
// caller has to clear the record beforehand, as search_table_info does.
int parse_fun::db_parse_reg_user_info(row_cursor* cursor, void* record)
{
    int result = 0;
    if (!cursor_ready(cursor, record, &result))
        return result;
    auto* u = static_cast<reg_user_info*>(record);
    const query_table* t = cursor->pos->table;
    const int row = cursor->pos->row;
    copy_present(u->user_name, get_column_value(t, "user_name", row));
    copy_present(u->user_ip, get_column_value(t, "user_ip", row));
    copy_int(u->user_port, get_column_value(t, "user_port", row));
    copy_int(u->reg_time, get_column_value(t, "reg_time", row));
    copy_int(u->expire_time, get_column_value(t, "expire_time", row));
    copy_int(u->dev_type, get_column_value(t, "dev_type", row));
    copy_int(u->floor_num, get_column_value(t, "floor_num", row));
    copy_int(u->protocol_version, get_column_value(t, "protocol_version", row));
    copy_present(u->dev_serial, get_column_value(t, "dev_serial", row));
    copy_present(u->dev_mac, get_column_value(t, "dev_mac", row));
    copy_int(u->lock_num, get_column_value(t, "lock_num", row));
    copy_present(u->devName, get_column_value(t, "devName", row));
    return 0;
}

int parse_fun::db_parse_dev_config_info(row_cursor* cursor, void* record)
{
    int result = 0;
    if (!cursor_ready(cursor, record, &result))
        return result;
    auto* d = static_cast<dev_config_info*>(record);
    const dev_table_row row{cursor->pos->table, cursor->pos->row};
    read_dev_config(*d, row);
    // In a list this asks for the usable password once for every row that has a stored one, so
    // long lists cost as many requests.
    take_usable_password(*d, row.text(kRegPassword));
    return 0;
}

// Loaded users get the current time as reg_time, so their expiry runs anew from the start. A user
// stored at 1000 with 3600 s would be overdue when the service starts at 10000; with the reset it
// lasts until 13600. The manager comes last because it receives this object and works on the
// tables prepared before it.
user_info_file::user_info_file(const char* path, manager_starter start_manager)
{
    // When neither the memory database nor, half a second later, the file can be opened, m_db
    // stays null and the constructor returns without starting the manager. The methods then report
    // failure through their return codes.
    m_db = open_memory_db(path, kFileSchema);
    if (!m_db) {
        SIPS_LOG(RT_ERROR, MOD_OTHER, "open user memmory database failed, waiting for 500ms to try file database\n");
        usleep(500 * 1000);
        m_db = open_file_db(path);
        if (!m_db) {
            SIPS_LOG(RT_ERROR, MOD_OTHER, "open user file database failed\n");
            return;
        }
    }
    // transfer_table_info copies with SELECT *, which matches columns by position, so the number
    // and order of columns here must agree with the table in the file. The two times are TEXT,
    // which is why the expiry query casts them.
    const sql_stmt create(std::string("CREATE TABLE IF NOT EXISTS ") + kMemUsers +
                          " (id INTEGER PRIMARY KEY, user_name TEXT, user_ip TEXT, user_port INTEGER,"
                          " reg_time TEXT, expire_time TEXT, dev_type int, floor_num int,"
                          " protocol_version int DEFAULT 0, dev_serial TEXT, dev_mac TEXT, lock_num int,"
                          " devName TEXT)");
    // Each start-up step may fail alone: the users then live in memory only,
    // but expiry and key renewal still run.
    if (exec_sql(m_db, create) != SQLITE_OK)
        SIPS_LOG(RT_ERROR, MOD_OTHER, "create mem db reg user info table failed\n");
    else if (!index_user_names())
        SIPS_LOG(RT_ERROR, MOD_OTHER, "index reg user names failed\n");
    else if (transfer_table_info(kFileUsers, kMemUsers) != 0)
        SIPS_LOG(RT_ERROR, MOD_OTHER, "transfer reg user name failed\n");
    else if (update_table_info(kMemUsers, sql_clause("reg_time = ?", {std::to_string(time(nullptr))})) != 0)
        SIPS_LOG(RT_ERROR, MOD_OTHER, "update mem db user reg time failed\n");
    index_imported_names();
    if (start_manager)
        start_manager(this);
}

user_info_file::~user_info_file()
{
    // Plain renewals have reached only the memory table, so this copy carries their times to the
    // file. It must come before the handle is closed.
    if (m_db && transfer_table_info(kMemUsers, kFileUsers) != 0)
        SIPS_LOG(RT_ERROR, MOD_OTHER, "transfer reg user name failed\n");
    close_db(m_db);
}

bool user_info_file::index_user_names()
{
    // Every renewal, removal and look-up goes by user name.
    bool ok = true;
    // In CREATE INDEX the schema is written before the index name, and the table after ON is
    // looked up in that same schema. The call stands left of "&& ok", so the second index is
    // attempted even when the first fails.
    for (const char* schema : {"main", kFileSchema})
        ok = exec_sql(m_db, sql_stmt(std::string("CREATE INDEX IF NOT EXISTS ") + schema +
                                     ".reg_user_name ON reg_user (user_name)")) == SQLITE_OK &&
             ok;
    return ok;
}

void user_info_file::index_imported_names()
{
    // Every challenged request and every registration looks its device up by
    // name. The table is the main application's and may not be there yet; a
    // table it builds anew comes without the index until the next start.
    int tables = 0;
    // Creating an index on a missing table is an error, so the schema table is asked first.
    const sql_stmt exists("SELECT count(*) FROM filedb.sqlite_master WHERE type = 'table' AND name = ?",
                          {"imported_dev_info"});
    // The outcome is not reported, since the index affects only the speed of the look-ups and not
    // their rows.
    if (query_count(m_db, exists, &tables) == SQLITE_OK && tables > 0)
        exec_sql(m_db,
                 sql_stmt("CREATE INDEX IF NOT EXISTS filedb.imported_dev_reg_name ON imported_dev_info (reg_name)"));
}

// Columns are matched by position. In the memory table a row gives way to a source row with the
// same id, and rows whose id the source lacks stay: ids 1 and 2 loaded with ids 2 and 3 end as 1,
// 2 and 3, with 2 taken from the source. Returns -6 without a handle and -1 on a refused name or
// failed statement.
int user_info_file::transfer_table_info(const char* source, const char* target)
{
    if (no_db(m_db))
        return -6;
    // A table name cannot be bound as a value and has to be joined into the text, so it is checked
    // against the known names first.
    if (!known_table(source) || !known_table(target) ||
        exec_sql(m_db, sql_stmt(std::string("INSERT OR REPLACE INTO ") + target + " SELECT * FROM " + source)) !=
            SQLITE_OK) {
        SIPS_LOG(RT_ERROR, MOD_OTHER, "synchronize info from %s to %s failed\n", source ? source : "",
                 target ? target : "");
        return -1;
    }
    return 0;
}

// set_where holds the assignments and, after them, the optional WHERE. Without a WHERE every row
// changes, which the constructor uses to reset reg_time. Zero means that the statement ran, even
// if no row matched.
int user_info_file::update_table_info(const char* table, const sql_clause& set_where)
{
    if (no_db(m_db))
        return -6;
    if (!known_table(table) || set_where.text.empty() ||
        exec_sql(m_db, with_suffix(std::string("UPDATE ") + table + " SET", &set_where)) != SQLITE_OK) {
        SIPS_LOG(RT_ERROR, MOD_OTHER, "update table:%s info failed\n", table ? table : "");
        return -1;
    }
    return 0;
}

// Fills an array of record_size records from the matching rows. With result->records null the
// array is allocated here and must go back through free_search_result; otherwise the caller's
// buffer of result->bytes is used. Returns 0 also for no match, -1 for bad arguments or no memory,
// -2 for a failed query and -6 without a handle.
int user_info_file::search_table_info(const char* table, const sql_clause* where, search_result* result,
                                      int record_size, row_parser parser)
{
    if (no_db(m_db))
        return -6;
    if (!known_table(table) || !result || record_size <= 0 || !parser)
        return -1;
    query_table rows;
    if (db_query_open_v2(m_db, with_suffix(std::string("SELECT * FROM ") + table, where), &rows) != SQLITE_OK)
        return -2;
    // total is the number of matching rows and parsed the number written, so a caller with its own
    // buffer can tell that some did not fit. With no rows nothing is allocated or cleared.
    result->total = db_query_rec_count_v2(&rows);
    result->parsed = 0;
    if (result->total <= 0)
        return 0;
    int capacity;
    if (!result->records) {
        // calloc zeroes the records, which the parsers need because they skip NULL cells.
        result->records = std::calloc(static_cast<size_t>(result->total), static_cast<size_t>(record_size));
        if (!result->records)
            return -1;
        result->bytes = result->total * record_size;
        result->owned = 1;
        capacity = result->total;
    } else {
        std::memset(result->records, 0, static_cast<size_t>(result->bytes));
        // A buffer holds whole records only: 1000 bytes with records of 300 take 3, so with 5
        // matching rows total is 5 and parsed becomes 3.
        capacity = std::min(result->total, result->bytes / record_size);
    }
    for (int row = 0; row < capacity; ++row) {
        row_cursor_pos pos{row, &rows};
        // Status 0 tells cursor_ready that the position holds a row.
        row_cursor cursor{0, &pos};
        (g_parse_fun.*parser)(&cursor, static_cast<char*>(result->records) + static_cast<size_t>(row) * record_size);
        ++result->parsed;
    }
    return 0;
}

int user_info_file::free_search_result(search_result* result)
{
    if (!result)
        return -1;
    // Only an array allocated by search_table_info is freed; a buffer supplied by the caller is
    // merely forgotten when the result is reset.
    if (result->owned)
        std::free(result->records);
    *result = search_result();
    return 0;
}

// A null where empties the table, which clear_reg_user_info relies on. Deleting rows that do not
// exist counts as success.
int user_info_file::delete_table_info(const char* table, const sql_clause* where)
{
    if (no_db(m_db))
        return -6;
    if (!known_table(table))
        return -1;
    const sql_stmt stmt = with_suffix(std::string("DELETE FROM ") + table, where);
    SIPS_LOG(DEBUG_INFO, MOD_OTHER, "delete from %s\n", table);
    if (exec_sql(m_db, stmt) != SQLITE_OK) {
        SIPS_LOG(RT_ERROR, MOD_OTHER, "exec delete sql failed\n");
        return -1;
    }
    return 0;
}

// Returns -1 for a bad argument and -2 for a failed query. A null where counts the whole table.
int user_info_file::get_table_info_count(const char* table, const sql_clause* where, int* count)
{
    if (no_db(m_db))
        return -6;
    if (!known_table(table) || !count)
        return -1;
    if (query_count(m_db, with_suffix(std::string("SELECT count(*) FROM ") + table, where), count) != SQLITE_OK) {
        SIPS_LOG(RT_ERROR, MOD_OTHER, "get count failed\n");
        return -2;
    }
    return 0;
}

// Gives the highest id plus one, so gaps are not filled: ids 1, 2 and 7 give 8. Ids start at 1,
// which leaves 0 free to report a failure.
int user_info_file::find_free_user_id()
{
    const sql_clause order("ORDER BY id DESC LIMIT 1");
    if (no_db(m_db))
        return 0;
    query_table rows;
    if (db_query_open_v2(m_db, with_suffix("SELECT id FROM reg_user", &order), &rows) != SQLITE_OK)
        return 0;
    // An empty table has no cell in row 0, and the first user gets id 1.
    const char* id = get_column_value(&rows, "id", 0);
    return id ? std::atoi(id) + 1 : 1;
}

// Appends to users until the vector holds limit entries, counting those already there. The limit
// cuts only the copying: the query still loads every match, so a caller who wants one row should
// also put a LIMIT in the clause.
int user_info_file::search_reg_users(const sql_clause* where, size_t limit, std::vector<reg_user_info>& users)
{
    search_result found;
    const int rc =
        search_table_info(kMemUsers, where, &found, sizeof(reg_user_info), &parse_fun::db_parse_reg_user_info);
    const auto* records = static_cast<const reg_user_info*>(found.records);
    for (int i = 0; rc == 0 && i < found.parsed && users.size() < limit; ++i)
        users.push_back(records[i]);
    free_search_result(&found);
    return rc;
}

// The caller sets user_name and gets the whole record overwritten on success. No such user and a
// failed query both return -1.
int user_info_file::inquire_specific_user_info(reg_user_info* user)
{
    if (!user || !user->user_name[0]) {
        SIPS_LOG(RT_ERROR, MOD_OTHER, "invalid user data info\n");
        return -1;
    }
    if (no_db(m_db))
        return -1;
    // Every REGISTER asks: one row read in place, not a table of texts.
    reg_user_info found{};
    // The row is read into a local record, so the caller's record stays as it was unless the query
    // succeeds and finds a row.
    bool hit = false;
    if (db_query_each(m_db, user_by_name_sql(), {user->user_name}, [&](sqlite3_stmt* st) {
            read_user(st, found);
            hit = true;
        }) != SQLITE_OK)
        return -1;
    if (!hit) {
        SIPS_LOG(RT_ERROR, MOD_OTHER, "reg user[%s] info not found\n", user->user_name);
        return -1;
    }
    *user = found;
    return 0;
}

// Shared by both device look-ups. Returns -1 both for a failed query and for no match, and dev is
// then left unchanged.
int user_info_file::find_dev_config(const std::string& query, std::initializer_list<sql_value> values,
                                    dev_config_info* dev)
{
    if (no_db(m_db))
        return -1;
    // Every challenged request asks: the first row is read in place, and its
    // password is asked for once the statement is done, so that no other
    // query waits on the exchange with the main application.
    struct {
        dev_config_info dev{};
        std::string stored;
        bool hit = false;
    } found;
    // Runs while the statement stands on its row. The stored password is copied into a string
    // because SQLite's text does not outlast the statement, and it is needed afterwards. Rows
    // after the first are ignored.
    const auto read_first = [&found](sqlite3_stmt* st) {
        if (found.hit)
            return;
        const dev_statement_row row{st, db_column_positions(st, kDevColumnNames, kDevColumnCount)};
        read_dev_config(found.dev, row);
        if (const char* text = row.text(kRegPassword))
            found.stored = text;
        found.hit = true;
    };
    if (db_query_each(m_db, query, values, read_first) != SQLITE_OK || !found.hit)
        return -1;
    *dev = found.dev;
    take_usable_password(*dev, found.stored.c_str());
    return 0;
}

// Takes the first row SQLite finds when several devices share the name. check_device uses this
// form when the request's body gives no serial.
int user_info_file::inquire_specific_dev_config_info(const char* reg_name, dev_config_info* dev)
{
    static const std::string by_name = imported_rows_sql("WHERE reg_name = ? LIMIT 1");
    if (!reg_name || !dev || find_dev_config(by_name, {reg_name}, dev) != 0) {
        SIPS_LOG(RT_ERROR, MOD_OTHER, "dev[%s] info not found\n", reg_name ? reg_name : "");
        return -1;
    }
    return 0;
}

int user_info_file::inquire_specific_dev_config_info(const char* reg_name, const char* device_sn, dev_config_info* dev)
{
    // Name and serial must match in the same row, so a known name with another serial is not
    // found, and admit_device answers 403.
    static const std::string by_name_and_sn = imported_rows_sql("WHERE reg_name = ? AND device_sn = ? LIMIT 1");
    if (!reg_name || !device_sn || !dev || find_dev_config(by_name_and_sn, {reg_name, device_sn}, dev) != 0) {
        SIPS_LOG(RT_ERROR, MOD_OTHER, "dev[%s] sn[%s] info not found\n", reg_name ? reg_name : "",
                 device_sn ? device_sn : "");
        return -1;
    }
    return 0;
}

int user_info_file::is_reg_user_imported(const char* reg_name)
{
    int count = 0;
    const sql_clause where("WHERE reg_name = ?", {reg_name ? reg_name : ""});
    // A null name ends the test before a query runs; the empty string above only spares the clause
    // a null. A failed count reads as not imported.
    return reg_name && get_table_info_count(kImported, &where, &count) == 0 && count > 0 ? 1 : 0;
}

int user_info_file::get_lastest_reg_user_info(reg_user_info* user)
{
    if (!user)
        return -1;
    std::vector<reg_user_info> users;
    // reg_time is TEXT, so it is sorted by characters. That equals the order in time as long as
    // the numbers have the same length, as present-day epoch seconds with their ten digits do.
    const sql_clause where("WHERE dev_type = 3 ORDER BY reg_time DESC LIMIT 1");
    if (search_reg_users(&where, 1, users) != 0 || users.empty())
        return -1;
    *user = users.front();
    return 0;
}

// Appends to devices, at most SIPS_MAX_IMPORTED_DEVS of them. The return value is 0 even when the
// search fails, and the list is then unchanged.
int user_info_file::inquire_import_dev_info(std::vector<dev_config_info>& devices)
{
    search_result found;
    const sql_clause limit("LIMIT ?", {SIPS_MAX_IMPORTED_DEVS});
    if (search_table_info(kImported, &limit, &found, sizeof(dev_config_info), &parse_fun::db_parse_dev_config_info) ==
        0) {
        const auto* records = static_cast<const dev_config_info*>(found.records);
        devices.insert(devices.end(), records, records + found.parsed);
    }
    free_search_result(&found);
    return 0;
}

int user_info_file::inquire_sub_door_info(std::vector<reg_user_info>& doors)
{
    const size_t before = doors.size();
    const sql_clause where("WHERE dev_type = 1 OR dev_type = 3");
    // search_reg_users compares its limit with the whole vector, so the entries already present
    // are added: with 4 of them, the vector may grow to 4 plus SIPS_MAX_SUB_DOORS.
    search_reg_users(&where, before + SIPS_MAX_SUB_DOORS, doors);
    for (size_t i = before; i < doors.size(); ++i)
        SIPS_LOG(RT_ERROR, MOD_OTHER, "Find SubDoor[%s], IP is %s\n", doors[i].user_name, doors[i].user_ip);
    return 0;
}

int user_info_file::inquire_expired_user_info(int64_t now, std::vector<reg_user_info>& users)
{
    // As TEXT the sum and the comparison would depend on SQLite's conversions, hence the casts.
    // The comparison is strict: registered at 1000 for 60 s, a user is still kept at 1060 and
    // listed from 1061.
    const sql_clause where("WHERE CAST(reg_time AS INTEGER) + CAST(expire_time AS INTEGER) < ?", {now});
    return search_reg_users(&where, SIZE_MAX, users);
}

// Takes one of three ways: a new user is inserted in both tables, a user whose address or device
// data changed is updated in both, and any other renewal is updated in memory. Returns -1 when
// refused or when the count fails, -3 for a failed insert and -4 for a failed update.
int user_info_file::insert_regist_user_data(const reg_user_info* user)
{
    if (!m_db || !user)
        return -1;
    reg_user_info stored{};
    copy_text(stored.user_name, user->user_name);
    // This look-up decides between new and known, and for a known user it leaves the old values in
    // stored for the comparison below.
    const bool present = inquire_specific_user_info(&stored) == 0;
    // Only a new user counts against the limit; renewals go on at the cap.
    int count = 0;
    if (!present && get_table_info_count(kMemUsers, nullptr, &count) != 0) {
        SIPS_LOG(RT_ERROR, MOD_OTHER, "search reg user count failed\n");
        return -1;
    }
    // With the table at the limit a new user is turned away, since one more row would exceed it.
    if (!present && count >= SIPS_MAX_REG_USERS) {
        SIPS_LOG(RT_ERROR, MOD_OTHER, "over max reg user count[%d]\n", count);
        return -1;
    }
    // The time columns are TEXT, so both times are bound as decimal text.
    const std::string reg_time = std::to_string(user->reg_time);
    const std::string expire_time = std::to_string(user->expire_time);
    if (!present) {
        const int id = find_free_user_id();
        if (id == 0) {
            SIPS_LOG(RT_ERROR, MOD_OTHER, "find free user id failed\n");
            return -3;
        }
        // Both rows get the same id. The copies at start and shutdown replace rows by id, and
        // different ids could leave the same user twice.
        for (const char* table : {kMemUsers, kFileUsers}) {
            const sql_stmt insert(std::string("INSERT INTO ") + table +
                                      " (id, user_name, user_ip, user_port, reg_time, expire_time, dev_type,"
                                      " floor_num, protocol_version, dev_serial, dev_mac, lock_num, devName)"
                                      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                  {id, user->user_name, user->user_ip, user->user_port, reg_time, expire_time,
                                   user->dev_type, user->floor_num, user->protocol_version, user->dev_serial,
                                   user->dev_mac, user->lock_num, user->devName});
            if (exec_sql(m_db, insert) != SQLITE_OK) {
                SIPS_LOG(RT_ERROR, MOD_OTHER, "Insert User:%s Id:%d into %s db Failed\n", user->user_name, id,
                         table == kMemUsers ? "mem" : "file");
                return -3;
            }
        }
        SIPS_LOG(RT_ERROR, MOD_OTHER,
                 "Insert Id:%d User:%s IP:%s:%d RegTime:%lld ExpireTime:%d Protocol:%u, SN:%s, MAC:%s "
                 "Succeessfully, devName:%s\n",
                 id, user->user_name, user->user_ip, user->user_port, static_cast<long long>(user->reg_time),
                 user->expire_time, static_cast<unsigned>(user->protocol_version), user->dev_serial, user->dev_mac,
                 user->devName);
        return 0;
    }
    // The times are not compared: reg_time moves on with each renewal, and counting it as a change
    // would send every renewal to the file.
    const bool changed = std::strcmp(stored.user_ip, user->user_ip) != 0 || stored.user_port != user->user_port ||
                         stored.protocol_version != user->protocol_version || stored.floor_num != user->floor_num ||
                         std::strcmp(stored.dev_mac, user->dev_mac) != 0 ||
                         std::strcmp(stored.dev_serial, user->dev_serial) != 0 || stored.lock_num != user->lock_num;
    if (changed) {
        // Values follow the placeholders in order, with the name for the WHERE last.
        const sql_clause set("user_ip = ?, user_port = ?, reg_time = ?, expire_time = ?, dev_type = ?,"
                             " protocol_version = ?, floor_num = ?, dev_serial = ?, dev_mac = ?, lock_num = ?,"
                             " devName = ? WHERE user_name = ?",
                             {user->user_ip, user->user_port, reg_time, expire_time, user->dev_type,
                              user->protocol_version, user->floor_num, user->dev_serial, user->dev_mac, user->lock_num,
                              user->devName, user->user_name});
        if (update_table_info(kMemUsers, set) != 0 || update_table_info(kFileUsers, set) != 0)
            return -4;
        SIPS_LOG(RT_ERROR, MOD_OTHER,
                 "Update Existed User:%s From Old %s:%d To New %s:%d Protocol:%u Floor Num:%d SN:%s MAC:%s "
                 "successfully\n",
                 user->user_name, stored.user_ip, stored.user_port, user->user_ip, user->user_port,
                 static_cast<unsigned>(user->protocol_version), user->floor_num, user->dev_serial, user->dev_mac);
        return 0;
    }
    // A plain renewal stays in memory.
    const sql_clause renew("reg_time = ?, expire_time = ?, floor_num = ? WHERE user_name = ?",
                           {reg_time, expire_time, user->floor_num, user->user_name});
    // The file's row keeps its older times meanwhile. The next start replaces reg_time anyway.
    if (update_table_info(kMemUsers, renew) != 0)
        return -4;
    SIPS_LOG(RT_ERROR, MOD_OTHER, "Update Existed User:%s IP:%s Regtime In Mem Db successfully\n", user->user_name,
             user->user_ip);
    return 0;
}

int user_info_file::delete_specific_user_data(const reg_user_info* user)
{
    if (!user || !user->user_name[0]) {
        SIPS_LOG(RT_ERROR, MOD_OTHER, "Please Fulfill UserName First\n");
        return -1;
    }
    const sql_clause where("WHERE user_name = ?", {user->user_name});
    if (delete_table_info(kMemUsers, &where) != 0) {
        SIPS_LOG(RT_ERROR, MOD_OTHER, "Delete Mem db User:%s Reg Info Failed\n", user->user_name);
        return -5;
    }
    // The row in the file has to go as well, or the next start would load the removed user into
    // memory again.
    if (delete_table_info(kFileUsers, &where) != 0) {
        SIPS_LOG(RT_ERROR, MOD_OTHER, "Delete File db User:%s Reg Info Failed\n", user->user_name);
        return -5;
    }
    SIPS_LOG(RT_ERROR, MOD_OTHER, "Delete User:%s Reg Info Succeessfully\n", user->user_name);
    return 0;
}

int user_info_file::delete_reg_user_by_condition(const sql_clause* where)
{
    // A missing condition is refused, because delete_table_info would take it as every row;
    // clear_reg_user_info is the way to empty both tables.
    if (!where)
        return -1;
    if (delete_table_info(kMemUsers, where) != 0 || delete_table_info(kFileUsers, where) != 0)
        return -5;
    return 0;
}

int user_info_file::clear_reg_user_info()
{
    // Memory is emptied first, and a failure there leaves the file untouched.
    if (delete_table_info(kMemUsers, nullptr) != 0) {
        SIPS_LOG(RT_ERROR, MOD_OTHER, "Clear Mem Db Reg User Info Failed\n");
        return -5;
    }
    if (delete_table_info(kFileUsers, nullptr) != 0) {
        SIPS_LOG(RT_ERROR, MOD_OTHER, "Clear File Db Reg User Info Failed\n");
        return -5;
    }
    return 0;
}

// Completes the record with what the user name and the clock give, then stores it. Returns 0 when
// stored, 1 when deliberately not stored and -1 on failure. flush_registrations takes 0 and 1
// alike as good for a 200, whereas proc_user_regist_msg turns 1 into -1.
int user_info_file::store_registration(reg_user_info* user)
{
    if (!user) {
        SIPS_LOG(RT_ERROR, MOD_OTHER, "Invald Insert Server Mesaage\n");
        return -1;
    }
    client_type_info type{};
    config_file* config = get_config_file();
    if (config->verify_client_type(user->user_name, &type) != 0)
        return -1;
    // A door with room 0 is not kept in the tables, so it takes no place under the user limit and
    // the lists do not show it.
    if ((type.type == SIPS_DEV_DOOR || type.type == SIPS_DEV_DOOR_CLASS3) && type.room == 0) {
        SIPS_LOG(RT_ERROR, MOD_OTHER, "do not save main door regist info\n");
        return 1;
    }
    // These writes go into the caller's record. With m_cn_version set, the floor derived from the
    // user name replaces the one the device sent.
    user->dev_type = type.type;
    user->reg_time = time(nullptr);
    if (config->m_cn_version)
        user->floor_num = type.floor;
    return insert_regist_user_data(user) == 0 ? 0 : -1;
}

// A transaction belongs to the connection, so every statement on m_db joins it until commit_batch.
// SQLite does not nest BEGIN: a second one before the commit fails and returns -1.
int user_info_file::begin_batch()
{
    return m_db && exec_sql(m_db, sql_stmt("BEGIN;")) == SQLITE_OK ? 0 : -1;
}

int user_info_file::commit_batch()
{
    if (!m_db)
        return -1;
    if (exec_sql(m_db, sql_stmt("COMMIT;")) == SQLITE_OK)
        return 0;
    // The message is logged before ROLLBACK runs, as that statement would replace it.
    SIPS_LOG(RT_ERROR, MOD_OTHER, "commit reg user batch failed: %s\n", sqlite3_errmsg(m_db));
    // After a failed COMMIT the transaction can still be open, and the next BEGIN would then fail.
    // Rolling back ends it and drops the batch's changes in memory and file together, matching the
    // 500 that flush_registrations sends.
    exec_sql(m_db, sql_stmt("ROLLBACK;"));
    return -1;
}

int user_info_file::proc_user_regist_msg(reg_user_info* user)
{
    return store_registration(user) == 0 ? 0 : -1;
}

// The name must pass verify_client_type before anything is deleted. Removing a user who is not
// registered returns 0.
int user_info_file::proc_user_unregist_msg(const reg_user_info* user)
{
    if (!user) {
        SIPS_LOG(RT_ERROR, MOD_OTHER, "Invald Delete Server Mesaage\n");
        return -1;
    }
    client_type_info type{};
    if (get_config_file()->verify_client_type(user->user_name, &type) != 0)
        return -1;
    return delete_specific_user_data(user) == 0 ? 0 : -1;
}

user_info_file* get_user_info_file()
{
    static std::once_flag once;
    static user_info_file* instance = nullptr;
    // The first caller builds the object while others wait. The manager is started inside this
    // call, so start_reg_user_manager must use the pointer it is given: calling get_user_info_file
    // on the same thread would block forever.
    std::call_once(once, [] {
        const char* path = std::getenv(SIPS_DB_PATH_SETTING);
        // A variable that is set but empty counts as unset and gives the default path.
        instance = new user_info_file(path && *path ? path : SIPS_DB_DEFAULT_PATH, start_reg_user_manager);
    });
    return instance;
}
