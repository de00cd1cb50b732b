// Services of neighbouring subsystems (shell, text support, database layer, display server) that
// the base library calls. Each is a hook with a plain default until its subsystem installs its own.
#pragma once
#include <cstddef>
#include <cstdint>

struct STRM;

// Shell debug flag word; 0 outside the shell.
extern uint32_t vsh_debug_flags;
// Database layer's last error number; 0 when there is none.
extern int32_t vdb_errno;
// Display-server input stream; null while no display server is connected.
extern STRM *DsInputStream;

// Shell trace output: writes one line; absent outside the shell.
extern void (*vsh_log_line)(const char *text);
// Text of one version item of this build.
extern const char *(*port_version_item)(int item, const char *dflt);
// Text of a database-layer error number for the log; "" when there is none.
extern const char *(*al_db_errtext)(int32_t err);

// Hooks of the database layer in the trace facility (null when not installed): called when the
// trace output is first opened for writing and on every reopen, after a change of the masks or
// thresholds, and with the text of a mark after a mark record.
struct VdbTraceHooks {
  void (*open)();
  void (*config)();
  void (*mark)(const char *text);
};
extern VdbTraceHooks vdb_trace_hooks;

// One TSS character: a single byte as its value, an extended character (0x9B and three bytes) as
// its four bytes read most significant first.
using TssWchar = uint32_t;

// Text support. The defaults treat text as Latin-1 bytes: single bytes convert unchanged, a TSS
// extended character (0x9B and three bytes) cannot be shown. The text library installs its own
// functions into every member (text_install_services).
struct AlTextServices {
  // Masks ('%' -> 0x01, mode 1) or unmasks (mode 0) the bytes after each 0x9B; copies at most size-1.
  int (*mask_percent)(size_t size, const char *in, char *out, int mode);
  // Text-store mode: 1 plain TSS, 2 UTF-T.
  int (*read_mbstore)();
  void (*set_mbstore)(int mode);
  // Binds the conversion library once; afterwards `bound` returns non-zero.
  void (*initialize)();
  int (*bound)();
  // TSS text (len -1: up to its zero) to the native code page (to_utf8 0) or UTF-8: the number of
  // bytes written (without terminator), -1 invalid, -2 too small, -3 done with replacements.
  int (*tss_to_external)(const char *in, int len, char *out, size_t cap, int to_utf8);
  // At most `count` characters and `nbytes` source bytes into `out`; stops before an extended
  // character that the byte limit (or the text's end) cuts off; writes no terminator.
  int (*mbstowcs_nb)(int count, TssWchar *out, const char *in, int nbytes);
  // At most `count` characters (up to a 0 one) into at most `size` bytes; a 0 byte when there is room.
  int (*wcstombs_n)(int count, char *out, const TssWchar *in, int size);
  // Case of the first `nbytes` bytes in place: flag 0 lower, 1 upper.
  void (*strncase)(char *text, int nbytes, int flag);
  // The lower-case table: 256 bytes indexed by the byte; 0 leaves the byte unchanged.
  const unsigned char *(*lower_table)();
  // Lower-cases a TSS text in place through the lower-case table.
  void (*strlower)(char *text);
  // One step of the display-escape recogniser: non-zero while the byte belongs to an escape
  // sequence. *state and *count belong to the caller and start at 0.
  int (*esc_step)(int *state, unsigned char byte, int *count);
  // Display width of the first `count` bytes of a TSS text (escape sequences skipped).
  int (*mbswidth)(size_t count, int flags, const char *text);
};
extern AlTextServices al_text;
