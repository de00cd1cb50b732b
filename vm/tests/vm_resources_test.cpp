// The shell's resource set: its 66 records in order with their defaults and environment names,
// the stack-size minimums, the refusal of sizes too large to allocate, octal vshell_flags and
// the environment overrides. Every case runs in a child: a set is registered once per process.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "base/al_log.h"
#include "base/al_log_setup.h"
#include "base/al_mem.h"
#include "base/al_res.h"
#include "tests/test_util.h"
#include "vm/vm_resources.h"

namespace {

// Reads a value as text through the lookup call. The marker keeps a failed lookup apart from a
// record whose text is empty: the vse_trace_tag case expects "" and would fail on "<unset>". The
// return type is a std::string, so the text is copied out before the local buffer goes away.
std::string Value(const char *name) {
  char buf[256] = "";
  return al_get_resource(name, buf, sizeof buf) > 0 ? buf : "<unset>";
}

// Must run before load_shell_resources, so that registration already sees these variables and its
// messages reach the log. The last argument 1 of setenv replaces inherited values, so the caller's
// own environment does not leak into a case. The changes stay in the child process that calls
// this.
void Start(ntv_test::TempDir &dir) {
  setenv("VSE", dir.path().c_str(), 1);
  setenv("VSE_LOG", dir.path().c_str(), 1);
  setenv("VSE_USER", "tester", 1);
  setenv("USE_LOGFILE", "1", 1);  // the log file that the cases read, not the event log
  // The name given here is the stem of the log file: the cases that check messages read
  // restest.log in the temporary directory.
  log_set_progname("restest", LOG_FILE, 1, 1);
}

TEST(ShellResources, RecordsInOrderWithTheirFlags) {
  // The position in this list is what is tested: entry i must be record i of shell_resources. A
  // new record needs its name here at the same place, and the fixed indexes at the end of this
  // test move with it.
  const char *names[] = {"dbg_disp", "sessions", "keymap", "logfile", "3gl_shell", "3gl_menu_shell",
                         "3gl_message_prog", "timeslice", "timeout", "fgproc", "maxinterval", "check_on_input",
                         "term", "ps1", "lang", "lc_all", "logical_display", "vw_get_username_implemented",
                         "push_mode", "insert_mode", "append_mode", "cvt_ldc_cf", "bonus_enable",
                         "bonus_time_slice", "bonus_timeout_warning", "prof_device", "prof_file",
                         "ds_timeout_detect", "low_memory_threshold", "debug_tool", "page_mode", "art_trace",
                         "art_enable", "art_user", "nieh", "disable_debugger", "dbg_remote_attach", "ds_max_wait", "session_timeout",
                         "xml_numCursors", "xml_numQueries", "xml_intervalCursors", "xml_intervalQueries",
                         "java_queue_size", "override_java_signals", "override_java_sigusr1",
                         "override_java_sigusr2", "java_max_heap_size", "java_jit_compiler_on", "wss_min",
                         "wss_max", "worktop_trees", "sup_info_tool", "gbf_process", "dbg_swin", "max_a_stack",
                         "max_s_stack", "vshell_max_strbuf_size", "dem_and_ams_combined", "rp_ipcinfo_implemented",
                         "profile_all", "prof_dir", "prof_client", "prof_consistency", "close_slave_cursors", "vse_trace_min_retry",
                         "vshell_flags", "vse_trace_tag"};
  // Stops the build when a record is added or removed without a change to this list, so the loop
  // below cannot run past the end of names.
  static_assert(sizeof names / sizeof names[0] == VSH_RESOURCE_COUNT);
  for (int i = 0; i < VSH_RESOURCE_COUNT; i++) EXPECT_STREQ(shell_resources[i].name, names[i]) << i;
  // The table has one more entry after its last record, with an empty name as the end mark, so
  // reading index VSH_RESOURCE_COUNT is within bounds.
  EXPECT_STREQ(shell_resources[VSH_RESOURCE_COUNT].name, "");

  // The rows cover the three ways a record gets its environment name: a name of its own
  // (java_jit_compiler_on gives JAVA_JIT), the record name in upper case (max_s_stack gives
  // MAX_S_STACK), and none at all (wss_min).
  struct Env {
    const char *name, *env;  // env null: upper-cased name; "" none
  } envs[] = {{"timeslice", "VSE_TIMESLICE"}, {"java_jit_compiler_on", "JAVA_JIT"}, {"art_trace", "VESK_ART_TRACE"},
              {"max_s_stack", nullptr},       {"vshell_flags", nullptr},          {"wss_min", ""},
              {"vshell_max_strbuf_size", ""}, {"3gl_shell", ""}};
  for (const Env &e : envs) {
    AlResource *r = nullptr;
    for (int i = 0; i < VSH_RESOURCE_COUNT; i++)
      if (std::strcmp(shell_resources[i].name, e.name) == 0) r = &shell_resources[i];
    // ASSERT and not EXPECT: with a misspelt name r stays null, and the call below would be handed
    // a null record.
    ASSERT_NE(r, nullptr) << e.name;
    char env[256] = "";
    int has = al_res_envname(r, env);
    // A record without an environment name is recognised by the result 0 alone; the buffer is not
    // looked at in that case.
    if (e.env && !*e.env) {
      EXPECT_EQ(has, 0) << e.name;
    } else {
      std::string want = e.env ? e.env : e.name;
      if (!e.env)
        for (char &c : want) c = char(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(std::string(env), want) << e.name;
    }
  }
  for (int i = 0; i < VSH_RESOURCE_COUNT; i++) {
    const AlResource &r = shell_resources[i];
    // The comparison works both ways: vshell_flags must have the octal flag and every other record
    // must lack it, since an octal reading would turn a decimal setting such as 20 into 16.
    bool octal = std::strcmp(r.name, "vshell_flags") == 0;
    EXPECT_EQ((r.flags & AL_RES_OCTAL) != 0, octal) << r.name;
  }
  // These three indexes are positions in the names list above. A record inserted before one of
  // them makes the check look at a different record.
  EXPECT_TRUE(shell_resources[60].flags & AL_RES_RUNTIME);  // profile_all
  EXPECT_TRUE(shell_resources[61].flags & AL_RES_LITERAL);  // prof_dir
  EXPECT_TRUE(shell_resources[8].flags & AL_RES_BYTE);      // timeout
}

TEST(ShellResources, DefaultsAfterRegistration) {
  // The checks inside the child report through the returned number, because a gtest failure
  // recorded in a child process does not reach the parent. Zero means that everything matched.
  int rc = ntv_test::RunInChild(
      [](void *) {
        ntv_test::TempDir dir;
        Start(dir);
        // Registration reads the environment, so an inherited value would replace the default
        // under test. The names have to be cleared before load_shell_resources runs.
        for (const char *e : {"VSE_TIMESLICE", "MAX_S_STACK", "MAX_A_STACK", "VSHELL_FLAGS", "DS_TIMEOUT_DETECT"})
          unsetenv(e);
        load_shell_resources();
        struct Case {
          const char *name, *want;
        } cases[] = {
            {"dbg_disp", "1"},          {"3gl_shell", "ottstpshell"},     {"3gl_menu_shell", "ottstpmenu"},
            {"3gl_message_prog", "ottstpmess"}, {"timeslice", "1024"},   {"timeout", "1"},
            {"maxinterval", "100"},     {"check_on_input", "1"},          {"vw_get_username_implemented", "vgu_implemented"},
            {"cvt_ldc_cf", "-1"},       {"bonus_enable", "0"},            {"bonus_time_slice", "1073741824"},
            {"ds_timeout_detect", "30"}, {"low_memory_threshold", "1"},   {"debug_tool", "ttstpvshdebug"},
            {"art_user", "VESK"},       {"disable_debugger", "0"},        {"ds_max_wait", "30"},
            {"session_timeout", "0"},   {"java_queue_size", "-1"},        {"java_max_heap_size", "64000000"},
            {"sup_info_tool", "ttsit0100m000"}, {"gbf_process", "ottgbfprocess"}, {"dbg_swin", "-1"},
            {"max_a_stack", "500"},     {"max_s_stack", "4000"},          {"vshell_max_strbuf_size", "131072"},
            {"rp_ipcinfo_implemented", "1"}, {"close_slave_cursors", "1"}, {"vse_trace_tag", ""},
        };
        // Counts the wrong texts, at most 30 here. The two checks of variables add 100 each, so
        // the sum tells both kinds of failure apart, and its maximum of 230 still fits the 8 bits
        // of a POSIX exit status.
        int bad = 0;
        for (const Case &c : cases)
          if (Value(c.name) != c.want) {
            std::fprintf(stderr, "%s = '%s', expected '%s'\n", c.name, Value(c.name).c_str(), c.want);
            bad++;
          }
        // The lookup by name and the C variables are separate ways to the same value. The texts
        // above prove the first, these comparisons prove that the variables themselves were set.
        if (max_s_stack != 4000 || max_a_stack != 500 || vshell_max_strbuf_size != 131072) bad += 100;
        if (low_memory_threshold != 1 || timeslice != 1024 || std::strcmp(three_gl_shell, "ottstpshell") != 0) bad += 100;
        return bad;
      },
      nullptr);
  EXPECT_EQ(rc, 0);
}

TEST(ShellResources, StackMinimumsAndRefusedSizes) {
  // Each check returns its own number, so the rc printed by the parent names the step that failed.
  // The steps build on each other: later ones expect the values that earlier ones left.
  int rc = ntv_test::RunInChild(
      [](void *) {
        ntv_test::TempDir dir;
        Start(dir);
        unsetenv("MAX_S_STACK");
        unsetenv("MAX_A_STACK");
        ntv_test::WriteFile(dir.file("res"), "max_s_stack: 100\nmax_a_stack: 50\nvshell_max_strbuf_size: 1000\n");
        load_shell_resources();
        al_load_resfile(("@" + dir.file("res")).c_str(), shell_resources);
        // Raises values below the minimum: 100 becomes 2560, 50 becomes 100 and 1000 becomes
        // 16384. It is called after the file is loaded because it works on the values that are in
        // place at that moment.
        apply_shell_resource_limits();
        if (max_s_stack != 2560 || max_a_stack != 100 || vshell_max_strbuf_size != 16384) return 1;
        // 101 is one above the minimum of 100 and must stay as it is. The string buffer size is
        // not in this file, so it keeps the 16384 that the refusal check further down relies on.
        ntv_test::WriteFile(dir.file("res"), "max_s_stack: 5000\nmax_a_stack: 101\n");
        al_load_resfile(("@" + dir.file("res")).c_str(), shell_resources);
        apply_shell_resource_limits();
        if (max_s_stack != 5000 || max_a_stack != 101) return 2;
        // Sizes whose stacks could not be allocated: refused, the value before stays.
        if (al_set_resource("max_s_stack", "99999999999", 1) != -1 || max_s_stack != 5000) return 3;
        // 4294967396 is 2^32 + 100. Cut to 32 bits it would be 100, a size that the minimum check
        // accepts, so the range has to be checked on the full number.
        if (al_set_resource("max_a_stack", "4294967396", 1) != -1 || max_a_stack != 101) return 4;
        // This number still fits a signed 32-bit integer, so the refusal comes from the limit on
        // the size and not from a failed conversion.
        if (al_set_resource("vshell_max_strbuf_size", "2147483647", 1) != -1 || vshell_max_strbuf_size != 16384)
          return 5;
        // The limit itself is allowed: 8388608 is taken, and only larger sizes are refused.
        if (al_set_resource("max_s_stack", "8388608", 1) != 0 || max_s_stack != 8388608) return 6;
        // Negative sizes end at the minimum.
        if (al_set_resource("max_a_stack", "-5", 1) != 0) return 7;
        // Setting -5 succeeds, unlike a size that is too large; it is this call that lifts the
        // value to 100.
        apply_shell_resource_limits();
        if (max_a_stack != 100) return 8;
        std::string log = ntv_test::ReadFile(dir.file("restest.log"));
        if (log.find("Resource max_s_stack = '99999999999' is larger than 8388608 and is not used") == std::string::npos)
          return 9;
        return 0;
      },
      nullptr);
  EXPECT_EQ(rc, 0);
}

TEST(ShellResources, EnvironmentAndOctalFlags) {
  int rc = ntv_test::RunInChild(
      [](void *) {
        ntv_test::TempDir dir;
        Start(dir);
        setenv("VSE_TIMESLICE", "200", 1);
        // Read as octal: 20 is 2 * 8 + 0 = 16. A decimal reading would give 20 and fail the check
        // below.
        setenv("VSHELL_FLAGS", "20", 1);
        setenv("MAX_S_STACK", "100", 1);
        setenv("JAVA_JIT", "0", 1);
        unsetenv("VSE_BONUS_ENABLE");
        load_shell_resources();
        if (timeslice != 200) return 1;
        if (vshell_flags != 16) return 2;  // octal
        // load_shell_resources applies the minimums by itself: 100 from the environment is already
        // 2560 here, without a call of apply_shell_resource_limits.
        if (max_s_stack != 2560) return 3;
        if (java_jit_compiler_on != 0) return 4;
        if (bonus_enable != 0) return 5;
        // The environment wins over a resource file.
        ntv_test::WriteFile(dir.file("res"), "timeslice: 300\nmaxinterval: 7\n");
        al_load_resfile(("@" + dir.file("res")).c_str(), shell_resources);
        // maxinterval shows that the file was really read. Without it, an unchanged timeslice
        // could also mean that the load had failed.
        if (timeslice != 200 || maxinterval != 7) return 6;
        return 0;
      },
      nullptr);
  EXPECT_EQ(rc, 0);
}

// Every record's value after registration with no resource file and no environment: the
// default text, or the variable's compiled value where the record has none (null: no text).
TEST(ShellResources, EveryRecordsDefault) {
  int rc = ntv_test::RunInChild(
      [](void *) {
        ntv_test::TempDir dir;
        Start(dir);
        for (int i = 0; i < VSH_RESOURCE_COUNT; i++) {
          char env[256];
          // The name is only used when the call reports one; for a record without an environment
          // name the buffer may still be uninitialised.
          if (al_res_envname(&shell_resources[i], env)) unsetenv(env);
        }
        load_shell_resources();
        struct Case {
          const char *name;
          const char *want;  // a number for long and byte records; null: a string record without text
        } cases[] = {
            {"dbg_disp", "1"}, {"sessions", nullptr}, {"keymap", nullptr}, {"logfile", nullptr},
            {"3gl_shell", "ottstpshell"}, {"3gl_menu_shell", "ottstpmenu"}, {"3gl_message_prog", "ottstpmess"},
            {"timeslice", "1024"}, {"timeout", "1"}, {"fgproc", "1"}, {"maxinterval", "100"},
            {"check_on_input", "1"}, {"term", nullptr}, {"ps1", nullptr}, {"lang", nullptr}, {"lc_all", nullptr},
            {"logical_display", "0"}, {"vw_get_username_implemented", "vgu_implemented"}, {"push_mode", "0"},
            {"insert_mode", "0"}, {"append_mode", "0"}, {"cvt_ldc_cf", "-1"}, {"bonus_enable", "0"},
            {"bonus_time_slice", "1073741824"}, {"bonus_timeout_warning", "0"}, {"prof_device", ""},
            {"prof_file", ""}, {"ds_timeout_detect", "30"}, {"low_memory_threshold", "1"},
            {"debug_tool", "ttstpvshdebug"}, {"page_mode", "0"}, {"art_trace", "0"}, {"art_enable", "0"},
            {"art_user", "VESK"}, {"nieh", "1"}, {"disable_debugger", "0"}, {"dbg_remote_attach", "1"}, {"ds_max_wait", "30"},
            {"session_timeout", "0"}, {"xml_numCursors", "0"}, {"xml_numQueries", "0"},
            {"xml_intervalCursors", "0"}, {"xml_intervalQueries", "0"}, {"java_queue_size", "-1"},
            {"override_java_signals", "1"}, {"override_java_sigusr1", "1"}, {"override_java_sigusr2", "1"},
            {"java_max_heap_size", "64000000"}, {"java_jit_compiler_on", "1"}, {"wss_min", "0"}, {"wss_max", "0"},
            {"worktop_trees", ""}, {"sup_info_tool", "ttsit0100m000"}, {"gbf_process", "ottgbfprocess"},
            {"dbg_swin", "-1"}, {"max_a_stack", "500"}, {"max_s_stack", "4000"},
            {"vshell_max_strbuf_size", "131072"}, {"dem_and_ams_combined", "0"}, {"rp_ipcinfo_implemented", "1"},
            {"profile_all", ""}, {"prof_dir", ""}, {"prof_client", ""}, {"prof_consistency", "0"}, {"close_slave_cursors", "1"},
            {"vse_trace_min_retry", "0"}, {"vshell_flags", "0"}, {"vse_trace_tag", ""},
        };
        // Forces a row for each added record, so a new default cannot go untested unnoticed.
        static_assert(sizeof cases / sizeof cases[0] == VSH_RESOURCE_COUNT);
        int bad = 0;
        for (const Case &c : cases) {
          const AlResource *r = nullptr;
          for (int i = 0; i < VSH_RESOURCE_COUNT; i++)
            if (std::strcmp(shell_resources[i].name, c.name) == 0) r = &shell_resources[i];
          if (!r) {
            std::fprintf(stderr, "%s: no record\n", c.name);
            bad++;
            // r is null here and is dereferenced below, so the row is counted as bad and skipped.
            continue;
          }
          std::string got;
          // The type bits decide how the untyped variable pointer may be read. A byte record read
          // as int32_t would take in three neighbouring bytes as well.
          uint32_t type = r->flags & AL_RES_TYPE_MASK;
          if (type == AL_RES_STRING) {
            // For a string record the variable is itself a char pointer, hence the double
            // indirection; it may be null when no text was ever set.
            const char *v = *static_cast<const char *const *>(r->variable);
            got = v ? v : "(null)";
          } else if (type == AL_RES_BYTE) {
            got = std::to_string(*static_cast<const unsigned char *>(r->variable));
          } else {
            got = std::to_string(*static_cast<const int32_t *>(r->variable));
          }
          // The same mark as for a null variable above, so that a record without text (sessions)
          // differs from one with an empty text (prof_device).
          std::string want = c.want ? c.want : "(null)";
          if (got != want) {
            std::fprintf(stderr, "%s = '%s', expected '%s'\n", c.name, got.c_str(), want.c_str());
            bad++;
          }
        }
        return bad;
      },
      nullptr);
  EXPECT_EQ(rc, 0);
}

// A stack size from the environment whose allocation could not be made is refused like one from
// a resource file: never cut to 32 bits and used.
TEST(ShellResources, HugeStackSizeFromTheEnvironmentIsRefused) {
  int rc = ntv_test::RunInChild(
      [](void *) {
        ntv_test::TempDir dir;
        Start(dir);
        setenv("MAX_S_STACK", "4294972296", 1);  // 2^32 + 5000: 5000 when cut to 32 bits
        // Cut to 32 bits this would also be 5000, which looks like a proper size.
        setenv("MAX_A_STACK", "-4294962296", 1);  // -(2^32) + 5000: below every minimum
        load_shell_resources();
        // A refused size leaves the default of 4000 in place.
        if (max_s_stack != 4000) return 1;
        // The negative number is not refused but raised to the minimum, so the result is 100 and
        // neither the default of 500 nor the cut value of 5000.
        if (max_a_stack != 100) return 2;
        std::string log = ntv_test::ReadFile(dir.file("restest.log"));
        if (log.find("Resource max_s_stack = '4294972296' is larger than 8388608 and is not used") == std::string::npos)
          return 3;
        return 0;
      },
      nullptr);
  EXPECT_EQ(rc, 0);
}

// Time-outs are armed in milliseconds of 32 bits: minutes beyond that are refused.
TEST(ShellResources, TimeoutsBeyondTheTimerAreRefused) {
  int rc = ntv_test::RunInChild(
      [](void *) {
        ntv_test::TempDir dir;
        Start(dir);
        // The largest number of minutes that fits: 35791 * 60000 = 2147460000 ms, below 2^31 - 1 =
        // 2147483647. One minute more gives 2147520000 ms, which is beyond it.
        setenv("DS_TIMEOUT_DETECT", "35791", 1);
        setenv("SESSION_TIMEOUT", "35792", 1);
        load_shell_resources();
        if (ds_timeout_detect != 35791) return 1;
        if (session_timeout != 0) return 2;
        setenv("DS_TIMEOUT_DETECT", "99999999", 1);
        // The environment wins over the "1" passed here, so the record takes 99999999. The limit
        // check then puts back the default of 30, not the 35791 that was valid before.
        al_set_resource("ds_timeout_detect", "1", 1);
        apply_shell_resource_limits();
        if (ds_timeout_detect != 30) return 3;
        std::string log = ntv_test::ReadFile(dir.file("restest.log"));
        // The number stands without quotes in this message, whereas the one for stack sizes quotes
        // the text as it was given.
        if (log.find("Resource session_timeout = 35792 is larger than 35791 and is not used") == std::string::npos)
          return 4;
        return 0;
      },
      nullptr);
  EXPECT_EQ(rc, 0);
}

// vshell_flags is a bit set: a run-time update with '+' sets bits, with '-' clears them.
TEST(ShellResources, VshellFlagsBitUpdates) {
  int rc = ntv_test::RunInChild(
      [](void *) {
        ntv_test::TempDir dir;
        Start(dir);
        setenv("VSHELL_FLAGS", "200", 1);
        load_shell_resources();
        if (vshell_flags != 0200) return 1;
        AlResource *r = al_find_resource("vshell_flags", 0);
        if (!r) return 2;
        // The digits of an update are octal too: 0200 with the bits 011 added gives 0211, and the
        // bit that was already set remains.
        if (al_update_resource(r, "11", '+') != 0 || vshell_flags != (0200 | 011)) return 3;
        // Clearing 0201 from 0211 leaves 010. A plain assignment or a subtraction without regard
        // to bits could not be told apart by a single update, so both directions are run on the
        // same value.
        if (al_update_resource(r, "201", '-') != 0 || vshell_flags != 010) return 4;
        return 0;
      },
      nullptr);
  EXPECT_EQ(rc, 0);
}

}  // namespace
