// Row buffers: the cache size from the resource, fixed and variable record formats byte by byte,
// a grown row's one hop, many rows back as written, array columns, and the spill file: its name,
// mode, exclusive creation past planted files and links, a full disk and a failed removal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/al_log.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_vs_buffer.h"

namespace {

// Fills row buffers with very few rows in memory, so that rows spill to a file, and checks both
// the bytes in that file and the rows read back. The suite makes a temporary directory and names
// it in VSE_TMP before a buffer opens its file, which lets the tests find the file and look into
// it. Log text is gathered in a string shared by the suite. After each test no spill file may be
// left, whether the test cleared its buffer or let it go out of scope.
std::string tmp_dir;
std::string logged;

// Counts by the prefix "sql", so other files a test puts into the directory, such as "target", are
// not taken for spill files.
std::vector<std::string> SpillFiles() {
  std::vector<std::string> names;
  DIR *d = opendir(tmp_dir.c_str());
  while (dirent *e = readdir(d))
    if (std::string(e->d_name).rfind("sql", 0) == 0) names.push_back(e->d_name);
  closedir(d);
  return names;
}

// A file that cannot be opened gives an empty string, which then fails the caller's comparison.
std::string FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class VSBufferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An array and not a pointer to a literal, as mkdtemp writes the final name over the X's.
    char pattern[] = "/tmp/vsbufXXXXXX";
    tmp_dir = mkdtemp(pattern);
    setenv("VSE_TMP", tmp_dir.c_str(), 1);
    // Static because the log calls it during later tests, long after this function has returned.
    static constexpr LogEventSink sink = {
        [](const char *, const char *, int, int, int) -> void * {
          static int event;
          return &event;
        },
        [](void *, const char *text) { logged += text; },
        [](void *, int) {},
        [](int) {},
    };
    log_set_event_sink(&sink);
    log_set_event_mode(1);
    log_setup_mask(LOG_FILE);
  }
  // rmdir removes only an empty directory, so tests must delete whatever they plant in it.
  static void TearDownTestSuite() { rmdir(tmp_dir.c_str()); }
  // The cache size is a process-wide setting; this undoes the small sizes other tests choose.
  void SetUp() override { sql_vs_buffer_set_cache_rows(-1); }
  // Buffers local to the test body are destroyed by now, so this also checks that the destructor
  // removes the file.
  void TearDown() override { EXPECT_TRUE(SpillFiles().empty()); }
};

// Owns the descriptors and the pointer array the buffer's constructor takes. The pointers lead
// into `d`, so a copy of this struct would still point into the original; the tests keep one
// object beside its buffer.
struct Columns {
  std::vector<ColumnDescriptor> d;
  std::vector<const ColumnDescriptor *> p;
  explicit Columns(std::vector<ColumnDescriptor> list) : d(std::move(list)) {
    for (const ColumnDescriptor &c : d) p.push_back(&c);
  }
};

// FIXED alone does not give fixed records: RAW with length -1 makes them variable, as a case of
// RecordFormats shows.
ColumnDescriptor Fixed(int32_t type, int32_t length = 0) {
  return ColumnDescriptor(type, "c", length, 0, ColumnDescriptor::FIXED, ColumnDescriptor::NULLABLE, 1);
}
ColumnDescriptor Variable(int32_t type, int32_t depth = 1) {
  return ColumnDescriptor(type, "v", 100, 0, ColumnDescriptor::VARIABLE, ColumnDescriptor::NULLABLE, depth);
}

// Callers pass data() of the returned temporary, which lives until the end of that statement; the
// buffer has to have its own copy by then.
std::vector<SQLValueStore> IntStr(int32_t i, const std::string &s) {
  std::vector<SQLValueStore> row(2);
  row[0].SetInteger(i);
  row[1].SetString(s.data(), uint32_t(s.size()));
  return row;
}

std::string Str(const SQLValueStore &v) { return std::string(v.GetData(), v.GetLength()); }

