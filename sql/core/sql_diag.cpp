// The diagnostics area: adding under memory shortage, clearing, and reading the first record.
#include "sql/core/sql_diag.h"

#include <cstring>
#include <new>

#include "sql/core/sql_memory.h"

namespace {

void CopyState(char out[6], const char *state) {
  size_t n = 0;
  for (; n < 5 && state[n]; ++n) out[n] = state[n];
  for (; n < 6; ++n) out[n] = 0;
}

}  // namespace

void pSQLDiagRecList::Add(const char *state, int32_t native, const SQLString &message, int32_t line) {
  if (frozen_) return;
  try {
    SQLAllocationPoint();
    SQLDiagRec rec;
    CopyState(rec.state, state);
    rec.native = native;
    rec.message = message;
    rec.line = line;
    records_.push_back(std::move(rec));
  } catch (const std::bad_alloc &) {
    CopyState(spare_.state, state);
    spare_.native = native;
    spare_.line = line;
    frozen_ = true;
  }
}

int16_t pSQLDiagRecList::GetFirst(char *state, int32_t *native, char *message, int16_t *length, int32_t *line) {
  if (Count() == 0) {
    if (state) std::memcpy(state, "00000", 6);
    if (native) *native = 0;
    if (message) message[0] = 0;
    if (length) *length = 0;
    if (line) *line = 0;
    return 100;
  }
  const SQLDiagRec &rec = frozen_ ? spare_ : records_.front();
  if (state) std::memcpy(state, rec.state, 6);
  if (native) *native = rec.native;
  if (message) {
    size_t n = rec.message.size() < size_t(kMessageBuffer - 1) ? rec.message.size() : size_t(kMessageBuffer - 1);
    std::memcpy(message, rec.message.data(), n);
    message[n] = 0;
    message[kMessageBuffer - 1] = 0;
  }
  if (length) *length = int16_t(rec.message.size());
  if (line) *line = rec.line;
  return 0;
}
