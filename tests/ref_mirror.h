// One series of actions on tables with references and its PostgreSQL mirror, whose foreign keys do
// what the references do: a parent p and four referencing tables, c110 counted ('r', RESTRICT),
// c120 cascading ('c', CASCADE), c130 tested ('t', RESTRICT) and c140 nullified ('n', SET DEFAULT
// to the blank). The tests of both ends run each step their own way and on the mirror.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/pg_cluster.h"
#include "tests/test_util.h"

namespace ntv_test {

inline const char kRefMirrorTables[] =
    "CREATE TABLE p (code varchar(6) PRIMARY KEY);"
    "CREATE TABLE c110 (ord varchar(6) PRIMARY KEY, item varchar(6) REFERENCES p ON DELETE RESTRICT ON UPDATE RESTRICT);"
    "CREATE TABLE c120 (ord varchar(6) PRIMARY KEY, item varchar(6) REFERENCES p ON DELETE CASCADE ON UPDATE CASCADE);"
    "CREATE TABLE c130 (ord varchar(6) PRIMARY KEY, item varchar(6) REFERENCES p ON DELETE RESTRICT ON UPDATE RESTRICT);"
    "CREATE TABLE c140 (ord varchar(6) PRIMARY KEY, item varchar(6) DEFAULT '' REFERENCES p ON DELETE SET DEFAULT "
    "ON UPDATE SET DEFAULT);";

// A step on the parent ttref100 (code) or a referencing table ttref1N0 (ord, item).
struct RefStep {
  enum Kind { kParent, kInsert, kRekey, kRemove, kRemoveChild } kind;
  const char *table;  // the referencing table (kInsert, kRemoveChild)
  const char *a, *b;  // parent: the code (kRekey: from, to); child: ord, item
  bool refused;       // the references refuse it
};

inline std::string RefStepSql(const RefStep &s) {
  std::string child = s.table ? std::string("c") + (s.table + 5) : "";
  switch (s.kind) {
    case RefStep::kParent: return std::string("INSERT INTO p VALUES ('") + s.a + "')";
    case RefStep::kInsert: return "INSERT INTO " + child + " VALUES ('" + s.a + "', '" + s.b + "')";
    case RefStep::kRekey: return std::string("UPDATE p SET code = '") + s.b + "' WHERE code = '" + s.a + "'";
    case RefStep::kRemove: return std::string("DELETE FROM p WHERE code = '") + s.a + "'";
    case RefStep::kRemoveChild: return "DELETE FROM " + child + " WHERE ord = '" + s.a + "'";
  }
  return "";
}

inline std::vector<RefStep> RefSeries() {
  using S = RefStep;
  return {
      {S::kParent, nullptr, "", nullptr, false},          {S::kParent, nullptr, "a", nullptr, false},
      {S::kParent, nullptr, "b", nullptr, false},         {S::kParent, nullptr, "c", nullptr, false},
      {S::kInsert, "ttref120", "o1", "a", false},         {S::kInsert, "ttref120", "o2", "a", false},
      {S::kInsert, "ttref120", "o3", "b", false},         {S::kInsert, "ttref140", "n1", "a", false},
      {S::kInsert, "ttref140", "n2", "b", false},         {S::kInsert, "ttref130", "t1", "c", false},
      {S::kInsert, "ttref110", "r1", "b", false},         {S::kRekey, nullptr, "a", "d", false},
      {S::kRemove, nullptr, "c", nullptr, true},          {S::kRemoveChild, "ttref130", "t1", "c", false},
      {S::kRemove, nullptr, "c", nullptr, false},         {S::kRekey, nullptr, "b", "e", true},
      {S::kRemove, nullptr, "d", nullptr, false},         {S::kRemove, nullptr, "b", nullptr, true},
      {S::kRemoveChild, "ttref110", "r1", "b", false},    {S::kInsert, "ttref110", "r2", "", false},
      {S::kRemove, nullptr, "b", nullptr, false},
  };
}

// The mirror in a schema of its own on the test run's cluster (PGHOST set for the object's life),
// dropped with the object; `ready` tells that the tables are there, `why` what failed.
class RefMirror {
 public:
  RefMirror() : host_(PgClusterHost(&why)), pghost_("PGHOST", host_.c_str()), schema_(PgTestSchema("m")) {
    if (host_.empty()) return;
    std::string created = Psql("CREATE SCHEMA " + schema_);
    std::string tables = created.empty() ? (*this)(kRefMirrorTables) : created;
    ready = tables.empty();
    if (!ready) why = tables;
  }
  ~RefMirror() {
    if (!host_.empty()) Psql("DROP SCHEMA " + schema_ + " CASCADE");
  }
  std::string operator()(const std::string &sql) { return Psql("SET search_path TO " + schema_ + "; " + sql); }
  // Runs a step on the mirror: refused by a foreign key as the references refused it, else done.
  void Step(const RefStep &step) {
    std::string answer = (*this)(RefStepSql(step));
    if (step.refused) EXPECT_NE(answer.find("violates foreign key constraint"), std::string::npos) << answer;
    else EXPECT_EQ(answer.find("ERROR"), std::string::npos) << answer;
  }
  // Each step of the series on the tested end (`run`, which checks its own answer), then here.
  void Series(const std::function<void(const RefStep &)> &run) {
    std::vector<RefStep> steps = RefSeries();
    for (size_t i = 0; i < steps.size(); i++) {
      SCOPED_TRACE(std::to_string(i) + ": " + RefStepSql(steps[i]));
      run(steps[i]);
      Step(steps[i]);
    }
  }
  // The tables against the mirror: `codes` the parent's codes a line each, `rows` the "ord|item"
  // lines of a referencing table in the order of ord.
  void Compare(const std::string &codes, const std::function<std::string(const char *)> &rows) {
    EXPECT_EQ(codes, (*this)("SELECT code FROM p ORDER BY code"));
    for (const char *table : {"ttref110", "ttref120", "ttref130", "ttref140"}) {
      SCOPED_TRACE(table);
      EXPECT_EQ(rows(table), (*this)(std::string("SELECT ord, item FROM c") + (table + 5) + " ORDER BY ord"));
    }
    EXPECT_EQ(rows("ttref140"), "n1|\nn2|\n");
  }

  std::string why;
  bool ready = false;

 private:
  std::string host_;
  SavedEnv pghost_;
  std::string schema_;
};

}  // namespace ntv_test
