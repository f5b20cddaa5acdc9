/*
 * Opens and closes SQLite connections and runs SQL on them through one process-wide cache of
 * prepared statements. exec_sql, db_query_open_v2 and db_query_each go through run, which locks
 * the cache, fetches or prepares the statement, binds the values, steps through the rows and
 * resets the statement before releasing the lock. Results come back as a query_table copied out of
 * SQLite, or row by row through a callback that works under that lock. close_db finalizes a
 * connection's cached statements before it closes the connection.
 */
#include "sipregsrv/sips_db.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace {

// Statements are prepared once per connection and text, then reset and
// bound again for each run. The mutex keeps one run per statement at a
// time: the connection is shared by several threads.
class statement_cache {
public:
    std::mutex mutex;
    // Null with SQLite's result code when the text does not prepare.
    sqlite3_stmt* get(sqlite3* db, const std::string& text, int& rc)
    {
        std::map<std::string, sqlite3_stmt*>& prepared = m_statements[db];
        auto it = prepared.find(text);
        if (it != prepared.end()) {
            rc = SQLITE_OK;
            return it->second;
        }
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        rc = sqlite3_prepare_v3(db, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &raw, &tail);
        // One text must hold exactly one statement. An empty text prepares to null with SQLITE_OK,
        // and a second statement is left in tail, so both are turned into SQLITE_MISUSE rather
        // than partly run.
        if (rc == SQLITE_OK && (!raw || !only_blanks(tail)))
            rc = SQLITE_MISUSE;
        if (rc != SQLITE_OK) {
            sqlite3_finalize(raw);
            return nullptr;
        }
        prepared.emplace(text, raw);
        return raw;
    }
    // Where the named columns sit in the statement's rows, found again only
    // when SQLite has prepared the statement anew (its table changed).
    const int* positions(sqlite3_stmt* st, const char* const* names, size_t count)
    {
        // The key holds the address of names, not its texts, so callers should pass the same
        // lasting array each time. The returned pointer stays good until the entry is filled again
        // or the statement is forgotten, as map nodes do not move.
        column_positions& found = m_positions[{st, names}];
        // The zero leaves SQLite's counter running, so a new preparation shows as a different
        // number. A new entry starts at -1 and is therefore filled on first use.
        const int prepared = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_REPREPARE, 0);
        if (found.at.size() != count || found.prepared != prepared) {
            found.prepared = prepared;
            found.at.assign(count, -1);
            const int columns = sqlite3_column_count(st);
            // Going from the last column to the first lets the first of several equal names win:
            // with columns id, name, id the position for id ends as 0. Names not in the result
            // keep -1.
            for (int c = columns - 1; c >= 0; --c) {
                const char* name = sqlite3_column_name(st, c);
                for (size_t i = 0; name && i < count; ++i)
                    if (std::strcmp(name, names[i]) == 0)
                        found.at[i] = c;
            }
        }
        return found.at.data();
    }
    void forget(sqlite3* db)
    {
        auto it = m_statements.find(db);
        if (it == m_statements.end())
            return;
        for (const auto& statement : it->second) {
            // Positions go before the statement: SQLite may hand out the same address for a later
            // statement, which would then find stale columns.
            forget_positions(statement.second);
            sqlite3_finalize(statement.second);
        }
        m_statements.erase(it);
    }

private:
    struct column_positions {
        int prepared = -1;
        std::vector<int> at;
    };
    void forget_positions(sqlite3_stmt* st)
    {
        auto it = m_positions.lower_bound({st, nullptr});
        while (it != m_positions.end() && it->first.first == st)
            it = m_positions.erase(it);
    }
    static bool only_blanks(const char* text)
    {
        while (text && *text && std::isspace(static_cast<unsigned char>(*text)))
            ++text;
        return !text || !*text;
    }
    // Per connection, by text: a look-up copies no text.
    std::map<sqlite3*, std::map<std::string, sqlite3_stmt*>> m_statements;
    std::map<std::pair<sqlite3_stmt*, const char* const*>, column_positions> m_positions;
};

statement_cache& statements()
{
    // One cache, and so one mutex, serves all connections: a long query on one holds up statements
    // on the others.
    static statement_cache cache;
    return cache;
}

// Binds the values, which stay in place until the run resets the
// statement; SQLite's result code.
template <typename Values> int bind(sqlite3_stmt* raw, const Values& values)
{
    // Checked up front because SQLite would run unbound parameters as NULL without an error.
    if (static_cast<size_t>(sqlite3_bind_parameter_count(raw)) != values.size())
        return SQLITE_MISUSE;
    int rc;
    int index = 1;
    for (const sql_value& v : values) {
        // SQLITE_STATIC makes SQLite keep the pointer instead of a copy, so values must live until
        // run has reset the statement.
        rc = v.type == sql_value::kind::text
                 ? sqlite3_bind_text(raw, index, v.text.c_str(), static_cast<int>(v.text.size()), SQLITE_STATIC)
                 : sqlite3_bind_int64(raw, index, v.integer);
        if (rc != SQLITE_OK)
            return rc;
        ++index;
    }
    return SQLITE_OK;
}

