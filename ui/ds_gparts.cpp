/*
 * Creates, changes, reads, orders and finds the graphic parts of a window by exchanging messages
 * with the display server, and offers this to scripts as built-ins and to C++ callers as
 * functions. Changes are sent without waiting, and new parts get an id allocated here, so it is
 * returned at once. Reads go through ds_reentrant_reply: a built-in first leaves if
 * ds_bi::waiting() says so, then needs the result 1, and only then takes values from the process's
 * current reply. The type number of a part selects its attributes through shape_of, which setting,
 * asking and decoding a geometry share.
 */
#include "ui/ds_gparts.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/ds_bi_args.h"
#include "ui/ds_input.h"
#include "ui/ds_proc_ui.h"
#include "ui/ds_requests.h"
#include "ui/ds_tables.h"
#include "ui/ds_wire.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

constexpr const char *kSource = "ds_gfx";
using M = DsMessageType;
using A = DsAttr;
using ds_bi::arg;
using ds_bi::arg16;
using ds_bi::result;

// The meaning of `object` depends on the message. CreateSubObject carries the new part's id here
// and the window in DsNparent; ChangeSubObject, GetSubObject and DestroySubObject carry the window
// here and the part in DsNparent. Swapping the two addresses the wrong object.
void open(M type, int32_t object) { DsMessage(int(type), ds_request_pid(), object); }
void set(A id, int32_t value) { DsSetAttribute(int(id), value); }
void set(A id, const char *text) { DsSetAttribute(int(id), text); }
void set_longs(A id, const int32_t *values, int32_t count) { DsSetAttribute(int(id), values, count); }
void send() { DsSendMessage(); }
const DsAttrList *reply() { return &DsReplyOf(ds_request_pid())->list; }
int32_t reply_value(A id) { return ds_reply_value(ds_request_pid(), int(id)); }

// The integer attributes of each part type's geometry (points and composites have none).
struct Shape {
  int count;
  A attrs[6];
};
// Null means an unknown type, while kNone means a known type without single integer attributes, so
// callers must tell the two apart. By the built-ins below, 1 is a text, 2 a line, 3 a polyline, 4
// a polygon, 5 a rectangle, 8 an image and 9 a composite.
const Shape *shape_of(int type) {
  static const Shape kPosition = {2, {A::DsNx, A::DsNy}};
  static const Shape kBox = {4, {A::DsNx, A::DsNy, A::DsNwidth, A::DsNheight}};
  static const Shape kLine = {4, {A::DsNxo, A::DsNyo, A::DsNxn, A::DsNyn}};
  static const Shape kArc = {6, {A::DsNx, A::DsNy, A::DsNwidth, A::DsNheight, A::DsNangle, A::DsNrotation}};
  static const Shape kNone = {0, {}};
  switch (type) {
    case 1:
    case 8: return &kPosition;
    case 2: return &kLine;
    case 5: return &kBox;
    case 6:
    case 7: return &kArc;
    case 3:
    case 4:
    case 9: return &kNone;
    default: return nullptr;
  }
}
bool points_type(int type) { return type == 3 || type == 4; }

// A re-entrant request built by a function of its own.
template <typename F>
int query(F build) {
  // The lambda captures nothing and reaches the builder through `p`, which points at this call's
  // parameter and is valid only until query returns. The builder leaves its message open because
  // the send follows here.
  auto send_request = [](void *p) {
    (*static_cast<F *>(p))();
    send();
  };
  return ds_reentrant_reply(VM_RE_ENTRY, VM_RE_ENTRY | VM_DS_RETRY, send_request, &build);
}

