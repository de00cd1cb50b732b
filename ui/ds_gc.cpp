/*
 * Turns the graphics context and font built-ins into display server messages: open starts a
 * message, set adds attributes to it and send posts it, so these run in that order with no other
 * message opened in between. Creating or changing a context and destroying an object wait for no
 * answer, while get.gc, load.font, query.font and text.extends go through query and may leave
 * before the reply is there. Those four test ds_bi::waiting() first, then the result 1, and only
 * then read the reply and write to the caller's variables.
 */
#include "ui/ds_gc.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "ui/ds_bi_args.h"
#include "ui/ds_input.h"
#include "ui/ds_requests.h"
#include "ui/ds_tables.h"
#include "ui/ds_wire.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

using M = DsMessageType;
using A = DsAttr;
using ds_bi::arg;
using ds_bi::result;

// The position in this table is bit number and array index at once: row 3, the fill colour,
// belongs to mask bit 8 and to element 3. Reordering the rows changes what a script's mask and
// array mean, and the literal 11 used by the built-ins has to follow the table's size.
constexpr A kGcAttrs[11] = {A::DsNgcFunction,  A::DsNgcForeground, A::DsNgcBackground, A::DsNgcFillColor,
                            A::DsNgcLineWidth, A::DsNgcLineStyle,  A::DsNgcFillStyle,  A::DsNgcFontSet,
                            A::DsNgcTextStyle, A::DsNgcCapStyle,   A::DsNgcJoinStyle};
// Row 0 is neither sent nor asked: load_font and ask_font start at row 1, and the output element 0
// is set to 0 afterwards.
constexpr A kFontAttrs[9] = {A::DsNfsTypeface, A::DsNfsWeight, A::DsNfsSlant,    A::DsNfsHeight, A::DsNfsPoints,
                             A::DsNfsSpacing,  A::DsNfsWidth,  A::DsNfsBaseline, A::DsNfsMaWidth};
constexpr int32_t kFontSetClass = 28;

void open(M type, int32_t object) { DsMessage(int(type), ds_request_pid(), object); }
void set(A id, int32_t value) { DsSetAttribute(int(id), value); }
void send() { DsSendMessage(); }

// The selected rows of a table with their elements (rows beyond the array are not sent).
void set_selected(std::span<const A> table, int32_t mask, const int32_t *values, int count, int first = 0) {
  // Mask 5 with three values sends rows 0 and 2. `first` skips leading rows even when their bits
  // are set.
  for (int i = first; i < int(table.size()) && i < count; ++i)
    if (mask & (1 << i)) set(table[size_t(i)], values[i]);
}

// Every row found in the reply into its element (0 when absent), each adding its bit; rows
// beyond the array are not stored.
int32_t store_reply(std::span<const A> table, int32_t mask, int32_t *values, int count) {
  const DsAttrList *list = &DsReplyOf(ds_request_pid())->list;
  for (int i = 0; i < int(table.size()); ++i) {
    int32_t v = 0;
    bool found = DsGetAttribute(list, int(table[size_t(i)]), &v, nullptr) != 0;
    // From mask 0, rows 1 and 3 found give 2 | 8 = 10. The bit is set even when the array is too
    // short to take the value.
    if (found) mask |= 1 << i;
    if (i < count) values[i] = found ? v : 0;
  }
  return mask;
}

// The value array of an argument: at most the table's rows.
std::span<int32_t> values_of(int i, size_t rows) {
  std::span<int32_t> v;
  // An argument refused as an array of longs gives an empty span, so the loops over it store
  // nothing and the callers need no check of their own.
  if (!ds_bi::long_array(bi_arg(i), &v)) return {};
  return v.first(std::min(v.size(), rows));
}

// The builder must leave its last message open, since query sends it. It is handed on by address
// and lives only until query returns.
template <typename F>
int query(F build) {
  auto send_request = [](void *p) {
    (*static_cast<F *>(p))();
    send();
  };
  return ds_reentrant_reply(VM_RE_ENTRY, VM_RE_ENTRY | VM_DS_RETRY, send_request, &build);
}

int create_gc(int argc) {
  if (bi_too_few(argc, 3, 0)) return BI_DONE;
  std::span<int32_t> v = values_of(3, 11);
  return result(ds_create_gc(arg(1), arg(2), v.data(), int(v.size())));
}
int change_gc(int argc) {
  if (bi_too_few(argc, 3)) return BI_DONE;
  std::span<int32_t> v = values_of(3, 11);
  ds_change_gc(arg(1), arg(2), v.data(), int(v.size()));
  return BI_DONE;
}

