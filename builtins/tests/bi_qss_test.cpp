// Quick sort and search: the built-ins on 4GL arrays (a two-key sort, the search modes' cases on
// sorted data with runs, the errors of the key layout and of the count), and the sort and every
// search mode beside Python's sorted and bisect over 10,000 random key layouts and arrays.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "builtins/bi_qss.h"
#include "builtins/tests/core_fixture.h"

namespace {

using core_test::Words;
using text_test::Call;

// The built-ins qss.sort and qss.search are run as rows of a 4GL program over the arrays of
// kSymbols, and the routines beneath them are called directly on random records. The rows depend
// on their order: a row fills an array or a key layout, and the rows after it sort, search or show
// what was left there. The random test keeps the answers of the sort and search, writes them to a
// file with their input, and lets a Python script judge them.
class QssTest : public core_test::CoreTest {};

// The loop variable is unsigned because a signed char 0x80 would be widened to ffffff80, and the
// three characters that fit in b would read "fff" instead of "80".
std::string Hex(const std::string &bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// Records of 6 bytes: a big-endian 32-bit number and a 2-byte text.
std::string Rec(int32_t n, const char *t) {
  // The number goes through uint32_t so that the shifts of a negative one are well defined:
  // Rec(-1, "cc") starts with four bytes ff. t needs at least two characters.
  std::string r(6, 0);
  uint32_t u = uint32_t(n);
  for (int i = 0; i < 4; ++i) r[size_t(i)] = char(u >> (24 - 8 * i));
  r[4] = t[0];
  r[5] = t[1];
  return r;
}

// A key layout has four longs a row: position from 1, flags (1 for descending), type, length. data
// holds five records of 6 bytes, big has 33 rows to exceed the limit, and plain is no array, for
// the error cases.
const char kSymbols[] =
    "symbol data STRING|ARRAY|FIXED|EXTERN 6 5\nsymbol spec LONG|ARRAY|EXTERN 4 2\nsymbol big "
    "LONG|ARRAY|EXTERN 4 33\n"
    "symbol nums LONG|ARRAY|EXTERN 7\nsymbol nspec LONG|ARRAY|EXTERN 4 1\nsymbol key STRING|EXTERN 6\n"
    "symbol plain STRING|EXTERN 6\nsymbol dbl DOUBLE|ARRAY|EXTERN 3\n";

TEST_F(QssTest, SortOnTwoKeys) {
  // The numbers 5 and 7 both occur twice, so the second key has to decide within each pair: 7 "aa"
  // comes before 7 "zz" although the number itself is descending.
  std::string data = Rec(5, "bb") + Rec(7, "zz") + Rec(5, "aa") + Rec(-1, "cc") + Rec(7, "aa");
  std::string want = Rec(7, "aa") + Rec(7, "zz") + Rec(5, "aa") + Rec(5, "bb") + Rec(-1, "cc");
  // The first layout reads as position 1, descending, type 3, then position 5, ascending, type 6,
  // length 2. Sorting four of nums turns 3 1 3 2 into 1 2 3 3 and leaves 9 0 3 where they were.
  RunRows(
      {
          {"!times.total", {"[data]", "\"" + Hex(data) + "\""}},
          {"!times.total",
           {"[spec]", "\"" + Words({1, 1, 3, 0, 5, 0, 6, 2}) + "\""}},  // descending number, text
          {"qss.sort", {"[data]", "[spec]"}, "0"},
          {"!times.on", {"[data]"}, "x:" + Hex(want)},
          {"!times.total", {"[nums]", "\"" + Words({3, 1, 3, 2, 9, 0, 3}) + "\""}},
          {"!times.total", {"[nspec]", "\"" + Words({1, 0, 0, 0}) + "\""}},
          {"qss.sort", {"[nums]", "[nspec]", "4"}, "0"},  // the first four only
          {"!times.on", {"[nums]"}, "[1,2,3,3,9,0,3]"},
          {"qss.sort", {"[nums]", "[nspec]"}, "0"},
          {"!times.on", {"[nums]"}, "[0,1,2,3,3,3,9]"},
      },
      kSymbols);
}

TEST_F(QssTest, SearchModesOnSortedRuns) {
  // nums sorted: 0 1 2 3 3 3 9; the key 3 (a LONG) and a key record for the whole-record mode.
  std::vector<Call> calls = {
      {"!times.total", {"[nums]", "\"" + Words({0, 1, 2, 3, 3, 3, 9}) + "\""}},
      {"!times.total", {"[nspec]", "\"" + Words({1, 0, 0, 0}) + "\""}},
  };
  // Answers are positions from 1, and -1 when nothing fits. The key 3 stands at 4 to 6, so mode 7
  // with 0x100 gives 4, mode 5 (above the key) 7 and mode 8 (below it) 3. Mode 9 takes an equal
  // record or else a lower one: the key 4 gives 6. Mode 10 looks for a record that differs from
  // the key, so the key 0 gives 2.
  struct S {
    int mode;
    int32_t key;
    const char *want;
  } searches[] = {
      {7 | 64 | 0x100, 3, "4"},
      {9 | 64 | 0x100, 3, "4"},
      {6 | 64 | 0x100, 3, "4"},
      {5 | 64 | 0x100, 3, "7"},
      {8 | 64 | 0x100, 3, "3"},
      {8 | 64, -5, "-1"},
      {8 | 64 | 0x100, 10, "7"},
      {9 | 64 | 0x100, 4, "6"},
      {7 | 64, 4, "-1"},
      {5 | 64 | 0x100, 9, "-1"},
      {1 | 64, 0, "1"},
      {2 | 64, 0, "7"},
      {7, 3, "4"},
      {8, 3, "3"},
      {5, 3, "7"},
      {2, 0, "7"},
      {10, 0, "2"},
      {3, 3, "-1"},
      {0, 3, "-1"},
  };
  for (const S &s : searches)
    calls.push_back(
        {"qss.search", {std::to_string(s.mode), std::to_string(s.key), "[nums]", "[nspec]"}, s.want});
  calls.push_back(
      {"qss.search", {std::to_string(7 | 64), "3", "[nums]", "[nspec]", "0"}, "-1"});  // a count below 1
  RunRows(calls, kSymbols);
  // Mode 7 with bit 64 alone gives one of the equal records.
  std::vector<std::string> lines =
      RunLines({calls[0], calls[1], {"qss.search", {std::to_string(7 | 64), "3", "[nums]", "[nspec]"}, "?"}},
               kSymbols);
  // The two rows that fill the arrays write no line, which leaves the search's alone.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0] == "4" || lines[0] == "5" || lines[0] == "6") << lines[0];
}

TEST_F(QssTest, RunsAndKeysOfTextRecords) {
  // The texts are kk kk xx kk kk, so mode 10 with "kk" stops at record 3, and with a count of 2
  // finds no differing record. The second layout row, all zeros, adds no key. With bit 0x80 the
  // key is a whole record: its number 9 matches no record, but the layout covers the text alone,
  // so "xx" is found at 3.
  std::string data = Rec(1, "kk") + Rec(1, "kk") + Rec(2, "xx") + Rec(1, "kk") + Rec(1, "kk");
  RunRows(
      {
          {"!times.total", {"[data]", "\"" + Hex(data) + "\""}},
          {"!times.total", {"[spec]", "\"" + Words({5, 0, 6, 2, 0, 0, 0, 0}) + "\""}},  // the text alone
          {"qss.search", {"10", "\"kk\"", "[data]", "[spec]"}, "3"},
          {"qss.search", {"10", "\"kk\"", "[data]", "[spec]", "2"}, "-1"},
          {"!times.total", {"[key]", "\"" + Hex(Rec(9, "xx")) + "\""}},
          {"qss.search", {std::to_string(7 | 0x80), "[key]", "[data]", "[spec]"}, "3"},
          {"qss.search", {std::to_string(7 | 0x80), "5", "[data]", "[spec]"}, "-21"},
          {"qss.search", {"7", "5", "[data]", "[spec]"}, "-23"},
          {"!times.total", {"[nspec]", "\"" + Words({1, 0, 0, 0}) + "\""}},
          {"qss.search", {"7", "\"kk\"", "[nums]", "[nspec]"}, "-23"},
      },
      kSymbols);
}

TEST_F(QssTest, SpecificationAndCountErrors) {
  // Each row has one thing wrong: spec and big start with a valid first key, so the early errors
  // come from the row count, the kind of variable or the record count. A layout whose first
  // position is 0 has no key at all and gives -18.
  RunRows(
      {
          {"!times.total", {"[spec]", "\"" + Words({1, 0, 3, 0, 0, 0, 0, 0}) + "\""}},
          {"!times.total", {"[big]", "\"" + Words({1, 0, 3, 0}) + "\""}},
          {"qss.sort", {"[data]", "[big]"}, "-14"},   // 33 rows
          {"qss.sort", {"[data]", "[nums]"}, "-14"},  // not two-dimensional
          {"qss.sort", {"[plain]", "[spec]"}, "-12"},
          {"qss.sort", {"[data]", "[plain]"}, "-11"},
          {"qss.sort", {"[data]", "[spec]", "6"}, "-13"},  // more records than the array holds
          {"qss.sort", {"[data]", "[spec]", "-1"}, "-13"},
          {"!times.total", {"[spec]", "\"" + Words({0, 0, 3, 0}) + "\""}},
          {"qss.sort", {"[data]", "[spec]"}, "-18"},
          {"!times.total", {"[spec]", "\"" + Words({4, 0, 3, 0}) + "\""}},
          {"qss.sort", {"[data]", "[spec]"}, "-15"},  // 4 bytes from byte 4 of 6
          {"!times.total", {"[spec]", "\"" + Words({1, 0, 16, 0}) + "\""}},
          {"qss.sort", {"[data]", "[spec]"}, "-16"},
          {"!times.total", {"[spec]", "\"" + Words({1, 0, 6, 7}) + "\""}},
          {"qss.sort", {"[data]", "[spec]"}, "-15"},
          {"!times.total", {"[nspec]", "\"" + Words({2, 0, 0, 0}) + "\""}},
          {"qss.sort", {"[dbl]", "[nspec]"}, "-15"},  // a one-element record has no element 2
      },
      kSymbols);
}

// ---- beside Python ------------------------------------------------------------------------

struct Generated {
  int32_t size;
  qss_key_spec spec;
  std::string records, sorted;
  std::vector<std::pair<int32_t, std::string>> searches;  // mode, key record
  // What qss_search_records returned for each search, in the same order; these are the values
  // under test, not expected ones.
  std::vector<int32_t> answers;
};

// Writes the low width bytes of v, highest first, as numbers lie in string records. The caller
// must leave room for off + width bytes.
void PutBE(std::string &r, int32_t off, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) r[size_t(off + i)] = char(v >> (8 * (width - 1 - i)));
}

TEST(QssOracle, SortAndSearchBesidePython) {
  // A fixed seed gives the same cases in each run, so a reported case number can be found again.
  std::mt19937 rng(104);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  // Small sets of values make equal keys frequent. 0.0 and -0.0 compare equal though their bytes
  // differ, and the texts include a zero byte and one above 0x7F.
  const int32_t ints[] = {-5, 0, 7, 1 << 30, -(1 << 30), 3};
  const double reals[] = {-1.5, 0.0, 2.25, 1e10, -0.0, 3.0};
  const char texts[] = {'a', 'b', ' ', char(0x80), 0};
  std::vector<Generated> cases(10000);
  std::ostringstream in;
  for (Generated &g : cases) {
    int kind = pick(5) == 0 ? pick(2) + 1 : 0;  // mostly STRING arrays
    std::vector<int32_t> rows;
    int nfields = 1 + pick(3);
    int32_t at = 0;
    std::vector<std::pair<int32_t, int32_t>> layout;  // type, offset
    if (kind == 0) {
      const int types[] = {1, 2, 3, 4, 5, 6, 15, 11, 7, 12};
      for (int f = 0; f < nfields; ++f) {
        int type = types[pick(10)], length = 1 + pick(4);
        int width = type == 1 || type == 11   ? 1
                    : type == 2               ? 2
                    : type == 5               ? 8
                    : type == 6 || type == 15 ? length
                                              : 4;
        // A gap of 0 or 1 byte puts fields on odd offsets. The row counts from 1 and layout from
        // 0: a field at 3 is written as position 4.
        at += pick(2);
        rows.insert(rows.end(), {at + 1, pick(2), type, length});
        layout.push_back({type, at});
        at += width;
      }
      // Up to two bytes at the end belong to no key, so records with equal keys can still differ.
      g.size = at + pick(3);
    } else {
      int32_t elements = nfields + pick(3), es = kind == 1 ? 4 : 8;
      // Two keys may name the same element. Type and length stay 0, as in the layouts for nums.
      for (int f = 0; f < nfields; ++f) rows.insert(rows.end(), {1 + pick(elements), pick(2), 0, 0});
      g.size = elements * es;
    }
    ASSERT_EQ(qss_parse_spec(rows.data(), int(rows.size() / 4), qss_data_kind(kind), g.size, &g.spec), 0);
    int count = pick(30);
    // Every byte is first filled from texts, then the numeric fields are written over it; text
    // fields and gaps keep the filling.
    auto make = [&]() {
      std::string r(size_t(g.size), 0);
      for (int32_t i = 0; i < g.size; ++i) r[size_t(i)] = texts[pick(5)];
      if (kind == 0) {
        for (auto [type, off] : layout) {
          if (type == 1 || type == 11)
            r[size_t(off)] = char(pick(3) * 0x7F);
          else if (type == 2)
            PutBE(r, off, uint16_t(int16_t(ints[pick(6)] % 300)), 2);
          else if (type == 4) {
            float f = float(reals[pick(6)]);
            uint32_t u;
            std::memcpy(&u, &f, 4);
            PutBE(r, off, u, 4);
          } else if (type == 5) {
            uint64_t u;
            std::memcpy(&u, &reals[pick(6)], 8);
            PutBE(r, off, u, 8);
          } else if (type != 6 && type != 15) {
            PutBE(r, off, uint32_t(ints[pick(6)]), 4);
          }
        }
      } else {
        // Elements of numeric arrays are copied in the machine's own byte order, unlike the
        // big-endian numbers inside string records.
        int32_t es = kind == 1 ? 4 : 8;
        for (int32_t e = 0; e < g.size / es; ++e) {
          if (kind == 1)
            std::memcpy(&r[size_t(e * 4)], &ints[pick(6)], 4);
          else
            std::memcpy(&r[size_t(e * 8)], &reals[pick(6)], 8);
        }
      }
      return r;
    };
    for (int i = 0; i < count; ++i) g.records += make();
    g.sorted = g.records;
    qss_sort_records(reinterpret_cast<unsigned char *>(g.sorted.data()), count, g.size, g.spec);
    const int modes[] = {1, 2, 5, 6, 7, 8, 9, 10};
    for (int s = 0; s < 4; ++s) {
      int32_t mode = modes[pick(8)];
      // Bit 64 is used together with 0x100, since alone it may give any of several equal records
      // and there would be no single answer to compare.
      if (pick(2)) mode |= 64 | 0x100;
      // About half the keys are copies of a record, so that searches also hit. With no records the
      // test of count comes first, because pick(0) would divide by zero.
      std::string key =
          count && pick(2) ? g.records.substr(size_t(pick(count)) * size_t(g.size), size_t(g.size)) : make();
      const std::string &where = (mode & 64) ? g.sorted : g.records;
      g.searches.push_back({mode, key});
      g.answers.push_back(qss_search_records(mode, reinterpret_cast<const unsigned char *>(key.data()),
                                             reinterpret_cast<const unsigned char *>(where.data()), count,
                                             g.size, g.spec));
    }
    in << g.size << ' ' << g.spec.count;
    // Python gets the layout as qss_parse_spec stored it, not the rows it was made from.
    for (int f = 0; f < g.spec.count; ++f) {
      const qss_field &q = g.spec.fields[f];
      in << ' ' << q.offset << ',' << q.flags << ',' << q.type << ',' << q.length;
    }
    in << ' ' << (count ? Hex(g.records) : "-") << ' ' << (count ? Hex(g.sorted) : "-");
    for (size_t s = 0; s < g.searches.size(); ++s)
      in << ' ' << g.searches[s].first << ':' << Hex(g.searches[s].second) << ':' << g.answers[s];
    in << '\n';
  }
  std::string input = ::testing::TempDir() + "qss_cases.txt",
              output = ::testing::TempDir() + "qss_results.txt";
  { std::ofstream(input) << in.str(); }
  std::string command =
      "python3 " + std::string(NTV_SOURCE_DIR) + "/builtins/tests/qss_oracle.py < " + input + " > " + output;
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream results(output);
  std::string line;
  int n = 0, bad = 0;
  while (std::getline(results, line)) {
    if (line != "ok" && ++bad <= 10) ADD_FAILURE() << "case " << n << ": " << line;
    ++n;
  }
  // Catches a script that stopped early yet returned 0; bad also counts the failures beyond the
  // ten that are printed.
  EXPECT_EQ(n, 10000);
  EXPECT_EQ(bad, 0);
}

}  // namespace
