/*
 * Lets 4GL programs create, change, query and destroy display objects and sub-objects, keep lists
 * of attributes for them, and ask about classes and events. A request is opened, given its head
 * attributes, then the attribute and value arguments, and sent; the attribute's data type decides
 * how each value is read, sent and stored. Queries may leave the built-in waiting for the reply,
 * after which the same arguments are walked again to store the answers. Texts and arrays a request
 * refers to live in held or in an argument list, so neither may change before the request is sent.
 */
#include "ui/ds_objects.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/ds_bi_args.h"
#include "ui/ds_dispatch.h"
#include "ui/ds_input.h"
#include "ui/ds_proc_ui.h"
#include "ui/ds_requests.h"
#include "ui/ds_session.h"
#include "ui/ds_tables.h"
#include "ui/ds_wire.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

// One entry of an argument list: a copy of a value, or a reference to a 4GL variable.
struct DsArgEntry {
  int32_t attr = 0;
  uint32_t flags = 0;  // of the value's symbol
  int32_t length = 0;  // of a text or data; -1 for a reference
  int ndims = 0;
  bool ref = false;
  // Holds the copy for data types 1 and 2; the text below serves types 3 and 4, the longs types 6
  // and 8.
  int32_t lval = 0;
  std::string text;
  // A matrix is kept flat, row after row, so its column count is not remembered here.
  std::vector<int32_t> longs;
  // Not owned: the variable must still exist whenever the list is sent, filled from a reply or
  // printed.
  vm_symbol *var = nullptr;
};
// An attribute occurs at most once in a list, because add_entry refuses duplicates; delete_arg and
// store_list rely on that to find or fill one entry per attribute.
struct DsArglist {
  std::vector<DsArgEntry> entries;  // in hash order (23 buckets by attribute), each bucket in order of adding
};