// The first `points` rows of a two-column array as 16-bit values, two per point (no more rows
// than the array has).
std::vector<int16_t> point_values(vm_symbol *array, int32_t points) {
  std::vector<int16_t> v;
  ds_bi::Matrix m;
  // An unusable array gives no points rather than an error. Columns after the second are ignored.
  if (!ds_bi::long_matrix(array, &m) || m.columns < 2) return v;
  // A count of 9 on an array of 5 rows takes 5 points, and a negative count takes none.
  points = std::clamp(points, 0, m.rows);
  v.reserve(size_t(points) * 2);
  for (int32_t r = 0; r < points; ++r) {
    // Rows (10, 20) and (30, 40) become 10, 20, 30, 40. Coordinates are cut to 16 bits, so larger
    // ones do not keep their value.
    v.push_back(int16_t(m.at(r, 0)));
    v.push_back(int16_t(m.at(r, 1)));
  }
  return v;
}

// The widened values stay until the next point array: the request refers to them until it is sent.
void set_points(const std::vector<int16_t> &values) {
  static std::vector<int32_t> wide;
  wide.assign(values.begin(), values.end());
  // The length counts values, not points: three points are sent as 6.
  set_longs(A::DsNpointArray, wide.data(), int32_t(wide.size()));
}

// Stores a point reply into (count, array): the count first, then the rows when the array has
// two columns and rows for every point; else the fatal error and nothing in the array.
bool store_points(const std::vector<int16_t> &values, vm_symbol *count, vm_symbol *array) {
  const int32_t points = int32_t(values.size() / 2);
  // The count is stored before the array is checked, so a script whose array is too small still
  // learns how many rows it needs.
  put_lval(count, points);
  ds_bi::Matrix m;
  if (!ds_bi::long_matrix(array, &m) || m.columns != 2 || m.rows < points) {
    vm_fatal("%s", "array too small");
    return false;
  }
  for (int32_t r = 0; r < points; ++r) {
    m.at(r, 0) = values[size_t(2 * r)];
    m.at(r, 1) = values[size_t(2 * r + 1)];
  }
  return true;
}

// ---- create, change, get of the shapes ----------------------------------------------------

int geometry_args(int first, int n, int16_t *out) {
  // The values are read from consecutive arguments, starting at `first`, and narrowed to 16 bits.
  for (int i = 0; i < n; ++i) out[i] = arg16(first + i);
  return n;
}

// create.line / create.rectangle (window, gc, ref, four values).
int create_four(int argc, int type) {
  if (bi_too_few(argc, 7, 0)) return BI_DONE;
  int16_t v[4];
  geometry_args(4, 4, v);
  // The script's order is window, gc, ref, but ds_create_gpart takes ref, window, type, gc, so the
  // arguments are rearranged here.
  return result(ds_create_gpart(arg(3), arg(1), type, arg(2), v, 4));
}
int create_line(int argc) { return create_four(argc, 2); }
int create_rectangle(int argc) { return create_four(argc, 5); }

int create_points(int argc, int type) {
  if (bi_too_few(argc, 5, 0)) return BI_DONE;
  std::vector<int16_t> v = point_values(bi_arg(5), arg(4));
  return result(ds_create_gpart(arg(3), arg(1), type, arg(2), v.data(), int(v.size())));
}
int create_polyline(int argc) { return create_points(argc, 3); }
int create_polygon(int argc) { return create_points(argc, 4); }

// Arguments are (gpart, window, count, array). One function serves polylines and polygons because
// the message names no type: both keep their points in DsNpointArray.
int change_points(int argc) {
  if (bi_too_few(argc, 4)) return BI_DONE;
  std::vector<int16_t> v = point_values(bi_arg(4), arg(3));
  open(M::ChangeSubObject, arg(2));
  set(A::DsNparent, arg(1));
  set_points(v);
  send();
  return BI_DONE;
}

// change.line / change.rectangle (gpart, window, four values).
int change_four(int argc, int type) {
  if (bi_too_few(argc, 6)) return BI_DONE;
  const Shape *s = shape_of(type);
  open(M::ChangeSubObject, arg(2));
  set(A::DsNparent, arg(1));
  // The fixed 4 holds because the two callers pass types 2 and 5, whose shapes have four
  // attributes each. Another type would need its own count, and an unknown one would make `s`
  // null.
  for (int i = 0; i < 4; ++i) set(s->attrs[i], arg16(3 + i));
  send();
  return BI_DONE;
}
int change_line(int argc) { return change_four(argc, 2); }
int change_rectangle(int argc) { return change_four(argc, 5); }

