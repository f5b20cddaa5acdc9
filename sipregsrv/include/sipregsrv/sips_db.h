// Thin layer over SQLite: connections, statements with bound values and
// queries into a table of texts read by column name.
#ifndef SIPREGSRV_SIPS_DB_H
#define SIPREGSRV_SIPS_DB_H

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One value bound to a "?" of a statement.
struct sql_value {
    enum class kind {
        text,
        integer
    };
    kind type;
    std::string text;
    int64_t integer = 0;

    sql_value(const char* t) : type(kind::text), text(t ? t : "") {}
    sql_value(const std::string& t) : type(kind::text), text(t) {}
    sql_value(int64_t v) : type(kind::integer), integer(v) {}
    sql_value(int v) : type(kind::integer), integer(v) {}
    sql_value(unsigned v) : type(kind::integer), integer(v) {}
};

// A statement text written by the program and the values it binds in order.
struct sql_stmt {
    std::string text;
    std::vector<sql_value> values;

    sql_stmt() = default;
    sql_stmt(std::string sql, std::initializer_list<sql_value> bound = {}) : text(std::move(sql)), values(bound) {}
};

// Rows of a query as texts: the column names, then the cells row by row;
// a NULL value is an absent cell.
struct query_table {
    int rows = 0;
    int columns = 0;
    std::vector<std::string> names;
    std::vector<std::optional<std::string>> cells;
};

int db_query_open_v2(sqlite3* db, const sql_stmt& query, query_table* table);
int db_query_rec_count_v2(const query_table* table);
// Runs a query with the values bound in order and hands each row to `row`,
// which reads its columns by position: no copy of the text or of the rows
// as texts. SQLite's result code.
int db_query_each(sqlite3* db, const std::string& text, std::initializer_list<sql_value> values,
                  const std::function<void(sqlite3_stmt*)>& row);
// Only inside a db_query_each row callback: the position in the row of each
// of the count names (the first column of that name), -1 where there is none.
// Found once for the statement and names, and again whenever SQLite prepares
// the statement anew.
const int* db_column_positions(sqlite3_stmt* st, const char* const* names, size_t count);
// A column of the current row as the leading decimal number of its text, 0
// when it is NULL. An integer is read as stored: SQLite makes no text of it.
int64_t db_column_number(sqlite3_stmt* st, int column);

class sqlite3_base {
public:
    virtual ~sqlite3_base() = default;

    static constexpr int busy_timeout_ms = 30000;

    // File database whose integrity check can run, tuned for safe writes; null on failure.
    static sqlite3* open_file_db(const char* path);
    // ":memory:" with `path` attached under `schema`; the connection is answered
    // even when the attach fails. Null when the memory database cannot open.
    static sqlite3* open_memory_db(const char* path, const char* schema);
    static int close_db(sqlite3* db);
    static int exec_sql(sqlite3* db, const sql_stmt& stmt);
    static const char* get_column_value(const query_table* table, const char* name, int row);
    static int query_count(sqlite3* db, const sql_stmt& query, int* count);
    static void free_table(query_table* table);
};

#endif
