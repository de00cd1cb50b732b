// The built-in function registry: its 988 names in the 1013-bucket hash with sorted chains,
// installation by the owning modules, the reverse lookup of names, and the stand-by handlers
// of unknown and not-yet-installed names.
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "base/al_hash.h"
#include "vm/tests/vm_test_env.h"
#include "vm/vm_builtins.h"
#include "vm/vm_seams.h"

namespace {

using vm_test::Said;

// Works the bucket out independently of the registry, so the chain checks compare two
// computations. The first character seeds the value and is then added again at index 0; even
// positions add and odd ones multiply. For "abs": 97 + 97 = 194, 194 * 98 = 19012, 19012 + 115 =
// 19127, and 19127 % 1013 = 893. Overflow wraps modulo 2^32.
uint32_t Bucket(const char *name) {
  uint32_t h = static_cast<unsigned char>(name[0]);
  for (int i = 0; name[i]; ++i) {
    // Read as unsigned, so a byte above 127 isn't sign-extended into the sum or product.
    uint32_t c = static_cast<unsigned char>(name[i]);
    h = (i % 2 == 0) ? h + c : h * c;
  }
  return h % 1013;
}

TEST(Registry, NamesHashAndChains) {
  builtin_hash_init();
  AlHashTable *h = builtin_hash();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->bucket_count, 1013u);
  std::set<std::string> names;
  int n = 0;
  // The table ends at an entry with a null name. The set drops duplicates, so equal sizes below
  // prove that the names are distinct.
  for (const builtin_entry *e = builtin_table; e->name; ++e, ++n) names.insert(e->name);
  EXPECT_EQ(n, 988);
  EXPECT_EQ(names.size(), 988u);
  EXPECT_EQ(builtin_table[988].name, nullptr);
  EXPECT_EQ(al_hash_count(h), 988);
  EXPECT_EQ(Bucket("abs"), 893u);
  EXPECT_EQ(Bucket(""), 0u);
  builtin_entry *abs = builtin_lookup("abs");
  ASSERT_NE(abs, nullptr);
  EXPECT_STREQ(abs->name, "abs");
  // The entry may be the head of its chain or stand further down, so the chain is walked when the
  // head is another name.
  EXPECT_EQ(h->buckets[893] == abs || [&] {
    for (auto *e = static_cast<builtin_entry *>(h->buckets[893]); e; e = e->next)
      if (e == abs) return true;
    return false;
  }(), true);
  // Every chain is sorted, and every name sits in its own bucket.
  for (uint32_t b = 0; b < 1013; ++b)
    for (auto *e = static_cast<builtin_entry *>(h->buckets[b]); e; e = e->next) {
      EXPECT_EQ(Bucket(e->name), b) << e->name;
      if (e->next) {
        // Strictly less, so a name standing twice in a chain fails as well as a wrong order.
        EXPECT_LT(std::strcmp(e->name, e->next->name), 0) << e->name;
      }
    }
  for (const char *name : {"sleep", "vms.send", "argv$", "form.control", "xmlstatisticssqlcache", "#input"})
    EXPECT_NE(builtin_lookup(name), nullptr) << name;
  EXPECT_EQ(builtin_lookup("Abs"), nullptr);  // case-sensitive
  EXPECT_EQ(builtin_lookup("no.such.builtin"), nullptr);
  EXPECT_STREQ(builtin_owner(builtin_lookup("form.control")), "ui");
  EXPECT_STREQ(builtin_owner(builtin_lookup("sleep")), "vm");
  EXPECT_STREQ(builtin_owner(builtin_lookup("dbg.process.step")), "debugger");
  EXPECT_STREQ(builtin_owner(builtin_lookup("lookupkey.hash")), "builtins");
  EXPECT_STREQ(builtin_owner(builtin_lookup("seq.open")), "builtins");
}

int close_handler(int) { return 1; }
// Never installed under a name, so the reverse lookup has to give an empty string for it.
int stranger(int) { return 2; }
int permission_handler(int) { return 1; }
int form_control_handler(int) { return 1; }
const char *form_control_name(int32_t) { return "form.control(open)"; }

TEST(Registry, InstallAndNameOf) {
  // One handler serves four names, yet the reverse lookup can return only one of them.
  for (const char *n : {"ims.close", "dir.close", "pipe.close", "seq.close"}) ASSERT_EQ(builtin_install(n, close_handler), 0);
  EXPECT_STREQ(builtin_name_of(close_handler, -1), "seq.close");
  ASSERT_EQ(builtin_install("get.db.permission", permission_handler), 0);
  ASSERT_EQ(builtin_install("db.permission", permission_handler), 0);
  EXPECT_STREQ(builtin_name_of(permission_handler, -1), "db.permission");
  ASSERT_EQ(builtin_install("form.control", form_control_handler, form_control_name), 0);
  // The entry's name function supplies the text here, in place of the plain table name
  // "form.control".
  EXPECT_STREQ(builtin_name_of(form_control_handler, -1), "form.control(open)");
  EXPECT_STREQ(builtin_name_of(stranger, -1), "");
  EXPECT_STREQ(builtin_name_of(builtin_not_installed, -1), "");
  EXPECT_EQ(builtin_install("no.such.builtin", close_handler), -1);
  EXPECT_EQ(builtin_bind("seq.close"), close_handler);
  EXPECT_EQ(builtin_bind("sleep"), builtin_not_installed);
  EXPECT_EQ(builtin_bind("no.such.builtin"), undefined_builtin);
}

class StandByTest : public vm_test::VmTest {};

TEST_F(StandByTest, CallsOfMissingHandlersEndTheProcess) {
  ntv_test::TempDir dir;
  std::string path = dir.file("oprog");
  // One name is in the registry and the other is not; they take indexes 0 and 1 in the object.
  Write(path, "builtin sleep\nbuiltin not.a.builtin\ncode\n  JSR_0 sleep\n  RET\n");
  ASSERT_EQ(start_process_object(path.c_str(), nullptr, 0), 0) << vm_test::Messages()[0];
  object_in_process *o = vm_regs.cur_object;
  EXPECT_EQ(o->builtins[0], builtin_not_installed);
  // The handler is called directly, so the index from which it finds the name to report is set by
  // hand.
  vm_regs.cur_builtin_index = 0;
  o->builtins[0](0);
  EXPECT_TRUE(Said("4:(sleep) undefined function"));
  EXPECT_EQ(proc_->state, PS_ENDED);
  // An index beyond the called names reports nothing.
  vm_test::Messages().clear();
  // Only indexes 0 and 1 exist in this object.
  vm_regs.cur_builtin_index = 7;
  undefined_builtin(0);
  EXPECT_TRUE(vm_test::Messages().empty());
}

}  // namespace