namespace {

constexpr const char *kSource = "ds_obj";
constexpr int kBuckets = 23;
// Applies to texts read through text_of, not to the copies that add_entry takes with bytes_of.
constexpr size_t kTextLimit = 8191;
// Counts texts of type 3 over the whole request, direct pairs and list entries together. From the
// eleventh on they are left out and the rest of the request still goes.
constexpr int kTextsPerRequest = 10;
using M = DsMessageType;
using A = DsAttr;
using ds_bi::arg;
using ds_bi::result;

void open(M type, int32_t object) { DsMessage(int(type), ds_request_pid(), object); }
void send() { DsSendMessage(); }
const DsAttrList *reply() { return &DsReplyOf(ds_request_pid())->list; }

// What a request refers to until it is sent.
struct Held {
  // A deque, because adding at its end leaves the earlier elements where they are. Pointers
  // already given to DsSetAttribute would dangle if the strings moved, as they can when a vector
  // grows.
  std::deque<std::string> texts;
  std::deque<std::vector<int32_t>> arrays;
  int text_count = 0;
  void clear() {
    texts.clear();
    arrays.clear();
    text_count = 0;
  }
} held;

// Doubles count as numbers too; callers read them with get_lval, so they travel as longs.
bool numeric(const vm_symbol *s) { return (s->flags & (SYM_LONG | SYM_DOUBLE)) && !(s->flags & SYM_ARRAY); }
bool textual(const vm_symbol *s) { return (s->flags & SYM_STRING) && !(s->flags & SYM_ARRAY); }

// Gives the value up to its first zero byte and at most limit bytes, or an empty string when it
// cannot be read. Without a zero byte find returns the largest size_t, so the minimum falls back
// to the size: "ab", zero, "cd" gives "ab", while "abcd" stays whole.
std::string text_of(vm_symbol *s, size_t limit) {
  const char *t = nullptr;
  int32_t n = 0;
  if (get_sval(&t, s, &n, 0) != 0 || !t) return {};
  std::string v(t, size_t(n));
  v.resize(std::min(v.find('\0'), std::min(v.size(), limit)));
  return v;
}
// The bytes of a string's value, zero bytes included (up to its length).
std::string bytes_of(vm_symbol *s) {
  const char *t = nullptr;
  int32_t n = 0;
  if (get_sval(&t, s, &n, 0) != 0 || !t) return {};
  return std::string(t, size_t(n));
}

// The data type of an attribute id; 0 after the fatal error.
int attr_type(int32_t id) {
  // Checked before the type lookup, so that a number from a 4GL program outside 1 to DS_ATTR_COUNT
  // - 1 never reaches it.
  if (id < 1 || id >= DS_ATTR_COUNT) {
    DsError(kSource, "gfx_attribute", DsText::DS_UNKNOWNATTR, id);
    vm_fatal("Unknown attribute type %d in process %d", id, ds_request_pid());
    return 0;
  }
  // Types as used here: 1 and 2 are numbers, 3 a zero-ended text, 4 counted bytes, 6 an array of
  // longs, 8 a matrix of longs, 9 the id of an argument list. Types 0, 5 and 7 have no handling
  // and are fatal.
  int type = DsDataTypeOfAttribute(id);
  if (type == 0 || type == 5 || type == 7) {
    vm_fatal("Unknown attribute type %d in process %d", id, ds_request_pid());
    return 0;
  }
  return type;
}

// Types 4, 6 and 8 take a count after the value, so their group is id, value, count; the others
// are id, value. add_pairs and store_pairs must both step by this rule, or answers would land in
// the wrong variables.
bool pair_spans_three(int type) { return type == 4 || type == 6 || type == 8; }

// The pointer is borrowed from the process's table and is valid only until that list is destroyed.
DsArglist *find_list(int32_t id) {
  auto &lists = ds_proc_ui().arglists;
  auto it = lists.find(id);
  return it == lists.end() ? nullptr : it->second.get();
}
void no_list_fatal() { vm_fatal("List of arguments in process %d not found", ds_request_pid()); }

// ---- setting and asking ---------------------------------------------------------------------

// A value by its attribute's data type; count < 0: the whole text or array.
void set_value(int32_t id, int type, vm_symbol *v, int32_t count) {
  // A variable whose kind does not match the data type adds nothing: the attribute is left out of
  // the request without an error.
  switch (type) {
    case 1:
    case 2:
      if (numeric(v)) DsSetAttribute(id, get_lval(v));
      return;
    case 3:
      if (!textual(v) || held.text_count >= kTextsPerRequest) return;
      ++held.text_count;
      // The text goes into held first and the pointer is taken from there, because the string
      // returned by text_of is a temporary.
      held.texts.push_back(text_of(v, kTextLimit));
      DsSetAttribute(id, held.texts.back().c_str());
      return;
    case 4: {
      if (!textual(v)) return;
      std::string b = bytes_of(v);
      // The count can only shorten: 3 sends three bytes of a five-byte string, 9 sends all five.
      // Zero bytes inside are kept, as the length goes with the data.
      if (count >= 0 && size_t(count) < b.size()) b.resize(size_t(count));
      held.texts.push_back(std::move(b));
      DsSetAttribute(id, held.texts.back().data(), int32_t(held.texts.back().size()));
      return;
    }
    case 6: {
      std::span<int32_t> a;
      if (!ds_bi::long_array(v, &a)) return;
      size_t n = count < 0 ? a.size() : std::min(a.size(), size_t(count));
      // Copies the elements rather than pointing into the 4GL array, so the request has its own
      // stable block until it is sent.
      held.arrays.emplace_back(a.begin(), a.begin() + long(n));
      DsSetAttribute(id, held.arrays.back().data(), int32_t(n));
      return;
    }
    case 8: {
      ds_bi::Matrix m;
      if (!ds_bi::long_matrix(v, &m)) return;
      // For a matrix the count means rows, while the length sent below is in longs: a 3 by 2
      // matrix with count 2 sends 4 longs, row after row.
      int32_t rows = count < 0 ? m.rows : std::min(m.rows, count);
      std::vector<int32_t> values;
      for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < m.columns; ++c) values.push_back(m.at(r, c));
      held.arrays.push_back(std::move(values));
      DsSetAttribute(id, held.arrays.back().data(), int32_t(held.arrays.back().size()));
      return;
    }
    default: return;
  }
}

