// Graphs and their iterators: the walks of a table of graphs run as programs (the visit order,
// neighbours skipped at chosen nodes, initial nodes skipped), the arrival counts through the
// library, and the errors that end the process, a destroyed graph's id among them.
#include <cstring>
#include <set>

#include "base/al_mem.h"
#include "builtins/bi_graph.h"
#include "builtins/tests/core_fixture.h"

namespace {

using text_test::Lines;

// The nodes at which the walk skips the neighbours ("times.close" answers 1 for them).
std::set<std::string> &SkipAt() {
  static std::set<std::string> s;
  return s;
}

// Looks the node name up in SkipAt(). strnlen ends the name at a null byte within the n bytes, so
// bytes after it cannot spoil the lookup. A call without an argument, or with one that get_sval
// does not accept, answers 0, and the neighbours are kept.
int AskSkip(int argc) {
  const char *t;
  int32_t n;
  bool skip = argc >= 1 && get_sval(&t, bi_arg(1), &n, 0) == 0 &&
              SkipAt().count(std::string(t, strnlen(t, size_t(n))));
  result_lval(skip ? 1 : 0);
  return BI_DONE;
}

// One row of the table. Program() turns edges, initials and skip_initials into code, while skip_at
// reaches the run through SkipAt(). The expected visits also end with an is.done answer, the one
// after the last step.
struct Walk {
  std::vector<std::pair<std::string, std::string>> edges;  // in the order added
  std::vector<std::string> initials;
  bool skip_initials;
  std::set<std::string> skip_at;
  std::string visits;  // "is.done before the first step|a|b|..."
};

class GraphTest : public core_test::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    builtin_install("times.close", AskSkip);
  }
  // Writes the walk as assembler text. kRecord is called for each value to be checked, so the
  // order of those calls is the order of the parts in Walk::visits.
  static std::string Program(const Walk &w) {
    std::string rec = core_test::kRecord, code;
    code += "  PUSH g\n  JSR_0 \"graph.create\"\n  MOVE\n";
    for (const auto &e : w.edges)
      code += "  PUSH g\n  PUSHS \"" + e.first + "\"\n  PUSHS \"" + e.second +
              "\"\n  JSR_P \"graph.add.directed.edge\" 3\n";
    // bfiter.create refuses a graph that is not frozen, and a frozen graph takes no more edges, so
    // the freeze has to stand between the last edge and the iterator.
    code += "  PUSH g\n  JSR_P \"graph.freeze\" 1\n  PUSH it\n  PUSH g\n  JSR \"bfiter.create\" 1\n  MOVE\n";
    for (const std::string &i : w.initials)
      code += "  PUSH it\n  PUSHS \"" + i + "\"\n  JSR_P \"bfiter.add.initial\" 2\n";
    if (w.skip_initials) code += "  PUSH it\n  JSR_P \"bfiter.skip.initials\" 1\n";
    code += "  PUSH r\n  PUSH it\n  JSR \"bfiter.is.done\" 1\n  MOVE\n  PUSH r\n  JSR_P \"" + rec + "\" 1\n";
    // Each round steps the iterator and leaves for done when to.next gives 0; otherwise it records
    // the node and asks times.close about it. A 0 goes straight back to loop, a 1 calls
    // skip.neighbors first, while the node is still the current one. The iterator is destroyed
    // before the graph, since graph.destroy fails while an iterator remains.
    code +=
        "loop:\n  PUSH r\n  PUSH it\n  JSR \"bfiter.to.next\" 1\n  MOVE\n  PUSH r\n  TBEQ done\n"
        "  PUSH nm\n  PUSH it\n  JSR \"bfiter.get.current\" 1\n  MOVE\n  PUSH nm\n  JSR_P \"" +
        rec +
        "\" 1\n"
        "  PUSH r\n  PUSH nm\n  JSR \"times.close\" 1\n  MOVE\n  PUSH r\n  TBEQ loop\n"
        "  PUSH it\n  JSR_P \"bfiter.skip.neighbors\" 1\n  BRA loop\n"
        "done:\n  PUSH r\n  PUSH it\n  JSR \"bfiter.is.done\" 1\n  MOVE\n  PUSH r\n  JSR_P \"" +
        rec +
        "\" 1\n"
        "  PUSH it\n  PUSH g\n  JSR_P \"bfiter.destroy\" 2\n  PUSH g\n  JSR_P \"graph.destroy\" 1\n"
        "  PUSH it\n  PUSH g\n  JSR_P \"" +
        rec + "\" 2\n  JSR_0P \"exit\"\n";
    return "object relno=72 flags=NAMES\nsymbol g LONG|EXTERN\nsymbol it LONG|EXTERN\nsymbol r LONG|EXTERN\n"
           "symbol nm STRING|EXTERN 20\ncode\n  NOP\n" +
           code + "end\n";
  }
};

