// Registered users: a working copy in an in-memory SQLite database and the
// persistent copy in the database file shared with the main application,
// which also holds the imported devices that may register.
#ifndef SIPREGSRV_SIPS_USER_INFO_DB_H
#define SIPREGSRV_SIPS_USER_INFO_DB_H

#include "sipregsrv/sips_db.h"

#include <roomdev/room_dev_row.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Name of the setting (an environment variable) that names the shared database file.
extern const char* const SIPS_DB_PATH_SETTING;
extern const char* const SIPS_DB_DEFAULT_PATH;

enum {
    SIPS_MAX_REG_USERS = 1000,
    SIPS_MAX_IMPORTED_DEVS = 1000,
    SIPS_MAX_SUB_DOORS = 99,
    SIPS_REG_BODY_HEAD_LEN = 150,
};

// One registered device in memory.
struct reg_user_info {
    int32_t expire_time;
    uint16_t user_port;
    int32_t dev_type;
    int32_t floor_num;
    char user_name[64];
    char user_ip[16];
    int64_t reg_time;
    char body_head[SIPS_REG_BODY_HEAD_LEN];
    int32_t protocol_version;
    int32_t lock_num;
    char devName[33];
    char dev_mac[20];
    char dev_serial[48];
};

// A where clause written by the program ("user_name = ?") and its values.
using sql_clause = sql_stmt;

struct search_result {
    int total = 0;
    int parsed = 0;
    void* records = nullptr;
    int bytes = 0;
    uint8_t owned = 0;
};

class parse_fun;
struct row_cursor_pos {
    int row;
    const query_table* table;
};
struct row_cursor {
    int status;
    row_cursor_pos* pos;
};
using row_parser = int (parse_fun::*)(row_cursor* cursor, void* record);

// The row parsers handed to search_table_info.
class parse_fun : public sqlite3_base {
public:
    int db_parse_reg_user_info(row_cursor* cursor, void* record);
    int db_parse_dev_config_info(row_cursor* cursor, void* record);
};

class user_info_file;
// Starts the registered-user manager for a database (a failure is logged).
using manager_starter = void (*)(user_info_file* db);

class user_info_file : public sqlite3_base {
public:
    // Opens the databases and, whenever a connection exists, starts the manager.
    user_info_file(const char* path, manager_starter start_manager);
    ~user_info_file() override;
    user_info_file(const user_info_file&) = delete;
    user_info_file& operator=(const user_info_file&) = delete;

    int transfer_table_info(const char* source, const char* target);
    int update_table_info(const char* table, const sql_clause& set_where);
    int search_table_info(const char* table, const sql_clause* where, search_result* result, int record_size,
                          row_parser parser);
    static int free_search_result(search_result* result);
    int delete_table_info(const char* table, const sql_clause* where);
    int get_table_info_count(const char* table, const sql_clause* where, int* count);

    int find_free_user_id();
    int inquire_specific_user_info(reg_user_info* user);
    int inquire_specific_dev_config_info(const char* reg_name, dev_config_info* dev);
    int inquire_specific_dev_config_info(const char* reg_name, const char* device_sn, dev_config_info* dev);
    int is_reg_user_imported(const char* reg_name);
    int get_lastest_reg_user_info(reg_user_info* user);
    int inquire_import_dev_info(std::vector<dev_config_info>& devices);
    int inquire_sub_door_info(std::vector<reg_user_info>& doors);
    // Rows of main.reg_user whose registration ran out before `now`.
    int inquire_expired_user_info(int64_t now, std::vector<reg_user_info>& users);

    int insert_regist_user_data(const reg_user_info* user);
    int delete_specific_user_data(const reg_user_info* user);
    int delete_reg_user_by_condition(const sql_clause* where);
    int clear_reg_user_info();
    // One transaction around several stores, so the file is synced once for
    // all of them; 0 when it committed (after a failed commit nothing of it
    // is kept).
    int begin_batch();
    int commit_batch();
    // Classifies, stamps and stores a registration: 0 stored, 1 left out
    // (a main door station is not kept), -1 when it could not be stored.
    int store_registration(reg_user_info* user);
    int proc_user_regist_msg(reg_user_info* user);
    int proc_user_unregist_msg(const reg_user_info* user);

private:
    // Indexes main.reg_user and filedb.reg_user by user name; false when either fails.
    bool index_user_names();
    // Indexes filedb.imported_dev_info by reg_name when the table is there.
    void index_imported_names();
    // The first imported device that `query`, a select of whole rows, finds
    // with the values bound.
    int find_dev_config(const std::string& query, std::initializer_list<sql_value> values, dev_config_info* dev);
    int search_reg_users(const sql_clause* where, size_t limit, std::vector<reg_user_info>& users);

    sqlite3* m_db = nullptr;
};

// The process-wide database, created on first use from the path setting.
user_info_file* get_user_info_file();

#endif
