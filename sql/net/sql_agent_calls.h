// SQLAgentCalls: what the shipped trees (the network fetch leaf, the network DELETE and UPDATE)
// ask of the network agent client, one statement id at a time. SQLAgentCallsOf() is the process's
// client; a test hands a tree its own recording double instead.
#pragma once
#include <cstdint>
#include <vector>

#include "sql/core/sql_parameter.h"
#include "sql/core/sql_token_string.h"

class SQLAgentCalls {
 public:
  virtual int32_t Prepare(int32_t options, const SQLTokenString &tree) = 0;
  virtual void DescribeResult(int32_t id, int32_t column_count, SQLValueStore *const *stores,
                              const ColumnDescriptorArray &descriptors) = 0;
  virtual void SetBufferSize(int32_t id, int32_t rows) = 0;
  virtual void Attach(int32_t id, int32_t session_id, const SQLDBInstance &instance) = 0;
  virtual void SetTimeOut(int32_t id, int32_t deadline) = 0;
  virtual void SetMaxRows(int32_t id, int32_t n) = 0;
  virtual void BindParam(int32_t id, const SQLParameter &parameter) = 0;
  virtual void BindParams(int32_t id, const std::vector<const SQLParameter *> &parameters) = 0;
  virtual int32_t Exec(int32_t id) = 0;
  virtual int Fetch(int32_t id) = 0;
  virtual int32_t SkipRows(int32_t id, int32_t n) = 0;
  virtual void Break(int32_t id) = 0;
  virtual void Close(int32_t id) = 0;
  virtual void Destroy(int32_t id) = 0;

 protected:
  ~SQLAgentCalls() = default;
};

// The calls on SQLNetAgentClient::Instance().
SQLAgentCalls &SQLAgentCallsOf();