// get.gc(gc, mask, values()): every attribute asked with the array's values.
int get_gc(int argc) {
  if (bi_too_few(argc, 3, 0)) return BI_DONE;
  std::span<int32_t> v = values_of(3, 11);
  const int32_t gc = arg(1);
  int r = query([gc, v] {
    open(M::GetObject, gc);
    set(A::DsNgcMask, 0);
    for (size_t i = 0; i < 11; ++i) set(kGcAttrs[i], i < v.size() ? v[i] : 0);
  });
  if (ds_bi::waiting()) return BI_DONE;
  if (r != 1) return result(0);
  // The reply's own mask is the start value, and store_reply adds a bit for each attribute it
  // finds.
  int32_t mask = ds_reply_value(ds_request_pid(), int(A::DsNgcMask));
  put_lval(bi_arg(2), store_reply(kGcAttrs, mask, v.data(), int(v.size())));
  return result(1);
}

// `i` is both the position of the object id and the least number of arguments: 1 for destroy.gc, 2
// for free.font.
int destroy_object_arg(int argc, int i) {
  if (bi_too_few(argc, i)) return BI_DONE;
  open(M::DestroyObject, arg(i));
  send();
  return BI_DONE;
}
int destroy_gc(int argc) { return destroy_object_arg(argc, 1); }
int free_font(int argc) { return destroy_object_arg(argc, 2); }

void ask_font(int32_t font) {
  open(M::GetObject, font);
  set(A::DsNobjectType, kFontSetClass);
  for (int i = 1; i < 9; ++i) set(kFontAttrs[i], 0);
}

// load.font(parent, mask, values(), results()): the font set made and read back in one go; the
// server's object id of it.
int load_font(int argc) {
  if (bi_too_few(argc, 4, 0)) return BI_DONE;
  std::span<int32_t> request = values_of(3, 9), out = values_of(4, 9);
  const int32_t parent = arg(1), mask = arg(2);
  int r = query([parent, mask, request] {
    // The id is drawn inside the builder, so one is used up only when the request is really built.
    // The create message has to go out before ask_font opens the next one.
    int32_t font = ds_next_object_id();
    open(M::CreateObject, font);
    set(A::DsNobjectType, kFontSetClass);
    set(A::DsNparent, parent);
    set_selected(kFontAttrs, mask, request.data(), int(request.size()), 1);
    send();
    ask_font(font);
  });
  if (ds_bi::waiting()) return BI_DONE;
  if (r != 1) return result(0);
  store_reply(kFontAttrs, 0, out.data(), int(out.size()));
  if (!out.empty()) out[0] = 0;
  // The id drawn in the builder is local to it, so the result comes from the reply's object.
  return result(DsReplyOf(ds_request_pid())->object);
}

int query_font(int argc) {
  if (bi_too_few(argc, 3, 0)) return BI_DONE;
  std::span<int32_t> out = values_of(3, 9);
  const int32_t font = arg(2);
  int r = query([font] { ask_font(font); });
  if (ds_bi::waiting()) return BI_DONE;
  if (r != 1) return result(0);
  store_reply(kFontAttrs, 0, out.data(), int(out.size()));
  if (!out.empty()) out[0] = 0;
  return result(1);
}

// text.extends(unused, font, text, width, height)
int text_extends(int argc) {
  if (bi_too_few(argc, 5, 0)) return BI_DONE;
  const std::string text = ds_bi::text(3, 511);
  const int32_t font = arg(2);
  int r = query([font, &text] {
    open(M::QueryObject, font);
    DsSetAttribute(int(A::DsNstring), text.c_str());
  });
  if (ds_bi::waiting()) return BI_DONE;
  if (r != 1) return result(0);
  put_lval(bi_arg(4), ds_reply_value(ds_request_pid(), int(A::DsNwidth)));
  put_lval(bi_arg(5), ds_reply_value(ds_request_pid(), int(A::DsNheight)));
  return result(1);
}

int get_typeface(int argc) {
  for (int i = 1; i <= argc && i <= 2; ++i) (void)bi_arg(i);
  return result(0);
}
int list_fonts(int argc) {
  if (argc >= 4) put_lval(bi_arg(4), 0);
  return result(-1);
}

constexpr bi_row kRows[] = {
    {"create.gc", create_gc},     {"change.gc", change_gc},   {"get.gc", get_gc},
    {"destroy.gc", destroy_gc},   {"load.font", load_font},   {"query.font", query_font},
    {"free.font", free_font},     {"text.extends", text_extends}, {"get.typeface", get_typeface},
    {"list.fonts", list_fonts},
};

}  // namespace

// The id is chosen on this side before the message goes out, so it can be returned without waiting
// for a reply.
int32_t ds_create_gc(int32_t parent, int32_t mask, const int32_t *values, int count) {
  int32_t gc = ds_next_object_id();
  open(M::CreateObject, gc);
  set(A::DsNobjectType, int32_t(DsClass::DsCgc));
  set(A::DsNparent, parent);
  set(A::DsNgcMask, mask);
  set_selected(kGcAttrs, mask, values, count);
  send();
  return gc;
}

void ds_change_gc(int32_t gc, int32_t mask, const int32_t *values, int count) {
  open(M::ChangeObject, gc);
  set(A::DsNgcMask, mask);
  set_selected(kGcAttrs, mask, values, count);
  send();
}

void ds_gc_install() { bi_install("ui", kRows); }
