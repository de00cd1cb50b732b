// What the setup programs share about a vendor's library and the values they build statements
// from: the library loaded at run time from the absolute path of a resource (never through a
// search path) with its entry points resolved by name, and the rules names and paths must meet.
#pragma once
#include <cstddef>
#include <string>

#include "base/al_res.h"

// One entry point: its exported name and the slot that receives it.
struct VendorEntry {
  const char *name;
  void **slot;
};

// A vendor library named by a resource (the environment's upper-case name winning, then
// lib/defaults/db_resource). Loaded once, on first use; the resource is registered then.
class VendorLibrary {
 public:
  // `label` names the library in the reasons ("Informix administration library").
  VendorLibrary(const char *label, const char *resource, const VendorEntry *entries, size_t count);
  // Whether the entry of that name can be called: false, with the reason (the library's path or
  // the entry's name and why), when the library cannot be loaded or does not export it.
  bool ready(const char *name, std::string *why);
  // The resource's value ("" when unset).
  const char *path();
  // Whether the resource names an absolute path: false, with the reason, when it does not.
  bool located(std::string *why);

 private:
  bool load();
  const char *label_, *resource_;
  const VendorEntry *entries_;
  size_t count_;
  char *path_ = nullptr;
  AlResource set_[2];  // the resource's set, registered on first use
  bool registered_ = false;
  void *handle_ = nullptr;
  std::string failure_;
};

// A name that statements are built from: a letter or '_', then letters, digits and '_', at most
// `longest` characters.
bool setup_is_name(const char *text, size_t longest);
// A path that statements and calls are given: absolute, no quote and no control character.
bool setup_is_path(const char *text);