// Names an attribute whose value is wanted by adding a placeholder of the matching form: zero, an
// empty text or a block of length 0. The values come back in the reply and are read by
// store_value.
void ask_value(int32_t id, int type) {
  switch (type) {
    case 1:
    case 2: DsSetAttribute(id, 0); return;
    case 3: DsSetAttribute(id, ""); return;
    case 4:
    case 6:
    case 8: DsSetAttribute(id, static_cast<const void *>(""), 0); return;
    default: DsError(kSource, "gfx_get_object", DsText::DS_INTERR); return;
  }
}

// An attribute of the list into a variable by the data type; count (may be null) takes a data's
// count.
void store_value(const DsAttrList *list, int32_t id, int type, vm_symbol *v, vm_symbol *count) {
  int32_t value = 0;
  const void *data = nullptr;
  // An attribute the reply does not carry leaves both the variable and the count as they were.
  if (!DsGetAttribute(list, id, &value, &data)) return;
  const int32_t length = DsGetAttributeLength(list, id);
  switch (type) {
    case 1:
    case 2:
      if (numeric(v)) put_lval(v, value);
      return;
    case 3:
      if (textual(v)) put_sval(v, static_cast<const char *>(data), -1);
      return;
    case 4:
      if (textual(v)) put_sval(v, static_cast<const char *>(data), length);
      if (count) put_lval(count, length);
      return;
    case 6: {
      std::span<int32_t> a;
      // Copies only what both sides have room for, but the count below gets the full length: 10
      // longs into an array of 4 store 4 and report 10, which tells the program that its array was
      // too small.
      if (data && ds_bi::long_array(v, &a))
        std::copy_n(static_cast<const int32_t *>(data), std::min(a.size(), size_t(length)), a.begin());
      if (count) put_lval(count, length);
      return;
    }
    case 8: {
      ds_bi::Matrix m;
      if (data && ds_bi::long_matrix(v, &m)) {
        const auto *p = static_cast<const int32_t *>(data);
        int32_t k = 0;
        // Fills row by row and stops at the end of the data or of the matrix, whichever comes
        // first. With 5 longs and a 3 by 2 matrix, the last element keeps its old value.
        for (int32_t r = 0; r < m.rows && k < length; ++r)
          for (int32_t c = 0; c < m.columns && k < length; ++c) m.at(r, c) = p[k++];
      }
      // Counts in rows of two longs, so a length of 6 is reported as 3, whatever number of columns
      // the variable has.
      if (count) put_lval(count, length / 2);
      return;
    }
    default: return;
  }
}

// A reply's value into a variable.
void store_value(int32_t id, int type, vm_symbol *v, vm_symbol *count) { store_value(reply(), id, type, v, count); }

// ---- argument lists in requests -------------------------------------------------------------

bool entry_type(const DsArgEntry &e, int *type) {
  *type = DsDataTypeOfAttribute(e.attr);
  if (*type == 1 || *type == 2 || *type == 3 || *type == 4 || *type == 6 || *type == 8) return true;
  vm_fatal("%s", DsFormatText(DsText::DS_UNKNOWNDATA, *type));
  return false;
}

// Adds every entry of a stored list to the open request, as if its attributes had been given as
// pairs. False means a fatal error was raised, and the caller must then not send.
bool add_list(int32_t list_id, bool asking) {
  DsArglist *list = find_list(list_id);
  if (!list) {
    no_list_fatal();
    return false;
  }
  for (DsArgEntry &e : list->entries) {
    int type;
    if (!entry_type(e, &type)) return false;
    if (asking) {
      ask_value(e.attr, type);
    } else if (e.ref) {
      // A reference is read now, so the request carries the variable's present value and not the
      // one it had when the entry was added. -1 sends it whole, since a list has no place for a
      // count.
      set_value(e.attr, type, e.var, -1);
    } else if (type == 1 || type == 2) {
      DsSetAttribute(e.attr, e.lval);
    } else if (type == 3) {
      if (held.text_count >= kTextsPerRequest) continue;
      ++held.text_count;
      // Points straight into the entry, as do the two cases below; this is sound because build
      // sends before control returns to the program that could change the list.
      DsSetAttribute(e.attr, e.text.c_str());
    } else if (type == 4) {
      DsSetAttribute(e.attr, e.text.data(), int32_t(e.text.size()));
    } else {
      DsSetAttribute(e.attr, e.longs.data(), int32_t(e.longs.size()));
    }
  }
  return true;
}

