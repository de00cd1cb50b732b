// The driver log: opening, the lock between processes, the writers and the line writers.
#include "driver/dbs_log.h"

dbs_log_dd_hooks dbs_log_dd = {};

int dbs_log_open() { return 0; }
void dbs_log_close() {}
int32_t dbs_log_mode() { return 0; }
int dbs_log_is_open() { return 0; }
bool dbs_log_file_name(const char *, int, char *, size_t) { return false; }
const char *dbs_product_name() { return ""; }
void dbs_log_lock(int) {}
void dbs_log_printf(const char *, ...) {}
void dbs_log_vprintf(const char *, va_list) {}
void dbs_log_debug_printf(const char *, ...) {}
void dbs_log_level_printf(uint32_t, const char *, ...) {}
void dbs_log_dictionary(const dbs_dd *) {}
void dbs_log_row_action(int, int, const dbs_cursor *) {}
void dbs_log_table_action(int, int, const dbs_cursor *, int) {}
void dbs_log_alter_table(int, const char *, int, int) {}
void dbs_log_transaction(int, int) {}
void dbs_log_row(const dbs_cursor *, const char *, int) {}
void dbs_log_table_error() {}
void dbs_log_transaction_error() {}
void dbs_log_key_values(const dbs_cursor *) {}
void dbs_log_sql_file(const char *) {}
std::string dbs_log_value_text(int, const uint8_t *, int32_t, uint32_t) { return {}; }
std::string dbs_log_utc_text(int64_t) { return {}; }
void dbs_log_value(int, const uint8_t *, int32_t, uint32_t) {}
void dbs_log_bind_value(int, const uint8_t *, int32_t) {}
void dbs_log_bind(int, const dbs_log_bind_item &) {}
void dbs_log_bind2(int, const dbs_log_bind_item &) {}
void dbs_log_binds(const dbs_log_bind_item *, int, const char *) {}
void dbs_log_binds2(const dbs_log_bind_item *, int, const char *) {}
void dbs_log_column(const char *, int, const uint8_t *, int32_t, uint32_t) {}
void dbs_log_compressed_array(int, int, int) {}
void dbs_log_mlf_column(bool, const char *, int, const char *, const char *, int, bool, const void *) {}
#ifdef NTV_TEST_SEAMS
void dbs_log_reset_for_test() {}
#endif
