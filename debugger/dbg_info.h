// The process info document of dbg.process.info and the value elements it shares with the
// array answer of dbg.var.get.arrayvalues.
#pragma once
#include <cstdint>
#include <string>

struct XmlNode;
struct XmlContext;
struct vm_symbol;

// Parts of the document (mask bits).
enum : uint32_t {
  DBG_INFO_OBJECTS = 0x1, DBG_INFO_FUNCTIONS = 0x2, DBG_INFO_SYMBOLS = 0x4, DBG_INFO_EXTERNALS = 0x8,
  DBG_INFO_STACK = 0x10, DBG_INFO_FUNCTION_BREAKS = 0x20, DBG_INFO_EXPRESSIONS = 0x40, DBG_INFO_TRACES = 0x80,
  DBG_INFO_SOURCES = 0x100, DBG_INFO_VALUES = 0x200, DBG_INFO_XML_COPIES = 0x400,
};

struct dbg_info_request {
  int32_t pid = 0;  // 0: every process
  uint32_t mask = 0;
  int32_t object_id = 0, function_number = 0;
  std::string internal_symbol, external_symbol;
  int32_t stack_depth = 0;
  std::string source_file;
  int32_t function_break = 0, expression = 0, trace = 0;
};

// The "processinfo" element (the caller owns the document).
XmlNode *dbg_process_info(const dbg_info_request &request, XmlContext *context);
// The "value" children of a symbol's value under parent (mask: DBG_INFO_XML_COPIES).
void dbg_value_elements(XmlNode *parent, const vm_symbol *s, uint32_t mask);
