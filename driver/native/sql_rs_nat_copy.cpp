// The native statement's result layout and the putting together of each fetched row.
#include "driver/native/sql_rs_nat_copy.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/al_datalang.h"
#include "base/al_num.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_keys.h"
#include "driver/sqlagent/qdb_column_id.h"
#include "sql/core/sql_trace.h"
#include "text/tss_locale.h"

// Lays out a select list as the flat DBMS columns a native statement fetches, and after a fetch
// puts those columns back together as one value per item. The constructor fixes the layout: a
// plain item is received directly by its output store, the pieces of other items by intermediate_.
// Copy then walks the items in the same order with one cursor, k, over intermediate_, and each
// helper must move it past exactly its own item's pieces. Copy works on what the last fetch left
// in the stores, so it runs after each fetch and before the outputs are read.
#define FETCH_MODULE "RowSource\\SQLRSNatFetch"

namespace {

int32_t g_store_mode = 0;

ColumnDescriptor Part(int32_t type, int32_t length, int32_t multibyte, int32_t null_spec) {
  return ColumnDescriptor(type, "", length, multibyte, ColumnDescriptor::FIXED, null_spec, 1);
}

bool Continued(const dbs_column *c) { return (c->flags & DBS_COL_CONT) != 0; }

// The full length of a chain's value: for an array the element length times its depth, with a
// depth of 0 counted as 1. A length of 20 and a depth of 3 give 60.
int32_t Total(const dbs_column *first) {
  int32_t t = dbs_column_length(first);
  if (first->flags & DBS_COL_ARRAY) t *= first->dept ? first->dept : 1;
  return t;
}

// Reads n bytes with the most significant first, whatever the host's byte order. The result is
// unsigned, so callers cast it to the signed width they need: FF FE gives 65534, which becomes -2
// as int16_t.
uint32_t BigEndian(const uint8_t *b, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[i];
  return v;
}

}  // namespace

int32_t SQLRSNatRowCopy::StoreMode() {
  // Zero means not asked yet, so setting the mode to 0 makes the next call ask again. Any answer
  // other than 2 counts as mode 1.
  if (g_store_mode == 0) g_store_mode = TSSread_mbstore() == 2 ? 2 : 1;
  return g_store_mode;
}

void SQLRSNatRowCopy::SetStoreMode(int32_t mode) { g_store_mode = mode; }

SQLRSNatRowCopy::SQLRSNatRowCopy(const std::vector<Item> &items, SQLValueStore *outputs)
    : items_(items), outputs_(outputs) {
  std::vector<bool> own;
  for (size_t i = 0; i < items_.size(); ++i) {
    const Item &item = items_[i];
    const ColumnDescriptor &d = item.descriptor;
    if (item.kind == EXPANDED) {
      // The type is kept from record to record, so a record that is none of 6, 8 or 9 takes the
      // type of the one before it, while multibyte starts again at 0 for each record.
      int32_t type = SQL_STRING;
      for (const dbs_column *c = item.first;; ++c) {
        int32_t multibyte = 0;
        if (c->type == 6 || c->type == 9) {
          type = SQL_STRING;
          multibyte = 1;
        } else if (c->type == 8) {
          type = SQL_RAW;
        }
        columns_.push_back(Part(type, c->DbSz, multibyte, d.nullSpec));
        own.push_back(true);
        if (!Continued(c)) break;
      }
    } else if (item.kind == MULTI_LANGUAGE) {
      // Each language element takes a three-byte code column followed by the columns of its text
      // chain. A depth of 2 with a chain of 2 gives 2 * (1 + 2) = 6 columns.
      for (int32_t j = 0; j < d.depth; ++j) {
        columns_.push_back(Part(SQL_STRING, 3, 0, d.nullSpec));
        own.push_back(true);
        for (const dbs_column *c = item.first;; ++c) {
          columns_.push_back(Part(SQL_STRING, c->DbSz, d.multiByte, d.nullSpec));
          own.push_back(true);
          if (!Continued(c)) break;
        }
      }
    } else {
      columns_.push_back(d);
      own.push_back(false);
    }
  }
  // Sized once, before any address is taken: stores_ keeps pointers into this vector, and a later
  // resize could leave them dangling.
  intermediate_.resize(size_t(std::count(own.begin(), own.end(), true)));
  size_t k = 0;
  // Plain items are received by their output stores; the others by the intermediate stores.
  for (size_t i = 0; i < items_.size(); ++i) {
    size_t n = items_[i].kind == EXPANDED         ? size_t(qdb_chain_length(items_[i].first))
               : items_[i].kind == MULTI_LANGUAGE ? size_t(items_[i].descriptor.depth) *
                                                        size_t(1 + qdb_chain_length(items_[i].first))
                                                  : 0;
    if (n == 0) {
      stores_.push_back(&outputs_[i]);
      continue;
    }
    for (size_t j = 0; j < n; ++j) stores_.push_back(&intermediate_[k++]);
  }
}

