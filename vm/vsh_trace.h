// The shell's trace output: the trace-line writer and its line format, the printf-style writers
// of the shell and of the base library's trace call-backs, the log's error context, and the
// version output (-v, CONFIGSPEC, the version items read by other subsystems).
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>

inline constexpr size_t VSH_LOGF_SIZE = 16384;    // vsh_logf's buffer
inline constexpr size_t VSH_TRACEF_SIZE = 8192;   // the call-back writers' buffers

// Writes one trace line "%s:%07d:%s%s:%s:(%05d):%s" to standard error: prefix, line counter,
// time stamp (with -logtime), log tag, pid text (with a log tag), 4GL pid, text. (The base
// library's hook of the same purpose is the pointer `vsh_log_line`; this is what it points at.)
void vsh_trace_line(const char *prefix, const char *text);
// Formats into 16384 bytes and writes one trace line; a longer text is cut and preceded by the
// line "The next message is truncated\n".
void vsh_logf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vsh_vlogf(const char *prefix, size_t size, const char *format, va_list ap);
// The printf-style writer of the XML layer's trace hook: one trace line "xml" from a buffer of
// 8192 bytes, cut like vsh_logf's. Returns 0.
int vsh_xml_trace(int unused, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Functions that the writer calls before and after each line (null: none).
void set_log_line_hooks(void (*before)(), void (*after)());
// The lines written so far (the counter of the next line).
int vsh_trace_line_count();

// The log's error context: "" without a process other than the initial one.
void error_context(char *buffer, size_t size);

// Version output. Records are texts whose first 10 characters are a tag; the text after it is
// printed. what: 0x1 the product version and the first 7 records, 0x2 the 8th record.
void print_version(const char *const *records, int what);
void print_configspec(const char *const *records, FILE *stream);
// The shell's own version records (null-terminated).
extern const char *const vsh_version_records[];
// Version item 0 to 14; null when the item has no text.
const char *vsh_port_version_item(int index);

// Installs the writer, the version items and the error context in the base library's hooks.
void vsh_install_trace_hooks();