TEST_F(VSBufferTest, CacheRowsAndTheOneSpillFile) {
  // Two rows is the smallest cache the resource can ask for; -1, 0 and 1 all give the default of
  // 71.
  struct Case {
    int32_t resource, capacity;
  } cases[] = {{-1, 71}, {0, 71}, {1, 71}, {2, 2}, {5, 5}};
  Columns cols({Fixed(SQL_INTEGER)});
  for (const Case &c : cases) {
    sql_vs_buffer_set_cache_rows(c.resource);
    SQLVSBuffer buffer(1, cols.p.data());
    EXPECT_EQ(buffer.CacheCapacity(), c.capacity);
    SQLValueStore v;
    SQLRowRef ref;
    for (int32_t i = 0; i < c.capacity; ++i) v.SetInteger(i), buffer.AddRow(ref, &v);
    EXPECT_TRUE(SpillFiles().empty()) << c.resource;
    // One row more than the cache holds: the oldest must leave memory, and that creates the file.
    v.SetInteger(-1), buffer.AddRow(ref, &v);
    ASSERT_EQ(SpillFiles().size(), 1u) << c.resource;
    v.SetInteger(-2), buffer.AddRow(ref, &v);
    EXPECT_EQ(SpillFiles().size(), 1u) << c.resource;
    struct stat st;
    ASSERT_EQ(stat(buffer.SpillFileName().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(buffer.SpillFileName().rfind(tmp_dir + "/sql", 0), 0u);
    // The first row was spilled by the adds above, so this reads it back from the start of the
    // file.
    EXPECT_EQ(buffer.GetRow({0, 0})->GetInteger(), 0);
    buffer.Clear();
    EXPECT_TRUE(SpillFiles().empty()) << c.resource;
  }
}

// The bytes of the first record, spilled, for one row of the given columns.
TEST_F(VSBufferTest, RecordFormats) {
  sql_vs_buffer_set_cache_rows(2);
  auto str = [](const char *s) {
    SQLValueStore v;
    v.SetString(s, uint32_t(std::strlen(s)));
    return v;
  };
  auto null_int = [] {
    SQLValueStore v;
    // The 9 must not reach the file: the expected record has four zero bytes for the null column.
    v.SetInteger(9);
    v.SetNull();
    return v;
  };
  auto integer = [](int32_t i) {
    SQLValueStore v;
    v.SetInteger(i);
    return v;
  };
  auto real = [](double d) {
    SQLValueStore v;
    v.SetReal(d);
    return v;
  };
  auto ts = [](int64_t t) {
    SQLValueStore v;
    v.SetTimestamp(t);
    return v;
  };
  auto raw = [](const char *s) {
    SQLValueStore v;
    v.SetRaw(s, uint32_t(std::strlen(s)));
    return v;
  };
  auto ml = [](const char *lang, const char *s) {
    SQLValueStore v;
    v.SetMLString(lang, s, uint32_t(std::strlen(s)));
    return v;
  };
  // Every record has a byte of null bits, lowest bit for the first column; the second case has
  // 0x01 for its null first column. Integers and text lengths are stored high byte first, reals
  // and timestamps low byte first. A variable record adds a 12-byte header in front: payload
  // length, a state and an offset. For "ab" and a null string the payload is 1 + 4 + 2 = 7, as the
  // null takes no bytes.
  struct Case {
    const char *what;
    std::vector<ColumnDescriptor> columns;
    std::vector<SQLValueStore> row;
    uint32_t fixed_size;  // 0: variable records
    // Built with an explicit length, since the bytes contain zeros that would end a plain C
    // string.
    std::string record;
  } cases[] = {
      {"INTEGER, STRING(5)", {Fixed(SQL_INTEGER), Fixed(SQL_STRING, 5)}, {integer(0x01020304), str("ab")}, 10,
       std::string("\0\x01\x02\x03\x04" "ab   ", 10)},
      {"null INTEGER, INTEGER -1", {Fixed(SQL_INTEGER), Fixed(SQL_INTEGER)}, {null_int(), integer(-1)}, 9,
       std::string("\x01\xff\xff\xff\xff\0\0\0\0", 9)},
      {"REAL 1.0 from an INTEGER store, TIMESTAMP 258", {Fixed(SQL_REAL), Fixed(SQL_TIMESTAMP)}, {integer(1), ts(258)},
       17, std::string("\0\0\0\0\0\0\0\xf0\x3f\x02\x01\0\0\0\0\0\0", 17)},
      {"REAL 0.5", {Fixed(SQL_REAL)}, {real(0.5)}, 9, std::string("\0\0\0\0\0\0\0\xe0\x3f", 9)},
      {"short RAW(4)", {Fixed(SQL_RAW, 4)}, {raw("\x7f")}, 5, std::string("\0\x7f\0\0\0", 5)},
      {"ML STRING(3)", {Fixed(SQL_ML_STRING, 3)}, {ml("eng", "a")}, 7, std::string("\0enga  ", 7)},
      {"variable STRING 'ab', null STRING", {Variable(SQL_STRING), Variable(SQL_STRING)}, {str("ab"), [] {
         SQLValueStore v;
         v.SetString("x", 1);
         v.SetNull();
         return v;
       }()},
       0, std::string("\x07\0\0\0\x01\0\0\0\0\0\0\0" "\x02\0\0\0\x02" "ab", 19)},
      {"variable ML STRING", {Variable(SQL_ML_STRING)}, {ml("deu", "q")}, 0,
       std::string("\x09\0\0\0\x01\0\0\0\0\0\0\0" "\0deu\0\0\0\x01q", 21)},
      {"variable RAW", {Fixed(SQL_RAW, -1)}, {raw("\x01\x02")}, 0,
       std::string("\x07\0\0\0\x01\0\0\0\0\0\0\0" "\0\0\0\0\x02\x01\x02", 19)},
  };
  for (Case &c : cases) {
    Columns cols(c.columns);
    SQLVSBuffer buffer(int32_t(cols.p.size()), cols.p.data());
    EXPECT_EQ(buffer.HasFixedRecords(), c.fixed_size != 0) << c.what;
    EXPECT_EQ(buffer.FixedRecordSize(), c.fixed_size) << c.what;
    SQLRowRef first, ref;
    buffer.AddRow(first, c.row.data());
    for (int i = 0; i < 2; ++i) buffer.AddRow(ref, c.row.data());  // the first row leaves memory
    EXPECT_EQ(FileBytes(buffer.SpillFileName()).substr(0, c.record.size()), c.record) << c.what;
    const SQLValueStore *back = buffer.GetRow(first);
    for (size_t i = 0; i < c.row.size(); ++i) {
      // Fixed records do not return each value as given: an integer in a REAL column comes back as
      // 1.0, RAW has its full declared length and STRING is padded with blanks.
      if (c.row[i].IsNull()) EXPECT_TRUE(back[i].IsNull()) << c.what;
      else if (c.columns[i].type == SQL_REAL) EXPECT_EQ(back[i].GetReal(), c.row[i].GetType() == SQL_REAL ? c.row[i].GetReal() : 1.0);
      else if (c.columns[i].type == SQL_RAW && c.fixed_size) EXPECT_EQ(back[i].GetLength(), uint32_t(c.columns[i].length));
      else if (c.columns[i].type == SQL_STRING && c.fixed_size) EXPECT_EQ(Str(back[i]), "ab   ") << c.what;
      else EXPECT_TRUE(back[i].IsEqual(c.row[i])) << c.what << " column " << i;
    }
  }
}

TEST_F(VSBufferTest, GrownVariableRowMovesOneHop) {
  sql_vs_buffer_set_cache_rows(2);
  Columns cols({Fixed(SQL_INTEGER), Variable(SQL_STRING)});
  SQLVSBuffer buffer(2, cols.p.data());
  std::vector<SQLRowRef> refs(4);
  for (int32_t i = 0; i < 4; ++i) buffer.AddRow(refs[i], IntStr(i, "r").data());  // rows 0 and 1 spilled
  // Each record is 12 bytes of header, 1 of null bits, 4 of integer and 5 of length and text, 22
  // in all. Four of them end at 88, where the next record goes.
  uint32_t end_before = refs[3].offset + 12 + 1 + 4 + 5;
  // The change is made in the cached row and reaches the file when the row is pushed out of
  // memory.
  SQLValueStore *row0 = buffer.GetRowForUpdate(refs[0]);
  row0[1].SetString("grown row", 9);
  for (int i = 0; i < 2; ++i) buffer.GetRow(refs[2 + i]);  // row 0 leaves memory again
  buffer.GetRow(refs[1]);
  std::string file = FileBytes(buffer.SpillFileName());
  // The old place keeps its payload length of 10 and gets state 3 with the new offset, so
  // references handed out earlier stay valid. Putting the offset in one char works because 88 and
  // later 118 are below 256.
  EXPECT_EQ(file.substr(0, 12), std::string("\x0a\0\0\0\x03\0\0\0", 8) + std::string(1, char(end_before)) +
                                    std::string("\0\0\0", 3));
  // The moved record has 1 + 4 + 4 + 9 = 18 (0x12) bytes of payload, state 2 and no further
  // offset.
  EXPECT_EQ(file.substr(end_before, 12), std::string("\x12\0\0\0\x02\0\0\0\0\0\0\0", 12));

  // Grown once more: still one hop from its own offset.
  buffer.GetRowForUpdate(refs[0])[1].SetString("grown row, again", 16);
  for (int i = 0; i < 2; ++i) buffer.GetRow(refs[2 + i]);
  file = FileBytes(buffer.SpillFileName());
  // 88 + 12 + 18 = 118. The first record's offset is rewritten to it, so no chain through the
  // place at 88 builds up.
  uint32_t second = end_before + 12 + 0x12;
  EXPECT_EQ(uint8_t(file[8]), second);

  buffer.Rewind();
  std::vector<std::string> seen;
  while (const SQLValueStore *row = buffer.NextRow()) seen.push_back(std::to_string(row[0].GetInteger()) + Str(row[1]));
  // The scan gives row 0 at its original position and once; the records it was moved to are not
  // returned as rows of their own.
  EXPECT_EQ(seen, (std::vector<std::string>{"0grown row, again", "1r", "2r", "3r"}));
}

TEST_F(VSBufferTest, ManyRowsBackAsWritten) {
  Columns cols({Fixed(SQL_INTEGER), Variable(SQL_STRING), Fixed(SQL_REAL)});
  SQLVSBuffer buffer(3, cols.p.data());
  constexpr int kRows = 100000;
  std::vector<SQLRowRef> refs(kRows);
  std::vector<SQLValueStore> row(3);
  // Derives a row from its number alone, so the check can rebuild it without keeping 100000 rows.
  // It covers empty strings (every 13th) and nulls (every 5th), and quarters are exact in a
  // double, so they compare equal.
  auto make = [&](int i) {
    row[0].SetInteger(i * 7);
    std::string s(size_t(i % 13), char('a' + i % 26));
    row[1].SetString(s.data(), uint32_t(s.size()));
    if (i % 5 == 0) row[1].SetNull();
    row[2].SetReal(i / 4.0);
  };
  // Overwrites the shared `row`, so it must not run between make and the AddRow that uses it.
  auto check = [&](int i, const SQLValueStore *got) {
    make(i);
    for (int c = 0; c < 3; ++c)
      if (!got[c].IsEqual(row[size_t(c)])) return false;
    return true;
  };
  for (int i = 0; i < kRows; ++i) make(i), buffer.AddRow(refs[size_t(i)], row.data());
  int bad = 0;
  buffer.Rewind();
  int i = 0;
  while (const SQLValueStore *got = buffer.NextRow()) bad += !check(i++, got);
  EXPECT_EQ(i, kRows);
  // Backward steps of 997 reach rows far apart, unlike the scan, so they test the references and
  // not just the order.
  for (int j = kRows - 1; j >= 0; j -= 997) bad += !check(j, buffer.GetRow(refs[size_t(j)]));
  EXPECT_EQ(bad, 0);
}

TEST_F(VSBufferTest, ArrayColumnKeepsEveryElement) {
  sql_vs_buffer_set_cache_rows(2);
  for (bool fixed : {true, false}) {
    Columns cols({fixed ? ColumnDescriptor(SQL_ML_STRING, "m", 4, 0, ColumnDescriptor::FIXED, 2, 3)
                        : Variable(SQL_ML_STRING, 3)});
    SQLVSBuffer buffer(1, cols.p.data());
    SQLValueStore v;
    v.SetArray(3);
    v.Element(0).SetMLString("eng", "x", 1);
    // Null after being set, to show that a null element keeps its place and does not shift the two
    // behind it.
    v.Element(0).SetNull();
    v.Element(1).SetMLString("deu", "zwei", 4);
    v.Element(2).SetMLString("fra", "tr", 2);
    SQLRowRef first, ref;
    buffer.AddRow(first, &v);
    for (int i = 0; i < 2; ++i) buffer.AddRow(ref, &v);
    const SQLValueStore *back = buffer.GetRow(first);
    ASSERT_EQ(back->GetType(), SQL_ARRAY);
    ASSERT_EQ(back->GetLength(), 3u);
    EXPECT_TRUE(back->Element(0).IsNull());
    EXPECT_STREQ(back->Element(1).GetLanguage(), "deu");
    EXPECT_EQ(Str(back->Element(1)), "zwei");
    EXPECT_STREQ(back->Element(2).GetLanguage(), "fra");
    // The fixed column has length 4, so "tr" gains two blanks, while "zwei" fills it and looks the
    // same in both formats.
    EXPECT_EQ(Str(back->Element(2)), fixed ? "tr  " : "tr");
  }
}

TEST_F(VSBufferTest, Names) {
  // The number is written in base 52, lowest digit first, with a to z as 0 to 25 and A to Z as 26
  // to 51. So 52 is digit 0 then 1, "ab", and 0 has no digits at all.
  struct Case {
    const char *dir;
    uint32_t n;
    const char *name;
  } cases[] = {
      {"/t", 0, "/t/sql"}, {"", 1, "sqlb"}, {"/t", 51, "/t/sqlZ"}, {"/t", 52, "/t/sqlab"}, {"d", 53, "d/sqlbb"},
  };
  for (const Case &c : cases) EXPECT_EQ(SQLTempFile::NameFor(c.dir, c.n), c.name);
  // The process id goes above the low 16 bits: 1 * 65536 + 5 = 65541.
  EXPECT_EQ(SQLTempFile::Draw(5, 1), 65541u);
  EXPECT_EQ(SQLTempFile::Draw(0x18005, 1), 65541u) << "15 random bits";
  EXPECT_EQ(SQLTempFile::Draw(5, 0x12345), 0x23450005u) << "the process id shifted in 32 bits";
  EXPECT_NE(SQLTempFile::Draw(5, 0x10001), SQLTempFile::Draw(5, 0x10002));
}

TEST_F(VSBufferTest, PlantedFileOrLinkLeadsToAnotherName) {
  SQLTempFile seed;
  // Without this, the first Open in the loop would seed the generator again and undo srand(77),
  // and the planted name would not be the one drawn.
  seed.Open();  // the generator is seeded by the first name
  seed.Close();
  std::string target = tmp_dir + "/target";
  for (bool link : {false, true}) {
    std::srand(77);
    int draw = std::rand();
    // Seeding again makes Open draw the same number, so its first choice is exactly the planted
    // name.
    std::srand(77);
    std::string planted = SQLTempFile::NameFor(tmp_dir.c_str(), SQLTempFile::Draw(draw, int(getpid())));
    { std::ofstream(link ? target : planted) << "keep"; }
    if (link) ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
    SQLTempFile file;
    file.Open();
    EXPECT_NE(file.Name(), planted);
    file.WriteAt(0, "spill", 5);
    // Read through the link's target in the second round: writing through the link would have
    // changed it.
    EXPECT_EQ(FileBytes(link ? target : planted), "keep");
    file.Close();
    unlink(planted.c_str());
    unlink(target.c_str());
  }
}

TEST_F(VSBufferTest, FullDiskThrowsAndLosesNothing) {
  sql_vs_buffer_set_cache_rows(2);
  Columns cols({Fixed(SQL_INTEGER), Fixed(SQL_STRING, 5)});
  SQLVSBuffer buffer(2, cols.p.data());
  // By default this signal ends the process when a write passes the limit; ignored, the write
  // fails with an error the buffer can report.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit before;
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit limit = before;
  // Records are 1 + 4 + 5 = 10 bytes, so row 3 would need bytes 30 to 39. Only the soft limit is
  // lowered, which lets the test raise it again.
  limit.rlim_cur = 35;  // rows 0 to 2 fit, row 3 does not
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::vector<SQLRowRef> refs(6);
  for (int32_t i = 0; i < 5; ++i) buffer.AddRow(refs[i], IntStr(i, "v" + std::to_string(i)).data());
  try {
    buffer.AddRow(refs[5], IntStr(5, "v5").data());
    ADD_FAILURE() << "the sixth row spills row 3 past the limit";
  } catch (const SQLException &e) {
    EXPECT_STREQ(e.SqlState(), "QP020");
    EXPECT_EQ(e.Native(), 311);
  }
  EXPECT_EQ(buffer.GetRow(refs[3])->GetInteger(), 3) << "the row that could not leave memory";
  // No padding yet: the row has not been through a fixed record. After the limit is lifted it is
  // spilled and comes back with blanks.
  EXPECT_EQ(Str(buffer.GetRow(refs[4])[1]), "v4") << "in memory as added";
  setrlimit(RLIMIT_FSIZE, &before);
  for (int32_t i = 0; i < 5; ++i) {
    const SQLValueStore *row = buffer.GetRow(refs[i]);
    EXPECT_EQ(row[0].GetInteger(), i);
    EXPECT_EQ(Str(row[1]), "v" + std::to_string(i) + "   ");
  }
  buffer.AddRow(refs[5], IntStr(5, "v5").data());
  // Five records of 10 bytes lie before it, so the failed add used up no space.
  EXPECT_EQ(refs[5].offset, 50u);
  buffer.Clear();
}

// Declared lengths whose record no buffer can hold fail as the statement's error (QP501), not as
// a stop of the process.
TEST_F(VSBufferTest, ARecordPastWhatABufferHoldsIsQP501) {
  Columns cols({Fixed(SQL_RAW, INT32_MAX), Fixed(SQL_STRING, 5)});
  try {
    SQLVSBuffer buffer(2, cols.p.data());
    ADD_FAILURE() << "a record of more than INT32_MAX bytes";
  } catch (const SQLException &e) {
    EXPECT_STREQ(e.SqlState(), "QP501");
    EXPECT_EQ(e.Native(), 501);
    // One byte of null bits plus both lengths, 2147483653, which is past int32_t and is therefore
    // summed in 64 bits here.
    EXPECT_EQ(e.Message(), "Record of " + std::to_string(int64_t(INT32_MAX) + 5 + 1) + " bytes");
  }
}

TEST_F(VSBufferTest, FailedRemovalIsLoggedAndClearCompletes) {
  sql_vs_buffer_set_cache_rows(2);
  Columns cols({Fixed(SQL_INTEGER)});
  SQLVSBuffer buffer(1, cols.p.data());
  SQLValueStore v;
  SQLRowRef ref;
  for (int32_t i = 0; i < 3; ++i) v.SetInteger(i), buffer.AddRow(ref, &v);
  // Taken before Clear, since the expected message contains it.
  std::string name = buffer.SpillFileName();
  // Removes the file behind the buffer's back, so that the buffer's own removal fails.
  ASSERT_EQ(unlink(name.c_str()), 0);
  logged.clear();
  buffer.Clear();
  EXPECT_NE(logged.find("Failed to remove temporary file '" + name + "'"), std::string::npos) << logged;
  EXPECT_FALSE(buffer.Spilled());
  buffer.AddRow(ref, &v);
  // Offsets start again from 0, so the buffer is usable although the removal failed.
  EXPECT_EQ(ref.offset, 0u);
}

}  // namespace