// get.* (gpart, window, outputs ...): the geometry of the type, the outputs set on success.
int get_four(int argc, int type) {
  if (bi_too_few(argc, 6, 0)) return BI_DONE;
  int actual = type;
  std::vector<int16_t> v;
  // Kind 13 asks for the geometry that belongs to the type. The script passes the part first,
  // while this function takes the window first.
  int r = ds_get_gpart_geometry(arg(2), arg(1), 13, &actual, &v);
  if (ds_bi::waiting()) return BI_DONE;
  if (r != 1) return result(0);
  // The server may report a type with fewer or more values than four. A composite yields none, so
  // all four outputs become 0; an arc yields six, of which the first four are kept.
  v.resize(4, 0);
  for (int i = 0; i < 4; ++i) put_lval(bi_arg(3 + i), v[size_t(i)]);
  return result(1);
}
int get_gtext(int argc) { return get_four(argc, 1); }
int get_line(int argc) { return get_four(argc, 2); }
int get_rectangle(int argc) { return get_four(argc, 5); }
int get_image(int argc) { return get_four(argc, 8); }

int get_points(int argc, int type) {
  if (bi_too_few(argc, 4, 0)) return BI_DONE;
  int actual = type;
  std::vector<int16_t> v;
  int r = ds_get_gpart_geometry(arg(2), arg(1), 13, &actual, &v);
  if (ds_bi::waiting()) return BI_DONE;
  if (r != 1) return result(0);
  // On false the fatal error has already been raised, so the built-in leaves without setting a
  // result.
  if (!store_points(v, bi_arg(3), bi_arg(4))) return BI_DONE;
  return result(1);
}
int get_polyline(int argc) { return get_points(argc, 3); }
int get_polygon(int argc) { return get_points(argc, 4); }

// create.gtext(window, gc, ref, x, y, text)
int create_gtext(int argc) {
  if (bi_too_few(argc, 6, 0)) return BI_DONE;
  const std::string text = ds_bi::text(6, 511);
  int32_t id = ds_alloc_part_id();
  open(M::CreateSubObject, id);
  set(A::DsNparent, arg(1));
  set(A::DsNobjectType, 1);
  set(A::DsNgc, arg(2));
  // The place in the drawing order has to be set while the create message is still open, because
  // ds_set_sequence only adds attributes to it.
  ds_set_sequence(arg(3));
  set(A::DsNx, arg16(4));
  set(A::DsNy, arg16(5));
  set(A::DsNstring, text.c_str());
  send();
  return result(id);
}

// change.gtext(gpart, window, x, y, text)
int change_gtext(int argc) {
  if (bi_too_few(argc, 5)) return BI_DONE;
  const std::string text = ds_bi::text(5, 255);
  open(M::ChangeSubObject, arg(2));
  set(A::DsNparent, arg(1));
  set(A::DsNx, arg16(3));
  set(A::DsNy, arg16(4));
  set(A::DsNstring, text.c_str());
  send();
  return BI_DONE;
}

// Arguments are (gpart, window, text). No DsNx or DsNy goes out, unlike in change_gtext, which
// sends the position with the text.
int change_gtext_label(int argc) {
  if (bi_too_few(argc, 3)) return BI_DONE;
  const std::string text = ds_bi::text(3, 255);
  open(M::ChangeSubObject, arg(2));
  set(A::DsNparent, arg(1));
  set(A::DsNwindow, arg(1));
  set(A::DsNstring, text.c_str());
  send();
  return BI_DONE;
}

int get_gtext_label(int argc) {
  if (bi_too_few(argc, 3, 0)) return BI_DONE;
  const int32_t window = arg(2), part = arg(1);
  int r = query([window, part] {
    open(M::GetSubObject, window);
    set(A::DsNparent, part);
    set(A::DsNstring, "");
  });
  if (ds_bi::waiting()) return BI_DONE;
  if (r != 1) return result(0);
  const void *data = nullptr;
  DsGetAttribute(reply(), int(A::DsNstring), nullptr, &data);
  put_sval(bi_arg(3), static_cast<const char *>(data), -1);
  return result(1);
}

