// The label index builder. Labels are grouped by lookup key; the hash directory is built level by
// level (a slot count of the first prime above twice the keys of the item, children for slots
// that several keys share), and each key's remainder is stored as the reader will compare it:
// the last quotient, then the tails of the levels from the leaf up to the root.
#include "tools/label_build.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>

#include "base/al_esc.h"
#include "text/label_index.h"
#include "text/label_key.h"
#include "text/label_text.h"

namespace {

// The root item splits keys at this width and deeper items at the next one. The width used is
// written into each item record, and the part split off is kept as a tail.
constexpr int ROOT_PREFIX_WIDTH = 60;
constexpr int CHILD_PREFIX_WIDTH = 145;  // the whole quotient

struct Variant {
  int height, length, tiebreak, file;
  uint32_t offset;
  uint16_t size;
};

// One lookup key with its variants, which share a single leaf of the index. tails gains one entry
// per level, root first; high becomes true when at least one variant has several lines; stored is
// the remainder written to the file.
struct Label {
  std::string key, k;  // the key and what the levels left of it
  std::vector<std::string> tails;
  std::vector<Variant> variants;
  bool high = false;
  std::string stored;
};

// One index item in memory. A slot holds 0 when empty, 1 to child_count for a child, and the
// following numbers for leaves; leaves holds indexes into the label list.
struct Node {
  IdxItem item;
  std::vector<uint32_t> slots;
  std::vector<std::unique_ptr<Node>> children;
  std::vector<int> leaves;
};

// Trial division starting at n itself, so 7 gives 7, 9 gives 11, and 1 (an item without keys)
// gives 2.
uint32_t next_prime(uint32_t n) {
  for (;; n++) {
    bool prime = n >= 2;
    for (uint32_t d = 2; prime && d * d <= n; d++) prime = n % d != 0;
    if (prime) return n;
  }
}

// Builds the item for the keys in ids and recurses for shared slots. Each level replaces k by the
// quotient it leaves, so a child goes on where its parent stopped and a key must pass through each
// level once.
bool build(std::vector<Label> &labels, const std::vector<int> &ids, int width, Node &node, std::string &error) {
  uint32_t n = next_prime(uint32_t(2 * ids.size() + 1));
  std::map<uint32_t, std::vector<int>> by_slot;
  for (int id : ids) {
    Label &l = labels[id];
    std::string prefix, tail;
    bitstream_split(l.k.c_str(), width, prefix, tail);
    l.tails.push_back(tail);
    // The remainder picks the slot while prefix becomes the quotient, so the division has to come
    // before k is updated from prefix.
    by_slot[bitstream_divmod(prefix, n)].push_back(id);
    l.k = prefix;
  }
  // Keys with equal quotients would fall into one slot at each deeper level too, and the recursion
  // would not end. Such a pair inside a larger group is caught once a child holds nothing else.
  if (by_slot.size() == 1 && ids.size() > 1) {
    bool same = true;
    for (int id : ids) same = same && labels[id].k == labels[ids[0]].k;
    if (same) {
      error = "the lookup keys " + labels[ids[0]].key + " and " + labels[ids[1]].key + " cannot be told apart";
      return false;
    }
  }
  node.item.prefix_width = uint8_t(width);
  node.item.slot_count = n;
  node.slots.assign(n, 0);
  // Children first (slot values 1..), then leaves: multi-line labels before single-line ones.
  std::vector<std::pair<uint32_t, int>> leaf_slots;
  // The map runs in ascending slot order, which fixes the numbering of the children and makes the
  // output repeatable.
  for (auto &[slot, group] : by_slot) {
    if (group.size() == 1) {
      leaf_slots.push_back({slot, group[0]});
      continue;
    }
    auto child = std::make_unique<Node>();
    if (!build(labels, group, CHILD_PREFIX_WIDTH, *child, error)) return false;
    node.children.push_back(std::move(child));
    node.slots[slot] = uint32_t(node.children.size());
  }
  // Multi-line leaves come first so that high_leaf_count alone separates the two kinds. With one
  // child, a single-line key in slot 2 and a multi-line key in slot 5, the child is value 1, slot
  // 5 gets 2 and slot 2 gets 3.
  std::stable_sort(leaf_slots.begin(), leaf_slots.end(),
                   [&](auto &a, auto &b) { return labels[a.second].high && !labels[b.second].high; });
  for (auto &[slot, id] : leaf_slots) {
    if (labels[id].high) node.item.high_leaf_count++;
    node.leaves.push_back(id);
    node.slots[slot] = uint32_t(node.children.size() + node.leaves.size());
    Label &l = labels[id];
    std::string prefix, final_part;
    bitstream_split(l.k.c_str(), 0, prefix, final_part);
    l.stored = final_part;
    // Tails were collected from the root down and are appended backwards, the deepest level first.
    for (size_t i = l.tails.size(); i-- > 0;) l.stored += l.tails[i];
  }
  node.item.child_count = uint16_t(node.children.size());
  node.item.leaf_count = uint32_t(node.leaves.size());
  uint32_t top = node.item.child_count + node.item.leaf_count;
  // The narrowest width that holds the largest slot value: 5 needs 3 bits. An item without
  // children or leaves still gets 1 bit.
  int w = 1;
  while (w < 32 && (top >> w) != 0) w++;
  node.item.slot_width = uint8_t(w);
  return true;
}

// Numbers go out with the high byte first: 0x1234 becomes 12 34.
void put16(std::string &s, uint32_t v) { s += char(v >> 8), s += char(v); }
void put32(std::string &s, uint32_t v) { put16(s, v >> 16), put16(s, v & 0xFFFF); }

// Writes beside the target and renames, so a failed write leaves an existing file as it was. The
// result of fclose counts because buffered data may reach the disk only then.
bool write_whole(const std::string &path, const std::string &data, std::string &error) {
  std::string tmp = path + ".tmp";
  FILE *f = std::fopen(tmp.c_str(), "wb");
  bool ok = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
  if (f) ok = std::fclose(f) == 0 && ok;
  if (ok && std::rename(tmp.c_str(), path.c_str()) == 0) return true;
  std::remove(tmp.c_str());
  error = "cannot write " + path;
  return false;
}

}  // namespace

