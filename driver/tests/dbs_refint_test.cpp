// The null values that nullification writes into a key, part by part, for every driver column
// type, and the message (with nothing written) for a type that has none.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/dbs_dd.h"
#include "driver/dbs_refint.h"
#include "tests/captured_log.h"

namespace {

dbs_column Column(uint8_t type, int16_t size) {
  dbs_column c{};
  std::snprintf(c.name, sizeof c.name, "c%d", int(type));
  c.type = type;
  c.size = size;
  return c;
}

TEST(NullifyKey, EachPartTakesItsTypesNullValue) {
  struct Case {
    uint8_t type;
    int16_t size;
    std::vector<uint8_t> null;  // what the part holds afterwards
  } cases[] = {
      {DBS_T_BYTE, 1, {0}},
      {DBS_T_SHORT, 2, {0, 0}},
      {DBS_T_LONG, 4, {0, 0, 0, 0}},
      {DBS_T_FLOAT, 4, {0, 0, 0, 0}},
      {DBS_T_DATE, 4, {0, 0, 0, 0}},
      {DBS_T_TIME, 4, {0, 0, 0, 0}},
      {DBS_T_DOUBLE, 8, std::vector<uint8_t>(8, 0)},
      {DBS_T_STRING, 5, std::vector<uint8_t>(5, ' ')},
      {DBS_T_MBSTRING, 6, std::vector<uint8_t>(6, ' ')},
      {DBS_T_BINARY, 3, {0, 0, 0}},
      {10, 3, {0x77, 0x77, 0x77}},  // no null value: left as it was
  };
  std::vector<dbs_column> columns;
  std::vector<uint8_t> expected;
  for (const Case &c : cases) {
    columns.push_back(Column(c.type, c.size));
    expected.insert(expected.end(), c.null.begin(), c.null.end());
  }
  std::vector<dbs_column *> parts;
  for (dbs_column &c : columns) parts.push_back(&c);
  std::vector<uint8_t> key(expected.size() + 1, 0x77);
  ntv_test::CapturedLogBlocks log;
  nullify_key(parts.data(), int(parts.size()), key.data());
  EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.end() - 1), expected);
  EXPECT_EQ(key.back(), 0x77) << "nothing past the key";
  ASSERT_EQ(log.with("unknown type in nullify_key 012\n").size(), 1u);
  EXPECT_EQ(log.with("unknown type in nullify_key")[0].keyword, "nullify_key");
}

}  // namespace