// create.image(window, ref, x, y, pixmap): flushed.
int create_image(int argc) {
  if (bi_too_few(argc, 5, 0)) return BI_DONE;
  int32_t id = ds_alloc_part_id();
  open(M::CreateSubObject, id);
  set(A::DsNparent, arg(1));
  set(A::DsNobjectType, 8);
  ds_set_sequence(arg(2));
  set(A::DsNx, arg16(3));
  set(A::DsNy, arg16(4));
  set(A::DsNpixmap, arg(5));
  send();
  ds_flush();
  return result(id);
}

// create.composite(window, ref, count, ids())
int create_composite(int argc) {
  if (bi_too_few(argc, 4, 0)) return BI_DONE;
  std::span<int32_t> ids;
  ds_bi::long_array(bi_arg(4), &ids);
  // The count is limited to the array and a negative one counts as 0: count 5 with 3 ids sends 3,
  // count -1 sends none.
  const size_t n = std::min(ids.size(), size_t(std::max(arg(3), 0)));
  int32_t id = ds_alloc_part_id();
  open(M::CreateSubObject, id);
  set(A::DsNparent, arg(1));
  set(A::DsNobjectType, 9);
  ds_set_sequence(arg(2));
  set_longs(A::DsNsubObjectArray, ids.data(), int32_t(n));
  send();
  return result(id);
}

// get.composite(gpart, window, count, ids())
int get_composite(int argc) {
  if (bi_too_few(argc, 4, 0)) return BI_DONE;
  const int32_t window = arg(2), part = arg(1);
  int r = query([window, part] {
    open(M::GetSubObject, window);
    set(A::DsNparent, part);
    set_longs(A::DsNsubObjectArray, nullptr, 0);
  });
  if (ds_bi::waiting()) return BI_DONE;
  if (r != 1) return result(0);
  const void *data = nullptr;
  DsGetAttribute(reply(), int(A::DsNsubObjectArray), nullptr, &data);
  // Without the attribute in the reply the count is 0. Otherwise the script gets the full count
  // even if its array is shorter: 5 ids into 3 elements store 3 and report 5.
  const int32_t count = data ? DsGetAttributeLength(reply(), int(A::DsNsubObjectArray)) : 0;
  put_lval(bi_arg(3), count);
  std::span<int32_t> out;
  if (data && ds_bi::long_array(bi_arg(4), &out))
    std::copy_n(static_cast<const int32_t *>(data), std::min(out.size(), size_t(count)), out.begin());
  return result(1);
}

// Arguments are (gpart, window). The message differs from the one in destroy_gpart only in
// DsNtype, 1 here and 0 there.
int destroy_composite(int argc) {
  if (bi_too_few(argc, 2)) return BI_DONE;
  open(M::DestroySubObject, arg(2));
  set(A::DsNparent, arg(1));
  set(A::DsNtype, 1);
  send();
  return BI_DONE;
}

// ---- handling ------------------------------------------------------------------------------

// (gpart, window, a, b): ChangeSubObject with two attributes.
int change_two(int argc, A first, A second) {
  // Both values are cut to 16 bits because they are coordinates or sizes; change_one passes its
  // value at full width.
  if (bi_too_few(argc, 4)) return BI_DONE;
  open(M::ChangeSubObject, arg(2));
  set(A::DsNparent, arg(1));
  set(first, arg16(3));
  set(second, arg16(4));
  send();
  return BI_DONE;
}
int move_gpart(int argc) { return change_two(argc, A::DsNx, A::DsNy); }
int move_gpart_box(int argc) { return change_two(argc, A::DsNboxX, A::DsNboxY); }
int resize_gpart_box(int argc) { return change_two(argc, A::DsNboxWidth, A::DsNboxHeight); }

