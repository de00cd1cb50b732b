// The built-in libraries' handlers and members of vm_builtins.
#include "builtins/builtins_install.h"

#include "builtins/bi_arguments.h"
#include "builtins/bi_dates.h"
#include "builtins/bi_dir_builtins.h"
#include "builtins/bi_dll.h"
#include "builtins/bi_db.h"
#include "builtins/bi_db_table.h"
#include "builtins/bi_db_trans.h"
#include "builtins/bi_label_db.h"
#include "builtins/bi_format.h"
#include "builtins/bi_ftp.h"
#include "builtins/bi_labels.h"
#include "builtins/bi_math.h"
#include "builtins/bi_clienthost.h"
#include "builtins/bi_files.h"
#include "builtins/bi_filesys.h"
#include "builtins/bi_graph.h"
#include "builtins/bi_mailbox.h"
#include "builtins/bi_hashes.h"
#include "builtins/bi_java.h"
#include "builtins/bi_memory.h"
#include "builtins/bi_multibyte.h"
#include "builtins/bi_multilang.h"
#include "builtins/bi_passwords.h"
#include "builtins/bi_predefined.h"
#include "builtins/bi_process_life.h"
#include "builtins/bi_qss.h"
#include "builtins/bi_rdi.h"
#include "builtins/bi_roles.h"
#include "builtins/bi_sensitivity.h"
#include "builtins/bi_session_record.h"
#include "builtins/bi_sql.h"
#include "builtins/bi_sockets.h"
#include "builtins/bi_symbols.h"
#include "builtins/bi_system.h"
#include "builtins/bi_strings.h"
#include "builtins/bi_time.h"
#include "builtins/bi_vpack.h"
#include "builtins/bi_xml.h"
#include "builtins/bi_xml_values.h"
#include "builtins/bi_xmlsql.h"
#include "builtins/builtins_seam.h"
#include "vm/vm_seams.h"

void builtins_text_install() {
  bi_format_install();
  bi_strings_install();
  bi_dates_install();
  bi_math_install();
  bi_arguments_install();
  bi_time_install();
}

// The memory, symbol, graph and sorting families, the predefined variables and the registry of
// the process's life.
void builtins_core_install() {
  bi_memory_install();
  bi_symbols_install();
  bi_graph_install();
  bi_qss_install();
  bi_clienthost_install();
  bi_predefined_install();
  vm_builtins.init_extern_ptr = init_extern_ptr;
  vm_builtins.init_extern_values = init_extern_values;
  vm_builtins.init_predefined_vars = init_predefined_vars;
  vm_builtins.check_common_types = check_common_types;
  vm_builtins.inherit_child_state = inherit_child_state;
  vm_builtins.process_init = bi_process_init;
  vm_builtins.process_release_1 = bi_process_release_1;
  vm_builtins.process_release_2 = bi_process_release_2;
}

// The file table and its stream families, the file-system built-ins, mailboxes, the package tool.
void builtins_files_install() {
  bi_files_install();
  bi_filesys_install();
  bi_mailbox_install();
  bi_sockets_install();
  bi_ftp_install();
  bi_dir_builtins_install();
  vm_builtins.vpack = vpack_main;
}

// Base64, SHA-1 and UUIDs, the password and cipher built-ins, the accounts and system queries and
// the objects' version levels.
void builtins_outside_install() {
  bi_hashes_install();
  bi_passwords_install();
  bi_system_install();
}

void builtins_install_services() {
  builtins_text_install();
  builtins_core_install();
  builtins_files_install();
  builtins_outside_install();
  vm_builtins.object_version = object_version_level;
  builtins_labels_install();
  label_db_install();
  bi_db_table_install();
  bi_db_row_install();
  db_trans_builtins_install();
  vm_builtins.xml_log_add_message = xml_log_add_message;
  bi_xml_log_install();  // the log's release runs before the XML context's
  bi_xml_install();
  bi_xml_values_install();
  bi_dll_install();
  bi_dll_signature_install();
  bi_xml_method_install();
  bi_xmlsql_install();
  bi_sql_install();
  // The statement of a running sql.* built-in is the current query (the interface's after it).
  if (vm_sql.query_text != bi_sql_query_text) {
    bi_sql_set_previous_query_text(vm_sql.query_text);
    vm_sql.query_text = bi_sql_query_text;
  }
  vm_builtins.xmlsql_cache_release = xmlsql_cache_release;
  vm_builtins.ads_unload = ads_unload;
  vm_dbc.find_or_create_pr_table = find_or_create_pr_table;
  vm_dbc.dump_tables = db_dump_tables;
  vm_builtins.table_view = table_view;
  vm_builtins.table_by_id = table_by_id;
  vm_builtins.end_process_tables = end_process_tables;
  vm_builtins.copy_ref_var = mul_copy_ref_var;
  // Roles, the dictionary, sensitivity, multibyte and multi-language text.
  bi_roles_install();
  bi_rdi_install();
  bi_session_record_install();
  bi_sensitivity_install();
  bi_multibyte_install();
  bi_multilang_install();
  vm_builtins.lib_permission = lib_permission;
  vm_builtins.lib_permission_refused = lib_permission_refused;
  vm_builtins.allowed_to_start_session_in_company = allowed_to_start_session_in_company;
  vm_builtins.start_session = start_session;
  vm_builtins.store_current_language = ml_store_current_language;
  bi_java_install();  // the Java queues and bridge
  vm_builtins.java_stop = java_stop;
}
