// The out-of-line parts of the shared conversion machinery: error reports through the
// hook and the combining queue's list (one small heap node per waiting character).
#include "codeweave/conversion_stage.h"

#include <cstdarg>

#include "codeweave/library_state.h"

namespace codeweave {

void ReportConversionError(const char* conversionName, const char* format, ...) {
  TssConversionErrorHandler hook = State().conversionError;
  if (!hook) return;
  va_list args;
  va_start(args, format);
  // The hook must use args before it returns, since va_end follows at once.
  hook(conversionName, format, args);
  va_end(args);
}

// Indexed directly by the unit, so callers must keep it below 0x80. Zero means no special class.
const uint8_t kPlainRunClass[0x80] = {
    kRunNul, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x00
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    kRunBlank, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x20
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x40
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x60
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kRunDelete,
};

bool gFailNextQueueAllocation = false;

namespace {
// Reading the flag clears it, so one request fails exactly one allocation.
bool FailAllocation() {
  bool fail = gFailNextQueueAllocation;
  gFailNextQueueAllocation = false;
  return fail;
}
}  // namespace

TssCombiningQueue* NewCombiningQueue() {
  return FailAllocation() ? nullptr : new (std::nothrow) TssCombiningQueue;
}

// A forced failure skips Add and leaves the queue as it was.
bool AddToQueue(TssCombiningQueue* q, uint32_t codePoint, uint8_t combiningClass) {
  return !FailAllocation() && q->Add(codePoint, combiningClass);
}

TssCombiningQueue::~TssCombiningQueue() {
  while (head) {
    Entry* e = head;
    head = e->next;
    delete e;
  }
}

// Appending at the tail keeps arrival order, which TakeLowest relies on for equal classes.
bool TssCombiningQueue::Add(uint32_t codePoint, uint8_t combiningClass) {
  Entry* e = new (std::nothrow) Entry{nullptr, codePoint, combiningClass};
  if (!e) return false;
  *tail = e;
  tail = &e->next;
  return true;
}

bool TssCombiningQueue::TakeLowest(uint32_t* codePoint) {
  if (!head) return false;
  // Holding the link rather than the entry lets the head be unlinked like any other. The strict
  // comparison keeps the earliest of equals: of classes 230, 220, 220 the first 220 goes.
  Entry** lowest = &head;
  for (Entry** e = &head->next; *e; e = &(*e)->next)
    if ((*e)->combiningClass < (*lowest)->combiningClass) lowest = e;
  Entry* taken = *lowest;
  *lowest = taken->next;
  // When the last entry goes, tail must move back to the link that now ends the list, or the next
  // Add would write into the deleted entry.
  if (tail == &taken->next) tail = lowest;
  *codePoint = taken->codePoint;
  delete taken;
  return true;
}

}  // namespace codeweave
