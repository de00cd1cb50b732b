// Allocator reports and failures: the memory log and its hook, m_help's lines, bad pointers
// and double frees ending the process, the low-memory warning and failure hooks, and the
// AddressSanitizer reports for memory the allocator does not hand out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_mem_int.h"
#include "base/tests/support/al_mem_test_env.h"

namespace {

std::string memlog_text() {
  std::ifstream in(al_memlog_path());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string fmt(const char *format, const void *p, long id) {
  char buf[200];
  std::snprintf(buf, sizeof buf, format, p, id);
  return buf;
}

std::vector<std::string> hook_lines;
void collect(const char *line) { hook_lines.emplace_back(line); }

TEST(AlMemReport, MemlogPathIsInTheLogDirectory) {
  std::string expected = al_mem_test::vse_dir + "/log/" + log_progname() + ".mlog";
  EXPECT_EQ(al_memlog_path(), expected);
}

// A foreign pointer, a double free and a misaligned pointer: the error line goes to the memory
// log with a heap report, and the process ends with exit code 1.
TEST(AlMemReport, BadPointersEndTheProcess) {
  alignas(16) static unsigned char fake[64] = {};
  fake[0] = 77;  // the id word of a would-be header
  int32_t g = al_group_create(0, 0);
  void *twice = al_alloc(40, AL_BY_ID | AL_FREEABLE, g);
  al_alloc(40, AL_BY_ID | AL_FREEABLE, g);
  al_free(twice);  // now the head of the group's free list
  struct Case {
    void *p;
    long id;
  } cases[] = {{fake + 32, 77}, {twice, g}, {static_cast<char *>(twice) + 8, 0}};
  for (const Case &c : cases) {
    size_t before = memlog_text().size();
    EXPECT_EXIT(al_free(c.p), ::testing::ExitedWithCode(1), "");
    std::string added = memlog_text().substr(before);
    EXPECT_NE(added.find("ERROR:" + fmt("bad memory %p id %ld in free.\n", c.p, c.id)), std::string::npos) << added;
    EXPECT_NE(added.find("*** m_help called from"), std::string::npos);
    EXPECT_NE(added.find(" with flags 07\n"), std::string::npos);
  }
  EXPECT_EXIT(al_realloc(fake + 32, 10), ::testing::ExitedWithCode(1), "");
  al_group_delete(g);
}

TEST(AlMemReport, MemErrorWritesItsLineAndMayContinue) {
  hook_lines.clear();
  al_set_memlog_hook(collect);
  al_mem_error("here.cpp", 12, 0, "odd value %d\n", 5);
  al_set_memlog_hook(nullptr);
  ASSERT_EQ(hook_lines.size(), 2u);
  EXPECT_EQ(hook_lines[0].rfind(std::string(log_progname()) + " ", 0), 0u);  // the heading
  EXPECT_EQ(hook_lines[0].back(), '\n');
  EXPECT_EQ(hook_lines[1], "here.cpp:12 ERROR:odd value 5\n");
  EXPECT_NE(memlog_text().find("here.cpp:12 ERROR:odd value 5\n"), std::string::npos);
}

TEST(AlMemReport, HeapReportLines) {
  int32_t g = al_group_create(0, 0);
  void *used = al_alloc(100, AL_BY_ID | AL_FREEABLE, g);
  void *gone = al_alloc(60, AL_BY_ID | AL_FREEABLE, g);
  al_alloc(8, AL_BY_ID | AL_FREEABLE, g);
  al_free(gone);
  hook_lines.clear();
  al_set_memlog_hook(collect);
  m_help("where.cpp", 7, 017);
  al_set_memlog_hook(nullptr);
  auto has = [&](const std::string &line) {
    for (const std::string &l : hook_lines)
      if (l == line) return true;
    return false;
  };
  auto starts = [&](const std::string &prefix) {
    for (const std::string &l : hook_lines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  };
  char buf[300];
  std::snprintf(buf, sizeof buf, "*** m_help called from '%s', pid %d, where.cpp:7 with flags 017\n", log_progname(),
                int(getpid()));
  EXPECT_TRUE(has(buf));
  AlMemStats st = al_mem_stats();
  std::snprintf(buf, sizeof buf, "total %3luK current %3luK free %3luK\n", st.total / 1024, st.current / 1024,
                st.free / 1024);
  EXPECT_TRUE(has(buf));
  EXPECT_TRUE(has("used blocks:\n"));
  EXPECT_EQ(has("free blocks:\n"), al_free_chunks != nullptr);
  std::snprintf(buf, sizeof buf, "group %03lu (", static_cast<unsigned long>(g));
  EXPECT_TRUE(starts(buf));
  // each formatted piece is one write and one call of the hook
  EXPECT_TRUE(has("Details of group 0 ( 32K): "));
  std::snprintf(buf, sizeof buf, "Details of group %lu (  4K): ", static_cast<unsigned long>(g));
  EXPECT_TRUE(has(buf));
  EXPECT_TRUE(starts("free_list ("));
  EXPECT_TRUE(starts("used_list ("));
  auto *h = static_cast<AlMemBlockHeader *>(used) - 1;
  std::snprintf(buf, sizeof buf, "used (%p-%p:%6d:%4d Kb) adrs (%p) next (%p) prev (%p)\n", static_cast<void *>(h),
                static_cast<void *>(reinterpret_cast<char *>(h) + 144), 144, 0, used, static_cast<void *>(h->next),
                static_cast<void *>(h->prev));
  EXPECT_TRUE(has(buf)) << buf;
  auto *f = static_cast<AlMemBlockHeader *>(gone) - 1;
  std::snprintf(buf, sizeof buf, "free (%p-%p:%6d:%3luK) adrs (%p) next (%p) prev (%p)\n", static_cast<void *>(f),
                static_cast<void *>(reinterpret_cast<char *>(f) + 96), 96, 0UL, gone, static_cast<void *>(f->next),
                static_cast<void *>(f->prev));
  EXPECT_TRUE(has(buf)) << buf;
  // without flags only the headings and the group lines
  hook_lines.clear();
  al_set_memlog_hook(collect);
  m_help("where.cpp", 8, 0);
  al_set_memlog_hook(nullptr);
  EXPECT_FALSE(starts("total "));
  EXPECT_FALSE(starts("used ("));
  EXPECT_TRUE(has("Details of group 0 ( 32K): "));
  al_group_delete(g);
}

int warnings, failures;
void on_warning() { warnings++; }
void on_failure() { failures++; }

// Forces memory from the system: more than the free-chunk list could give.
void take_fresh_memory(int32_t g) {
  size_t before = al_mem_stats().current;
  al_alloc(int32_t(al_mem_stats().free + (1 << 20)), AL_BY_ID, g);
  EXPECT_GT(al_mem_stats().current, before);
}

TEST(AlMemReport, LowMemoryWarningThenFailure) {
  warnings = failures = 0;  // the counts of this run only
  int32_t g = al_group_create(0, 0);
  al_set_low_memory_warning_hook(on_warning);
  al_set_low_memory_hook(on_failure);
  uint32_t saved = low_memory_threshold;

  low_memory_threshold = 0;  // no check at all
  al_mem_set_available_for_test(0);
  take_fresh_memory(g);
  EXPECT_EQ(warnings + failures, 0);

  low_memory_threshold = 1;
  al_mem_set_available_for_test(64u << 20);  // plenty
  take_fresh_memory(g);
  EXPECT_EQ(warnings + failures, 0);

  al_mem_set_available_for_test(2u << 20);  // the next MiB or so leaves less than 1 MiB
  take_fresh_memory(g);
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(al_set_low_memory_warning_hook(nullptr), nullptr);  // cleared once called
  take_fresh_memory(g);
  EXPECT_EQ(failures, 1);
  take_fresh_memory(g);  // the check is now off
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(failures, 1);

  EXPECT_EQ(al_set_low_memory_hook(nullptr), on_failure);
  low_memory_threshold = saved;
  al_group_delete(g);
}

#if defined(AL_MEM_ASAN)
// Memory that is not handed out is poisoned: a freed block, the slack behind a request, the
// unused tail of a chunk and the unused string area.
TEST(AlMemReport, SanitizerSeesMemoryNotHandedOut) {
  int32_t g = al_group_create(0, 0);
  auto *freed = static_cast<volatile char *>(al_alloc(64, AL_BY_ID | AL_FREEABLE, g));
  auto *live = static_cast<volatile char *>(al_alloc(20, AL_BY_ID | AL_FREEABLE, g));
  auto *str = reinterpret_cast<volatile char *>(al_strdup_in(g, "abc", AL_BY_ID));
  auto *plain = static_cast<volatile char *>(al_alloc(24, AL_BY_ID, g));
  al_free(const_cast<char *>(freed));
  live[19] = 1;
  str[3] = 0;
  plain[23] = 1;
  EXPECT_DEATH(freed[0] = freed[1], "AddressSanitizer");
  EXPECT_DEATH(live[0] = live[20], "AddressSanitizer");
  EXPECT_DEATH(str[0] = str[4], "AddressSanitizer");
  EXPECT_DEATH(plain[0] = plain[24], "AddressSanitizer");
  EXPECT_DEATH(plain[0] = plain[200], "AddressSanitizer");  // the chunk's unused tail

  // a free element keeps its link readable, the rest is poisoned
  AlElemTable *t = al_elem_table_create(4, 16, g);
  auto *e0 = static_cast<volatile unsigned char *>(al_elem_alloc(t));
  al_elem_alloc(t);
  al_elem_free(t, const_cast<unsigned char *>(e0));
  EXPECT_EQ(e0[0], 3);  // the next free element
  EXPECT_DEATH(e0[0] = e0[8], "AddressSanitizer");
  al_group_delete(g);
}
#endif

}  // namespace
