// The dictionary's services for the virtual machine: domains for the loader, the table-field
// name form, and fmin/fmax of a table field from its domain.
#include <gtest/gtest.h>

#include "base/al_expr.h"
#include "dbc/dbc_install.h"
#include "dbc/dd_services.h"
#include "dbc/tests/dd_fixture.h"
#include "vm/vm_expr.h"
#include "vm/vm.h"
#include "vm/vm_seams.h"
#include "vm/vm_symbol.h"

namespace {

using dd_test::Describe;
using dd_test::DictTest;

TEST_F(DictTest, ServicesForTheVirtualMachine) {
  Describe(dd_test::ReadFixture("fixture.ddl"));
  dbc_install_services();
  // From here on the test goes through the function table vm_dbc, as the virtual machine does, and
  // not to the dictionary directly.
  const vm_domain *d = vm_dbc.find_domain("ttcode");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->length, 6);
  EXPECT_EQ(d->type, DD_STRING);
  EXPECT_EQ(vm_dbc.find_domain("ttnothing"), nullptr);
  vm_dbc.load_package_domains("tt");
  EXPECT_NE(find_package_domains("tt"), nullptr);

  // Accepted names have five letters and three digits, a dot, and a field of two to eight
  // characters that begins with a letter or an underscore. So a1234567 with eight passes and
  // a12345678 with nine does not.
  struct Case {
    const char *name;
    bool ok;
  } names[] = {{"ttadv304.ab", true},  {"ttadv304._a", true},     {"ttadv304.a1234567", true},
               {"ttadv304.a", false},  {"ttadv304.a12345678", false}, {"ttad1304.ab", false},
               {"ttadv30x.ab", false}, {"ttadv304:ab", false},    {"ttadv304.1b", false},
               {"ttadv304.a-", false}, {"", false}};
  for (const Case &c : names) EXPECT_EQ(vm_dbc.is_table_field_name(c.name), c.ok) << c.name;

  struct Bound {
    const char *field;
    bool lower;
    int32_t want;
  } bounds[] = {{"ttdct100.qty", true, 0}, {"ttdct100.qty", false, 1000}, {"ttdct100.kind", true, 1},
                {"ttdct100.kind", false, 5}, {"ttdct100.Refcntd", false, 2147483647}};
  for (const Bound &b : bounds) {
    vm_symbol s{};
    s.name = b.field;
    YyValue v{};
    ASSERT_TRUE(vm_dbc.domain_bound(&s, b.lower, &v)) << b.field;
    EXPECT_EQ(v.type, YY_LONG);
    EXPECT_EQ(v.lval, b.want) << b.field << b.lower;
  }
  // A name that is no table field, or no symbol at all, has no bound.
  vm_symbol plain{};
  plain.name = "counter";
  YyValue v{};
  EXPECT_FALSE(vm_dbc.domain_bound(&plain, true, &v));
  EXPECT_FALSE(vm_dbc.domain_bound(nullptr, true, &v));
  vm_symbol amount{};
  amount.name = "ttdct100.amount";
  ASSERT_TRUE(vm_dbc.domain_bound(&amount, false, &v));
  // The bound takes the type of the field, so this one is a real and not a long.
  EXPECT_EQ(v.type, YY_REAL);
  // The table is global, so the defaults go back for the tests that follow.
  vm_dbc = vm_dbc_defaults();
}

}  // namespace
