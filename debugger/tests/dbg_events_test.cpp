// Line sets, line breakpoints and the debug events: the growth and shrink of the sets, the codes
// of setting and deleting, pending breakpoints applied when their source is first reached, and
// the "vms.debug" messages an attached process posts (a local one posts nothing).
#include <gtest/gtest.h>

#include "debugger/tests/dbg_fixture.h"

namespace {

using dbg_test::Step;

// Inserting and removing answer 1 when the set changed and 0 when it did not, so a duplicate
// leaves the count alone. The loops below are bounded by the count and not by the line number: 5
// and 100 to 114 make the 16 lines that just fill the first block.
TEST(LineSetTest, GrowsBySixteenAndShrinksOnlyAtCountPlus32) {
  dbg_line_set s;
  EXPECT_EQ(line_set_insert(&s, 5), 1);
  EXPECT_EQ(s.capacity, 16u);
  EXPECT_EQ(line_set_insert(&s, 5), 0);
  for (uint32_t l = 100; s.count < 16; ++l) line_set_insert(&s, l);
  EXPECT_EQ(s.capacity, 16u);
  line_set_insert(&s, 1);  // the 17th
  EXPECT_EQ(s.capacity, 32u);
  for (uint32_t l = 200; s.count < 33; ++l) line_set_insert(&s, l);
  EXPECT_EQ(s.capacity, 48u);
  // Sorted, unsigned.
  line_set_insert(&s, 0xFFFFFFFFu);
  EXPECT_EQ(s.lines[0], 1u);
  // As a signed number 0xFFFFFFFF would be -1 and sort before 1; its place at the end shows the
  // unsigned comparison.
  EXPECT_EQ(s.lines[s.count - 1], 0xFFFFFFFFu);
  EXPECT_EQ(line_set_remove(&s, 0xFFFFFFFFu), 1);
  EXPECT_EQ(line_set_remove(&s, 0xFFFFFFFFu), 0);
  // 48 shrinks to 32 when the count drops to 16; 32 to 16 when it drops to 0; never below 16.
  while (s.count > 17) line_set_remove(&s, s.lines[s.count - 1]);
  EXPECT_EQ(s.capacity, 48u);
  line_set_remove(&s, s.lines[0]);
  EXPECT_EQ(s.count, 16u);
  EXPECT_EQ(s.capacity, 32u);
  while (s.count > 0) line_set_remove(&s, s.lines[0]);
  EXPECT_EQ(s.capacity, 16u);
  EXPECT_EQ(line_set_contains(&s, 5), 0);
  EXPECT_EQ(line_set_find(s.lines, 0, 7), 0u);
}

TEST(LineSetTest, ForEachWalksACopyTheFunctionMayChange) {
  dbg_line_set s;
  for (uint32_t l : {3u, 1u, 2u}) line_set_insert(&s, l);
  std::vector<uint32_t> seen;
  struct Arg {
    dbg_line_set *set;
    std::vector<uint32_t> *seen;
  } arg{&s, &seen};
  int r = line_set_foreach(&s, [](void *a, uint32_t line, void *) {
    auto *x = static_cast<Arg *>(a);
    x->seen->push_back(line);
    // Removing 1 from the live array would move 2 into its place, and a walk over that array would
    // go on to 3. Seeing 1 and then 2 proves the walk uses a copy; the 0 answered at 2 ends it and
    // becomes the result, so 3 stays in the set.
    line_set_remove(x->set, line);
    return line == 2 ? 0 : 1;
  }, &arg);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(s.count, 1u);
  dbg_line_set empty;
  // The function would answer 0, so the 1 shows that it is not called for an empty set.
  EXPECT_EQ(line_set_foreach(&empty, [](void *, uint32_t, void *) { return 0; }, nullptr), 1);
}

struct Event {
  std::vector<int32_t> longs;
};
// The hook below is a plain function pointer and cannot capture the fixture, so the recorder is a
// static that SetUp must empty for each test.
std::vector<Event> &Posted() {
  static std::vector<Event> e;
  return e;
}

class EventsTest : public dbg_test::DebuggerTest {
 protected:
  void SetUp() override {
    DebuggerTest::SetUp();
    Posted().clear();
    vms_set_post_event_for_test([](const int32_t *longs, int32_t) {
      Posted().push_back({std::vector<int32_t>(longs, longs + VMS_EVENT_LONGS)});
      return 1;
    });
  }
  void TearDown() override {
    // Unhooked before the base teardown, so that events posted while the shell is taken down are
    // not recorded.
    vms_set_post_event_for_test(nullptr);
    DebuggerTest::TearDown();
  }
};

TEST_F(EventsTest, AnAttachedProcessPostsEveryChange) {
  std::vector<std::string> texts;
  Step breaks = [](proc_header *t) {
    dbg_set_session(t);
    // The answers of setting and the posted codes are different numbers: the answers 2, 0, 3 and 4
    // here appear below as the events 3, 2, 4 and 0.
    EXPECT_EQ(line_break_set("step.4gl", 7), 2);
    EXPECT_EQ(line_break_set("step.4gl", 2), 0);
    EXPECT_EQ(line_break_set("step.4gl", 2), 3);
    EXPECT_EQ(line_break_delete("step.4gl", 2), 0);
    EXPECT_EQ(line_break_toggle("step.4gl", 2), 0);
    EXPECT_EQ(line_break_set("other.4gl", 3), 4);
    return dbg_continue(t, 1, 1, 0) == 1;
  };
  Step collect = [&](proc_header *) {
    for (vms_node *n = driver_->vms_head; n; n = n->next) texts.push_back(n->text);
    return true;
  };
  EXPECT_EQ(Debug({breaks, collect}, dbg_test::kStepProgram, true), (std::vector<std::string>{"1", "2", "2"}));
  int32_t pid = dbg_test::Drive().target;
  struct Want {
    int32_t code, number;
    const char *text;
  };
  std::vector<Want> want = {{10, 1, "attached"}, {20, 0, "step.4gl"}, {11, 1, "step.4gl"}, {3, 7, "step.4gl"},
                            {2, 2, "step.4gl"},  {4, 2, "step.4gl"},  {1, 2, "step.4gl"},  {2, 2, "step.4gl"},
                            {0, 3, "other.4gl"}, {12, 0, "continue"}, {11, 2, "step.4gl"}};
  ASSERT_EQ(Posted().size(), want.size());
  ASSERT_EQ(texts.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    std::vector<int32_t> longs(VMS_EVENT_LONGS, 0);
    longs[0] = 18;
    longs[1] = pid;
    longs[2] = want[i].code;
    longs[3] = want[i].number;
    EXPECT_EQ(Posted()[i].longs, longs) << i;
    EXPECT_EQ(texts[i], want[i].text) << i;
  }
}

TEST_F(EventsTest, ALocalProcessPostsNothing) {
  proc_header *p = StartText(dbg_test::kSpinProgram, Fresh("otsspn"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(post_dbg_event(p, 1, DBG_EV_CONTINUE, "continue"), 0);
  dbg_create_state(p, false);
  EXPECT_EQ(post_dbg_event(p, 1, DBG_EV_CONTINUE, "continue"), 0);
  EXPECT_EQ(dbg_attach(p, 1), 0);  // already debugged: nothing changes
  EXPECT_FALSE(dbg_is_remote(p));
  end_process(p, 1);
  Run();
  EXPECT_TRUE(Posted().empty());
}

TEST_F(EventsTest, APendingBreakpointIsAppliedWhenItsSourceIsFirstReached) {
  // sub's lines in a source of their own, read when sub first runs.
  std::string program = dbg_test::kStepProgram;
  program.replace(program.find("string src \"step.4gl\"\n"), 22, "string src \"step.4gl\"\nstring src2 \"sub.4gl\"\n");
  for (const char *l : {"LINE 10 src\n", "LINE 11 src\n", "LINE 12 src\n"}) {
    std::string from = l, to = from;
    to.replace(to.find(" src"), 4, " src2");
    program.replace(program.find(from), from.size(), to);
  }
  WriteSource("sub.4gl", 12);
  Step pending = [](proc_header *t) {
    dbg_set_session(t);
    EXPECT_EQ(line_break_set("sub.4gl", 11), 4);
    EXPECT_EQ(line_break_set("sub.4gl", 9), 4);  // no statement there: dropped when applied
    int code;
    EXPECT_NE(trace_set("x", 0, "", nullptr, 0, &code), nullptr);
    EXPECT_EQ(code, 4);
    return dbg_continue(t, 1, 1, 0) == 1;
  };
  Step check = [](proc_header *t) {
    dbg_set_session(t);
    EXPECT_TRUE(dbg_current_session()->pending_line_breaks.empty());
    dbg_source *s = dbg_find_source("sub.4gl");
    EXPECT_TRUE(s && line_set_contains(&s->break_lines, 11) && !line_set_contains(&s->break_lines, 9));
    // The trace of sub's local was resolved at sub's first entry.
    dbg_breakpoint *b = breakpoint_find(1);
    EXPECT_TRUE(b && b->watch);
    return dbg_continue(t, 1, 1, 0) == 1;
  };
  // The second 11 is sub's second call; the script is then done and the driver ends the process,
  // which is why no "end" follows.
  EXPECT_EQ(Debug({pending, check}, program), (std::vector<std::string>{"1", "11", "11"}));
}

}  // namespace