// Appends to out without clearing it; entries from lines before a bad one stay there when the
// result is false.
bool LabelListParse(const std::string &list, std::vector<LabelSource> &out, std::string &error) {
  size_t start = 0;
  for (int line_no = 1; start < list.size(); line_no++) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    for (size_t p = 0;;) {
      size_t tab = line.find('\t', p);
      f.push_back(line.substr(p, tab == std::string::npos ? std::string::npos : tab - p));
      if (tab == std::string::npos) break;
      p = tab + 1;
    }
    char *endp = nullptr;
    LabelSource l;
    l.code = f[0];
    l.context = f.size() >= 3 ? int(std::strtol(f[1].c_str(), &endp, 10)) : -1;
    // The field count must be tested first, since endp is still null when there are fewer than
    // three fields. An empty context has to be refused by itself because strtol would read it as
    // 0.
    if (f.size() < 3 || f.size() > 5 || l.code.empty() || *endp || f[1].empty() || l.context < 0 || l.context > 255) {
      error = "line " + std::to_string(line_no) + ": expected code, context (0-255) and text separated by tabs";
      return false;
    }
    std::vector<char> text(f[2].size() + 1);
    int n = al_unescape(f[2].c_str(), text.data(), 0);
    l.text.assign(text.data(), size_t(n < 0 ? 0 : n));
    // An empty tie-break field reads as 0, so a line can name a label file without choosing a
    // tie-break.
    if (f.size() >= 4) l.tiebreak = int(std::strtol(f[3].c_str(), &endp, 10));
    if (f.size() >= 4 && (*endp || l.tiebreak < 0 || l.tiebreak > 255)) {
      error = "line " + std::to_string(line_no) + ": the tie-break must be 0-255";
      return false;
    }
    if (f.size() == 5) l.lab_file = f[4];
    out.push_back(l);
  }
  return true;
}