// The counterpart of add_list for a reply: references write to their variables, copies are
// overwritten inside the list. A list filled by get.object can therefore be passed to
// change.object afterwards with the values just received.
void store_list(int32_t list_id) {
  DsArglist *list = find_list(list_id);
  if (!list) return;
  for (DsArgEntry &e : list->entries) {
    int type = DsDataTypeOfAttribute(e.attr);
    if (e.ref) {
      store_value(e.attr, type, e.var, nullptr);
      continue;
    }
    int32_t value = 0;
    const void *data = nullptr;
    // An entry without an answer keeps its former value.
    if (!DsGetAttribute(reply(), e.attr, &value, &data)) continue;
    const int32_t length = DsGetAttributeLength(reply(), e.attr);
    if (type == 1 || type == 2) {
      e.lval = value;
    } else if (type == 3) {
      e.text = data ? static_cast<const char *>(data) : "";
      e.length = int32_t(e.text.size());
    } else if (type == 4) {
      e.text.assign(static_cast<const char *>(data), data ? size_t(length) : 0);
      e.length = length;
    } else if (data) {
      e.longs.assign(static_cast<const int32_t *>(data), static_cast<const int32_t *>(data) + length);
      e.length = length;
    }
  }
}

// ---- attribute pairs ------------------------------------------------------------------------

// The pairs from argument `first` on into the open request (values, or asked); false after a
// fatal error. An attribute id without its value is left out.
bool add_pairs(int first, int argc, bool asking) {
  // Needs at least an id and one value. With first 3 and argc 5, arguments 3 and 4 form a pair and
  // the lone id at 5 ends the loop.
  for (int i = first; i + 1 <= argc;) {
    const int32_t id = arg(i);
    const int type = attr_type(id);
    if (!type) return false;
    const int width = pair_spans_three(type) ? 3 : 2;
    // A group cut short at the end is dropped whole: an id of type 6 at 4 with argc 5 would need
    // argument 6 for its count.
    if (i + width - 1 > argc) break;
    // The window name is passed over while window_names is off; stepping by the full width keeps
    // the following pairs aligned.
    if (id == int32_t(A::DsNwindowName) && !window_names) {
      i += width;
      continue;
    }
    // Here the value is the id of an argument list, whose entries take the place of this pair.
    if (type == 9) {
      if (!add_list(arg(i + 1), asking)) return false;
    } else if (asking) {
      ask_value(id, type);
    } else {
      set_value(id, type, bi_arg(i + 1), width == 3 ? get_lval(bi_arg(i + 2)) : -1);
    }
    i += width;
  }
  return true;
}

// Walks the arguments by the same widths as add_pairs, this time treating each value and count
// argument as a variable to fill. It reads the current reply, so it may run only once that has
// arrived.
void store_pairs(int first, int argc) {
  for (int i = first; i + 1 <= argc;) {
    const int32_t id = arg(i);
    if (id < 1 || id >= DS_ATTR_COUNT) return;
    const int type = DsDataTypeOfAttribute(id);
    const int width = pair_spans_three(type) ? 3 : 2;
    if (i + width - 1 > argc) break;
    if (type == 9) store_list(arg(i + 1));
    else store_value(id, type, bi_arg(i + 1), width == 3 ? bi_arg(i + 2) : nullptr);
    i += width;
  }
}

// A request with its head attributes and the pairs; sent unless a fatal error came.
template <typename Head>
bool build(M type, int32_t object, Head head, int first, int argc, bool asking) {
  // Releases what the previous request referred to. This must come before the new request is
  // filled, and held must not be cleared again until send has run.
  held.clear();
  open(type, object);
  head();
  // On a fatal error the opened request is abandoned unsent.
  if (!add_pairs(first, argc, asking)) return false;
  send();
  return true;
}