TEST_F(GraphTest, WalksOfTheTable) {
  const std::vector<std::pair<std::string, std::string>> diamond = {
      {"a", "b"}, {"a", "c"}, {"b", "d"}, {"c", "d"}};
  const Walk walks[] = {
      {diamond, {"a"}, false, {}, "1|a|b|c|d|1"},
      {diamond, {"a"}, false, {"b"}, "1|a|b|c|d|1"},             // d keeps c's arrival
      {diamond, {"a"}, false, {"b", "c"}, "1|a|b|c|1"},          // d loses both
      {diamond, {"a"}, true, {}, "1|b|c|d|1"},                   // the initial node is not visited
      {diamond, {"a", "a"}, false, {}, "1|a|b|c|d|1"},           // twice initial: visited once
      {{{"a", "b"}, {"a", "b"}}, {"a"}, false, {"a"}, "1|a|1"},  // both arrivals of b go
      {{{"a", "b"}, {"a", "b"}}, {"a"}, false, {}, "1|a|b|1"},
      {{{"a", "b"}, {"b", "c"}, {"c", "a"}}, {"a"}, false, {}, "1|a|b|c|1"},  // a cycle
      {diamond, {"z"}, false, {}, "1|z|1"},  // an isolated node added by the iterator
  };
  for (const Walk &w : walks) {
    // AskSkip reads this set while the program runs, so it is filled first. The clears keep an
    // earlier row's lines and messages out of this row's result.
    SkipAt() = w.skip_at;
    Lines().clear();
    vm_test::Messages().clear();
    vm_test::AllEnded() = false;
    RunText(Program(w), NextName());
    std::string got;
    // Joins all lines but the last, which holds the two destroyed ids: 1, a, b, 1, 0|0 becomes
    // 1|a|b|1. Writing the bound as i + 1 keeps an empty record from wrapping below zero.
    for (size_t i = 0; i + 1 < Lines().size(); ++i) got += (i ? "|" : "") + Lines()[i];
    EXPECT_EQ(got, w.visits) << AllMessages();
    EXPECT_EQ(Lines().empty() ? "" : Lines().back(), "0|0") << "destroy sets both arguments to 0";
  }
}

TEST(GraphLibrary, ArrivalCountsAndParents) {
  int32_t group = al_group_create(4096, 0);
  graph_record *g = graph_create(group);
  for (auto [a, b] : {std::pair{"a", "b"}, {"a", "c"}, {"b", "d"}, {"c", "d"}})
    ASSERT_TRUE(graph_add_edge(g, a, b));
  EXPECT_EQ(graph_iter_create(g), nullptr);  // not frozen
  graph_freeze(g);
  EXPECT_FALSE(graph_add_edge(g, "d", "e"));
  graph_iter *it = graph_iter_create(g);
  ASSERT_TRUE(it);
  // Done is true before the first step as well as after the last, so it cannot serve as the loop's
  // condition; the result of graph_iter_next does.
  EXPECT_TRUE(graph_iter_done(it));
  ASSERT_TRUE(graph_iter_add_initial(it, "a"));
  std::vector<std::pair<std::string, int>> seen;
  while (graph_iter_next(it)) {
    // The node a counts 1 for being initial, though no edge leads to it; d counts 2, one each from
    // b and c.
    seen.push_back({graph_iter_current(it), graph_iter_arrivals(it)});
    if (seen.back().first == "d") {
      EXPECT_EQ(graph_iter_parent_caused_visit(it, "b"), 1);
      EXPECT_EQ(graph_iter_parent_caused_visit(it, "c"), 1);
      EXPECT_EQ(graph_iter_parent_caused_visit(it, "d"), 0);  // not earlier in the order
    }
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 1}, {"c", 1}, {"d", 2}}));
  EXPECT_FALSE(graph_iter_add_initial(it, "b"));  // no longer initializing
  EXPECT_EQ(graph_iter_current(it), nullptr);
  EXPECT_FALSE(graph_destroy(g));  // its iterator remains
  graph_iter_destroy(it);
  EXPECT_TRUE(graph_destroy(g));
  // A long chain is walked without the machine's stack.
  graph_record *chain = graph_create(group);
  // Edge i joins node i to node i + 1, so 50000 edges make the nodes 0 to 50000, which is 50001
  // visits.
  for (int i = 0; i < 50000; ++i)
    ASSERT_TRUE(graph_add_edge(chain, std::to_string(i).c_str(), std::to_string(i + 1).c_str()));
  graph_freeze(chain);
  graph_iter *ci = graph_iter_create(chain);
  ASSERT_TRUE(graph_iter_add_initial(ci, "0"));
  int visits = 0;
  while (graph_iter_next(ci)) ++visits;
  EXPECT_EQ(visits, 50001);
  graph_iter_destroy(ci);
  EXPECT_TRUE(graph_destroy(chain));
  al_group_delete(group);
}