// Collects texts and variants in memory, builds the tree, serialises it and then writes. The
// checks on the input and on the index sizes come before the first file is touched.
bool LabelIndexWrite(const std::vector<LabelSource> &sources, const std::string &dir, const std::string &index,
                     std::string &error) {
  std::vector<std::string> lab_names;
  std::vector<std::string> lab_data;
  std::map<std::string, int> key_ids;
  std::vector<Label> labels;
  for (const LabelSource &src : sources) {
    std::string name = src.lab_file.empty() ? index : src.lab_file;
    // The length limit is the 12-byte name field of the vrch record.
    if (name.empty() || name.size() > 12 || name.find('/') != std::string::npos || name[0] == '.') {
      error = "bad label file name \"" + name + "\" (1 to 12 characters, no '/')";
      return false;
    }
    auto it = std::find(lab_names.begin(), lab_names.end(), name);
    int file = int(it - lab_names.begin());
    if (it == lab_names.end()) lab_names.push_back(name), lab_data.emplace_back();
    // These limits are the field widths of a variant record: one byte for the file number, two for
    // the text size and four for the offset into the label file.
    if (file > 255 || src.text.size() > 0xFFFF || lab_data[file].size() + src.text.size() > 0xFFFFFFFFu) {
      error = "too many label files or texts too long for label " + src.code;
      return false;
    }
    char key[LOOKUPKEY_SIZE];
    lookupkey_hash(src.code.c_str(), src.context, key);
    // The same code and context give the same key, so further sources become variants of the
    // existing label. The reference l is taken after push_back because growing the vector moves
    // its elements.
    auto [pos, fresh] = key_ids.emplace(key, int(labels.size()));
    if (fresh) labels.push_back(Label{key, key, {}, {}, false, {}});
    Label &l = labels[pos->second];
    int32_t h, w;
    text_extent(src.text.data(), int32_t(src.text.size()), &h, &w);
    // Height, length and variant count are stored in one byte each. The count is tested before the
    // push, so the 256th variant of a key is refused.
    if (h > 255 || w > 255 || l.variants.size() == 255) {
      error = "label " + src.code + ": a variant over 255 lines or columns, or over 255 variants";
      return false;
    }
    // The offset is the file's size before this text, so the record has to be made before the text
    // is appended.
    l.variants.push_back({h, w, src.tiebreak, file, uint32_t(lab_data[file].size()), uint16_t(src.text.size())});
    lab_data[file] += src.text;
    l.high = l.high || h > 1;
  }
  Node root;
  std::vector<int> ids;
  for (size_t i = 0; i < labels.size(); i++) ids.push_back(int(i));
  if (!build(labels, ids, ROOT_PREFIX_WIDTH, root, error)) return false;

  // Serialise breadth first: the children of an item are consecutive idxh records, its leaves
  // consecutive lkph records.
  std::string idxh, idxd, lkph, lkpd, llbh, hlbh;
  uint32_t n_items = 1, n_leaves = 0, n_llbh = 0, n_hlbh = 0;
  // Items are written in the order they are numbered. The root is item 0; with two children its
  // first_child is 1, and the first of them starts its own children at 3.
  std::deque<Node *> queue{&root};
  while (!queue.empty()) {
    Node *node = queue.front();
    queue.pop_front();
    IdxItem &it = node->item;
    it.first_child = uint16_t(n_items);
    if (n_items + node->children.size() > 0xFFFF) {
      error = "too many index items";
      return false;
    }
    n_items += uint32_t(node->children.size());
    for (auto &c : node->children) queue.push_back(c.get());
    it.first_leaf = n_leaves;
    n_leaves += it.leaf_count;
    it.slot_offset = uint32_t(idxd.size());
    // Slots are packed without gaps, lowest bit first: 7 slots of 3 bits take 21 bits, so 3 bytes,
    // and slot 3 starts at bit 9, which is bit 1 of byte 1.
    std::string bits((uint64_t(it.slot_count) * it.slot_width + 7) / 8, '\0');
    for (uint32_t i = 0; i < it.slot_count; i++)
      for (int b = 0; b < it.slot_width; b++)
        if (node->slots[i] >> b & 1) {
          uint64_t k = uint64_t(i) * it.slot_width + b;
          bits[k / 8] = char(bits[k / 8] | 1 << (k % 8));
        }
    idxd += bits;
    put32(idxh, it.slot_offset);
    idxh += char(it.prefix_width);
    put32(idxh, it.slot_count);
    idxh += char(it.slot_width);
    put16(idxh, it.first_child), put16(idxh, it.child_count);
    put32(idxh, it.first_leaf), put32(idxh, it.leaf_count);
    put16(idxh, it.high_leaf_count);
    for (int id : node->leaves) {
      Label &l = labels[id];
      // The length of the remainder has one byte in the lkph record.
      if (l.stored.size() > 255) {
        error = "the key remainder of " + l.key + " is too long";
        return false;
      }
      put32(lkph, uint32_t(lkpd.size()));
      lkph += char(l.stored.size());
      lkpd += l.stored;
      std::vector<Variant> v = l.variants;
      // One multi-line variant sends the whole label to hlbh, its single-line variants included.
      // Equal height and length keep the order of the list; the tie-break is stored but does not
      // sort.
      if (l.high) {
        std::stable_sort(v.begin(), v.end(), [](auto &a, auto &b) {
          return a.height != b.height ? a.height < b.height : a.length < b.length;
        });
        put32(lkph, n_hlbh);
        for (const Variant &x : v) {
          hlbh += char(x.height), hlbh += char(x.length), hlbh += char(x.tiebreak), hlbh += char(x.file);
          put32(hlbh, x.offset), put16(hlbh, x.size);
        }
        n_hlbh += uint32_t(v.size());
      } else {
        std::stable_sort(v.begin(), v.end(), [](auto &a, auto &b) { return a.length < b.length; });
        // The link is a record number, not a byte offset, so it is taken before the count grows.
        // The llbh records carry neither height nor tie-break.
        put32(lkph, n_llbh);
        for (const Variant &x : v) {
          llbh += char(x.length), llbh += char(x.file);
          put32(llbh, x.offset), put16(llbh, x.size);
        }
        n_llbh += uint32_t(v.size());
      }
      lkph += char(v.size());
    }
  }
  std::string vrch;
  for (size_t i = 0; i < lab_names.size(); i++) {
    std::string name = lab_names[i];
    // Pads the name with zero bytes; a name of 12 characters has no terminator. With the number
    // and the last byte the record has the 17 bytes given in the table below.
    name.resize(12, '\0');
    vrch += name;
    put32(vrch, uint32_t(i));
    vrch += '\0';
  }
  struct Sect {
    const char *id;
    const std::string *data;
    uint32_t count;
    uint16_t size;
  } sects[IDX_SECTIONS] = {
      {"vrch", &vrch, uint32_t(lab_names.size()), 17}, {"vrcd", nullptr, 0, 0},
      {"idxh", &idxh, n_items, IDX_ITEM_SIZE},         {"idxd", &idxd, uint32_t(idxd.size()), 1},
      {"lkph", &lkph, n_leaves, 10},                   {"lkpd", &lkpd, uint32_t(lkpd.size()), 1},
      {"llbh", &llbh, n_llbh, 8},                      {"hlbh", &hlbh, n_hlbh, 10},
  };
  std::string file = "I0";
  file += char(34), file += char(IDX_SECTIONS), file += char(14);
  file += std::string(29, '\0');
  std::string data;
  // No section offset is stored, so the data must follow in the same order as these entries. A
  // section without data has an entry of zero size.
  for (const Sect &s : sects) {
    file.append(s.id, 4);
    put32(file, s.count);
    put16(file, s.size);
    put32(file, s.data ? uint32_t(s.data->size()) : 0);
    if (s.data) data += *s.data;
  }
  file += data;
  // The index goes last, so an error in a label file returns before the index is replaced.
  for (size_t i = 0; i < lab_names.size(); i++)
    if (!write_whole(dir + "/" + lab_names[i] + ".lab", lab_data[i], error)) return false;
  return write_whole(dir + "/" + index + ".idx", file, error);
}
