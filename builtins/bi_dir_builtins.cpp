// The directory-service built-ins (dir.is.available ... dir.find.element): each reads its
// arguments, calls one operation of the client and passes its result on; outputs are written
// only on success. Times cross to the 4GL as seconds since midnight and a day number.
#include "builtins/bi_dir_builtins.h"

#include <cstring>
#include <string>

#include "base/al_date.h"
#include "base/al_log.h"
#include "builtins/bi_directory.h"
#include "builtins/bi_process_life.h"
#include "builtins/builtins_seam.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

// Set only after dir_initialize succeeded, so a failed start is tried again at the next
// dir.is.available.
bool initialised = false;

// Handed to the client as its pid hook: records get the pid of the process running when they are
// made, or 0 without one.
int32_t current_pid() { return cur_proc ? cur_proc->pid : 0; }

// The text ends at its first NUL or at the argument's length, whichever comes first. An argument
// that cannot be read as text counts as empty.
std::string text_arg(int i) {
  const char *t = nullptr;
  int32_t n = 0;
  if (get_sval(&t, bi_arg(i), &n, 0) != 0 || !t) return "";
  return std::string(t, strnlen(t, size_t(n)));
}

int32_t long_arg(int i) { return get_lval(bi_arg(i)); }

int done(int32_t r) {
  result_lval(r);
  return BI_DONE;
}

// Splits the seconds since midnight: 45296 gives hour 12, then 2096 left for minute 34 and second
// 56. The day number becomes a date through al_num_to_date.
dir_time time_of(int32_t seconds, int32_t day) {
  int y = 0, m = 0, d = 0;
  al_num_to_date(day, &y, &m, &d);
  dir_time t{};
  t.year = uint16_t(y);
  t.month = uint16_t(m);
  t.day = uint16_t(d);
  t.hour = uint16_t(seconds / 3600);
  t.minute = uint16_t(seconds % 3600 / 60);
  t.second = uint16_t(seconds % 60);
  return t;
}

// The one built-in that starts the client, so a program calls it before the operations that need
// the server. Starting clears the record table, and handles made earlier stop working.
int is_available(int) {
  if (!initialised) {
    // The hook has to be in place before dir_is_available below, which makes a record for its
    // trial read and notes an owner in it.
    dir_set_pid_hook(current_pid);
    int r = dir_initialize();
    if (r != 0) {
      Log_mesg("dir_fun", __LINE__, "DS timeout", LOG_WARNING, "Initialization of Directory Services failed (error %d)", r);
      return done(0);
    }
    initialised = true;
  }
  return done(dir_is_available());
}

int set_server(int argc) {
  // This built-in sets no result, neither here nor after a refusal; a refused server shows only in
  // the log, which gets the server's name but not the user or password.
  if (argc < 4) return BI_DONE;
  if (!dir_set_server(text_arg(1).c_str(), text_arg(2).c_str(), text_arg(3).c_str(), text_arg(4).c_str()))
    Log_mesg("dir_fun", __LINE__, "dir.set.server", 0, "Directory server \"%s\" is not the configured one: not used",
             text_arg(1).c_str());
  return BI_DONE;
}

int last_error(int argc) {
  std::string text;
  int32_t code = dir_last_error_text(&text);
  // The text variable is optional; the code is the result with or without it.
  if (argc >= 1) put_sval(bi_arg(1), text.c_str(), int32_t(text.size()));
  return done(code);
}

// Made records: two handles into two variables.
template <int (*Make)(int32_t *, int32_t *)>
int init_pair(int argc) {
  // A call with too few arguments ends here, before an argument that is not there is read.
  if (bi_too_few(argc, 2, DIR_BAD_HANDLE)) return BI_DONE;
  int32_t a = 0, b = 0;
  int r = Make(&a, &b);
  if (r == 0) {
    put_lval(bi_arg(1), a);
    put_lval(bi_arg(2), b);
  }
  return done(r);
}

// The operation is a template argument, so every use makes a plain function of its own that fits a
// row of kRows.
template <int (*Op)(int32_t)>
int on_handle(int argc) {
  if (bi_too_few(argc, 1, DIR_BAD_HANDLE)) return BI_DONE;
  return done(Op(long_arg(1)));
}

