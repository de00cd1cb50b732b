// The query processor's test fixture: a small dictionary in the writer's language, the errors
// reported through SQL_FUNC_ERROR, and dumps with their addresses masked.
#pragma once
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "dbc/tests/dd_fixture.h"
#include "queryproc/qp_parse.h"
#include "queryproc/tests/qp_dictionary.h"

namespace qp_test {

// One list for the whole test program, since an inline function's static is shared by the files
// that include it. Messages stay until a test or SetUp clears them.
inline std::vector<std::string> &Errors() {
  static std::vector<std::string> errors;
  return errors;
}
// The message is copied into the list, so it need not outlive the call.
inline int CollectError(int, const char *message) {
  Errors().push_back(message);
  return 0;
}

// Addresses change from run to run: "0x..." becomes "PTR".
inline std::string Masked(const std::string &text) {
  // The second alternative is how glibc prints a null pointer, so null and non-null addresses mask
  // alike.
  return std::regex_replace(text, std::regex("0x[0-9a-f]+|\\(nil\\)"), "PTR");
}

class QpTest : public dd_test::DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    dd_test::Describe(kDictionary);
    Errors().clear();
    qp_init_func(SQL_FUNC_ERROR, reinterpret_cast<QpFunction>(CollectError));
  }
  void TearDown() override {
    // Handles a test closed itself have no record any more and are skipped.
    for (SqlHandle h : open_) if (qp_handle_record(h)) SqlClose(h);
    qp_init_func(SQL_FUNC_ERROR, nullptr);
    DictTest::TearDown();
  }
  // SqlParse takes a writable, 0-terminated text, hence the copy. It is gone on return, so a test
  // that reads what the parse wrote there calls SqlParse itself.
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
  // Matches a whole message, not a part of one.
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
