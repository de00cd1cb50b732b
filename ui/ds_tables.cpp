// The display-server protocol's tables, built from ds_protocol.inc, their lookups and checks, the
// display-server texts and the report and trace channel of the client.
#include "ui/ds_tables.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/al_log.h"

namespace {

// Turns protocol numbers into names, data types, event masks and texts, and carries the client's
// error reports and trace lines to replaceable hooks. The tables come from one list included
// repeatedly, each time with a different row macro defined. Lookups use the number directly as the
// array index, so they are right only while row i carries number i, which the DsCheck functions
// verify. A report first fills the shared text buffer and keyword, then DsReportError reads both,
// so formatting another text in between would change the report.
struct Named {
  int number;
  const char *name;
};
struct EventRow {
  int number;
  const char *name;
  uint32_t mask;
  const char *mask_name;
};
struct AttrRow {
  int id;
  int type;
  const char *name;
};
struct TextRow {
  int number;
  const char *keyword;
  const char *text;
};

constexpr Named messages[] = {
#define DS_MESSAGE(n, name) {n, #name},
#include "ui/ds_protocol.inc"
};
constexpr Named classes[] = {
#define DS_CLASS(n, name) {n, #name},
#include "ui/ds_protocol.inc"
};
constexpr Named parts[] = {
#define DS_PART(n, name) {n, #name},
#include "ui/ds_protocol.inc"
};
// The event's name arrives as a ready string, while the mask's name is made from the macro
// argument itself.
constexpr EventRow events[] = {
#define DS_EVENT(n, name, mask, mask_name) {n, name, mask, #mask_name},
#include "ui/ds_protocol.inc"
};
constexpr AttrRow attributes[] = {
#define DS_ATTR(id, type, name) {id, type, #name},
#include "ui/ds_protocol.inc"
};
constexpr TextRow text_defaults[] = {
#define DS_TEXT(n, keyword, text) {n, #keyword, text},
#include "ui/ds_protocol.inc"
};

// Holds the caller's pointers without copying, so a replacement text must outlive its use here.
const char *current_text[DS_TEXT_COUNT];  // nullptr: the default
// Each formatting overwrites the last result, including text that a caller still holds by pointer.
char formatted[4096];                      // DsFormatText's one buffer
const char *formatted_keyword = "DS_NOKEYWORD";

int trace_on, flush_always, synchronous;

// The text passes through "%s" so that a percent sign in an already formatted message is not read
// as a conversion.
void DefaultLog(const char *source, int line, const char *keyword, const char *text) {
  Log_mesg(source, line, keyword, LOG_FILE, "%s", text);
}
void DefaultOutput(int, const char *, const char *report) {
  std::fprintf(stderr, "%.1023s", report);
}
void DefaultTrace(const char *line) { std::fputs(line, stderr); }

DsLogHook log_hook = DefaultLog;
DsOutputHook output_hook = DefaultOutput;
DsTraceHook trace_hook = DefaultTrace;

// Stops at the first gap or swap: numbers 0, 1, 3 fail at index 2. Rows need a `number` member, so
// the attribute table, keyed by `id`, has its own loop.
template <class Row, size_t N>
int CheckOrder(const Row (&rows)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (rows[i].number != static_cast<int>(i)) {
      DsError("ds_mess", "DsCheckTable", DsText::DS_INTERR);
      return 0;
    }
  return 1;
}

}  // namespace

const char *DsMessageName(int type) {
  if (type < 0 || type >= DS_MESSAGE_COUNT) {
    DsError("ds_mess", "DsMessageName", DsText::DS_MESSTBLECORRUPT, type);
    return "unknown message type";
  }
  return messages[type].name;
}

const char *DsObjectTypeName(int cls) {
  if (cls < 1 || cls >= DS_CLASS_COUNT) {
    DsError("ds_mess", "DsObjectTypeName", DsText::DS_UNKNOWNOBJ, cls);
    return "unknown object type";
  }
  return classes[cls].name;
}

// A sub-object number has meaning only within its parent's class: 1 is an accelerator under an
// accelerator table but an item under a list box. An unmatched pair gives the fallback text
// without an error report.
const char *DsSubObjectTypeName(int sub, int parent) {
  using C = DsClass;
  auto is = [&](C c) { return parent == static_cast<int>(c); };
  if (is(C::DsCgwindow) && sub >= 0 && sub < DS_PART_COUNT) return parts[sub].name;
  if (is(C::DsCbarMenu) || is(C::DsCpopupMenu) || is(C::DsCpulldownMenu))
    for (C c : {C::DsCcascadeButton, C::DsCmenuButton, C::DsCmenuCheckBox})
      if (sub == static_cast<int>(c)) return classes[sub].name;
  if (is(C::DsCacceleratorTable) && sub == 1) return "DsCaccelerator";
  if (is(C::DsCspeedBar) && sub == static_cast<int>(C::DsCspeedBarButton)) return classes[sub].name;
  // The range test relies on the list box classes being numbered consecutively in the enum.
  if (parent >= static_cast<int>(C::DsClistBox) && parent <= static_cast<int>(C::DsCdDListBox) && sub == 1)
    return "DsClistBoxItem";
  return "unknown subobject type";
}

const char *DsAttributeName(int id) {
  if (id < 1 || id >= DS_ATTR_COUNT) {
    DsError("ds_mess", "DsAttributeName", DsText::DS_UNKNOWNATTR, id);
    return "unknown attribute type";
  }
  return attributes[id].name;
}

