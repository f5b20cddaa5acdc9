/*
 * Exercises the thin layer over SQLite: opening file and in-memory databases, running statements
 * with bound values, and reading results by column name or as numbers. Tests that need a file
 * create it with the command line tool in a temporary directory, and open it either directly or
 * attached to a memory database under the name filedb. Result tables have to be released with
 * `free_table`, and connections with `close_db`. Reading a file back with the separate tool shows
 * what really reached the disk.
 */
#include "sipregsrv/sips_db.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// SQLite opens a file lazily, so a file of 4096 'x' bytes is only found to be no database once
// something reads it. The opener must do that read itself and return null, as it does for a null
// path.
TEST(SqliteLayer, OpensOnlyFilesWhoseIntegrityCheckRuns)
{
    temp_dir dir;
    const std::string good = dir.file("good.db");
    sqlite_cli(good, "CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x');");
    sqlite3* db = sqlite3_base::open_file_db(good.c_str());
    ASSERT_NE(nullptr, db);
    query_table rows;
    ASSERT_EQ(SQLITE_OK, db_query_open_v2(db, sql_stmt("PRAGMA journal_mode;"), &rows));
    // "delete" is SQLite's rollback journal mode for files; an in-memory database would report
    // "memory".
    EXPECT_STREQ("delete", sqlite3_base::get_column_value(&rows, "journal_mode", 0));
    EXPECT_EQ(SQLITE_OK, sqlite3_base::close_db(db));

    const std::string garbage = dir.file("garbage.db");
    std::ofstream(garbage) << std::string(4096, 'x');
    EXPECT_EQ(nullptr, sqlite3_base::open_file_db(garbage.c_str()));
    EXPECT_EQ(nullptr, sqlite3_base::open_file_db(nullptr));
}

// The attach fails because SQLite does not create missing directories. The caller still gets a
// usable connection: tables can be made in main, while any statement naming filedb returns an
// error.
TEST(SqliteLayer, FailedAttachStillGivesTheMemoryDatabase)
{
    temp_dir dir;
    sqlite3* db = sqlite3_base::open_memory_db(dir.file("missing/dir/x.db").c_str(), "filedb");
    ASSERT_NE(nullptr, db);
    EXPECT_EQ(SQLITE_OK, sqlite3_base::exec_sql(db, sql_stmt("CREATE TABLE main.t (a)")));
    EXPECT_NE(SQLITE_OK, sqlite3_base::exec_sql(db, sql_stmt("CREATE TABLE filedb.t (a)")));
    sqlite3_base::close_db(db);
}

// The name would end the statement and drop the table if it were pasted into the SQL. Bound, it is
// stored and matched as plain text. The number, 1 shifted by 40, is 1099511627776 and shows that
// integers wider than 32 bits survive.
TEST(SqliteLayer, BoundValuesAreDataNeverSql)
{
    temp_dir dir;
    const std::string path = dir.file("shared.db");
    sqlite_cli(path, "CREATE TABLE t (name TEXT, n INTEGER);");
    sqlite3* db = sqlite3_base::open_memory_db(path.c_str(), "filedb");
    ASSERT_NE(nullptr, db);
    const char* hostile = "x'); DROP TABLE t; --";
    ASSERT_EQ(SQLITE_OK,
              sqlite3_base::exec_sql(db, sql_stmt("INSERT INTO filedb.t VALUES (?, ?)", {hostile, int64_t(1) << 40})));
    int count = -1;
    ASSERT_EQ(SQLITE_OK, sqlite3_base::query_count(
                             db, sql_stmt("SELECT count(*) FROM filedb.t WHERE name = ?", {hostile}), &count));
    EXPECT_EQ(1, count);
    // A statement whose placeholders and values differ is refused.
    EXPECT_NE(SQLITE_OK, sqlite3_base::exec_sql(db, sql_stmt("INSERT INTO filedb.t VALUES (?, ?)", {"a"})));
    sqlite3_base::close_db(db);
    EXPECT_EQ(std::string(hostile) + "|1099511627776\n", sqlite_cli(path, "SELECT name, n FROM t;"));
}

// Names match case-sensitively, so "USER_NAME" finds nothing. An SQL NULL, an unknown column and a
// row outside 0 to 1 all give a null pointer, so a caller cannot tell them apart by the value
// alone.
TEST(SqliteLayer, ColumnLookupByExactNameWithinTheRows)
{
    sqlite3* db = sqlite3_base::open_memory_db(":memory:", "filedb");
    ASSERT_NE(nullptr, db);
    query_table rows;
    ASSERT_EQ(SQLITE_OK, db_query_open_v2(db,
                                          sql_stmt("SELECT 'a' AS user_name, NULL AS devName "
                                                   "UNION ALL SELECT 'b', 'n'"),
                                          &rows));
    EXPECT_EQ(2, db_query_rec_count_v2(&rows));
    struct {
        const char* column;
        int row;
        const char* expected;
    } cases[] = {
        {"user_name", 0, "a"},     {"user_name", 1, "b"},      {"devName", 0, nullptr},   {"devName", 1, "n"},
        {"user_name", 2, nullptr}, {"user_name", -1, nullptr}, {"USER_NAME", 0, nullptr}, {"other", 0, nullptr},
    };
    for (const auto& c : cases) {
        const char* got = sqlite3_base::get_column_value(&rows, c.column, c.row);
        if (c.expected)
            EXPECT_STREQ(c.expected, got) << c.column << " " << c.row;
        else
            EXPECT_EQ(nullptr, got) << c.column << " " << c.row;
    }
    // After the release the table counts as empty, with 0 rows, whereas a null table counts as -1.
    sqlite3_base::free_table(&rows);
    EXPECT_EQ(0, db_query_rec_count_v2(&rows));
    EXPECT_EQ(-1, db_query_rec_count_v2(nullptr));
    sqlite3_base::close_db(db);
}

TEST(SqliteLayer, ColumnsReadAsNumbersTakeTheLeadingDecimalNumberOfTheirText)
{
    sqlite3* db = sqlite3_base::open_memory_db(":memory:", "filedb");
    ASSERT_NE(nullptr, db);
    const struct {
        const char* value; // as SQL
        int64_t expected;
    } cases[] = {
        {"42", 42},        {"-7", -7},     {"1099511627776", int64_t(1) << 40},
        {"'7 floors'", 7}, {"' 12'", 12},  {"'x'", 0},
        {"''", 0},         {"NULL", 0},    {"7.9", 7},
        {"-7.9", -7},      {"'0012'", 12}, {"X'3334'", 34},
    };
    for (const auto& c : cases) {
        // Starting at -1 makes a callback that never ran visible, and the counter proves that it
        // ran exactly once per row.
        int64_t got = -1;
        int rows = 0;
        // The value is pasted into the SQL because it is a literal whose type matters; binding it
        // would turn every case into text.
        ASSERT_EQ(SQLITE_OK, db_query_each(db, std::string("SELECT ") + c.value + " AS v", {}, [&](sqlite3_stmt* st) {
                      got = db_column_number(st, 0);
                      ++rows;
                  }));
        EXPECT_EQ(1, rows) << c.value;
        EXPECT_EQ(c.expected, got) << c.value;
    }
    sqlite3_base::close_db(db);
}

} // namespace