// shift.gpart(window, gpart, ref)
int shift_gpart(int argc) {
  if (bi_too_few(argc, 3)) return BI_DONE;
  const int32_t part = arg(2), ref = arg(3);
  // The order belongs to the window, so the message changes the window and not the part. A ref of
  // -1 names the part as the last one, 0 as the first, and any other ref is sent as the reference
  // with the part as its next.
  open(M::ChangeObject, arg(1));
  if (ref == -1) {
    set(A::DsNlastSubObject, part);
  } else if (ref == 0) {
    set(A::DsNfirstSubObject, part);
  } else {
    set(A::DsNrefSubObject, ref);
    set(A::DsNnextSubObject, part);
  }
  send();
  return BI_DONE;
}

// (gpart, window, value): ChangeSubObject with one attribute.
int change_one(int argc, A id) {
  if (bi_too_few(argc, 3)) return BI_DONE;
  open(M::ChangeSubObject, arg(2));
  set(A::DsNparent, arg(1));
  set(id, arg(3));
  send();
  return BI_DONE;
}
int change_gpart_gc(int argc) { return change_one(argc, A::DsNgc); }
int change_gpart_attr(int argc) { return change_one(argc, A::DsNattribute); }

// get.gpart.gc(window, gpart, gc): the server fills the gc from the part.
int get_gpart_gc(int argc) {
  if (bi_too_few(argc, 3)) return BI_DONE;
  // The object changed is the gc, the third argument, with window and part only as the source. No
  // reply is awaited, so the script gets no result value.
  open(M::ChangeObject, arg(3));
  set(A::DsNwindow, arg(1));
  set(A::DsNsubObject, arg(2));
  send();
  return BI_DONE;
}

int get_gpart_attr(int argc) {
  if (bi_too_few(argc, 3, 0)) return BI_DONE;
  const int32_t window = arg(2), part = arg(1);
  int r = query([window, part] {
    open(M::GetSubObject, window);
    set(A::DsNparent, part);
    set(A::DsNattribute, 0);
  });
  if (ds_bi::waiting()) return BI_DONE;
  if (r != 1) return result(0);
  put_lval(bi_arg(3), reply_value(A::DsNattribute));
  return result(1);
}

int destroy_gpart(int argc) {
  if (bi_too_few(argc, 2)) return BI_DONE;
  open(M::DestroySubObject, arg(2));
  set(A::DsNparent, arg(1));
  set(A::DsNtype, 0);
  send();
  return BI_DONE;
}

// The part a QueryObject on the window answers in one attribute (0 on a reply error).
template <typename F>
int walk(F build, A answer) {
  int r = query(build);
  if (ds_bi::waiting()) return BI_DONE;
  return result(r == 1 ? reply_value(answer) : 0);
}
int first_gpart(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  const int32_t window = arg(1);
  return walk([window] {
    open(M::QueryObject, window);
    set(A::DsNfirstSubObject, 0);
  }, A::DsNfirstSubObject);
}
int last_gpart(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  const int32_t window = arg(1);
  return walk([window] {
    open(M::QueryObject, window);
    set(A::DsNlastSubObject, 0);
  }, A::DsNlastSubObject);
}
// `direction` is used twice: it is the empty attribute in the request and the one read from the
// reply. That lets next.gpart and prev.gpart share all the code.
int neighbour(int argc, A direction) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  const int32_t window = arg(1), part = arg(2);
  return walk([window, part, direction] {
    open(M::QueryObject, window);
    set(A::DsNrefSubObject, part);
    set(direction, 0);
    set(A::DsNsubObject, part);
  }, direction);
}
int next_gpart(int argc) { return neighbour(argc, A::DsNnextSubObject); }
int prev_gpart(int argc) { return neighbour(argc, A::DsNprevSubObject); }

int which_gpart(int argc) {
  if (bi_too_few(argc, 3, 0)) return BI_DONE;
  const int32_t window = arg(1);
  const int16_t x = arg16(2), y = arg16(3);
  return walk([window, x, y] {
    open(M::QueryObject, window);
    set(A::DsNsubObject, 0);
    set(A::DsNx, x);
    set(A::DsNy, y);
  }, A::DsNsubObject);
}

