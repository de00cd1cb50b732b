// The reporter of numbered TSS errors: the 54 message formats, the program's hook with its save,
// restore, keep and quiet modes, the locale prefix of every report and the TSSABORT countdown.
#include "text/tss_error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/al_log.h"
#include "base/al_path.h"

namespace {

// Turns an error number and its arguments into text and delivers it to one place: the installed
// hook if there is one, otherwise standard error. tss_error only packs its arguments for
// tss_verror, which records the number, formats the text, runs the abort countdown and, with no
// hook, ends the process on a fatal error. The save, restore and quiet calls swap the hook through
// a single saved slot, so they work as a pair and do not nest. All state is process-wide and kept
// in the variables below the table.
const char *const kMessages[TSS_ERROR_COUNT] = {
    "Error 0",
    "Set number 0 is reserved for ISO Latin 1.\n",
    "Illegal character value for set 0 (ISO Latin 1).\n",
    "Bad token: %s.\n",
    "syntax error.\n",
    "Bad escape character: %s.\n",
    "Bad character set specification.\n",
    "%s: Too many sort items.\n",
    "%s: Too many case items.\n",
    "%s: Too many digit items.\n",
    "%s: Too many space items.\n",
    "Bad allocation syntax\n",
    "Bad expression construct\n",
    "Bad header\n",
    "Bad allocation syntax error\n",
    "%d : bad set number; must be between 0 and %d\n",
    "set %d already used by %s\n",
    "Expression error\n",
    "Range 0x%x-0x%x overlaps 0x%x-0x%x (%s)\n",
    "Range 0x%x-0x%x overlaps 0x%x-0x%x after conversion (%s)\n",
    "*** Error at line %d:\n",
    "*** Error in %s:\n",
    "Write error %d\n",
    "Can't open %s\n",
    "Can't open or read %s\n",
    "Can't find TSS characterset '%s' for locale '%s'\n",
    "Can't set NLS locale '%s'\n",
    "Bad line in %s (%s)\n",
    "Can't find locale '%s' in %s\n",
    "Can't convert EXT character 0x%x\n",
    "Can't convert TSS character 0x%x\n",
    "Can't convert intrinsic character 0x%x (set %d)\n",
    "Error in locale '%s'\n",
    "Can't open or read %s\n",
    "Error at line %d of %s\n",
    "Seek error\n",
    "Set number %d referenced in %s not available in %s\n",
    "Bad set number: %d\n",
    "Illegal switch value: %d\n",
    "Partial multibyte character at end of string\n",
    "Incomplete multibyte character\n",
    "Target string (%d) not big enough (source %d)\n",
    "Incomplete multibyte string detected\n",
    "Scanner: %s\n",
    "Can't determine weight of character 0x%x\n",
    "Too many code features (>%d)\n",
    "Bad range\n",
    "Unexpected end of string detected during conversion\n",
    "Invalid internal factor: %d\n",
    "Invalid external factor: %d\n",
    "Characterset '%s' defined but empty (locale = '%s')\n",
    "Couldn't link shared memory\n",
    "IMPLEMENTATION ERROR (%s[%d])\n",
    "Database error %d while opening ttaad110 in company 000\n",
};

// Null means no hook: reports then go to standard error and a fatal one exits.
TssErrorHook hook = nullptr;
TssErrorHook saved_hook = nullptr;
// Tells whether saved_hook holds a saved value. A flag is needed because null is itself a valid
// hook to save.
bool hook_aside = false;
bool keep_hook = false;
int last_error = 0;
bool abort_read = false;
int8_t countdown = 0;
bool abort_armed = false;
const char *error_prefix = nullptr;
const char *locale_prefix = nullptr;

// The quiet hook: a fatal report goes to standard error and ends the process; others are dropped.
void quiet_hook(int severity, const char *text) {
  // Only bit 0 is tested, so a severity of 3 is fatal as well, while 2 is dropped.
  if (!(severity & TSS_FATAL)) return;
  std::fputs(text, stderr);
  std::exit(1);
}

void append(char *buf, size_t &used, const char *format, ...) __attribute__((format(printf, 3, 4)));
void append(char *buf, size_t &used, const char *format, ...) {
  // Stops when only the terminator's byte is left, so the size passed on below is at least 2.
  if (used + 1 >= size_t(TSS_ERROR_TEXT_MAX)) return;
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf + used, size_t(TSS_ERROR_TEXT_MAX) - used, format, ap);
  va_end(ap);
  // vsnprintf returns the length the whole text would have had, not what was stored, so a cut text
  // pushes used past the buffer. With used at 500 and a piece of 100, used becomes 600 and the
  // next line brings it back to 515, the terminator's place.
  if (n > 0) used += size_t(n);
  if (used >= size_t(TSS_ERROR_TEXT_MAX)) used = size_t(TSS_ERROR_TEXT_MAX) - 1;
}

