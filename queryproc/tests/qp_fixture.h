// The query processor's test fixture: a small dictionary in the writer's language, the errors
// reported through SQL_FUNC_ERROR, and dumps with their addresses masked.
#pragma once
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "dbc/tests/dd_fixture.h"
#include "queryproc/qp_parse.h"

namespace qp_test {

// Two tables with keys, a combined column, enumerations of two domains and a reference chain
// qtccc100 -> qtbbb100 -> qtaaa100.
inline const char *kDictionary = R"(
domain qtcode s clen=6
domain qtnum l
domain qtamt d digv=6 diga=2
domain qtkind e
  enum 1 red "Red"
  enum 2 blue "Blue"
domain qtother e
  enum 1 green "Green"
table qtaaa100
  column a domain=qtnum
  column b domain=qtnum
  column c domain=qtcode
  column f domain=qtamt
  column k domain=qtkind
  combined bc b c
  key 1 parts=a
  key 2 parts=b,c dup
  referrer qtbbb100.ra 0qt01
table qtbbb100
  column a domain=qtnum
  column x domain=qtnum
  column n domain=qtcode
  column ra domain=qtnum ref=qtaaa100.a mode=0qt01 err=qtbb0001
  key 1 parts=a
  referrer qtccc100.rb 0qt01
table qtccc100
  column a domain=qtnum
  column rb domain=qtnum ref=qtbbb100.a mode=0qt01 err=qtcc0001
  key 1 parts=a
)";

inline std::vector<std::string> &Errors() {
  static std::vector<std::string> errors;
  return errors;
}
inline int CollectError(int, const char *message) {
  Errors().push_back(message);
  return 0;
}

// Addresses change from run to run: "0x..." becomes "PTR".
inline std::string Masked(const std::string &text) {
  return std::regex_replace(text, std::regex("0x[0-9a-f]+|\\(nil\\)"), "PTR");
}

class QpTest : public dd_test::DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    dd_test::Describe(kDictionary);
    Errors().clear();
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<QpFunction>(CollectError));
  }
  void TearDown() override {
    for (SqlHandle h : open_) if (qp_handle_record(h)) SqlClose(h);
    sql_init_func(SQL_FUNC_ERROR, nullptr);
    DictTest::TearDown();
  }
  SqlHandle Parse(const std::string &text, int mode = 0) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    SqlHandle h = SqlParse(buffer.data(), 0, mode);
    if (h) open_.push_back(h);
    return h;
  }
  QpQuery *Query(SqlHandle h) { return qp_handle_record(h) ? qp_handle_record(h)->query : nullptr; }
  std::string Dump(SqlHandle h) {
    testing::internal::CaptureStderr();
    qp_dump_query(qp_handle_record(h));
    return Masked(testing::internal::GetCapturedStderr());
  }
  std::string WhereDump(SqlHandle h) {
    testing::internal::CaptureStderr();
    qp_dump_tree(Query(h)->where, nullptr, 0, 0);
    return testing::internal::GetCapturedStderr();
  }
  bool HasError(const std::string &text) {
    for (const std::string &e : Errors()) if (e == text) return true;
    return false;
  }
  std::string AllErrors() {
    std::string all;
    for (const std::string &e : Errors()) all += e + "\n";
    return all;
  }
  std::vector<SqlHandle> open_;
};

}  // namespace qp_test
