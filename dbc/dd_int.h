// Inside the dictionary: the line reader shared by the object and dump readers, the arena of
// the running parse, the empty texts and the object reader.
#pragma once
#include <cstring>
#include <string>
#include <string_view>

#include "dbc/dd.h"
#include "dbc/dd_store.h"

namespace dd_int {

inline constexpr size_t kLineMax = 8191;

// The lines of a text; `ok` turns false at a line longer than the limit.
class Lines {
 public:
  Lines(const char *text, size_t length) : p_(text), end_(text + length) {}
  bool next(std::string_view *line);
  bool peek(std::string_view *line);
  bool ok() const { return ok_; }
 private:
  const char *p_, *end_;
  bool ok_ = true;
};

inline bool attr(std::string_view l) { return !l.empty() && l[0] == ':'; }
inline char at(std::string_view l, size_t i) { return i < l.size() ? l[i] : '\0'; }
inline std::string_view value(std::string_view l) { return l.size() > 6 ? l.substr(6) : std::string_view(); }
std::string_view rtrim(std::string_view v);
int to_int(std::string_view v);

// The arena that range expressions of the running parse are compiled into.
extern DdArena *compile_arena;
void *compile_alloc(size_t n);

extern const char kEmptyTexts[5];
DdArena &life_arena();  // records that live as long as the dictionary (dd_init starts a new one)
void reset_life_arena();

bool read_object(const char *candidates, std::string *text, std::string *resolved);

// The shared object store of the installation (dd_store.h): whether this process uses one, and
// whether it is the process that loads it (which builds no entries of its own).
bool store_in_use();
bool store_loader();
// The stored object of a data word (stamp checked, text inside the segment), or null.
const dd_stored_object *stored_object(uint32_t data);
const char *stored_text(const dd_stored_object *so);
void set_errno_logged(int code);  // vdb_errno for a failed parse

}  // namespace dd_int
