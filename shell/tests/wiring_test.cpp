// The shell's wiring: after it, every member of every seam structure (vm/vm_seams.h, the tables
// between the tiers of vm/, dbc/dbc_seams.h) is either its owner's service or still its least body, and the user messages of the virtual machine
// (a fatal error, the bonus warning, a message) all reach the one message door.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dbc/dbc_seams.h"
#include "shell/vsh_wiring.h"
#include "ui/ds_client.h"
#include "tests/test_util.h"
#include "vm/vm.h"
#include "vm/vm_process_seam.h"
#include "vm/vm_sched.h"
#include "vm/vm_values.h"

namespace {

// The member names of each structure of a seam header (vm/vm_seams.h by default), in their order.
std::map<std::string, std::vector<std::string>> seam_members(const std::string &header = "vm/vm_seams.h") {
  std::ifstream in(std::string(NTV_SOURCE_DIR "/") + header);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  std::map<std::string, std::vector<std::string>> out;
  std::regex block(R"(struct ((?:Vm|Vdb|Dbc)[A-Za-z]+) \{([^}]*)\};)");
  std::regex member(R"(\(\*([a-z_0-9]+)\)\()");
  for (std::sregex_iterator b(all.begin(), all.end(), block), e; b != e; ++b) {
    std::string body = (*b)[2];
    std::string code;  // the body without its comments
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);) code += line.substr(0, line.find("//")) + "\n";
    for (std::sregex_iterator m(code.begin(), code.end(), member), f; m != f; ++m) out[(*b)[1]].push_back((*m)[1]);
  }
  return out;
}

// The members whose word differs between the structure as wired and its least bodies.
template <typename T>
std::set<std::string> filled(const T &now, const T &least, const std::vector<std::string> &names) {
  using Word = void (*)();
  static_assert(sizeof(T) % sizeof(Word) == 0);
  EXPECT_EQ(names.size() * sizeof(Word), sizeof(T)) << "every member of the structure is a function pointer";
  std::set<std::string> out;
  for (size_t i = 0; i < names.size() && (i + 1) * sizeof(Word) <= sizeof(T); i++)
    if (std::memcmp(reinterpret_cast<const char *>(&now) + i * sizeof(Word),
                    reinterpret_cast<const char *>(&least) + i * sizeof(Word), sizeof(Word)) != 0)
      out.insert(names[i]);
  return out;
}

class Wiring : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vsh_wire_services(); }
};

TEST_F(Wiring, EveryMemberIsItsOwnersOrItsDefault) {
  auto members = seam_members();
  ASSERT_EQ(members.size(), 6u);
  using Set = std::set<std::string>;
  EXPECT_EQ(filled(vm_ui, vm_ui_defaults(), members["VmUi"]),
            (Set{"send_message", "error", "close", "process_has_input", "poll_input", "select_input", "read_signal",
                 "execute_session_file", "message_hook", "trace_switch", "trace_line", "trace_level", "server_kind",
                 "display_host", "has_form", "dump_forms", "announce_process", "dll_answer", "group_of",
                 "grab_mwindow", "share_windows", "refresh_windows", "resend_status", "screen_text",
                 "create_process_group", "destroy_process_group", "pending_input_count", "dispatch_input", "waiting",
                 "ds_type_hook", "event_attributes", "hide_current_form", "field_bound", "process_gone",
                 "form_description"}));
  EXPECT_EQ(filled(vm_dbc, vm_dbc_defaults(), members["VmDbc"]),
            (Set{"find_domain", "load_package_domains", "domain_bound", "is_table_field_name", "logoff", "mark_dead",
                 "resources", "find_or_create_pr_table", "dump_tables"}));
  EXPECT_EQ(filled(vm_sql, vm_sql_defaults(), members["VmSql"]),
            (Set{"query_text", "perf_retry_point", "perf_retry_jump"}));
  EXPECT_EQ(filled(vm_debugger, vm_debugger_defaults(), members["VmDebugger"]),
            (Set{"stack_trace", "resume_point", "clear_step", "debug_line", "apply_breakpoints", "object_loaded",
                 "line_tables", "set_ptrace_texts", "debugged_pgrp", "trace_builtin_call", "format_symbol_value",
                 "dump_variables", "location", "prof_builtin_off", "prof_builtin_on", "prof_end", "prof_function_call",
                 "prof_function_return", "prof_switch_in", "prof_switch_out", "sys_s_auto_off",
                 "sys_s_auto_off_process", "sys_s_auto_off_session", "sys_s_auto_on", "sys_s_auto_on_process"}));
  EXPECT_EQ(filled(vm_builtins, vm_builtins_defaults(), members["VmBuiltins"]),
            (Set{"xml_log_add_message", "xmlsql_cache_release", "ads_unload", "copy_ref_var", "table_view", "table_by_id",
                 "end_process_tables", "init_extern_ptr", "init_extern_values", "init_predefined_vars",
                 "check_common_types", "inherit_child_state", "process_init", "process_release_1",
                 "process_release_2", "lib_permission", "lib_permission_refused",
                 "allowed_to_start_session_in_company", "start_session", "store_current_language", "object_version",
                 "vpack", "java_stop"}));
  EXPECT_EQ(filled(vm_text, vm_text_defaults(), members["VmText"]),
            (Set{"multibyte_store", "internal_factor", "ml_environment", "latin1"}));
  EXPECT_EQ(vm_ui.send_message, ds_send_text);
  EXPECT_EQ(vm_ui.close, ds_close_server);
}