int DsDataTypeOfAttribute(int id) {
  if (id < 1 || id >= DS_ATTR_COUNT) {
    DsError("ds_mess", "DsDataTypeOfAttribute", DsText::DS_UNKNOWNATTR, id);
    return DS_TYPE_NONE;
  }
  return attributes[id].type;
}

// Scans row by row for an exact, case-sensitive match; an unknown name yields -1 without a report.
// The name must not be null.
int DsAttributeByName(const char *name) {
  for (const AttrRow &a : attributes)
    if (std::strcmp(a.name, name) == 0) return a.id;
  return -1;
}

// `function` is the calling lookup's name, so the report points there. Unlike classes and
// attributes, number 0 is accepted.
static bool EventInRange(int type, const char *function) {
  if (type >= 0 && type < DS_EVENT_COUNT) return true;
  DsError("ds_mess", function, DsText::DS_EVTTABLECORRUPT);
  return false;
}
const char *DsEventTypeName(int type) {
  return EventInRange(type, "DsEventTypeName") ? events[type].name : "unknown event type";
}
const char *DsEventMaskName(int type) {
  return EventInRange(type, "DsEventMaskName") ? events[type].mask_name : "unknown event mask";
}
// An out-of-range type is reported and then answered with the mask of event 0.
uint32_t DsEventMask(int type) { return events[EventInRange(type, "DsEventMask") ? type : 0].mask; }

int DsCheckAttributeTypeTable() {
  for (int i = 0; i < DS_ATTR_COUNT; ++i)
    if (attributes[i].id != i) {
      DsError("ds_mess", "DsCheckAttributeTypeTable", DsText::DS_INTERR);
      return 0;
    }
  return 1;
}
int DsCheckObjectTypeTable() { return CheckOrder(classes); }
int DsCheckMessageTypeTable() { return CheckOrder(messages); }
int DsCheckEventTypeTable() { return CheckOrder(events); }

int DsGetTrace() { return trace_on; }
void DsSetTrace(int on) { trace_on = on != 0; }
void DsToggleTrace() { trace_on = !trace_on; }
int DsFlushAlways() { return flush_always; }
void DsToggleFlushAlways() { flush_always = !flush_always; }
int DsSynchronous() { return synchronous; }
void DsSetSynchronous(int on) { synchronous = on != 0; }
const char *DsSynchronizeText() { return synchronous ? "Synchronize on\n" : "Synchronize off\n"; }

const char *DsTextOf(DsText text) {
  int n = static_cast<int>(text);
  return current_text[n] ? current_text[n] : text_defaults[n].text;
}

// Compares against the texts now in force, so a replaced text is still found under its original
// keyword. If two texts are equal, the lower number wins.
const char *DsTextKeyword(const char *text) {
  for (int i = 0; i < DS_TEXT_COUNT; ++i)
    if (text && std::strcmp(DsTextOf(static_cast<DsText>(i)), text) == 0) return text_defaults[i].keyword;
  return "DS_NOKEYWORD";
}

void DsSetText(DsText text, const char *replacement) { current_text[static_cast<int>(text)] = replacement; }

const char *DsFormatTextV(DsText text, va_list args) {
  const char *format = DsTextOf(text);
  // The keyword is looked up from the raw format, since the formatted result would no longer match
  // a table text.
  formatted_keyword = DsTextKeyword(format);
  std::vsnprintf(formatted, sizeof formatted, format, args);
  return formatted;
}

const char *DsFormatText(DsText text, ...) {
  va_list args;
  va_start(args, text);
  DsFormatTextV(text, args);
  va_end(args);
  return formatted;
}

void DsReportError(const char *function, const char *keyword, const char *source, int line, int severity) {
  const char *shown = std::strcmp(keyword, "DS_NOKEYWORD") == 0 ? "" : keyword;
  char head[512], report[8192];
  std::snprintf(head, sizeof head, DsTextOf(DsText::DS_ERRORIN), function);
  // `head` holds at most 511 characters, so n stays inside `report` and at least 7681 bytes remain
  // for the second part.
  int n = std::snprintf(report, sizeof report, "%s", head);
  std::snprintf(report + n, sizeof report - n, DsTextOf(DsText::DS_KEYWORDDEBUGMESS), shown, source, line, formatted);
  // The report is complete before either hook runs, so a log hook that formats another text cannot
  // alter what the output hook receives.
  log_hook(source, line, shown, formatted);
  output_hook(severity, shown, report);
}

void DsReport(const char *source, int line, const char *function, int severity, DsText text, ...) {
  va_list args;
  va_start(args, text);
  DsFormatTextV(text, args);
  va_end(args);
  DsReportError(function, formatted_keyword, source, line, severity);
}

void DsReportText(const char *source, int line, const char *function, int severity, const char *text) {
  std::snprintf(formatted, sizeof formatted, "%s", text);
  // Resets the keyword, which would otherwise still be that of the previously formatted text.
  formatted_keyword = "DS_NOKEYWORD";
  DsReportError(function, formatted_keyword, source, line, severity);
}

void DsSetReportHooks(DsLogHook log, DsOutputHook output) {
  log_hook = log ? log : DefaultLog;
  output_hook = output ? output : DefaultOutput;
}
void DsSetTraceHook(DsTraceHook trace) { trace_hook = trace ? trace : DefaultTrace; }

// Does not consult the trace switch. Lines are cut at 4095 characters and no newline is added.
void DsTrace(const char *format, ...) {
  char line[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  trace_hook(line);
}