TEST_F(GraphTest, MisuseEndsTheProcess) {
  std::string rec = core_test::kRecord;
  // graph.destroy sets its argument to 0, so old keeps a copy of the id; that lets a case use the
  // id after the graph is gone.
  const std::string head =
      "object relno=72 flags=NAMES\nsymbol g LONG|EXTERN\nsymbol old LONG|EXTERN\nsymbol it LONG|EXTERN\n"
      "code\n  NOP\n  PUSH g\n  JSR_0 \"graph.create\"\n  MOVE\n  PUSH old\n  PUSH g\n  MOVE\n";
  // The text in said is looked for in the messages. Two of the cases end it before the graph's id,
  // which is known only at run time.
  struct Case {
    std::string code, said;
  } cases[] = {
      {"  PUSHLONG 99\n  JSR_P \"graph.freeze\" 1\n", "graph.freeze: graph 99 not found"},
      {"  PUSH it\n  PUSH g\n  JSR \"bfiter.create\" 1\n  MOVE\n",
       "bfiter.create: could not create iterator"},
      {"  PUSH g\n  JSR_P \"graph.destroy\" 1\n  PUSH old\n  JSR_P \"graph.freeze\" 1\n",
       "graph.freeze: graph "},
      {"  PUSHLONG 7\n  JSR_P \"bfiter.to.next\" 1\n", "bfiter.to.next: iterator 7 not found"},
      {"  PUSH g\n  PUSHS \"a\"\n  PUSHS \"b\"\n  JSR_P \"graph.add.directed.edge\" 3\n  PUSH g\n  JSR_P "
       "\"graph.freeze\" 1\n"
       "  PUSH g\n  PUSHS \"a\"\n  PUSHS \"c\"\n  JSR_P \"graph.add.directed.edge\" 3\n",
       "graph.add.directed.edge: could not add edge"},
      {"  PUSH g\n  JSR_P \"graph.freeze\" 1\n  PUSH it\n  PUSH g\n  JSR \"bfiter.create\" 1\n  MOVE\n"
       "  PUSH it\n  JSR_P \"bfiter.get.current\" 1\n",
       "bfiter.get.current: could not get current node name"},
      {"  PUSH g\n  JSR_P \"graph.freeze\" 1\n  PUSH it\n  PUSH g\n  JSR \"bfiter.create\" 1\n  MOVE\n"
       "  PUSH g\n  JSR_P \"graph.destroy\" 1\n",
       "graph.destroy: DestroyGraph failed for graph "},
  };
  for (const Case &c : cases) {
    Lines().clear();
    vm_test::Messages().clear();
    vm_test::AllEnded() = false;
    // The recorder is called after the faulty code, so a program that ran on past its fault would
    // leave a line in Lines().
    RunText(head + c.code + "  JSR_0P \"" + rec + "\"\n  JSR_0P \"exit\"\nend\n", NextName());
    EXPECT_TRUE(vm_test::Said(c.said)) << c.said << "\n" << AllMessages();
    EXPECT_TRUE(Lines().empty()) << c.said;  // the process ended at the fault
  }
}

}  // namespace
