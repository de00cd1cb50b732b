// What the SQL trace writes to standard error while a body runs with the given mask; the mask is
// 0 again afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "sql/core/sql_trace.h"

namespace sql_test {

inline std::string TraceOutput(uint32_t mask, const std::function<void()> &body) {
  sql_trace_set_resources(int32_t(mask), 0);
  SQLTrace::Refresh();
  testing::internal::CaptureStderr();
  body();
  std::string out = testing::internal::GetCapturedStderr();
  sql_trace_set_resources(0, 0);
  SQLTrace::Refresh();
  return out;
}

}  // namespace sql_test
