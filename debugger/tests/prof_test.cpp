// The profiler's records and measurement, on assembled programs run with every process profiled.
#include <gtest/gtest.h>

#include "builtins/tests/text_fixture.h"
#include "debugger/dbg_install.h"
#include "debugger/prof.h"
#include "vm/vm.h"
#include "vm/vm_resources.h"

namespace {

// A clock the test moves: every reading advances user time by 1 ms and real time by 2 ms.
int64_t fake_user = 0, fake_real = 0, fake_system = 0;
bool fake_clock(int64_t *u, int64_t *s, int64_t *r) {
  *u = fake_user += 1;
  *s = fake_system;
  *r = fake_real += 2;
  return true;
}

class ProfTest : public text_test::TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    debugger_install_services();
    saved_profile_ = profile_all;
    profile_all = "1";
    prof_clock = fake_clock;
    prof_on_end = [this](prof_process &pp) { Inspect(pp); };
  }
  void TearDown() override {
    prof_on_end = nullptr;
    profile_all = saved_profile_;
    TextTest::TearDown();
  }
  virtual void Inspect(prof_process &) {}
  // The function record of the object's function named `name`.
  static prof_rec *Function(prof_process &pp, const std::string &name) {
    for (auto &[o, t] : pp.objects)
      for (size_t i = 1; i < t->functions.size(); ++i)
        if (t->functions[i].name == name) return &t->functions[i];
    return nullptr;
  }
  const char *saved_profile_ = nullptr;
};

// sub counts `depth` down and calls itself while it is not 0.
std::string Recursive(int depth) {
  return "object relno=72 flags=NAMES\n"
         "symbol depth LONG|EXTERN\n"
         "function sub entry=sub\n"
         "code\n  NOP\n  PUSH depth\n  PUSHBYTE " + std::to_string(depth) + "\n  MOVE\n"
         "  F_JSR_0P sub\n  JSR_0P \"exit\"\n"
         "sub:\n  SUB_TEXT link sub\n  X_DECR depth\n  PUSH depth\n  F_TBEQ done\n  B_JSR_0P sub\n"
         "done:\n  RET\nlink:\n  SUB_LINK args= locals=\nend\n";
}

struct Seen {
  bool ended = false;
  int32_t max_depth = -1, capacity = 0;
  uint32_t own_count = 0;
  std::vector<uint32_t> level_counts;
  bool level_names = true;
  int32_t record_count = 0;
  size_t pool = 0;
};

class RecursionTest : public ProfTest {
 protected:
  void Inspect(prof_process &pp) override {
    prof_rec *r = Function(pp, "sub");
    seen.ended = pp.closed;
    if (!r) return;
    seen.max_depth = r->max_depth;
    seen.capacity = r->levels_capacity;
    seen.own_count = r->count;
    for (int32_t k = 1; k <= r->max_depth; ++k) {
      prof_rec *l = r->level(k);
      seen.level_counts.push_back(l ? l->count : 0);
      seen.level_names &= l && l->name == "sub" && l->depth == k && l->levels_capacity == -1;
    }
    seen.record_count = pp.record_count;
    seen.pool = pp.level_pool.size();
  }
  Seen seen;
};

TEST_F(RecursionTest, ThreeDeepUsesTheOwnRecordAndTwoLevelRecords) {
  RunText(Recursive(3));
  ASSERT_TRUE(seen.ended) << AllMessages();
  EXPECT_EQ(seen.max_depth, 2);
  EXPECT_EQ(seen.capacity, 5);  // still inline
  EXPECT_EQ(seen.own_count, 1u);
  EXPECT_EQ(seen.level_counts, (std::vector<uint32_t>{1, 1}));
  EXPECT_TRUE(seen.level_names);
  EXPECT_EQ(seen.pool, 2u);
}

TEST_F(RecursionTest, LevelsGrowFromInlineToTenThenDoubling) {
  struct Case {
    int depth;
    int32_t capacity;
  } cases[] = {{5, 5}, {6, 10}, {11, 20}, {25, 40}};
  for (const Case &c : cases) {
    seen = Seen{};
    vm_test::AllEnded() = false;
    RunText(Recursive(c.depth));
    ASSERT_TRUE(seen.ended) << c.depth << AllMessages();
    EXPECT_EQ(seen.max_depth, c.depth - 1) << c.depth;
    EXPECT_EQ(seen.capacity, c.capacity) << c.depth;
    EXPECT_EQ(seen.level_counts, std::vector<uint32_t>(size_t(c.depth - 1), 1)) << c.depth;
    EXPECT_TRUE(seen.level_names) << c.depth;
  }
}

}  // namespace