// A re-entrant query of pairs: 1 stored, 0 a reply error, -1 waiting or a fatal error.
template <typename Head>
int query(M type, int32_t object, Head head, int first, int argc, bool asking) {
  // The callback captures nothing and gets only a void pointer, so everything it needs, and its
  // failure mark, travels in this struct on the stack.
  struct Context {
    M type;
    int32_t object;
    Head head;
    int first, argc;
    bool asking, failed;
  } c{type, object, head, first, argc, asking, false};
  auto send_request = [](void *p) {
    auto *c = static_cast<Context *>(p);
    c->failed = !build(c->type, c->object, c->head, c->first, c->argc, c->asking);
  };
  int r = ds_reentrant_reply(VM_RE_ENTRY, VM_RE_ENTRY | VM_DS_RETRY, send_request, &c);
  // Nothing was sent, so no reply will come. The flags are cleared so that the built-in is not
  // taken for one still waiting.
  if (c.failed) {
    vm_regs.vm_flags &= ~(VM_RE_ENTRY | VM_DS_RETRY);
    return -1;
  }
  // Returns without a result or any stored value; the arguments are read afresh when the built-in
  // is entered again.
  if (ds_bi::waiting()) return -1;
  if (r != 1) return 0;
  store_pairs(first, argc);
  return 1;
}

// Minus one must not become a 4GL result: the built-in is either still waiting or ended by a fatal
// error.
int query_result(int r) { return r < 0 ? BI_DONE : result(r); }

auto no_head = [] {};

// ---- objects --------------------------------------------------------------------------------

int create_object(int argc) {
  if (argc < 2) return result(0);
  // The id is chosen on this side, so create.object returns it at once without waiting for the
  // server, and the program can use it in its next request.
  const int32_t id = ds_next_object_id(), cls = arg(1), parent = arg(2);
  auto head = [cls, parent] {
    DsSetAttribute(int(A::DsNobjectType), cls);
    DsSetAttribute(int(A::DsNparent), parent);
  };
  if (!build(M::CreateObject, id, head, 3, argc, false)) return BI_DONE;
  return result(id);
}
int change_object(int argc) {
  if (argc >= 2) build(M::ChangeObject, arg(1), no_head, 2, argc, false);
  return BI_DONE;
}
int get_object(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  // Asks with placeholders, so the variables' present contents are not sent; query_object below
  // sends their values along and then overwrites them with the answers.
  return query_result(query(M::GetObject, arg(1), no_head, 2, argc, true));
}
int query_object(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  return query_result(query(M::QueryObject, arg(1), no_head, 2, argc, false));
}
int destroy_object(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  open(M::DestroyObject, arg(1));
  send();
  return BI_DONE;
}

// Shared by both ways of creating a sub-object, which differ only in whether the id is drawn from
// ds_next_object_id or given by the program. first is the argument where the pairs begin, 3 or 4.
int create_sub(int32_t id, int32_t parent, int32_t cls, int first, int argc) {
  auto head = [cls, parent] {
    DsSetAttribute(int(A::DsNparent), parent);
    DsSetAttribute(int(A::DsNobjectType), cls);
  };
  if (!build(M::CreateSubObject, id, head, first, argc, false)) return BI_DONE;
  return result(id);
}
int create_sub_object(int argc) {
  if (argc < 2) return result(0);
  return create_sub(ds_next_object_id(), arg(1), arg(2), 3, argc);
}
int create_sub_object_by_id(int argc) {
  if (argc < 3) return result(0);
  // The order is parent, id, class, so the id for the message is the second argument.
  return create_sub(arg(2), arg(1), arg(3), 4, argc);
}

// (sub, object, pairs): the sub-object named in DsNparent.
auto parent_head(int32_t sub) {
  return [sub] { DsSetAttribute(int(A::DsNparent), sub); };
}
int change_sub_object(int argc) {
  // The message is addressed to the second argument, while the first travels as the DsNparent
  // attribute; the other sub-object requests below use the same order.
  if (argc >= 2) build(M::ChangeSubObject, arg(2), parent_head(arg(1)), 3, argc, false);
  return BI_DONE;
}
int destroy_sub_object(int argc) {
  if (argc >= 2) build(M::DestroySubObject, arg(2), parent_head(arg(1)), 3, argc, false);
  return BI_DONE;
}
int get_sub_object(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  return query_result(query(M::GetSubObject, arg(2), parent_head(arg(1)), 3, argc, true));
}
int query_sub_object(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  return query_result(query(M::QuerySubObject, arg(2), parent_head(arg(1)), 3, argc, false));
}

