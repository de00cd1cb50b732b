// The token vocabulary: operators, operand kinds and db_view message ids with their names.
#include <cstdio>

#include "qpcore/qp_model.h"

namespace {
// Looks up a token's name and kind by using its id as the index into a fixed table. The rows are
// filled from the token list, and the queries at the end read them through entry(), which reports
// bad ids and carries on. qp_token_register writes without a lock, so it must not run alongside
// readers.
struct VocabEntry {
  uint16_t id;
  uint16_t kind;
  const char *name;
};
constexpr int kVocabSize = 256;

// The table by id, complete from the start (qp_tokens.inc); qp_token_register adds to it.
struct Vocab {
  VocabEntry rows[kVocabSize];
};
constexpr Vocab make_vocab() {
  // Zeroes all rows first; id 0 then marks a free one.
  Vocab v{};
#define QP_TOKEN(id, name, text, kind, arity) v.rows[id] = {id, kind, text};
#include "qpcore/qp_tokens.inc"
#undef QP_TOKEN
  return v;
}
Vocab table = make_vocab();
VocabEntry *const vocab = table.rows;

#define QP_TOKEN(id, name, text, kind, arity) static_assert(id > 0 && id < kVocabSize, #name " outside the table");
#include "qpcore/qp_tokens.inc"
#undef QP_TOKEN

const VocabEntry &entry(int id, int line) {
  static const VocabEntry empty{};
  if (id < 0 || id >= kVocabSize) {
    qp_illegal_condition("qp_oper.c", line);
    return empty;
  }
  // A free row is reported but still returned, so its name is null.
  if (vocab[id].id != id) qp_illegal_condition("qp_oper.c", line);
  return vocab[id];
}
}  // namespace

void qp_illegal_condition(const char *source, int line) {
  std::fprintf(stderr, "Illegal condition at %s:%d\n", source, line);
}

void qp_token_register(int id, const char *name, uint16_t kind) {
  if (id <= 0 || id >= kVocabSize) return;
  // A duplicate is reported, yet the new entry replaces the old one.
  if (vocab[id].id != 0) std::fprintf(stderr, "Duplicate entry %d\n", id);
  vocab[id] = {uint16_t(id), kind, name};
}

void qp_token_names_init() {}

const char *qp_token_name(int id) { return entry(id, __LINE__).name; }
uint16_t qp_token_kind(int id) { return entry(id, __LINE__).kind; }
bool qp_token_in_where(int id) { return (entry(id, __LINE__).kind & QPK_WHERE) != 0; }
bool qp_token_in_having(int id) { return (entry(id, __LINE__).kind & QPK_HAVING) != 0; }