int create_object(int argc) {
  if (bi_too_few(argc, 3, DIR_BAD_HANDLE)) return BI_DONE;
  return done(dir_create_object(long_arg(1), text_arg(2).c_str(), text_arg(3).c_str()));
}
int get_object(int argc) {
  if (bi_too_few(argc, 2, DIR_BAD_HANDLE)) return BI_DONE;
  return done(dir_get_object(long_arg(1), text_arg(2).c_str()));
}
int remove_object(int argc) {
  if (bi_too_few(argc, 1, DIR_BAD_HANDLE)) return BI_DONE;
  return done(dir_remove_object(text_arg(1).c_str()));
}
int execute_search(int argc) {
  if (bi_too_few(argc, 5, DIR_BAD_HANDLE)) return BI_DONE;
  return done(dir_execute_search(long_arg(1), text_arg(2).c_str(), text_arg(3).c_str(), text_arg(4).c_str(), long_arg(5)));
}
// Which is handed on to dir_get_row: 1 for the first row, 2 for the next, 3 for the previous.
template <int Which>
int get_row(int argc) {
  if (bi_too_few(argc, 1, DIR_BAD_HANDLE)) return BI_DONE;
  return done(dir_get_row(long_arg(1), Which));
}

int element_name(int argc) {
  if (bi_too_few(argc, 3, DIR_BAD_HANDLE)) return BI_DONE;
  std::string name;
  int r = dir_get_element_name(long_arg(1), long_arg(2), &name);
  // Text operations return the length, so 0 is a success with an empty text, and the variable is
  // still written.
  if (r >= 0) put_sval(bi_arg(3), name.c_str(), int32_t(name.size()));
  return done(r);
}
// For operations on one element: argument 1 is the list's handle, argument 2 the element's index,
// counted from 0.
template <int (*Op)(int32_t, int)>
int on_element(int argc) {
  if (bi_too_few(argc, 2, DIR_BAD_HANDLE)) return BI_DONE;
  return done(Op(long_arg(1), long_arg(2)));
}
int add_element(int argc) {
  if (bi_too_few(argc, 3, DIR_BAD_HANDLE)) return BI_DONE;
  return done(dir_add_element(long_arg(1), text_arg(2).c_str(), long_arg(3)));
}
int find_element(int argc) {
  if (bi_too_few(argc, 2, DIR_BAD_HANDLE)) return BI_DONE;
  return done(dir_find_element(long_arg(1), text_arg(2).c_str()));
}

// dir.add.element.int, .str and .time: the element, then its value 0.
int add_with_value(int argc, int needed, int (*set)(int32_t list, int index, int argc)) {
  // The caller says how many arguments it needs, as a time takes two (seconds and day) where the
  // other kinds take one.
  if (bi_too_few(argc, needed, DIR_BAD_HANDLE)) return BI_DONE;
  int index = dir_add_element(long_arg(1), text_arg(2).c_str(), long_arg(3));
  // A negative index is the error of adding. After a successful add the result is that of setting
  // the value, so 0 and not the new index.
  if (index < 0) return done(index);
  return done(set(long_arg(1), index, argc));
}
// The new element has no values yet, so setting value 0 appends its first one. The kind must fit
// the type given in argument 3, or set_value answers DIR_WRONG_KIND.
int set_int_4(int32_t list, int index, int) { return dir_set_value_int(list, index, 0, long_arg(4)); }
int set_str_4(int32_t list, int index, int) { return dir_set_value_str(list, index, 0, text_arg(4).c_str()); }
int set_time_4(int32_t list, int index, int) { return dir_set_value_time(list, index, 0, time_of(long_arg(4), long_arg(5))); }
int add_element_int(int argc) { return add_with_value(argc, 4, set_int_4); }
int add_element_str(int argc) { return add_with_value(argc, 4, set_str_4); }
int add_element_time(int argc) { return add_with_value(argc, 5, set_time_4); }