void SQLRSNatRowCopy::Copy() {
  size_t k = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    const Item &item = items_[i];
    SQLValueStore &out = outputs_[i];
    if (item.kind == EXPANDED) {
      if (item.first->flags & DBS_COL_COMPR)
        CopyCompressed(item, out, k);
      else
        CopySplit(item, out, k);
    } else if (item.kind == MULTI_LANGUAGE) {
      CopyLanguages(item, out, k);
    } else {
      // A plain value is already in its output store. Only fixed multibyte text in store mode 2
      // still needs work: 7 bytes fetched for a length of 10 get 3 blanks.
      const ColumnDescriptor &d = item.descriptor;
      if (d.type == SQL_STRING && d.multiByte && d.lengthKind == ColumnDescriptor::FIXED && StoreMode() == 2 &&
          !out.IsNull() && out.GetLength() < uint32_t(d.length))
        out.AppendBlanks(uint32_t(d.length) - out.GetLength());
    }
  }
}

void SQLRSNatRowCopy::CopyCompressed(const Item &item, SQLValueStore &out, size_t &k) {
  const ColumnDescriptor &d = item.descriptor;
  int32_t chain = qdb_chain_length(item.first);
  uint32_t n = uint32_t(d.depth);
  out.SetArray(n);
  // The first part decides for the whole array: if it is NULL, every element is NULL. The cursor
  // still moves past the full chain, or the next item would read this one's parts.
  if (intermediate_[k].IsNull()) {
    for (uint32_t j = 0; j < n; ++j) out.Element(j).SetNull();
    k += size_t(chain);
    return;
  }
  // The parts are joined before any element is read, because an element may begin in one part and
  // end in the next.
  SQLValueStore scratch;
  scratch.Assign(intermediate_[k]);
  for (int32_t p = 1; p < chain; ++p) {
    SQLValueStore joined;
    joined.Concatenate(scratch, intermediate_[k + size_t(p)]);
    scratch = std::move(joined);
  }
  k += size_t(chain);
  // The element type is taken from the last record of the chain, not the first.
  int32_t code = item.first[chain - 1].el_type;
  const auto *bytes = reinterpret_cast<const uint8_t *>(scratch.GetData());
  uint32_t have = scratch.IsNull() ? 0 : scratch.GetLength();
  uint32_t e = uint32_t(d.length);
  for (uint32_t j = 0; j < n; ++j) {
    SQLValueStore &v = out.Element(j);
    uint32_t width = 0;
    switch (code) {
      case 1: width = 1; break;
      case 2: width = 2; break;
      case 3: case 4: case 7: case 12: width = 4; break;
      case 5: width = 8; break;
      case 6: case 8: case 9: width = e; break;
      default:
        SQLInternalError(FETCH_MODULE, __LINE__, "Unexpected type %d in SQLRSNatFetch::CopyDbmsDataToValueStores", code);
    }
    // A part shorter than its record: the elements it does not hold are NULL.
    if (uint64_t(j + 1) * width > have) {
      // With a width of 4 and 10 bytes held, elements 0 and 1 are read, while element 2 would need
      // 12 bytes and becomes NULL.
      v.SetNull();
      continue;
    }
    const uint8_t *b = bytes + size_t(j) * width;
    switch (code) {
      case 1: v.SetInteger(b[0]); break;  // unsigned, as the other road reads it
      case 2: v.SetInteger(int16_t(BigEndian(b, 2))); break;
      case 3: v.SetInteger(int32_t(BigEndian(b, 4))); break;
      case 4: {
        float f;
        // Copied as it lies, in the host's byte order, unlike the integers around it. memcpy is
        // used because b need not be aligned for a float.
        std::memcpy(&f, b, 4);
        v.SetReal(double(f));
        break;
      }
      case 5: v.SetReal(al_get_double(b)); break;
      case 6: case 9: v.SetString(reinterpret_cast<const char *>(b), e); break;
      case 7: v.SetDate(int32_t(BigEndian(b, 4))); break;
      case 8: v.SetRaw(b, e); break;
      default: v.SetTimestamp(int64_t(int32_t(BigEndian(b, 4)))); break;
    }
  }
}

