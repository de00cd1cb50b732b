// Node handles for 4GL programs: a process-wide table of slots, each naming a node and carrying
// a generation. A handle is (slot + 1) << 8 | generation; a freed node or a deleted context
// releases its slot and advances the generation, so an old handle no longer resolves.
#include <vector>

#include "xml/xml_int.h"

namespace {

struct Slot {
  XmlNode *node;      // null while the slot is free
  uint32_t generation;
  uint32_t next_free; // 1 + next free slot, 0 at the end
};

constexpr uint32_t kMaxSlots = (1u << 23) - 1;

std::vector<Slot> &Table() {
  static std::vector<Slot> table;
  return table;
}
// Free slots are reused first in, first out, so that a released slot comes back as late as possible.
uint32_t free_head = 0, free_tail = 0;

}  // namespace

int32_t xmlNodeHandle(XmlNode *node) {
  if (!XmlCheckNode(node, "xmlNodeHandle")) return 0;
  auto &table = Table();
  if (!node->handle_slot) {
    uint32_t slot;
    if (free_head) {
      slot = free_head - 1;
      free_head = table[slot].next_free;
      if (!free_head) free_tail = 0;
    } else {
      if (table.size() >= kMaxSlots) return 0;
      table.push_back(Slot{nullptr, 1, 0});
      slot = uint32_t(table.size() - 1);
    }
    table[slot].node = node;
    table[slot].next_free = 0;
    node->handle_slot = slot + 1;
  }
  uint32_t slot = node->handle_slot - 1;
  return int32_t(((slot + 1) << 8) | (table[slot].generation & 0xFF));
}

XmlNode *xmlNodeFromHandle(int32_t handle) {
  if (handle <= 0) return nullptr;
  uint32_t slot = (uint32_t(handle) >> 8);
  auto &table = Table();
  if (slot == 0 || slot > table.size()) return nullptr;
  const Slot &s = table[slot - 1];
  if (!s.node || (s.generation & 0xFF) != (uint32_t(handle) & 0xFF)) return nullptr;
  if (!xmlIsValidNode(s.node) || s.node->handle_slot != slot) return nullptr;
  return s.node;
}

void XmlHandleRelease(XmlNode *node) {
  if (!node->handle_slot) return;
  auto &table = Table();
  uint32_t slot = node->handle_slot - 1;
  node->handle_slot = 0;
  if (slot >= table.size() || table[slot].node != node) return;
  Slot &s = table[slot];
  s.node = nullptr;
  // Generation 0 is never handed out, so a handle with the low byte 0 is always refused.
  s.generation = (s.generation & 0xFF) == 0xFF ? 1 : s.generation + 1;
  s.next_free = 0;
  if (free_tail) table[free_tail - 1].next_free = slot + 1;
  else free_head = slot + 1;
  free_tail = slot + 1;
}
