// The shared cache of table definitions between driver processes: a definition built in one is
// copied out in another, with its layout; another number of data languages stays out; the size
// limit and its one message; invalidation everywhere; a cache-lock owner or header maker killed
// with SIGKILL is recovered. And the changed-row check of delayed locks.
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>
#include <cstring>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include "base/al_datalang.h"
#include "base/al_shm.h"
#include "base/tests/shm_service_fixture.h"
#include "driver/dbs_commands.h"
#include "driver/dbs_ddcache.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_main.h"
#include "driver/dbs_session.h"
#include "driver/tests/dbs_dd_fixture.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"

namespace {

using dd_test::Info;
using dd_test::TestServer;

constexpr char kShmName[] = "dbs_ddcache";
class DbsDdCache : public ntv_test::ShmServiceTest<kShmName, 1 << 20, 1> {
 protected:
  void SetUp() override {
    ShmServiceTest::SetUp();
    ASSERT_EQ(link_shm(), 0);
    al_data_langs_reset_for_test();
    al_parse_data_langs("eng:b\nger:a\nfre:a\n");
    dbs_shm_reset();
    dbs_shm_set_patience(5000);
  }
  void TearDown() override {
    dbs_shm_reset();
    ShmServiceTest::TearDown();
  }
  // A driver process of the installation: a server record using the cache.
  static void Use(TestServer &s, int32_t limit = DBS_SHM_DEFAULT_SIZE) {
    s.ops.res.use_shm_info = 1;
    s.ops.res.shm_max_dd_cache_size = limit;
    static char id[] = "database one";
    s.ops.database_id = id;
  }
  // Runs fn in a child process that starts as a new driver process would: its exit status.
  template <class F>
  static int Child(F fn) {
    pid_t pid = fork();
    if (pid == 0) {
      dbs_shm_reset();
      TestServer s;
      Use(s);
      _exit(fn(s));
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
  }
};

TEST_F(DbsDdCache, AnotherProcessCopiesTheDefinitionOut) {
  DbpDdInfoTable info = Info("ttmlf100");
  TestServer server;
  Use(server);
  dbs_dd *built = server.Build(info);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(Child([&](TestServer &) {
              dbs_dd *dd = dbs_find_dd("ttmlf100", 100);
              if (!dd || dd == built) return 1;
              if (dd->n_columns != built->n_columns || dd->row_len != built->row_len) return 2;
              for (int i = 0; i < dd->n_columns; i++)
                if (std::strcmp(dd->columns[i].DbName, built->columns[i].DbName) != 0 ||
                    dd->columns[i].offset != built->columns[i].offset || dd->columns[i].flags != built->columns[i].flags)
                  return 3;
              // The links point into the copy.
              const dbs_column *descr = dbs_dict_find_column(dd, "descr");
              if (!descr || !dd->shadow || descr->mlf_shadow != dbs_dict_find_column(dd->shadow, "descr")) return 4;
              if (dd->indexes[1].parts[0] != descr || dd->shadow->shadow != dd) return 5;
              if (std::strcmp(dd->physical_name, "ttmlf100_100") != 0) return 6;
              // Another company of the same table: from the cache, duplicated.
              dbs_dd *other = dbs_find_dd("ttmlf100", 200);
              if (!other || other->compnr != 200 || std::strcmp(other->physical_name, "ttmlf100_200") != 0) return 7;
              return 0;
            }),
            0);
  // A process with another number of data languages does not use it.
  EXPECT_EQ(Child([&](TestServer &) {
              al_data_langs_reset_for_test();
              al_parse_data_langs("eng:b\nger:a\n");
              if (dbs_shm_usable() != 1) return 1;
              return dbs_find_dd("ttmlf100", 100) ? 2 : 0;
            }),
            0);
}

TEST_F(DbsDdCache, TheSizeLimitFillsTheCacheWithOneMessage) {
  TestServer server;
  Use(server, 1000);
  ntv_test::CapturedLogBlocks log;
  ASSERT_NE(server.Build(Info("ttadv304")), nullptr);
  ASSERT_NE(server.Build(Info("ttadv310")), nullptr);
  EXPECT_EQ(log.with("Cache size limit reached. (resource shm_max_dd_cache_size)").size(), 1u);
  EXPECT_EQ(dbs_errno, 0);
  EXPECT_EQ(Child([](TestServer &) { return dbs_find_dd("ttadv304", 100) ? 1 : 0; }), 0);
}

// A dropped index invalidates the table for every process: found as invalidated, never stored again.
TEST_F(DbsDdCache, InvalidationReachesEveryProcess) {
  TestServer server;
  Use(server);
  ASSERT_NE(server.Build(Info("ttadv304")), nullptr);
  ASSERT_EQ(Child([](TestServer &) { return dbs_shm_invalidate("ttadv304"); }), 0);
  EXPECT_EQ(Child([](TestServer &s) {
              s.ops.res.dbslog = 0x200;
              if (dbs_find_dd("ttadv304", 100)) return 1;
              // Built again here, it is not stored.
              if (!s.Build(Info("ttadv304"))) return 2;
              return 0;
            }),
            0);
  EXPECT_EQ(Child([](TestServer &) { return dbs_find_dd("ttadv304", 100) ? 1 : 0; }), 0);
  EXPECT_EQ(dbs_shm_invalidate("ttadv304"), 0);  // already invalidated before
}

// Dropping an index through a cursor invalidates the table for every process, before the layer
// is asked to do anything.
TEST_F(DbsDdCache, ADroppedIndexInvalidatesTheTable) {
  TestServer server;
  Use(server);
  server.ops.compnr_text = strdup("mapped");
  ASSERT_NE(server.Build(Info("ttadv304")), nullptr);
  ASSERT_EQ(Child([](TestServer &) { return dbs_find_dd("ttadv304", 100) ? 0 : 1; }), 0);  // shared
  int32_t session = dbs_attach_session(&server.ops, "dropper");
  ASSERT_GT(session, 0);
  int32_t cursor = 0;
  ASSERT_EQ(dbs_attach_cursor(session, &cursor, "ttadv304", 100, 1), 0);
  int32_t index = 2;
  dbs_cursor_table_action(cursor, 0xc000 | DBS_T_DROP_INDEX, &index);
  EXPECT_EQ(Child([](TestServer &) { return dbs_find_dd("ttadv304", 100) ? 1 : 0; }), 0);
  dbs_session *s = dbs_find_session(session);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dbs_detach_session(s), 0);
  EXPECT_EQ(dbs_close_session(s), 0);
}

// The shell's system request 8 names a table (8 bytes, blank padded) whose shared definitions
// every process then finds invalidated; a table code of other bytes is left alone.
TEST_F(DbsDdCache, SystemRequestEightInvalidatesTheTable) {
  TestServer server;
  Use(server);
  ASSERT_NE(server.Build(Info("ttadv304")), nullptr);
  ASSERT_NE(server.Build(Info("ttadv310")), nullptr);
  ASSERT_EQ(Child([](TestServer &) {
              char name[] = "ttadv304";
              uint8_t *data = reinterpret_cast<uint8_t *>(name);
              uint16_t length = 8;
              return dbs_system_request(8, &data, &length) == 0 && length == 0 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(Child([](TestServer &) {
              if (dbs_find_dd("ttadv304", 100)) return 1;
              return dbs_find_dd("ttadv310", 100) ? 0 : 2;
            }),
            0);
}

// Runs body with the framework's traces going to the log file `path`: body's result.
template <class F>
int Traced(TestServer &s, const std::string &path, F body) {
  dbs_log_reset_for_test();
  std::string pattern = path;
  s.ops.res.dbslog_name = pattern.data();
  s.ops.res.dbslog = DBS_LOG_DEBUG;
  if (dbs_log_open() != 0) return 90;
  int result = body();
  dbs_log_close();
  s.ops.res.dbslog_name = nullptr;
  return result;
}
bool Has(const std::string &path, const char *text) { return ntv_test::ReadFile(path).find(text) != std::string::npos; }

// The first use of the cache in a process traces its statistics, hits and misses of every process
// counted; the float lists travel with the definition.
TEST_F(DbsDdCache, TheFirstUseTracesTheStatistics) {
  ntv_test::TempDir dir;
  TestServer server;
  Use(server);
  ASSERT_NE(server.Build(Info("ttadv304")), nullptr);
  EXPECT_EQ(Child([](TestServer &) {
              dbs_dd *dd = dbs_find_dd("ttadv304", 100);
              if (!dd || !dd->float_nonkeys || dd->float_nonkeys[0] != 2 || dd->float_nonkeys[1] != 7 ||
                  dd->float_nonkeys[2] != -1 || !dd->float_keys || dd->float_keys[0] != -1)
                return 1;
              return dbs_find_dd("ttadv999", 100) ? 2 : 0;
            }),
            0);
  std::string log = dir.path() + "/stats.log";
  EXPECT_EQ(Child([&](TestServer &s) { return Traced(s, log, [] { return dbs_shm_usable(); }); }), 0);
  for (const char *line : {"\nShared database driver cache:", "\n\tno_data_langs    = 3", "\n\tn_alloc_dd       = 1",
                           "\n\tfound = 1, invalidated = 0, not found = "})
    EXPECT_TRUE(Has(log, line)) << line << "\n" << ntv_test::ReadFile(log);
}

// An entry whose copy cannot be made again (a link out of its image) is invalidated for all.
TEST_F(DbsDdCache, AnEntryThatCannotBeCopiedIsInvalidated) {
  ntv_test::TempDir dir;
  TestServer server;
  Use(server);
  ASSERT_NE(server.Build(Info("ttadv304")), nullptr);
  // The image of the definition in the segment: its key name, then its table name.
  char *segment = static_cast<char *>(shm_address());
  int corrupted = 0;
  for (size_t at = offsetof(dbs_dd, key_name); at + sizeof(dbs_dd) < (1u << 20); at++) {
    char *dd = segment + at - offsetof(dbs_dd, key_name);
    if (std::memcmp(segment + at, "ttadv304100", 12) != 0 || std::memcmp(dd + offsetof(dbs_dd, table_name), "ttadv304", 9) != 0)
      continue;
    uintptr_t far = uintptr_t(1) << 30;
    std::memcpy(dd + offsetof(dbs_dd, columns), &far, sizeof far);
    corrupted++;
  }
  ASSERT_EQ(corrupted, 1);
  std::string log = dir.path() + "/convert.log";
  EXPECT_EQ(Child([&](TestServer &s) {
              return Traced(s, log, [] {
                dbs_errno = 0;
                return dbs_shm_lookup("ttadv304", 100) || dbs_errno != 0 ? 1 : 0;
              });
            }),
            0);
  EXPECT_TRUE(Has(log, " - Found  - Converting failed ")) << ntv_test::ReadFile(log);
  std::string again = dir.path() + "/again.log";
  EXPECT_EQ(Child([&](TestServer &s) { return Traced(s, again, [] { return dbs_shm_lookup("ttadv304", 100) ? 1 : 0; }); }), 0);
  EXPECT_TRUE(Has(again, " - Found but invalidated ")) << ntv_test::ReadFile(again);
}

// Any process of the group can write the segment: a damaged count, link, size or directory record
// is refused with a logged message (nothing outside the segment or the copy is read or written, a
// chain linked to itself ends) and the definition is built again from the shell's.
TEST_F(DbsDdCache, ADamagedEntryIsRefusedAndBuiltAgain) {
  Info("ttadv304");  // made before the children use it
  TestServer server;
  Use(server);
  ASSERT_NE(server.Build(Info("ttadv304")), nullptr);
  char *segment = static_cast<char *>(shm_address());
  const size_t size = shm_size();
  // The image (its key name, then its table name) and its directory entry (key, then the image).
  uint32_t image = 0, entry = 0;
  for (uint32_t at = 0; at + sizeof(dbs_dd) < size; at += 8)
    if (std::memcmp(segment + at + offsetof(dbs_dd, key_name), "ttadv304100", 12) == 0 &&
        std::memcmp(segment + at + offsetof(dbs_dd, table_name), "ttadv304", 9) == 0)
      image = at;
  for (uint32_t at = 0; image && at + 32 < size; at += 4)
    if (std::memcmp(segment + at + 4, "ttadv304100", 12) == 0 && std::memcmp(segment + at + 20, &image, 4) == 0)
      entry = at;
  ASSERT_NE(image, 0u);
  ASSERT_NE(entry, 0u);
  auto *dd = reinterpret_cast<dbs_dd *>(segment + image);
  auto link = [&](void *field, uintptr_t to) { std::memcpy(field, &to, sizeof to); };
  auto linked = [&](void *field) {
    uintptr_t v;
    std::memcpy(&v, field, sizeof v);
    return v;
  };
  auto u32 = [&](uint32_t at, uint32_t v) { std::memcpy(segment + at, &v, 4); };
  uint32_t bucket = 0;  // the directory slot that holds the entry
  for (uint32_t at = 0; at + 4 < size; at += 4)
    if (at != entry && std::memcmp(segment + at, &entry, 4) == 0) bucket = at;
  ASSERT_NE(bucket, 0u);
  const std::vector<char> saved(segment, segment + size);
  struct Case {
    const char *name;
    std::function<void()> damage;
  } cases[] = {
      {"more columns than the image holds", [&] { dd->n_columns = 30000; }},
      {"a count below 0", [&] { dd->n_indexes = -1; }},
      {"a count without its block", [&] { link(&dd->relations, 0), dd->n_relations = 2; }},
      {"a link into the middle of a column", [&] { link(&dd->refcntd, linked(&dd->columns) + 8); }},
      {"a block at the image's end", [&] {
         uint32_t bytes;
         std::memcpy(&bytes, segment + entry + 24, 4);
         link(&dd->sorted, bytes - 7);
       }},
      {"a column beyond the row", [&] {
         uintptr_t columns = linked(&dd->columns);
         reinterpret_cast<dbs_column *>(segment + image + columns - 1)->offset = 30000;
       }},
      {"an image beyond the segment", [&] { u32(entry + 20, uint32_t(size - 64)); }},
      {"an image smaller than its record", [&] { u32(entry + 24, 16); }},
      {"an entry beyond the segment", [&] { u32(bucket, 0xFFFFFFF0u); }},
      {"an entry linked to itself", [&] { std::memcpy(segment + entry + 4, "zzzzzzzz100", 12), u32(entry, entry); }},
      {"a key without its end", [&] { std::memset(segment + entry + 4, 'x', 16); }},
  };
  for (const Case &c : cases) {
    std::memcpy(segment, saved.data(), size);
    c.damage();
    EXPECT_EQ(Child([](TestServer &s) {
                ntv_test::CapturedLogBlocks log;
                if (dbs_find_dd("ttadv304", 100)) return 1;  // refused: the shell is asked
                if (log.with("of the shared DD cache refused; the definition is built again").size() != 1) return 2;
                dbs_dd *dd = s.Build(Info("ttadv304"));
                return dd && dbs_find_dd("ttadv304", 100) == dd ? 0 : 3;
              }),
              0)
        << c.name;
  }
  std::memcpy(segment, saved.data(), size);
}

// A process with the resource below 0 disables the cache for all; DBS_DD_RESET lets a later
// process start it again.
TEST_F(DbsDdCache, DisabledForAllUntilAReset) {
  ntv_test::TempDir dir;
  Info("ttadv304");  // made before the children use it
  EXPECT_EQ(Child([](TestServer &s) {
              s.ops.res.use_shm_info = -1;
              return dbs_shm_usable() == 1 && s.ops.res.use_shm_info == 0 ? 0 : 1;
            }),
            0);
  std::string log = dir.path() + "/disabled.log";
  EXPECT_EQ(Child([&](TestServer &s) { return Traced(s, log, [] { return dbs_shm_usable(); }); }), 1);
  EXPECT_TRUE(Has(log, "\nShared DBS_DD's: Shared memory can not be used : disabled for all processes"))
      << ntv_test::ReadFile(log);
  EXPECT_EQ(Child([](TestServer &s) {
              setenv("DBS_DD_RESET", "1", 1);
              if (dbs_shm_usable() != 0) return 1;
              return s.Build(Info("ttadv304")) ? 0 : 2;
            }),
            0);
  EXPECT_EQ(Child([](TestServer &) { return dbs_shm_usable(); }), 0);  // used again without the variable
}

// A process killed while holding the cache lock or while making the header is passed by.
TEST_F(DbsDdCache, ADeadLockOwnerOrHeaderMakerIsRecovered) {
  TestServer server;
  Use(server);
  ASSERT_EQ(dbs_shm_usable(), 0);
  for (int which : {0, 1}) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
      if (which == 0) {
        if (dbs_shm_lock() != 0) _exit(1);
      } else {
        auto *h = static_cast<ShmSegmentHeader *>(shm_address());
        shm_lock();
        *reinterpret_cast<int32_t *>(h->user_area + DBS_SHM_SLOT_AT) = DBS_SHM_CREATING;
        *reinterpret_cast<int32_t *>(h->user_area + DBS_SHM_MAKER_AT) = int32_t(getpid());
        shm_unlock();
      }
      if (write(ready[1], "x", 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(Child([](TestServer &s) {
                if (dbs_shm_usable() != 0) return 1;
                return s.Build(Info("ttadv310")) ? 0 : 2;
              }),
              0)
        << which;
  }
  // A holder that lives on: the wait ends and the cache is passed by.
  pid_t holder = fork();
  if (holder == 0) {
    if (dbs_shm_lock() != 0) _exit(1);
    for (;;) pause();
  }
  usleep(100000);
  dbs_shm_set_patience(60);
  EXPECT_EQ(dbs_shm_lock(), -1);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  dbs_shm_set_patience(5000);
  EXPECT_EQ(dbs_shm_lock(), 0);
  dbs_shm_unlock();
}

// The update's changed column changed in the database meanwhile: 201. Another column changed
// meanwhile: the update goes on and keeps that change.
TEST(DbsRowChanged, OnlyTheChangedColumnsAreChecked) {
  TestServer server;
  dbs_dd *dd = server.Build(Info("ttadv304"));
  ASSERT_NE(dd, nullptr);
  std::vector<uint8_t> locked(size_t(dd->row_len), 0);
  const dbs_column *qty = dbs_dict_find_column(dd, "qty"), *amount = dbs_dict_find_column(dd, "amount"),
                   *refcntd = dd->refcntd;
  auto with = [&](std::vector<uint8_t> row, const dbs_column *c, uint8_t v) {
    row[size_t(c->offset)] = v;
    return row;
  };
  char message[64] = "";
  // qty changed by both.
  std::vector<uint8_t> database = with(locked, qty, 1), update = with(locked, qty, 2);
  EXPECT_EQ(dbs_row_changed(dd, locked.data(), database.data(), update.data(), message), -1);
  EXPECT_EQ(dbs_errno, DBS_E_RECORD_CHANGED);
  EXPECT_STREQ(message, "Column ttadv304100.qty changed");
  EXPECT_EQ(dbs_tolerate_error(0x40), 0);
  EXPECT_EQ(dbs_errno, 0);
  // amount changed meanwhile, qty by the update: both kept.
  database = with(locked, amount, 9);
  EXPECT_EQ(dbs_row_changed(dd, locked.data(), database.data(), update.data(), message), 0);
  EXPECT_EQ(database, with(with(locked, amount, 9), qty, 2));
  // The reference counters are never compared; a column beginning with 'R' that is no counter is.
  database = with(locked, refcntd, 5);
  std::vector<uint8_t> counted = with(locked, refcntd, 6);
  EXPECT_EQ(dbs_row_changed(dd, locked.data(), database.data(), counted.data(), nullptr), 0);
  dbs_dd *order = server.Build(Info("ttadv310"));
  ASSERT_NE(order, nullptr);
  std::vector<uint8_t> row(size_t(order->row_len), 0);
  const dbs_column *state = dbs_dict_find_column(order, "Rstate");
  EXPECT_EQ(dbs_row_changed(order, row.data(), with(row, state, 1).data(), with(row, state, 2).data(), message), -1);
  EXPECT_STREQ(message, "Column ttadv310100.Rstate changed");
  EXPECT_EQ(dbs_key_changed(dd, locked.data(), update.data()), 0);
  EXPECT_EQ(dbs_key_changed(dd, locked.data(), with(locked, dbs_dict_find_column(dd, "code"), 'x').data()), 1);
}

// With a column relation the whole group is checked and merged.
TEST(DbsRowChanged, ARelationIsCheckedAsAGroup) {
  TestServer server;
  dbs_dd *dd = server.Build(Info("ttadv304", 100, "tables.ddl", "0,6"));  // (code, desc)
  ASSERT_NE(dd, nullptr);
  ASSERT_EQ(dd->n_relations, 1);
  ASSERT_EQ(dd->relations[0].n_columns, 2);
  const dbs_column *code = dbs_dict_find_column(dd, "code"), *desc = dbs_dict_find_column(dd, "desc"),
                   *qty = dbs_dict_find_column(dd, "qty");
  std::vector<uint8_t> locked(size_t(dd->row_len), ' ');
  auto with = [&](std::vector<uint8_t> row, const dbs_column *c, uint8_t v) {
    row[size_t(c->offset) + 1] = v;
    return row;
  };
  char message[64] = "";
  std::vector<uint8_t> database = with(locked, desc, 'd'), update = with(locked, code, 'c');
  EXPECT_EQ(dbs_row_changed(dd, locked.data(), database.data(), update.data(), message), -1);
  EXPECT_STREQ(message, "Column ttadv304100.desc changed");
  // Outside the group a change meanwhile is kept.
  database = with(locked, qty, 7);
  ASSERT_EQ(dbs_row_changed(dd, locked.data(), database.data(), update.data(), message), 0);
  EXPECT_EQ(database, with(with(locked, qty, 7), code, 'c'));
}

}  // namespace