void SQLRSNatRowCopy::CopySplit(const Item &item, SQLValueStore &out, size_t &k) {
  const dbs_column *first = item.first;
  int32_t chain = qdb_chain_length(first);
  // Fixed at the start because the loops below may stop before the last part; k must still end up
  // behind the whole chain.
  size_t end = k + size_t(chain);
  if (intermediate_[k].IsNull()) {
    out.SetNull();
    k = end;
    return;
  }
  int64_t t = Total(first);
  int32_t mode = StoreMode();
  // When the variable is set, whatever its value, the parts are joined at their fetched lengths,
  // with no limit from the total length and no padding.
  if (mode == 1 && std::getenv("DBMS_USES_VARCHAR")) {
    out.Assign(intermediate_[k]);
    for (int32_t p = 1; p < chain; ++p) {
      const SQLValueStore &part = intermediate_[k + size_t(p)];
      if (!part.IsNull() && part.GetLength() > 0) out.AppendBytes(part.GetData(), part.GetLength());
    }
  } else if (mode == 1) {
    out.SetString("", 0);
    for (int32_t p = 0; p < chain && t > 0; ++p) {
      const SQLValueStore &part = intermediate_[k + size_t(p)];
      const dbs_column &record = first[p];
      uint32_t have = part.IsNull() ? 0 : part.GetLength();
      // The walk over the record's bytes (a 0x9B byte stands for four), never past the bytes
      // the part holds.
      int64_t n = record.size, pos = 0;
      const auto *b = reinterpret_cast<const uint8_t *>(part.GetData());
      while (pos < n && pos < int64_t(have)) pos += b[pos] == 0x9B ? 4 : 1;
      // A 0x9B near the end can carry pos past the bytes held, so the copy is also capped by have.
      // With 5 bytes held and a 0x9B as the last, pos goes from 4 to 8 but at most 5 bytes are
      // copied.
      int64_t take = std::min<int64_t>({pos, t, int64_t(have)});
      if (take > 0) out.AppendBytes(part.GetData(), uint32_t(take));
      // The remaining length falls by the distance walked, in which a 0x9B counts as four, and not
      // by the bytes copied.
      t -= pos;
      if (!Continued(&record)) break;
    }
  } else {
    out.SetString("", 0);
    for (int32_t p = 0; p < chain && t > 0; ++p) {
      const SQLValueStore &part = intermediate_[k + size_t(p)];
      uint32_t have = part.IsNull() ? 0 : part.GetLength();
      if (have > 0) out.AppendBytes(part.GetData(), have);
      t -= have;
      // Only the last part is followed by blanks, which fill the value to its total length: parts
      // of 255 and 200 bytes for a total of 600 get 145 blanks.
      if (p == chain - 1 && t > 0) out.AppendBlanks(uint32_t(t));
    }
  }
  k = end;
}

void SQLRSNatRowCopy::CopyLanguages(const Item &item, SQLValueStore &out, size_t &k) {
  const ColumnDescriptor &d = item.descriptor;
  const dbs_column *m = item.first;
  int32_t chain = qdb_chain_length(m);
  uint32_t n = uint32_t(d.depth);
  out.SetArray(n);
  for (uint32_t j = 0; j < n; ++j) {
    SQLValueStore &v = out.Element(j);
    const SQLValueStore &code = intermediate_[k];
    if (code.IsNull()) {
      v.SetNull();
      // An element without a language code is NULL and its text is not looked at, but its code and
      // all its text parts are still stepped over.
      k += 1 + size_t(chain);
      continue;
    }
    // Starts out blank so that a code fetched with fewer than three bytes is blank-padded.
    char language[3] = {' ', ' ', ' '};
    std::memcpy(language, code.GetData(), std::min<uint32_t>(3, code.GetLength()));
    const SQLValueStore &text = intermediate_[k + 1];
    uint32_t first_length = text.IsNull() ? 0 : text.GetLength();
    v.SetMLString(language, first_length ? text.GetData() : "", first_length);
    k += 2;
    // A split text takes its other parts from the following stores and is then padded in either
    // store mode; a text that is not split uses its first part alone and is padded only in mode 2.
    if (m->flags & DBS_COL_SPLIT) {
      int64_t t = int64_t(Total(m)) - first_length;
      for (int32_t p = 1; p < chain; ++p) {
        const SQLValueStore &part = intermediate_[k];
        uint32_t have = part.IsNull() ? 0 : part.GetLength();
        if (have > 0) v.AppendBytes(part.GetData(), have);
        t -= have;
        ++k;
      }
      if (t > 0) v.AppendBlanksML(uint32_t(t));
    } else {
      k += size_t(chain - 1);
      if (d.multiByte && d.lengthKind == ColumnDescriptor::FIXED && StoreMode() == 2 &&
          uint32_t(d.length) > first_length)
        v.AppendBlanksML(uint32_t(d.length) - first_length);
    }
  }
}