// which.gparts(window, x, y, width, height, count, ids(), statuses()): at most the smaller
// array's size asked and written.
int which_gparts(int argc) {
  if (bi_too_few(argc, 8, 0)) return BI_DONE;
  std::span<int32_t> ids, statuses;
  // Both arrays are checked before anything is sent, since the capacity in the request depends on
  // their sizes.
  if (!ds_bi::long_array(bi_arg(7), &ids) || !ds_bi::long_array(bi_arg(8), &statuses)) return result(0);
  struct Area {
    int32_t window;
    int16_t x, y, width, height;
    int32_t capacity;
  } a{arg(1), arg16(2), arg16(3), arg16(4), arg16(5), int32_t(std::min(ids.size(), statuses.size()))};
  int r = query([a] {
    open(M::QueryObject, a.window);
    // The pointer refers to the copy of `a` inside the builder, which lives until query returns
    // and so is still there when the message is sent.
    set_longs(A::DsNsubObjectArray, &a.window, 1);
    set(A::DsNx, a.x);
    set(A::DsNparent, a.window);
    set(A::DsNy, a.y);
    set(A::DsNwidth, a.width);
    set(A::DsNheight, a.height);
    set(A::DsNsize, a.capacity);
  });
  if (ds_bi::waiting()) return BI_DONE;
  if (r != 1) return result(0);
  const int32_t count = reply_value(A::DsNsize);
  put_lval(bi_arg(6), count);
  auto copy = [&](A id, std::span<int32_t> out) {
    const void *data = nullptr;
    DsGetAttribute(reply(), int(id), nullptr, &data);
    if (!data) return;
    // Three limits apply: the script's array, the reported count (a negative one as 0) and the
    // length of the attribute in the reply. With 8 elements, count 3 and 3 values, 3 are copied
    // and the other 5 keep their old contents.
    size_t n = std::min({out.size(), size_t(std::max(count, 0)), size_t(DsGetAttributeLength(reply(), int(id)))});
    std::copy_n(static_cast<const int32_t *>(data), n, out.begin());
  };
  copy(A::DsNsubObjectArray, ids);
  copy(A::DsNstatusArray, statuses);
  return result(1);
}

// get.gpart(gpart, window, type, x, y)
int get_gpart(int argc) {
  if (bi_too_few(argc, 5, 0)) return BI_DONE;
  int type = 0;
  std::vector<int16_t> v;
  // Kind 14 asks just for x and y, so no type has to be known beforehand. The 0 passed in is
  // replaced by the type that the server reports.
  int r = ds_get_gpart_geometry(arg(2), arg(1), 14, &type, &v);
  if (ds_bi::waiting()) return BI_DONE;
  if (r != 1) return result(0);
  v.resize(2, 0);
  put_lval(bi_arg(3), type);
  put_lval(bi_arg(4), v[0]);
  put_lval(bi_arg(5), v[1]);
  return result(1);
}

// get.gpart.box(gpart, window, x, y, width, height)
int get_gpart_box(int argc) {
  if (bi_too_few(argc, 6, 0)) return BI_DONE;
  int type = 0;
  std::vector<int16_t> v;
  // Kind 23 asks for the box attributes, which are the same for every type; the type that comes
  // back is not used.
  int r = ds_get_gpart_geometry(arg(2), arg(1), 23, &type, &v);
  if (ds_bi::waiting()) return BI_DONE;
  if (r != 1) return result(0);
  v.resize(4, 0);
  for (int i = 0; i < 4; ++i) put_lval(bi_arg(3 + i), v[size_t(i)]);
  return result(1);
}

