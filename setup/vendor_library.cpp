// The vendor libraries of the setup programs and the rules of the values they are handed.
#include "setup/vendor_library.h"

#include <dlfcn.h>

#include <cctype>
#include <cstring>

#include "base/al_path.h"

// Loads a vendor's library on first need and checks the names and paths handed to it. ready() runs
// load(), which takes the file from path() once located() accepts it, opens it and fills the
// caller's slots; a slot may be called only after ready() returned true for its entry. The handle
// or the first failure is kept, so loading is tried once. The two setup_is_ functions keep no
// state.
VendorLibrary::VendorLibrary(const char *label, const char *resource, const VendorEntry *entries, size_t count)
    : label_(label),
      resource_(resource),
      entries_(entries),
      count_(count),
      set_{{resource, &path_, AL_RES_STRING | AL_RES_ENV, 0, "", nullptr, nullptr, nullptr},
           {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr}} {}

const char *VendorLibrary::path() {
  if (!registered_) {
    // Set before the attempt, so a failed registration is not repeated by later calls.
    registered_ = true;
    if (al_add_resources(set_) >= 0) {
      std::string file = std::string(al_vse_dir()) + "/lib/defaults/db_resource";
      al_load_resfile(file.c_str(), set_);
    }
  }
  return path_ ? path_ : "";
}

bool VendorLibrary::located(std::string *why) {
  std::string p = path();
  if (!p.empty() && p[0] == '/') return true;
  *why = std::string(resource_) + " is not an absolute path: '" + p + "'";
  return false;
}

bool VendorLibrary::load() {
  if (handle_) return true;
  // located() writes its reason straight into failure_, which makes a bad path as final as a
  // failed dlopen.
  if (!failure_.empty() || !located(&failure_)) return false;
  std::string p = path();
  handle_ = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char *why = dlerror();
    failure_ = "cannot load " + p + " (" + (why ? why : "unknown") + ")";
    return false;
  }
  // A missing symbol leaves null in its slot without failing the load; ready() reports it for that
  // entry alone.
  for (size_t i = 0; i < count_; i++) *entries_[i].slot = dlsym(handle_, entries_[i].name);
  return true;
}

bool VendorLibrary::ready(const char *name, std::string *why) {
  if (!load()) {
    *why = std::string(label_) + ": " + failure_;
    return false;
  }
  for (size_t i = 0; i < count_; i++)
    if (std::strcmp(entries_[i].name, name) == 0) {
      if (*entries_[i].slot) return true;
      break;
    }
  *why = std::string(label_) + " " + path() + ": no entry " + name;
  return false;
}

bool setup_is_name(const char *text, size_t longest) {
  size_t n = std::strlen(text);
  if (n == 0 || n > longest) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0])) && text[0] != '_') return false;
  for (size_t i = 1; i < n; i++)
    if (!std::isalnum(static_cast<unsigned char>(text[i])) && text[i] != '_') return false;
  return true;
}

bool setup_is_path(const char *text) {
  if (text[0] != '/') return false;
  // A blank (0x20) passes, as in "/ifx/data 1"; without the cast, bytes from 0x80 up could compare
  // as negative and be refused as control characters.
  for (const char *p = text; *p; p++)
    if (*p == '\'' || *p == '"' || static_cast<unsigned char>(*p) < 0x20) return false;
  return true;
}