// Runs a statement to its end, handing every row to `row`.
template <typename Values, typename OnRow>
int run(sqlite3* db, const std::string& text, const Values& values, OnRow row)
{
    statement_cache& cache = statements();
    // Held until the last row is handled. The mutex is not recursive, so a row callback must not
    // run another statement through this cache.
    std::lock_guard<std::mutex> lock(cache.mutex);
    int rc;
    sqlite3_stmt* st = cache.get(db, text, rc);
    if (st)
        rc = bind(st, values);
    // Skipped when the prepare or the bind failed. SQLITE_DONE leaves rc at SQLITE_OK; a step
    // result other than a row or the end becomes the return value.
    while (rc == SQLITE_OK) {
        const int step = sqlite3_step(st);
        if (step == SQLITE_DONE)
            break;
        if (step != SQLITE_ROW) {
            rc = step;
            break;
        }
        row(st);
    }
    if (st) {
        // A statement left unreset could keep its lock on the database and would refuse new
        // bindings; clearing them drops the pointers into the caller's values.
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
    }
    // SQLite's own message, unless the misuse was found here.
    return rc;
}

const char* message_of(sqlite3* db, int rc)
{
    // SQLite records no error for a mismatch found by get or bind, so its own message would be
    // about something else.
    return rc == SQLITE_MISUSE ? "statement and bound values do not match" : sqlite3_errmsg(db);
}

void print_query_failure(sqlite3* db, int rc)
{
    printf("sqlite3_get_table:%d, %s\n", rc, message_of(db, rc));
}

} // namespace

sqlite3* sqlite3_base::open_file_db(const char* path)
{
    if (!path) {
        printf("the dbname is NULL!!! ");
        return nullptr;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(path, &db) != SQLITE_OK) {
        // sqlite3_open usually hands back a handle even when it fails, and that handle still has
        // to be closed.
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, busy_timeout_ms);
    int rc = exec_sql(db, sql_stmt("PRAGMA integrity_check;"));
    if (rc != SQLITE_OK) {
        printf("PRAGMA integrity_check failed:%d, %s\n", sqlite3_errcode(db), sqlite3_errmsg(db));
        sqlite3_close(db);
        return nullptr;
    }
    const struct {
        const char* sql;
        const char* label;
    } tuning[] = {
        {"PRAGMA synchronous = FULL;", "PRAGMA synchronous"},
        {"PRAGMA cache_size = 4096;", "PRAGMA cache_size"},
        {"PRAGMA temp_store = 2;", "PRAGMA temp_store"},
        {"PRAGMA journal_mode = DELETE;", "PRAGMA journal_mode"},
    };
    for (const auto& t : tuning) {
        if (exec_sql(db, sql_stmt(t.sql)) != SQLITE_OK)
            printf("%s:%d, %s\n", t.label, sqlite3_errcode(db), sqlite3_errmsg(db));
    }
    return db;
}

sqlite3* sqlite3_base::open_memory_db(const char* path, const char* schema)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, busy_timeout_ms);
    // The schema name is the program's own identifier; the path is bound.
    bool schema_ok = schema && *schema;
    // A schema name cannot be bound like a value and is joined into the SQL text, so only letters,
    // digits and underscores pass.
    for (const char* p = schema; schema_ok && *p; ++p)
        schema_ok = std::isalnum(static_cast<unsigned char>(*p)) || *p == '_';
    const int rc = schema_ok && path ? exec_sql(db, sql_stmt(std::string("ATTACH DATABASE ? AS ") + schema, {path}))
                                     : SQLITE_MISUSE;
    // A failed attach still returns the connection, so a non-null result does not prove that the
    // file is attached.
    if (rc != SQLITE_OK) {
        printf("attach error:%d, %s\n", sqlite3_errcode(db), message_of(db, rc));
        return db;
    }
    // A commit is in the file once it is written, not once it reaches the
    // disk: a killed process loses nothing it committed, a power cut may
    // lose the last commits but never corrupts the file.
    for (const char* pragma : {"journal_mode = WAL", "synchronous = NORMAL"}) {
        const std::string sql = std::string("PRAGMA ") + schema + "." + pragma;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            printf("%s:%d, %s\n", sql.c_str(), sqlite3_errcode(db), sqlite3_errmsg(db));
    }
    return db;
}