// The functions above are local to this file, so a new built-in can be reached by scripts only
// through a row here. change.polyline and change.polygon share one function.
constexpr bi_row kRows[] = {
    {"create.gtext", create_gtext},
    {"change.gtext", change_gtext},
    {"change.gtext.label", change_gtext_label},
    {"get.gtext", get_gtext},
    {"get.gtext.label", get_gtext_label},
    {"create.line", create_line},
    {"change.line", change_line},
    {"get.line", get_line},
    {"create.polyline", create_polyline},
    {"change.polyline", change_points},
    {"get.polyline", get_polyline},
    {"create.polygon", create_polygon},
    {"change.polygon", change_points},
    {"get.polygon", get_polygon},
    {"create.rectangle", create_rectangle},
    {"change.rectangle", change_rectangle},
    {"get.rectangle", get_rectangle},
    {"create.image", create_image},
    {"get.image", get_image},
    {"create.composite", create_composite},
    {"get.composite", get_composite},
    {"destroy.composite", destroy_composite},
    {"move.gpart", move_gpart},
    {"move.gpart.box", move_gpart_box},
    {"resize.gpart.box", resize_gpart_box},
    {"shift.gpart", shift_gpart},
    {"change.gpart.gc", change_gpart_gc},
    {"get.gpart.gc", get_gpart_gc},
    {"change.gpart.attr", change_gpart_attr},
    {"get.gpart.attr", get_gpart_attr},
    {"destroy.gpart", destroy_gpart},
    {"first.gpart", first_gpart},
    {"last.gpart", last_gpart},
    {"next.gpart", next_gpart},
    {"prev.gpart", prev_gpart},
    {"which.gpart", which_gpart},
    {"which.gparts", which_gparts},
    {"get.gpart", get_gpart},
    {"get.gpart.box", get_gpart_box},
};

}  // namespace

// Adds to the message that is currently open, so it is called between open and send. A ref of 57,
// for example, sends DsNsequence 2 together with DsNrefSubObject 57, while 0 and -1 need no
// reference part.
void ds_set_sequence(int32_t ref) {
  if (ref == 0) {
    set(A::DsNsequence, 0);
  } else if (ref == -1) {
    set(A::DsNsequence, 1);
  } else {
    set(A::DsNsequence, 2);
    set(A::DsNrefSubObject, ref);
  }
}

// Fills the open message and leaves sending to the caller. `count` is the number of 16-bit values,
// so four points are 8. An unknown type is reported and adds no attribute.
void ds_set_geometry(int type, const int16_t *values, int count) {
  const Shape *s = shape_of(type);
  if (!s) {
    DsReportText(kSource, __LINE__, "ds_set_geometry", 3, "unknown subobject type\n");
    return;
  }
  if (points_type(type)) {
    set_points(std::vector<int16_t>(values, values + count));
    return;
  }
  // Missing values are sent as 0: an arc given four values gets angle 0 and rotation 0. A
  // composite has no attributes, so the loop does nothing.
  for (int i = 0; i < s->count; ++i) set(s->attrs[i], i < count ? values[i] : 0);
}

void ds_query_geometry(int type) {
  const Shape *s = shape_of(type);
  if (!s) return;
  if (points_type(type)) {
    // Static because the request refers to the value until it is sent, and the caller sends only
    // after this function has returned.
    static const int32_t zero = 0;
    set_longs(A::DsNpointArray, &zero, 1);
    return;
  }
  // A text's and an image's size are asked beside their position.
  static const A kSized[4] = {A::DsNx, A::DsNy, A::DsNwidth, A::DsNheight};
  // The choice of attributes and their order must stay the same as in ds_get_geometry, which reads
  // the answers back by position.
  const A *attrs = (type == 1 || type == 8) ? kSized : s->attrs;
  const int n = (type == 1 || type == 8) ? 4 : s->count;
  for (int i = 0; i < n; ++i) set(attrs[i], 0);
}