// ---- argument lists -------------------------------------------------------------------------

int create_arglist(int) {
  DsProcUi &ui = ds_proc_ui();
  // The id comes from a counter kept beside the lists, not from the table's size, so destroying a
  // list does not make the next id collide with a living one.
  const int32_t id = ui.next_arglist++;
  ui.arglists[id] = std::make_shared<DsArglist>();
  return result(id);
}

// The entry's place in hash order: after the last entry of its bucket and of the buckets before.
void insert_entry(DsArglist *list, DsArgEntry e) {
  // With 23 buckets, attributes 2, 25 and 46 fall into buckets 2, 2 and 0. Added in that order
  // they end up as 46, 2, 25, which is also the order they are sent and printed in.
  const int bucket = int(uint32_t(e.attr) % kBuckets);
  auto at = std::find_if(list->entries.begin(), list->entries.end(),
                         [bucket](const DsArgEntry &x) { return int(uint32_t(x.attr) % kBuckets) > bucket; });
  list->entries.insert(at, std::move(e));
}

// Gives 0 for a wrong argument count or an unknown attribute. A missing list, a nested list and a
// duplicate attribute are fatal instead and set no result.
int add_entry(int argc, bool reference) {
  if (argc != 3) return result(0);
  const int32_t list_id = arg(1), attr = arg(2);
  DsArglist *list = find_list(list_id);
  if (!list) {
    no_list_fatal();
    return BI_DONE;
  }
  if (attr < 1 || attr >= DS_ATTR_COUNT) {
    DsError(kSource, "add_arg", DsText::DS_UNKNOWNATTR, attr);
    return result(0);
  }
  // Lists cannot nest, so add_list never has to call itself and cannot run in a circle.
  if (DsDataTypeOfAttribute(attr) == 9) {
    vm_fatal("%s", "List of arguments as element of a list of arguments not allowed");
    return BI_DONE;
  }
  for (const DsArgEntry &e : list->entries)
    if (e.attr == attr) {
      vm_fatal("Type %d already present in list of arguments %d in process %d", attr, list_id, ds_request_pid());
      return BI_DONE;
    }
  vm_symbol *v = bi_arg(3);
  DsArgEntry e;
  e.attr = attr;
  e.flags = v->flags;
  e.ndims = v->ndims;
  if (reference) {
    e.ref = true;
    e.length = -1;
    e.var = v;
  } else if (numeric(v)) {
    e.lval = get_lval(v);
  } else if (textual(v)) {
    e.text = bytes_of(v);
    // Type 3 ends at the first zero byte, so the stored length matches what c_str will show; for
    // other attributes the zero bytes are kept.
    if (DsDataTypeOfAttribute(attr) == 3) e.text.resize(std::min(e.text.find('\0'), e.text.size()));
    e.length = int32_t(e.text.size());
  } else {
    std::span<int32_t> a;
    ds_bi::Matrix m;
    if (ds_bi::long_array(v, &a)) {
      e.longs.assign(a.begin(), a.end());
    } else if (ds_bi::long_matrix(v, &m)) {
      // Flattened row by row, the order in which set_value sends a matrix.
      for (int32_t r = 0; r < m.rows; ++r)
        for (int32_t c = 0; c < m.columns; ++c) e.longs.push_back(m.at(r, c));
    }
    e.length = int32_t(e.longs.size());
  }
  insert_entry(list, std::move(e));
  return result(1);
}
int add_arg(int argc) { return add_entry(argc, false); }
int add_ref_arg(int argc) { return add_entry(argc, true); }

int delete_arg(int argc) {
  if (argc != 2) return result(0);
  DsArglist *list = find_list(arg(1));
  if (!list) return result(0);
  const int32_t attr = arg(2);
  auto it = std::find_if(list->entries.begin(), list->entries.end(), [attr](const DsArgEntry &e) { return e.attr == attr; });
  if (it == list->entries.end()) return result(0);
  list->entries.erase(it);
  return result(1);
}

