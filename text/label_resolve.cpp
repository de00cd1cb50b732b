// Label resolution: the dispatcher over the three sources, the normalising of language and VRC,
// the label directory and index file of a request, and the default fill. Index-file messages go
// to standard error; nothing is logged.
#include "text/label_resolve.h"

#include <cstring>

#include "base/al_user.h"
#include "base/debug_bits.h"
#include "base/services.h"
#include "base/strm.h"
#include "text/label_index.h"
#include "text/label_key.h"
#include "text/label_text.h"

namespace {

timing_sample t_resolve{"resolve_labels"}, t_lookup{"lookup.labels.in.idx"}, t_open{"OpenIndexFile"};

// The initial services: version "?" cannot be resolved, the chain holds just the request's own
// VRC, and each database lookup fails, which leads to the default text.
const char *no_vrc_text(const char *) { return nullptr; }
std::vector<LabelVrc> vrc_alone(const char *, const LabelVrc &vrc) { return {vrc}; }
bool no_db_label(const LabelRequest &, const std::vector<LabelVrc> &, int, const char *, int) { return false; }

std::string padded(const char *text, size_t width) {
  std::string s(text, strnlen(text, width));
  s.resize(width, ' ');
  return s;
}

bool resolved(const LabelRequest &r, int i) { return r.label_flags && (r.label_flags[i] & LABEL_RESOLVED); }

void defaults_for_all(LabelRequest &r) {
  for (int i = 0; i < r.count; i++)
    if (!resolved(r, i)) LabelDefault(r, i);
}

// Language "?" and version "?" replaced, and the VRC chain of the request.
bool normalise(LabelRequest &r, std::vector<LabelVrc> &chain) {
  if (r.language[0] == '?') r.language[0] = al_user_language(), r.language[1] = 0;
  if (std::strcmp(r.version, "?") == 0) {
    const char *p = label_services.package_vrc_text(r.package);
    if (!p) return false;
    // Copies one field up to a blank, a ':' or its width, then skips blanks. "750  00 ABC:" gives
    // "750", "00" and "ABC". The ':' is not passed, so fields after it come out empty. out needs
    // width + 1 bytes.
    auto field = [&](char *out, int width) {
      int n = 0;
      while (n < width && *p && *p != ' ' && *p != ':') out[n++] = *p++;
      out[n] = 0;
      while (*p == ' ') p++;
    };
    field(r.version, 4);
    field(r.release, 2);
    field(r.customer, 4);
  }
  LabelVrc own{padded(r.version, 4), padded(r.release, 2), padded(r.customer, 4)};
  chain = label_services.vrc_chain(r.package, own);
  return true;
}

// Digits give 0 to 9, small letters 10 to 35, capitals 36 to 61; 'D' is 3 + 36 = 39.
int language_index(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 36;
  return -1;
}

// The label directory of the request's language and package, or "" when it cannot be found.
std::string label_directory(const LabelRequest &r) {
  int index = language_index(r.language[0]);
  if (index < 0) return "";
  std::string remote = std::string("${VSE_REM}!${VSE}/lib/labels/") + std::string(r.package, strnlen(r.package, 2));
  // Dropping the 11 characters of "${VSE_REM}!" leaves the local path, which is tried before the
  // remote one.
  std::string dir = remote.substr(11);
  STRM *f = sopen((dir + "/versions").c_str(), 4096, "rb");
  if (!f) {
    dir = remote;
    f = sopen((dir + "/versions").c_str(), 4096, "rb");
  }
  if (!f) return "";
  // The versions file holds one byte per language index, and the last byte read is the one wanted.
  // For 'D' with byte 39 equal to 12 the directory ends in "/D.39.12"; a shorter file gives "".
  std::vector<unsigned char> bytes(size_t(index + 1));
  int32_t n = sread(f, bytes.data(), index + 1);
  sclose(f);
  if (n != index + 1) return "";
  return dir + "/" + r.language[0] + "." + std::to_string(index) + "." + std::to_string(bytes[size_t(index)]);
}

// The first VRC of the chain whose index file opens wins, so the order of the chain decides.
STRM *OpenIndexFile(const std::string &dir, const std::vector<LabelVrc> &chain) {
  LabelTimed timed(t_open);
  for (const LabelVrc &v : chain) {
    timed.event();
    if (STRM *s = sopen((dir + "/" + label_index_name(v) + ".idx").c_str(), 4096, "rb")) return s;
  }
  return nullptr;
}

// The lookup key of entry i.
void entry_key(const LabelRequest &r, int i, char *key) {
  // Entries lie back to back at a fixed width without terminators, so each is copied and ended
  // here. The caller's buffer needs LOOKUPKEY_MAX + 1 bytes.
  if (r.keys) {
    int n = r.key_length < LOOKUPKEY_MAX ? r.key_length : LOOKUPKEY_MAX;
    std::memcpy(key, r.keys + size_t(i) * size_t(r.key_length), size_t(n > 0 ? n : 0));
    key[n > 0 ? n : 0] = 0;
  } else {
    char code[LOOKUPKEY_CODE_MAX + 1];
    int n = r.code_length < LOOKUPKEY_CODE_MAX ? r.code_length : LOOKUPKEY_CODE_MAX;
    std::memcpy(code, r.codes + size_t(i) * size_t(r.code_length), size_t(n > 0 ? n : 0));
    code[n > 0 ? n : 0] = 0;
    lookupkey_hash(code, r.contexts[i], key);
  }
}

int file_source(LabelRequest &r) {
  LabelTimed timed(t_lookup);
  std::vector<LabelVrc> chain;
  IdxSession s;
  STRM *f = nullptr;
  // The order matters: normalise settles the language that label_directory needs and the chain
  // that OpenIndexFile walks. ReadIdxdRootItem takes the stream even when it fails, and the
  // destructor of s closes it.
  if (!normalise(r, chain) || (s.label_dir = label_directory(r)).empty() || !(f = OpenIndexFile(s.label_dir, chain)) ||
      !ReadIdxdRootItem(s, f)) {
    defaults_for_all(r);
    return -1;
  }
  for (int i = 0; i < r.count; i++) {
    if (resolved(r, i)) continue;
    timed.event();
    char key[LOOKUPKEY_MAX + 1];
    entry_key(r, i, key);
    LabelEntry e;
    e.height = r.req_heights[i], e.length = r.req_lengths[i], e.flags = r.label_flags[i];
    e.text = r.texts + size_t(i) * size_t(r.out_length), e.text_length = r.out_length;
    e.height_out = &r.heights[i], e.length_out = &r.lengths[i];
    // A hit only queues its text. A miss gets its default at once, which also replaces a height or
    // length that SelectLabelHeaderItem had already set.
    if (!FindLabelHeaderItems(s, key) || !SelectLabelHeaderItem(s, e)) LabelDefault(r, i);
  }
  // Texts that cannot be read end up blank here, not as defaults.
  return read_labels_from_dump(s) ? 0 : -1;
}

int db_source(LabelRequest &r) {
  std::vector<LabelVrc> chain;
  if (!normalise(r, chain)) {
    defaults_for_all(r);
    return -1;
  }
  for (int i = 0; i < r.count; i++) {
    if (resolved(r, i)) continue;
    char code[LOOKUPKEY_CODE_SIZE];
    int context = 0;
    if (r.keys) {
      char key[LOOKUPKEY_MAX + 1];
      entry_key(r, i, key);
      lookupkey_unhash(key, code, &context);
    } else {
      int n = r.code_length < LOOKUPKEY_CODE_MAX ? r.code_length : LOOKUPKEY_CODE_MAX;
      std::memcpy(code, r.codes + size_t(i) * size_t(r.code_length), size_t(n > 0 ? n : 0));
      code[n > 0 ? n : 0] = 0;
      context = r.contexts[i];
    }
    if (!label_services.db_label(r, chain, i, code, context)) LabelDefault(r, i);
  }
  return 0;
}

}  // namespace