// Decodes the process's current reply, so it has to run after a request has ended with 1 and
// before the next one. `values` is emptied first, even when the type turns out to be unknown and
// false is returned.
bool ds_get_geometry(int type, std::vector<int16_t> *values) {
  values->clear();
  const Shape *s = shape_of(type);
  if (!s) {
    DsReportText(kSource, __LINE__, "ds_get_geometry", 3, "unknown subobject type\n");
    return false;
  }
  if (points_type(type)) {
    const void *data = nullptr;
    DsGetAttribute(reply(), int(A::DsNpointArray), nullptr, &data);
    const int32_t n = data ? DsGetAttributeLength(reply(), int(A::DsNpointArray)) : 0;
    for (int32_t i = 0; i < n; ++i) values->push_back(int16_t(static_cast<const int32_t *>(data)[i]));
    return true;
  }
  static const A kSized[4] = {A::DsNx, A::DsNy, A::DsNwidth, A::DsNheight};
  // Texts and images give four values, x, y, width and height, although their shape has only the
  // position that is used for setting them.
  const A *attrs = (type == 1 || type == 8) ? kSized : s->attrs;
  const int n = (type == 1 || type == 8) ? 4 : s->count;
  for (int i = 0; i < n; ++i) values->push_back(int16_t(reply_value(attrs[i])));
  return true;
}

// The id is allocated here and returned without waiting for the server. The parent, type, gc,
// place in the order and geometry all travel in one message.
int32_t ds_create_gpart(int32_t ref, int32_t window, int type, int32_t gc, const int16_t *values, int count) {
  int32_t id = ds_alloc_part_id();
  open(M::CreateSubObject, id);
  set(A::DsNparent, window);
  set(A::DsNobjectType, type);
  set(A::DsNgc, gc);
  ds_set_sequence(ref);
  ds_set_geometry(type, values, count);
  send();
  return id;
}

// Any result other than 1 is passed on with `type` and `values` untouched, so callers can test
// ds_bi::waiting() and the result before using them. `type` goes in as the expected type and comes
// out as the reported one.
int ds_get_gpart_geometry(int32_t window, int32_t part, int kind, int *type, std::vector<int16_t> *values) {
  struct Context {
    int32_t window, part;
    // The context holds a copy of the expected type, because the request is built from it while
    // `*type` may be overwritten after the reply.
    int kind, type;
  } c{window, part, kind, *type};
  auto send_request = [](void *p) {
    auto *c = static_cast<Context *>(p);
    open(M::GetSubObject, c->window);
    set(A::DsNparent, c->part);
    switch (c->kind) {
      case 13: ds_query_geometry(c->type); break;
      case 14:
        set(A::DsNx, 0);
        set(A::DsNy, 0);
        break;
      case 23:
        for (A a : {A::DsNboxX, A::DsNboxY, A::DsNboxWidth, A::DsNboxHeight}) set(a, 0);
        break;
      default: DsReportText(kSource, __LINE__, "ds_get_gpart_geometry", 3, "unknown switch\n");
    }
    set(A::DsNobjectType, 0);
    send();
  };
  int r = ds_reentrant_reply(VM_RE_ENTRY, VM_RE_ENTRY | VM_DS_RETRY, send_request, &c);
  if (r != 1) return r;
  int32_t actual = 0;
  // A missing or zero type keeps the caller's. If get.polyline meets a polygon, 3 becomes 4 and
  // the point array is decoded in the same way.
  if (DsGetAttribute(reply(), int(A::DsNobjectType), &actual, nullptr) && actual) *type = actual;
  values->clear();
  // The cases must mirror those in the request: each kind reads back just what it asked for, in
  // the order the callers store it.
  switch (kind) {
    case 13: ds_get_geometry(*type, values); break;
    case 14:
      values->push_back(int16_t(reply_value(A::DsNx)));
      values->push_back(int16_t(reply_value(A::DsNy)));
      break;
    case 23:
      for (A a : {A::DsNboxX, A::DsNboxY, A::DsNboxWidth, A::DsNboxHeight}) values->push_back(int16_t(reply_value(a)));
      break;
    default: break;
  }
  return 1;
}

// The type is not sent but only selects the attributes, so the caller has to pass the part's real
// one. No reply is awaited.
void ds_change_gpart(int32_t window, int32_t part, int type, const int16_t *values, int count) {
  open(M::ChangeSubObject, window);
  set(A::DsNparent, part);
  ds_set_geometry(type, values, count);
  send();
}

void ds_gparts_install() { bi_install("ui", kRows); }