// For a reference the variable's present value is printed, for a copy the value held in the list.
void print_value(const DsArgEntry &e, int type) {
  const bool ref = e.ref;
  vm_symbol *v = e.var;
  if (type == 1 || type == 2) {
    if (ref && v && (v->flags & SYM_DOUBLE)) {
      vm_tracef("Ref double: %g\n", get_dval(v));
    } else if (ref) {
      vm_tracef("Ref long: %d\n", v ? get_lval(v) : 0);
    } else {
      vm_tracef("Long: %d\n", e.lval);
    }
    return;
  }
  if (type == 3) {
    vm_tracef("String: %s\n", ref && v ? text_of(v, kTextLimit).c_str() : e.text.c_str());
    return;
  }
  if (type == 6 || type == 8) {
    vm_tracef("Long array:\n");
    std::vector<int32_t> values = e.longs;
    std::span<int32_t> a;
    if (ref && v && ds_bi::long_array(v, &a)) values.assign(a.begin(), a.end());
    for (size_t i = 0; i < values.size(); ++i) vm_tracef("%d\t%d\n", int(i), values[i]);
    return;
  }
  vm_tracef("Unknown type:\n");
  const std::string bytes = ref && v ? bytes_of(v) : e.text;
  for (char c : bytes) vm_tracef("%c ", c);
  vm_tracef("\n");
}

int print_arglist(int argc) {
  if (argc != 1) return result(0);
  DsArglist *list = find_list(arg(1));
  if (!list) {
    no_list_fatal();
    return BI_DONE;
  }
  for (const DsArgEntry &e : list->entries) {
    if (e.ref) vm_tracef("Ref to symbol:\n");
    const int type = (e.attr >= 1 && e.attr < DS_ATTR_COUNT) ? DsDataTypeOfAttribute(e.attr) : 0;
    if (type) vm_tracef("Type: %d\n", e.attr);
    else vm_tracef("Type: %d (unknown)\n", e.attr);
    print_value(e, type);
    vm_tracef("---------------\n");
  }
  vm_tracef("---------------\n");
  return result(1);
}

int destroy_arglist(int argc) {
  if (argc != 1) return result(0);
  ds_proc_ui().arglists.erase(arg(1));
  // Also 1 when no such list existed, since erasing an absent id does nothing.
  return result(1);
}

// ---- classes, resources and events ----------------------------------------------------------

// A re-entrant query asking attributes (after a head) whose answers go to outputs by their
// data type (arrays: at most their size, no count).
struct Output {
  // The attribute to ask for, and the number of the built-in's argument that receives the answer.
  A id;
  int argument;
};
template <typename Head>
int introspect(M type, int32_t object, Head head, std::initializer_list<Output> outputs) {
  // The same table drives both halves: each attribute is asked with a placeholder, and after the
  // reply its answer goes to the listed argument. Adding an output therefore takes one more entry,
  // plus the new argument count in the calling built-in.
  std::vector<Output> outs(outputs);
  struct Context {
    M type;
    int32_t object;
    Head head;
    const std::vector<Output> *outs;
  } c{type, object, head, &outs};
  auto send_request = [](void *p) {
    auto *c = static_cast<Context *>(p);
    open(c->type, c->object);
    c->head();
    for (const Output &o : *c->outs) ask_value(int(o.id), DsDataTypeOfAttribute(int(o.id)));
    send();
  };
  int r = ds_reentrant_reply(VM_RE_ENTRY, VM_RE_ENTRY | VM_DS_RETRY, send_request, &c);
  if (ds_bi::waiting()) return BI_DONE;
  // A reply error gives 0 and leaves the output variables untouched.
  if (r != 1) return result(0);
  for (const Output &o : outs) store_value(int(o.id), DsDataTypeOfAttribute(int(o.id)), bi_arg(o.argument), nullptr);
  return result(1);
}

