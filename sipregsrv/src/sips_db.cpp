#include "sipregsrv/sips_db.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

using prepared = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

bool only_blanks(const char* text)
{
    while (text && *text && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return !text || !*text;
}

// Prepares one statement and binds its values; SQLite's result code.
int prepare(sqlite3* db, const sql_stmt& stmt, prepared& out)
{
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, stmt.text.c_str(), -1, &raw, &tail);
    out.reset(raw);
    if (rc != SQLITE_OK)
        return rc;
    if (!raw || !only_blanks(tail) || static_cast<size_t>(sqlite3_bind_parameter_count(raw)) != stmt.values.size())
        return SQLITE_MISUSE;
    int index = 1;
    for (const auto& v : stmt.values) {
        rc = v.type == sql_value::kind::text
                 ? sqlite3_bind_text(raw, index, v.text.c_str(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT)
                 : sqlite3_bind_int64(raw, index, v.integer);
        if (rc != SQLITE_OK)
            return rc;
        ++index;
    }
    return SQLITE_OK;
}

// Runs a statement to its end, handing every row to `row`.
template <typename OnRow> int run(sqlite3* db, const sql_stmt& stmt, OnRow row)
{
    prepared st(nullptr, &sqlite3_finalize);
    int rc = prepare(db, stmt, st);
    while (rc == SQLITE_OK) {
        const int step = sqlite3_step(st.get());
        if (step == SQLITE_DONE)
            break;
        if (step != SQLITE_ROW) {
            rc = step;
            break;
        }
        row(st.get());
    }
    // SQLite's own message, unless the misuse was found here.
    return rc;
}

const char* message_of(sqlite3* db, int rc)
{
    return rc == SQLITE_MISUSE ? "statement and bound values do not match" : sqlite3_errmsg(db);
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
    for (const char* p = schema; schema_ok && *p; ++p)
        schema_ok = std::isalnum(static_cast<unsigned char>(*p)) || *p == '_';
    const int rc = schema_ok && path ? exec_sql(db, sql_stmt(std::string("ATTACH DATABASE ? AS ") + schema, {path}))
                                     : SQLITE_MISUSE;
    if (rc != SQLITE_OK)
        printf("attach error:%d, %s\n", sqlite3_errcode(db), message_of(db, rc));
    return db;
}

int sqlite3_base::close_db(sqlite3* db)
{
    if (!db)
        return SQLITE_OK;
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
    const int rc = run(db, stmt, [](sqlite3_stmt*) {});
    if (rc != SQLITE_OK)
        printf("SQL exec error:%d, %s\n", sqlite3_errcode(db), message_of(db, rc));
    return rc;
}

int db_query_open_v2(sqlite3* db, const sql_stmt& query, query_table* table)
{
    if (!db || !table || query.text.empty())
        return -1;
    query_table result;
    const int rc = run(db, query, [&result](sqlite3_stmt* st) {
        if (result.rows == 0) {
            result.columns = sqlite3_column_count(st);
            for (int c = 0; c < result.columns; ++c)
                result.names.emplace_back(sqlite3_column_name(st, c));
        }
        for (int c = 0; c < result.columns; ++c) {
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
        printf("sqlite3_get_table:%d, %s\n", rc, message_of(db, rc));
        *table = query_table();
        return rc;
    }
    *table = std::move(result);
    return SQLITE_OK;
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
