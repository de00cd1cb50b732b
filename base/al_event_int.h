// Internals shared by the event files: the message context and the expansion of a variable
// reference of a template.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

struct EvContext {
  const char *(*session)() = nullptr;
  std::string source;  // empty: none
  bool has_source = false;
  int line = 0;
  int level = 0;
  int32_t event_id = 0;
  std::string keyword;
  bool has_keyword = false;
  int keyword_marker = 0;
  int c_errno = 0;
  struct tm local = {};
  std::string stacktrace_file;
};
extern EvContext ev_context;

// Appends the value of the reference (the text between "${" and "}") to out.
void ev_expand_variable(std::string &out, const std::string &reference);