int sqlite3_base::close_db(sqlite3* db)
{
    if (!db)
        return SQLITE_OK;
    {
        statement_cache& cache = statements();
        std::lock_guard<std::mutex> lock(cache.mutex);
        // sqlite3_close answers SQLITE_BUSY while prepared statements remain, so the cached ones
        // go first. The lock is released before the close and its wait, which lets other
        // connections go on working.
        cache.forget(db);
    }
    int rc = sqlite3_close(db);
    if (rc != SQLITE_OK) {
        printf("Close database failure[%s], waiting for 500ms to try again\n", sqlite3_errmsg(db));
        usleep(500 * 1000);
        rc = sqlite3_close(db);
    }
    return rc;
}

int sqlite3_base::exec_sql(sqlite3* db, const sql_stmt& stmt)
{
    if (!db || stmt.text.empty())
        return -1;
    const int rc = run(db, stmt.text, stmt.values, [](sqlite3_stmt*) {});
    if (rc != SQLITE_OK)
        printf("SQL exec error:%d, %s\n", sqlite3_errcode(db), message_of(db, rc));
    return rc;
}

int db_query_open_v2(sqlite3* db, const sql_stmt& query, query_table* table)
{
    if (!db || !table || query.text.empty())
        return -1;
    query_table result;
    const int rc = run(db, query.text, query.values, [&result](sqlite3_stmt* st) {
        // Names and column count come with the first row, so a query without rows leaves both
        // empty.
        if (result.rows == 0) {
            result.columns = sqlite3_column_count(st);
            for (int c = 0; c < result.columns; ++c)
                result.names.emplace_back(sqlite3_column_name(st, c));
        }
        for (int c = 0; c < result.columns; ++c) {
            // The text is fetched before its byte count, since the conversion to text can change
            // the count. SQL NULL becomes nullopt and so stays distinct from an empty string.
            const unsigned char* text = sqlite3_column_text(st, c);
            if (text)
                result.cells.emplace_back(
                    std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(st, c))));
            else
                result.cells.emplace_back(std::nullopt);
        }
        ++result.rows;
    });
    if (rc != SQLITE_OK) {
        print_query_failure(db, rc);
        *table = query_table();
        return rc;
    }
    *table = std::move(result);
    return SQLITE_OK;
}

int db_query_each(sqlite3* db, const std::string& text, std::initializer_list<sql_value> values,
                  const std::function<void(sqlite3_stmt*)>& row)
{
    if (!db || text.empty())
        return -1;
    const int rc = run(db, text, values, row);
    if (rc != SQLITE_OK)
        print_query_failure(db, rc);
    return rc;
}

const int* db_column_positions(sqlite3_stmt* st, const char* const* names, size_t count)
{
    // Row callbacks run with the statements' lock held.
    return statements().positions(st, names, count);
}

int64_t db_column_number(sqlite3_stmt* st, int column)
{
    if (sqlite3_column_type(st, column) == SQLITE_INTEGER)
        return sqlite3_column_int64(st, column);
    // Other types are read as text up to the first character that is no digit: 12ab gives 12, and
    // NULL gives 0.
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    return text ? std::strtoll(text, nullptr, 10) : 0;
}

int db_query_rec_count_v2(const query_table* table)
{
    return table ? table->rows : -1;
}

const char* sqlite3_base::get_column_value(const query_table* table, const char* name, int row)
{
    if (!table || !name || row < 0 || row >= table->rows || table->columns <= 0)
        return nullptr;
    for (int c = 0; c < table->columns; ++c) {
        if (table->names[c] == name) {
            // Cells lie row after row: with 3 columns, row 2 and column 1 is cell 2 * 3 + 1 = 7.
            // The returned pointer belongs to the table and ends with free_table.
            const auto& cell = table->cells[static_cast<size_t>(row) * table->columns + c];
            return cell ? cell->c_str() : nullptr;
        }
    }
    return nullptr;
}

int sqlite3_base::query_count(sqlite3* db, const sql_stmt& query, int* count)
{
    if (!db || !count || query.text.empty())
        return -1;
    query_table table;
    const int rc = db_query_open_v2(db, query, &table);
    if (rc != SQLITE_OK) {
        printf("sqlite3_get_table fail: %d(%s)!\n\n======>sql: [%s]\n\n", rc, message_of(db, rc), query.text.c_str());
    } else {
        // No row, SQL NULL and text without a leading number all count as 0; when the query fails,
        // *count is left alone.
        const char* cell = table.rows > 0 && table.columns > 0 && table.cells[0] ? table.cells[0]->c_str() : nullptr;
        *count = cell ? std::atoi(cell) : 0;
    }
    free_table(&table);
    return rc;
}

void sqlite3_base::free_table(query_table* table)
{
    if (table)
        *table = query_table();
}
