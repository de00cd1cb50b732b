// The display-server protocol's tables: message types, object classes and graphic parts, event
// types with their mask bits, attributes with their data types (all from ds_protocol.inc), the
// name lookups of traces and error texts, the check made at connection, and the display-server
// texts with the error and trace channel through which the whole client reports.
#pragma once
#include <cstdarg>
#include <cstdint>

enum class DsMessageType : uint16_t {
#define DS_MESSAGE(n, name) name = n,
#include "ui/ds_protocol.inc"
};
enum class DsClass : uint16_t {
#define DS_CLASS(n, name) name = n,
#include "ui/ds_protocol.inc"
};
enum class DsPart : uint16_t {
#define DS_PART(n, name) name = n,
#include "ui/ds_protocol.inc"
};
enum class DsAttr : uint16_t {
#define DS_ATTR(id, type, name) name = id,
#include "ui/ds_protocol.inc"
};
enum class DsText : uint8_t {
#define DS_TEXT(n, keyword, text) keyword = n,
#include "ui/ds_protocol.inc"
};

// Data types of attributes: how a value goes on the wire. 0, 7 and 9 are not transferable.
enum DsDataType : int {
  DS_TYPE_NONE = 0,
  DS_TYPE_INT = 1,
  DS_TYPE_LONG = 2,
  DS_TYPE_TEXT = 3,
  DS_TYPE_BLOCK = 4,
  DS_TYPE_SHORTS = 5,  // 16-bit array
  DS_TYPE_LONGS = 6,   // 32-bit array
  DS_TYPE_POINTS = 8,  // point array (32-bit elements)
  DS_TYPE_ARGLIST = 9,
};

#define DS_COUNT_ROW(...) +1
inline constexpr int DS_MESSAGE_COUNT = 0
#define DS_MESSAGE DS_COUNT_ROW
#include "ui/ds_protocol.inc"
    ;
inline constexpr int DS_CLASS_COUNT = 0
#define DS_CLASS DS_COUNT_ROW
#include "ui/ds_protocol.inc"
    ;
inline constexpr int DS_PART_COUNT = 0
#define DS_PART DS_COUNT_ROW
#include "ui/ds_protocol.inc"
    ;
inline constexpr int DS_EVENT_COUNT = 0
#define DS_EVENT DS_COUNT_ROW
#include "ui/ds_protocol.inc"
    ;
inline constexpr int DS_ATTR_COUNT = 0
#define DS_ATTR DS_COUNT_ROW
#include "ui/ds_protocol.inc"
    ;
inline constexpr int DS_TEXT_COUNT = 0
#define DS_TEXT DS_COUNT_ROW
#include "ui/ds_protocol.inc"
    ;
#undef DS_COUNT_ROW
static_assert(DS_MESSAGE_COUNT == 43 && DS_CLASS_COUNT == 66 && DS_PART_COUNT == 13 && DS_EVENT_COUNT == 38 &&
              DS_ATTR_COUNT == 368 && DS_TEXT_COUNT == 64);

// Lookups: a number outside the table is reported and gives the "unknown" name (data type 0,
// the mask of entry 0).
const char *DsMessageName(int type);        // 0..42
const char *DsObjectTypeName(int cls);      // 1..65
const char *DsSubObjectTypeName(int sub, int parent_class);
const char *DsAttributeName(int id);        // 1..367
int DsDataTypeOfAttribute(int id);          // 1..367
const char *DsEventTypeName(int type);      // 0..37
const char *DsEventMaskName(int type);
uint32_t DsEventMask(int type);
// The ids of attributes by name ("DsNdata"), for traces and scenarios: -1 when none.
int DsAttributeByName(const char *name);

// The checks made at connection: entry i holds number i. 0 (reported) when one is out of order.
int DsCheckAttributeTypeTable();
int DsCheckObjectTypeTable();
int DsCheckMessageTypeTable();
int DsCheckEventTypeTable();

// Flags of the protocol: its trace, flush-always and synchronous mode.
int DsGetTrace();
void DsSetTrace(int on);
void DsToggleTrace();
int DsFlushAlways();
void DsToggleFlushAlways();
int DsSynchronous();
void DsSetSynchronous(int on);
const char *DsSynchronizeText();  // "Synchronize on\n" or "Synchronize off\n"

// The texts: the current text of each, its keyword ("DS_NOKEYWORD" for a text of none), and a
// replacement (a language's texts; nullptr restores the default).
const char *DsTextOf(DsText text);
const char *DsTextKeyword(const char *text);
void DsSetText(DsText text, const char *replacement);
// Formats the text with its arguments into the module's one buffer and remembers its keyword.
const char *DsFormatText(DsText text, ...);
const char *DsFormatTextV(DsText text, va_list args);

// Reports: "** Error in function <function>\n\t" and the keyword, source, line and the last
// formatted text, handed first to the log hook and then, with its severity, to the output hook.
void DsReportError(const char *function, const char *keyword, const char *source, int line, int severity);
// Formats the text and reports it (severity 3 for DsError).
void DsReport(const char *source, int line, const char *function, int severity, DsText text, ...);
// The same with a text of its own (no keyword).
void DsReportText(const char *source, int line, const char *function, int severity, const char *text);
#define DsError(source, function, ...) DsReport(source, __LINE__, function, 3, __VA_ARGS__)

using DsLogHook = void (*)(const char *source, int line, const char *keyword, const char *text);
using DsOutputHook = void (*)(int severity, const char *keyword, const char *report);
using DsTraceHook = void (*)(const char *line);
// nullptr restores the default of each (the log file; standard error; standard error).
void DsSetReportHooks(DsLogHook log, DsOutputHook output);
void DsSetTraceHook(DsTraceHook trace);
void DsTrace(const char *format, ...) __attribute__((format(printf, 1, 2)));