// The tables between the tiers of the virtual machine, filled by vm_interp_install, and what the
// database layer asks of the modules above it.
TEST_F(Wiring, TheMachinesTablesAndTheDatabaseLayersSeams) {
  using Set = std::set<std::string>;
  EXPECT_EQ(filled(vm_process_services, vm_process_defaults(), seam_members("vm/vm_process_seam.h")["VmProcessServices"]),
            (Set{"create_process", "set_process_args", "create_initial_process", "prepare_object_tables", "init_schedule",
                 "unlink_all", "current_pid", "current", "dump_current", "dump_list", "fatal", "fault_resume",
                 "run_pass"}));
  EXPECT_EQ(filled(vm_sched_hooks, vm_sched_defaults(), seam_members("vm/vm_sched.h")["VmSchedHooks"]),
            (Set{"process_ended", "child_end_event", "vms_ended", "vms_destroyed", "pending_events", "serve_signals",
                 "all_ended"}));
  EXPECT_EQ(filled(vm_value_text_hooks, vm_value_text_defaults(), seam_members("vm/vm_values.h")["VmValueTextHooks"]),
            (Set{"strnncmp", "mbswidth"}));
  auto dbc = seam_members("dbc/dbc_seams.h");
  ASSERT_EQ(dbc.size(), 3u);
  EXPECT_EQ(filled(vdb_sql_services, vdb_sql_services_defaults(), dbc["VdbSqlServices"]),
            (Set{"trace_init", "engine_trace_init", "close_session_statements", "statements_open", "view_uses",
                 "end_session", "forget_server", "client_end_session", "write_dbv_requests", "read_dbv_reply"}));
  EXPECT_EQ(filled(dbc_shell, dbc_shell_defaults(), dbc["DbcShell"]), (Set{"server_death"}));
  EXPECT_EQ(filled(dbc_debugger, dbc_debugger_defaults(), dbc["DbcDebugger"]), (Set{"flush_section"}));
}

// With the null display server, the door writes each text as a line on standard error (and to the
// log): a fatal error (severity 4, its text and where the process stood), a bonus warning (2)
// and a user message of the loader (3) arrive there alike.
TEST_F(Wiring, FatalErrorBonusWarningAndMessagesShareTheDoor) {
  ASSERT_EQ(DsConnect(4, 5, 0, nullptr, 0), 1);
  std::string err;
  {
    ntv_test::Saved saved_warning(bonus_timeout_warning);
    ntv_test::Saved saved_flags(vm_regs.vm_flags);
    ::testing::internal::CaptureStderr();
    vm_fatal("%s", "the fatal one");
    bonus_timeout_warning = 1;
    vm_regs.vm_flags |= VM_BONUS | VM_DS_RETRY;
    vm_bonus_warning();
    vm_message(3, "a message of %s", "the loader");
    err = ::testing::internal::GetCapturedStderr();
  }
  EXPECT_NE(err.find("the fatal one\n"), std::string::npos) << err;
  EXPECT_NE(err.find("() in object : Bonus process is scheduled out\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("a message of the loader\n"), std::string::npos) << err;
  ds_close_server();
}

}  // namespace