int get_object_class_list(int argc) {
  if (argc != 2) return result(0);
  // No particular object is meant, so the message carries object 0.
  return introspect(M::GetObjectClassList, 0, no_head, {{A::DsNnumObjectClasses, 1}, {A::DsNobjectClassList, 2}});
}
int get_object_class(int argc) {
  if (argc != 9) return result(0);
  return introspect(M::GetObjectClass, arg(1), no_head,
                    {{A::DsNobjectClassName, 2}, {A::DsNnumResources, 3}, {A::DsNresourceList, 4},
                     {A::DsNresourceAccessList, 5}, {A::DsNnumSubObjectClasses, 6}, {A::DsNsubObjectClassList, 7},
                     {A::DsNnumEvents, 8}, {A::DsNeventList, 9}});
}
int get_sub_object_class(int argc) {
  if (argc != 6) return result(0);
  const int32_t sub = arg(2);
  // The object class is the message's object and the sub-object class goes ahead of the questions
  // as a head attribute.
  return introspect(M::GetSubObjectClass, arg(1), [sub] { DsSetAttribute(int(A::DsNsubObjectClass), sub); },
                    {{A::DsNsubObjectClassName, 3}, {A::DsNnumResources, 4}, {A::DsNresourceList, 5},
                     {A::DsNresourceAccessList, 6}});
}
int get_resource_class(int argc) {
  if (argc != 3) return result(0);
  return introspect(M::GetResource, arg(1), no_head, {{A::DsNresourceName, 2}, {A::DsNresourceType, 3}});
}
int get_event_class(int argc) {
  if (argc != 4) return result(0);
  return introspect(M::GetEventClass, arg(1), no_head,
                    {{A::DsNeventName, 2}, {A::DsNeventMaskName, 3}, {A::DsNeventMask, 4}});
}

// The attributes of the process's last extended event: an attribute into a variable as from a
// reply (1 when the event had it, else 0), and its length.
int get_event_attribute(int n) {
  const DsAttrList *list = DsGetProcEventAttributes(cur_proc ? cur_proc->pid : 0);
  const int32_t id = ds_bi::arg(1);
  // Tested apart from the storing, because store_value does not tell whether the attribute was
  // there.
  if (!list || DsAttrIndex(list->attrs, list->count, id) < 0) return ds_bi::result(0);
  store_value(list, id, DsDataTypeOfAttribute(id), bi_arg(2), n >= 3 ? bi_arg(3) : nullptr);
  return ds_bi::result(1);
}

int get_event_attribute_size(int) {
  const DsAttrList *list = DsGetProcEventAttributes(cur_proc ? cur_proc->pid : 0);
  return ds_bi::result(list ? DsGetAttributeLength(list, ds_bi::arg(1)) : 0);
}

int get_class_name(int) {
  const char *name = ds_prog_id();
  // A missing and an empty program id are treated alike, so the result is an empty string in
  // neither case.
  if (!name || !*name) name = "Vesk.Application";
  result_sval(name, int32_t(std::strlen(name)));
  return BI_DONE;
}

// These names are what 4GL programs call, so renaming one breaks the programs that use it.
constexpr bi_row kRows[] = {
    {"create.object", create_object},
    {"change.object", change_object},
    {"get.object", get_object},
    {"query.object", query_object},
    {"destroy.object", destroy_object},
    {"create.sub.object", create_sub_object},
    {"create.sub.object.by.id", create_sub_object_by_id},
    {"change.sub.object", change_sub_object},
    {"get.sub.object", get_sub_object},
    {"query.sub.object", query_sub_object},
    {"destroy.sub.object", destroy_sub_object},
    {"create.arglist", create_arglist},
    {"add.arg", add_arg},
    {"add.ref.arg", add_ref_arg},
    {"delete.arg", delete_arg},
    {"print.arglist", print_arglist},
    {"destroy.arglist", destroy_arglist},
    {"get.object.class.list", get_object_class_list},
    {"get.object.class", get_object_class},
    {"get.sub.object.class", get_sub_object_class},
    {"get.resource.class", get_resource_class},
    {"get.event.class", get_event_class},
    {"get.event.attribute", get_event_attribute},
    {"get.event.attribute.size", get_event_attribute_size},
    {"get.class.name$", get_class_name},
};

}  // namespace

void ds_objects_install() { bi_install("ui", kRows); }