const char *program_name() {
  const char *name = log_progname();
  return name && *name ? name : program_invocation_short_name;
}

}  // namespace

const char *tss_error_text(int number) {
  // Valid numbers are 0 to 53. Others get a fixed text without conversions, so the caller's
  // arguments are then left unread.
  if (number < 0 || number >= TSS_ERROR_COUNT) return "Unknown error code\n";
  return kMessages[number];
}

int tss_last_error() { return last_error; }

void tss_verror(const char *function, int severity, int number, va_list ap) {
  // TSSABORT is read once, at the first report; changing it later has no effect. A value of 3 lets
  // two reports pass and aborts on the third, while an unset, empty, zero or non-numeric value
  // leaves the countdown off.
  if (!abort_read) {
    abort_read = true;
    const char *value = al_getenv("TSSABORT", 0);
    if (value && *value) {
      countdown = static_cast<int8_t>(std::strtol(value, nullptr, 10));
      abort_armed = countdown > 0;
    }
  }
  last_error = number;
  const char *format = tss_error_text(number);
  bool named = function && *function;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (hook) {
    char text[TSS_ERROR_TEXT_MAX];
    size_t used = 0;
    text[0] = 0;
    // The current locale's name wins; error_prefix serves only while no locale prefix is set.
    const char *prefix = locale_prefix ? locale_prefix : error_prefix;
    if (prefix)
      append(text, used, "(%s) ", prefix);
    else
      append(text, used, "(Unknown locale) ");
    if (named) append(text, used, kMessages[21], function);
    // The arguments in ap are consumed here or in the standard error branch, never in both, so no
    // va_copy is needed. A long message is cut to the room left after the prefix and the function
    // line.
    if (used + 1 < size_t(TSS_ERROR_TEXT_MAX)) std::vsnprintf(text + used, size_t(TSS_ERROR_TEXT_MAX) - used, format, ap);
    hook(severity, text);
  } else {
    if (named) std::fprintf(stderr, kMessages[21], function);
    std::vfprintf(stderr, format, ap);
  }
#pragma GCC diagnostic pop
  // Counted after delivery, so the report that triggers the abort has already been passed on.
  // Every severity counts, not just fatal ones.
  if (abort_armed) {
    countdown--;
    if (countdown <= 0) {
      std::fprintf(stderr, "%s: tss_error: aborting process...\n", program_name());
      std::abort();
    }
  }
  // With a hook installed, a fatal error returns to the caller unless the hook itself ends the
  // process, as quiet_hook does.
  if (!hook && (severity & TSS_FATAL)) std::exit(1);
}

void tss_error(const char *function, int severity, int number, ...) {
  va_list ap;
  va_start(ap, number);
  tss_verror(function, severity, number, ap);
  va_end(ap);
}

void tss_set_error_hook(TssErrorHook fn) { hook = fn; }
TssErrorHook tss_get_error_hook() { return hook; }

void tss_save_error_hook() {
  // A second save before a restore is ignored. Otherwise, turning quiet mode on twice would save
  // quiet_hook over the program's own hook and lose it.
  if (hook_aside) return;
  saved_hook = hook;
  hook_aside = true;
}

void tss_restore_error_hook() {
  // Without this check, a restore with nothing saved would replace the active hook with null.
  if (!hook_aside) return;
  hook = saved_hook;
  saved_hook = nullptr;
  hook_aside = false;
}

void tss_keep_error_hook(int flag) { keep_hook = flag != 0; }
int tss_error_hook_kept() { return keep_hook; }

void tss_quiet_errors(int on) {
  // While the keep flag is set, requests in both directions are ignored, so a quiet mode that is
  // already on stays on until the flag is cleared and quiet is turned off again.
  if (keep_hook) return;
  if (on) {
    tss_save_error_hook();
    hook = quiet_hook;
  } else {
    // Uses the same slot as an explicit save, so this brings back whichever hook was saved first.
    tss_restore_error_hook();
  }
}

// Only the pointer is stored, here and in the next function, so the name must stay valid for as
// long as reports can be made.
void tss_set_error_prefix(const char *name) { error_prefix = name; }
void tss_set_locale_prefix(const char *name) { locale_prefix = name; }