int get_value_int(int argc) {
  if (bi_too_few(argc, 4, DIR_BAD_HANDLE)) return BI_DONE;
  int32_t v = 0;
  int r = dir_get_value_int(long_arg(1), long_arg(2), long_arg(3), &v);
  if (r == 0) put_lval(bi_arg(4), v);
  return done(r);
}
int get_value_str(int argc) {
  if (bi_too_few(argc, 4, DIR_BAD_HANDLE)) return BI_DONE;
  std::string v;
  int r = dir_get_value_str(long_arg(1), long_arg(2), long_arg(3), &v);
  if (r >= 0) put_sval(bi_arg(4), v.c_str(), int32_t(v.size()));
  return done(r);
}
int get_value_time(int argc) {
  if (bi_too_few(argc, 5, DIR_BAD_HANDLE)) return BI_DONE;
  dir_time t{};
  int r = dir_get_value_time(long_arg(1), long_arg(2), long_arg(3), &t);
  if (r == 0) {
    // The reverse of time_of: 12:34:56 gives (12 * 60 + 34) * 60 + 56 = 45296. Hour is widened
    // first, and the sum stays in 32 bits.
    put_lval(bi_arg(4), (int32_t(t.hour) * 60 + t.minute) * 60 + t.second);
    put_lval(bi_arg(5), al_date_to_num(t.year, t.month, t.day));
  }
  return done(r);
}
int get_value_named_str(int argc) {
  if (bi_too_few(argc, 4, DIR_BAD_HANDLE)) return BI_DONE;
  std::string v;
  int r = dir_get_named_value(long_arg(1), long_arg(2), text_arg(3).c_str(), &v);
  if (r >= 0) put_sval(bi_arg(4), v.c_str(), int32_t(v.size()));
  return done(r);
}
int set_value_int(int argc) {
  if (bi_too_few(argc, 4, DIR_BAD_HANDLE)) return BI_DONE;
  return done(dir_set_value_int(long_arg(1), long_arg(2), long_arg(3), long_arg(4)));
}
int set_value_str(int argc) {
  if (bi_too_few(argc, 4, DIR_BAD_HANDLE)) return BI_DONE;
  return done(dir_set_value_str(long_arg(1), long_arg(2), long_arg(3), text_arg(4).c_str()));
}
int set_value_time(int argc) {
  if (bi_too_few(argc, 5, DIR_BAD_HANDLE)) return BI_DONE;
  return done(dir_set_value_time(long_arg(1), long_arg(2), long_arg(3), time_of(long_arg(4), long_arg(5))));
}
int set_value_named_str(int argc) {
  if (bi_too_few(argc, 4, DIR_BAD_HANDLE)) return BI_DONE;
  return done(dir_set_named_value(long_arg(1), long_arg(2), text_arg(3).c_str(), text_arg(4).c_str()));
}

// Frees what the ended process left behind: its objects and searches with their lists, and the
// open connections of its searches.
void process_end(proc_header *p) { dir_process_end(p->pid); }

// Names on the left are what 4GL programs call. Operations of the same argument shape share a
// template, and the others have a function of their own.
constexpr bi_row kRows[] = {
    {"dir.is.available", is_available},
    {"dir.set.server", set_server},
    {"dir.get.last.error", last_error},
    {"dir.init.object", init_pair<dir_init_object>},
    {"dir.free.object", on_handle<dir_free_object>},
    {"dir.clear.object", on_handle<dir_clear_object>},
    {"dir.create.object", create_object},
    {"dir.get.object", get_object},
    {"dir.remove.object", remove_object},
    {"dir.update.object", on_handle<dir_update_object>},
    {"dir.init.search", init_pair<dir_init_search>},
    {"dir.free.search", on_handle<dir_free_search>},
    {"dir.execute.search", execute_search},
    {"dir.abandon.search", on_handle<dir_abandon_search>},
    {"dir.get.first.row", get_row<1>},
    {"dir.get.next.row", get_row<2>},
    {"dir.get.prev.row", get_row<3>},
    {"dir.get.element.count", on_handle<dir_get_element_count>},
    {"dir.get.element.name", element_name},
    {"dir.get.element.type", on_element<dir_get_element_type>},
    {"dir.get.value.count", on_element<dir_get_value_count>},
    {"dir.add.element", add_element},
    {"dir.add.element.int", add_element_int},
    {"dir.add.element.str", add_element_str},
    {"dir.add.element.time", add_element_time},
    {"dir.get.value.int", get_value_int},
    {"dir.get.value.str", get_value_str},
    {"dir.get.value.time", get_value_time},
    {"dir.get.value.named.str", get_value_named_str},
    {"dir.set.value.int", set_value_int},
    {"dir.set.value.str", set_value_str},
    {"dir.set.value.time", set_value_time},
    {"dir.set.value.named.str", set_value_named_str},
    {"dir.remove.element", on_element<dir_remove_element>},
    {"dir.find.element", find_element},
};

}  // namespace

void ads_unload() {
  dir_terminate();
  // Without this the next dir.is.available would take the client for started and skip
  // dir_initialize.
  initialised = false;
}

void bi_dir_builtins_install() {
  bi_install("builtins", kRows);
  // Without this hook, the records of a process that frees nothing would keep their slots in the
  // client's fixed table until the client ends.
  bi_register_process_release(1, "directory", process_end);
}