LabelServices label_services = {no_vrc_text, vrc_alone, no_db_label};
bool label_timing = false;

// Blank padding is cut from each part and an empty customer is left out: "750 ", "00" and "    "
// give "750_00".
std::string label_index_name(const LabelVrc &vrc) {
  auto word = [](const std::string &s, size_t width) {
    std::string w = s.substr(0, width);
    return w.substr(0, w.find(' '));
  };
  std::string name = word(vrc.version, 4) + "_" + word(vrc.release, 2);
  std::string customer = word(vrc.customer, 4);
  if (!customer.empty()) name += "_" + customer;
  return name;
}

// default_length must not exceed out_length, or the size of the blank fill would wrap;
// resolve_labels checks this first. Height and length are measured on the default itself, so the
// padding does not count.
void LabelDefault(LabelRequest &r, int i) {
  char *out = r.texts + size_t(i) * size_t(r.out_length);
  const char *def = r.defaults + size_t(i) * size_t(r.default_length);
  std::memcpy(out, def, size_t(r.default_length));
  std::memset(out + r.default_length, ' ', size_t(r.out_length - r.default_length));
  text_extent(def, r.default_length, &r.heights[i], &r.lengths[i]);
  bool empty = true;
  for (int32_t k = 0; k < r.default_length && empty; k++) empty = def[k] == ' ' || def[k] == 0;
  if ((vsh_debug_flags & DBG_LTS) && !empty && r.out_length > 0 && static_cast<unsigned char>(out[0]) != 0x9B)
    out[0] = 'F';
}

int resolve_labels(LabelRequest &r) {
  LabelTimed timed(t_resolve);
  if (r.out_length < r.default_length) return -1;
  if (r.count <= 0) return 0;
  // Bit 0 selects the database; bit 1 says that the request has neither keys nor codes.
  switch (r.flags & 3) {
    case 1: return db_source(r);
    case 2: defaults_for_all(r); return 0;
    case 3: return -1;  // the index files need a key or code per label
    default: return file_source(r);
  }
}

int label_resolve_call(bool code_pairs, int argc, const std::vector<int32_t> &first_dims, LabelRequest &r) {
  int result = 0;
  // Each array must have at least count entries, because the sources index them without further
  // checks.
  for (int32_t d : first_dims)
    if (d < r.count) result = -1;
  if (!(r.flags & 2)) {
    if (argc < (code_pairs ? 16 : 15)) result = -1;
  } else {
    r.keys = r.codes = nullptr;
    r.contexts = nullptr;
  }
  if (result < 0) return -1;
  // Just one form of input is kept, since entry_key and db_source choose by whether r.keys is set.
  if (code_pairs) r.keys = nullptr;
  else r.codes = nullptr, r.contexts = nullptr;
  return resolve_labels(r);
}
