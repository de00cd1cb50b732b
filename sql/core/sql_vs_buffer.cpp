// Row buffers and their spill files (sql/core/sql_vs_buffer.h). Records are encoded byte by byte
// in fixed orders (integers of 4 bytes big-endian, doubles and 64-bit integers little-endian,
// record headers little-endian), so a file reads the same on any host. A failed write leaves the
// row in memory and the file as it was readable.
#include "sql/core/sql_vs_buffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/al_log.h"
#include "base/al_path.h"
#include "sql/core/sql_exception.h"

// Holds rows as decoded nodes in a least-recently-used list and spills changed ones to a temporary
// file when the list is full. AddRow gives a row a file offset, which is at once its reference and
// its key in the index, long before anything may be written there. LoadRow serves a row from the
// index or reads and decodes it into a node from TakeNode; Next walks the offsets in order.
// Records have one fixed size when the columns allow it, else a header and a variable body that
// can move when it grows. Returned value pointers lead into nodes, so later row calls can reuse
// what they point to.
#define VSB_STOP(...) SQLInternalError("ValueStore\\SQLVSBuffer", __LINE__, __VA_ARGS__)

namespace {

// A buffer reads this once, at construction; values below 2, such as this initial one, give it 71
// cached rows.
int32_t cache_rows_resource = -1;
bool random_seeded = false;

constexpr uint32_t kHeader = 12;
// LIVE: the body follows the header at the row's own offset. MOVED: the header there only points
// to a body elsewhere. RELOCATED: such a body, which belongs to a row with another offset.
enum : uint32_t { LIVE = 1, RELOCATED = 2, MOVED = 3 };

// size is the room for the body at that place, which can exceed the bytes the row now needs;
// forward is used with MOVED only.
struct Header {
  uint32_t size = 0, status = 0, forward = 0;
};

// The lowest byte goes first: 0x0102 in 4 bytes becomes 02 01 00 00.
void PutLE(unsigned char *p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint64_t GetLE(const unsigned char *p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}
void PutBE32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * (3 - i)));
}
uint32_t GetBE32(const unsigned char *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Bytes of one value of a column in a fixed record; -1 when the column needs variable records.
int64_t FixedValueSize(const ColumnDescriptor &c) {
  switch (c.type) {
    case SQL_INTEGER:
    case SQL_DATE:
    case SQL_INTERVAL_DAYS: return 4;
    case SQL_REAL:
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS: return 8;
    case SQL_RAW: return c.length != -1 ? int64_t(uint32_t(c.length)) : -1;
    case SQL_STRING: return c.lengthKind == ColumnDescriptor::FIXED && c.length != -1 ? int64_t(uint32_t(c.length)) : -1;
    case SQL_ML_STRING:
      return c.lengthKind == ColumnDescriptor::FIXED && c.length != -1 ? int64_t(uint32_t(c.length)) + 3 : -1;
    default: VSB_STOP("Unexpected type: %d", c.type);
  }
}

// Bytes of one non-null value in a variable record.
uint32_t VariableValueSize(int32_t type, const SQLValueStore &v) {
  switch (type) {
    case SQL_INTEGER:
    case SQL_DATE:
    case SQL_INTERVAL_DAYS: return 4;
    case SQL_REAL:
    case SQL_TIMESTAMP:
    case SQL_INTERVAL_SECONDS: return 8;
    case SQL_STRING:
    case SQL_RAW: return 4 + v.GetLength();
    case SQL_ML_STRING: return 7 + v.GetLength();
    default: VSB_STOP("Unexpected type: %d", type);
  }
}

// The element i of a column value (a depth above 1 is an ARRAY), or null past its elements.
const SQLValueStore *ElementOf(const SQLValueStore &v, uint32_t i) {
  if (v.GetType() != SQL_ARRAY) return i == 0 ? &v : nullptr;
  return i < v.GetLength() ? &v.Element(i) : nullptr;
}

}  // namespace

void sql_vs_buffer_set_cache_rows(int32_t vesk_sql_cacherows) { cache_rows_resource = vesk_sql_cacherows; }

// Writes n in base 52, lowest digit first: 55 is 3 + 1 * 52 and gives "sqldb"; 0 gives plain
// "sql". An empty dir leaves the name relative to the working directory.
SQLString SQLTempFile::NameFor(const char *dir, uint32_t n) {
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  SQLString name = dir;
  if (!name.empty()) name += "/";
  name += "sql";
  for (; n; n /= 52) name += kDigits[n % 52];
  return name;
}

void SQLTempFile::Open() {
  const char *dir = al_vse_tmp_dir(0);
  for (;;) {
    if (!random_seeded) {
      std::srand(unsigned(std::time(nullptr)));
      random_seeded = true;
    }
    SQLString name = NameFor(dir ? dir : "", Draw(std::rand(), int(getpid())));
    // Exclusive creation never follows a link: a planted file or link under the name is
    // EEXIST, and another name is drawn.
    int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      name_ = name;
      fd_ = fd;
      return;
    }
    // Any other error would come back with each new name, so only a name already taken repeats the
    // loop.
    if (errno != EEXIST) throw SQLExFileIOError();
  }
}

// Does nothing when no file is open. Failures are logged instead of thrown, because the buffer's
// destructor comes through here.
void SQLTempFile::Close() {
  if (fd_ < 0) return;
  if (::close(fd_) != 0)
    Log_mesg("Common\\SQLTempFile", __LINE__, "SQL", 0, "Failed to close temporary file '%s'", name_.c_str());
  if (::unlink(name_.c_str()) != 0)
    Log_mesg("Common\\SQLTempFile", __LINE__, "SQL", 0, "Failed to remove temporary file '%s'", name_.c_str());
  fd_ = -1;
  name_.clear();
}

// pread may deliver fewer bytes than asked, hence the loop. The end of the file before n bytes
// counts as a failure, while an interrupted call is repeated.
void SQLTempFile::ReadAt(uint32_t offset, void *bytes, size_t n) {
  auto *p = static_cast<char *>(bytes);
  off_t at = off_t(offset);
  while (n > 0) {
    ssize_t got = ::pread(fd_, p, n, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw SQLExFileIOError();
    p += got, at += got, n -= size_t(got);
  }
}

// The offset may lie beyond the end of the file, since rows are spilled by age of use and not by
// offset; the gap is filled when its rows are spilled.
void SQLTempFile::WriteAt(uint32_t offset, const void *bytes, size_t n) {
  auto *p = static_cast<const char *>(bytes);
  off_t at = off_t(offset);
  while (n > 0) {
    ssize_t put = ::pwrite(fd_, p, n, at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw SQLExFileIOError();
    p += put, at += put, n -= size_t(put);
  }
}

SQLVSBuffer::SQLVSBuffer(int32_t n, const ColumnDescriptor *const *columns)
    : n_(n), columns_(columns, columns + n),
      capacity_(cache_rows_resource < 2 ? 71 : cache_rows_resource) {
  // One null bit per column, rounded up to bytes: 9 columns take 2. An INTEGER and a REAL column
  // then make a fixed record of 1 + 4 + 8 = 13 bytes.
  int64_t size = (n + 7) / 8;
  for (const ColumnDescriptor *c : columns_) {
    int64_t value = FixedValueSize(*c);
    // One such column turns the whole record variable; the sum is then discarded below.
    if (value < 0) fixed_ = false;
    // A column of depth d keeps d elements, each behind its own null flag.
    size += c->depth > 1 ? int64_t(c->depth) * (1 + value) : value;
  }
  // Declared lengths come from a statement (the driver's from the shell's tokens): a record past
  // what a buffer can hold is the statement's failure, not the process's.
  if (fixed_ && size > INT32_MAX)
    throw SQLException("QP501", 501, "Record of " + std::to_string(size) + " bytes");
  fixed_size_ = fixed_ ? uint32_t(size) : 0;
}

SQLVSBuffer::~SQLVSBuffer() { Clear(); }

// Removes the file and restarts the offsets at 0, so references handed out before no longer name
// their rows.
void SQLVSBuffer::Clear() {
  lru_.clear();
  index_.clear();
  io_.clear();
  io_.shrink_to_fit();
  file_.Close();
  end_ = 0;
}

// The size of the variable form, to be kept in step with Encode. An integer, the string "abc" and
// a null take 1 + 4 + (4 + 3) + 0 = 12 bytes.
uint32_t SQLVSBuffer::RecordSize(const SQLValueStore *values) const {
  uint32_t size = uint32_t(n_ + 7) / 8;
  for (int32_t i = 0; i < n_; ++i) {
    const ColumnDescriptor &c = *columns_[i];
    if (c.depth <= 1) {
      if (!values[i].IsNull()) size += VariableValueSize(c.type, values[i]);
      continue;
    }
    for (uint32_t e = 0; e < uint32_t(c.depth); ++e) {
      const SQLValueStore *v = ElementOf(values[i], e);
      size += 1 + (v && !v->IsNull() ? VariableValueSize(c.type, *v) : 0);
    }
  }
  return size;
}

// Null columns leave only their bit and no bytes, so later values move up; Decode relies on the
// same order and the same gaps.
void SQLVSBuffer::Encode(const SQLValueStore *values, std::vector<unsigned char> &out) const {
  out.assign(uint32_t(n_ + 7) / 8, 0);
  auto put = [&](const void *bytes, size_t k) {
    const auto *p = static_cast<const unsigned char *>(bytes);
    out.insert(out.end(), p, p + k);
  };
  auto text = [&](const ColumnDescriptor &c, const SQLValueStore &v, unsigned char pad) {
    uint32_t len = v.GetLength();
    if (fixed_) {
      // Fixed records have no length field, so a longer value has no room. Shorter ones are padded
      // and come back at the full declared length.
      if (len > uint32_t(c.length)) VSB_STOP("Value of %u bytes in a column of %d", len, c.length);
      put(v.GetData(), len);
      out.insert(out.end(), uint32_t(c.length) - len, pad);
    } else {
      unsigned char b[4];
      PutBE32(b, len);
      put(b, 4);
      put(v.GetData(), len);
    }
  };
  auto value = [&](const ColumnDescriptor &c, const SQLValueStore &v) {
    unsigned char b[8];
    switch (c.type) {
      case SQL_INTEGER:
      case SQL_DATE:
      case SQL_INTERVAL_DAYS: PutBE32(b, uint32_t(v.GetInteger())), put(b, 4); break;
      case SQL_REAL: {
        // A REAL column may be handed an INTEGER value, whose bits must not be stored as a
        // double's.
        double d = v.GetType() == SQL_INTEGER ? double(v.GetInteger()) : v.GetReal();
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        PutLE(b, bits, 8), put(b, 8);
        break;
      }
      case SQL_TIMESTAMP:
      case SQL_INTERVAL_SECONDS: PutLE(b, uint64_t(v.GetInt64()), 8), put(b, 8); break;
      case SQL_STRING: text(c, v, ' '); break;
      case SQL_ML_STRING:
        // A value without a language of its own is stored under "und", so that the 3 bytes are
        // there for Decode.
        put(v.GetType() == SQL_ML_STRING ? v.GetLanguage() : "und", 3);
        text(c, v, ' ');
        break;
      case SQL_RAW: text(c, v, 0); break;  // a short fixed RAW is padded with zero bytes
      default: VSB_STOP("Unexpected type: %d", c.type);
    }
  };
  for (int32_t i = 0; i < n_; ++i) {
    const ColumnDescriptor &c = *columns_[i];
    if (c.depth <= 1) {
      // Column 10 is bit 2 of byte 1, mask 4.
      if (values[i].IsNull()) out[size_t(i) / 8] |= static_cast<unsigned char>(1u << (i % 8));
      else value(c, values[i]);
      continue;
    }
    for (uint32_t e = 0; e < uint32_t(c.depth); ++e) {
      const SQLValueStore *v = ElementOf(values[i], e);
      bool null = !v || v->IsNull();
      out.push_back(null ? 1 : 0);
      if (!null) value(c, *v);
    }
  }
}

// Reads in the order of Encode and checks each step against the record's size. Bytes left at the
// end are ignored, since fixed records and reused places are padded with zeros.
void SQLVSBuffer::Decode(const unsigned char *body, size_t size, Node &node) const {
  size_t at = uint32_t(n_ + 7) / 8;
  auto need = [&](size_t k) {
    // Testing at first keeps the unsigned subtraction from wrapping.
    if (at > size || size - at < k) throw SQLExFileIOError();  // a record the buffer did not write
  };
  auto text = [&](const ColumnDescriptor &c, SQLValueStore &v, const char *language, bool raw) {
    uint32_t len;
    if (fixed_) {
      len = uint32_t(c.length);
    } else {
      need(4);
      len = GetBE32(body + at);
      at += 4;
    }
    need(len);
    const char *p = reinterpret_cast<const char *>(body + at);
    if (raw) v.SetRaw(p, len);
    else if (language) v.SetMLString(language, p, len);
    else v.SetString(p, len);
    at += len;
  };
  auto value = [&](const ColumnDescriptor &c, SQLValueStore &v) {
    switch (c.type) {
      case SQL_INTEGER:
      case SQL_DATE:
      case SQL_INTERVAL_DAYS: {
        need(4);
        int32_t x = int32_t(GetBE32(body + at));
        at += 4;
        if (c.type == SQL_INTEGER) v.SetInteger(x);
        else if (c.type == SQL_DATE) v.SetDate(x);
        else v.SetIntervalDays(x);
        break;
      }
      case SQL_REAL: {
        need(8);
        uint64_t bits = GetLE(body + at, 8);
        double d;
        std::memcpy(&d, &bits, 8);
        at += 8;
        v.SetReal(d);
        break;
      }
      case SQL_TIMESTAMP:
      case SQL_INTERVAL_SECONDS: {
        need(8);
        int64_t x = int64_t(GetLE(body + at, 8));
        at += 8;
        if (c.type == SQL_TIMESTAMP) v.SetTimestamp(x);
        else v.SetIntervalSeconds(x);
        break;
      }
      case SQL_STRING: text(c, v, nullptr, false); break;
      case SQL_RAW: text(c, v, nullptr, true); break;
      case SQL_ML_STRING: {
        need(3);
        char language[4] = {char(body[at]), char(body[at + 1]), char(body[at + 2]), 0};
        at += 3;
        text(c, v, language, false);
        break;
      }
      default: VSB_STOP("Unexpected type: %d", c.type);
    }
  };
  // Makes sure that the null bits themselves lie within the record before the loop reads them.
  need(0);
  for (int32_t i = 0; i < n_; ++i) {
    const ColumnDescriptor &c = *columns_[i];
    SQLValueStore &v = node.values[size_t(i)];
    if (c.depth <= 1) {
      if (body[size_t(i) / 8] & (1u << (i % 8))) v.SetNull();
      else value(c, v);
      continue;
    }
    // A depth above 1 is restored as an array of the full depth, with nulls for elements the row
    // did not have.
    v.SetArray(uint32_t(c.depth));
    for (uint32_t e = 0; e < uint32_t(c.depth); ++e) {
      need(1);
      bool null = body[at++] != 0;
      if (null) v.Element(e).SetNull();
      else value(c, v.Element(e));
    }
  }
}

// The node's offset must be set before this, as it becomes the index key. Splicing keeps iterators
// valid, so other index entries are not affected.
void SQLVSBuffer::Link(Lru::iterator it) {
  lru_.splice(lru_.begin(), lru_, it);
  index_[it->offset] = it;
}

// The node returned is in the list but not in the index: the caller has to Link it, or erase it on
// failure. A reused node still holds the old row's values, whose storage serves the new one.
SQLVSBuffer::Lru::iterator SQLVSBuffer::TakeNode() {
  if (lru_.size() < size_t(capacity_)) {
    lru_.emplace_back();
    lru_.back().values.resize(size_t(n_));
    return std::prev(lru_.end());
  }
  auto it = std::prev(lru_.end());
  if (it->dirty) SpillNode(*it);  // throws with the node still cached and unchanged
  index_.erase(it->offset);
  return it;
}

void SQLVSBuffer::SpillNode(Node &node) {
  // The file is created at the first spill, so rows that fit in the cache need none.
  if (!file_.IsOpen()) file_.Open();
  WriteRow(node);
  node.dirty = false;
}

void SQLVSBuffer::WriteRow(Node &node) {
  Encode(node.values.data(), io_);
  if (fixed_) {
    // Null columns made the encoded record shorter; the zeros bring it back to the common size.
    io_.resize(fixed_size_, 0);
    file_.WriteAt(node.offset, io_.data(), io_.size());
    return;
  }
  uint32_t s = uint32_t(io_.size());
  unsigned char h[kHeader];
  auto read_header = [&](uint32_t at) {
    file_.ReadAt(at, h, kHeader);
    return Header{uint32_t(GetLE(h, 4)), uint32_t(GetLE(h + 4, 4)), uint32_t(GetLE(h + 8, 4))};
  };
  auto header_bytes = [](Header x, unsigned char *out) {
    PutLE(out, x.size, 4);
    PutLE(out + 4, x.status, 4);
    PutLE(out + 8, x.forward, 4);
  };
  // p is where the body will go and r the room it has there; at first this is the row's own place.
  uint32_t p = node.offset, r = node.record_size, status = LIVE;
  // A row not yet spilled has no header in the file to read.
  if (node.written) {
    Header at_own = read_header(p);
    // A row that moved before is rewritten where its latest body lies, if it still fits there.
    if (at_own.status == MOVED) {
      p = at_own.forward;
      r = read_header(p).size;
      status = RELOCATED;
    }
  }
  if (s <= r) {
    std::vector<unsigned char> record(kHeader + r, 0);
    // The header keeps the room r and not the new length s, because Next steps from record to
    // record by it. A 20-byte row shrunk to 15 is still written as 12 + 20 bytes.
    header_bytes({r, status, 0}, record.data());
    std::memcpy(record.data() + kHeader, io_.data(), s);
    file_.WriteAt(p, record.data(), record.size());
  } else {
    // The row grew: its body goes to the end, then the header at its own offset points there.
    uint64_t next = uint64_t(end_) + kHeader + s;
    if (next > UINT32_MAX) throw SQLExFileIOError();
    std::vector<unsigned char> record(kHeader + s);
    header_bytes({s, RELOCATED, 0}, record.data());
    std::memcpy(record.data() + kHeader, io_.data(), s);
    file_.WriteAt(end_, record.data(), record.size());
    // Keeps the original size, so that a scan still steps over the row's own place correctly. A
    // body left behind by a second move stays marked RELOCATED and is passed over.
    header_bytes({node.record_size, MOVED, end_}, h);
    file_.WriteAt(node.offset, h, kHeader);
    end_ = uint32_t(next);
  }
  node.written = true;
}

void SQLVSBuffer::ReadRow(uint32_t offset, Node &node) {
  if (fixed_) {
    io_.resize(fixed_size_);
    file_.ReadAt(offset, io_.data(), fixed_size_);
  } else {
    unsigned char h[kHeader];
    file_.ReadAt(offset, h, kHeader);
    uint32_t size = uint32_t(GetLE(h, 4)), status = uint32_t(GetLE(h + 4, 4));
    // For a moved row the size at its own offset, not that of the body, is what Next has to step
    // by.
    uint32_t own_size = size, body = offset + kHeader;
    if (status == MOVED) {
      uint32_t forward = uint32_t(GetLE(h + 8, 4));
      file_.ReadAt(forward, h, kHeader);
      size = uint32_t(GetLE(h, 4));
      // One step always reaches the body, because WriteRow points the row's own header at the
      // newest one.
      if (uint32_t(GetLE(h + 4, 4)) != RELOCATED) throw SQLExFileIOError();
      body = forward + kHeader;
    } else if (status != LIVE) {
      throw SQLExFileIOError();
    }
    io_.resize(size);
    file_.ReadAt(body, io_.data(), size);
    node.record_size = own_size;
    node.written = true;
  }
  Decode(io_.data(), io_.size(), node);
  node.offset = offset;
  node.dirty = false;
}

// The row returned moves to the front, and with at least two cached rows it outlasts the next load
// of another row. Older references may see their node reused.
SQLVSBuffer::Node &SQLVSBuffer::LoadRow(uint32_t offset) {
  auto found = index_.find(offset);
  if (found != index_.end()) {
    lru_.splice(lru_.begin(), lru_, found->second);
    return *found->second;
  }
  auto it = TakeNode();
  try {
    ReadRow(offset, *it);
  } catch (...) {
    lru_.erase(it);  // clean or new: nothing is lost with it
    throw;
  }
  Link(it);
  return *it;
}

void SQLVSBuffer::AddRow(SQLRowRef &ref, const SQLValueStore *values) {
  uint32_t size = fixed_ ? fixed_size_ : RecordSize(values);
  uint64_t next = uint64_t(end_) + size + (fixed_ ? 0 : kHeader);
  if (next > UINT32_MAX) throw SQLExFileIOError();  // beyond what a row reference can address
  auto it = TakeNode();
  try {
    // The values are copied into the node, so the caller can overwrite its own for the next row.
    for (int32_t i = 0; i < n_; ++i) it->values[size_t(i)].Assign(values[i]);
  } catch (...) {
    lru_.erase(it);
    throw;
  }
  it->dirty = true;
  // Tells WriteRow that the file has no header for this row yet.
  it->written = false;
  it->offset = end_;
  it->record_size = fixed_ ? 0 : size;
  Link(it);
  ref = {0, end_};
  end_ = uint32_t(next);
}

const SQLValueStore *SQLVSBuffer::GetRow(const SQLRowRef &ref) { return LoadRow(ref.offset).values.data(); }

SQLValueStore *SQLVSBuffer::GetRowForUpdate(const SQLRowRef &ref) {
  Node &node = LoadRow(ref.offset);
  // Marked before the caller changes anything, so changes must be made while the node is still
  // cached; made later, they would land in another row or be lost.
  node.dirty = true;
  return node.values.data();
}

// The position moves on only after the row is loaded, so a failed read leaves it at the same row.
SQLVSBuffer::Node *SQLVSBuffer::Next() {
  while (read_position_ < end_) {
    if (fixed_) {
      Node &node = LoadRow(read_position_);
      read_position_ += fixed_size_;
      return &node;
    }
    // A cached row may not be in the file yet, so the header is read only for offsets missing from
    // the index.
    auto found = index_.find(read_position_);
    if (found == index_.end()) {
      unsigned char h[kHeader];
      file_.ReadAt(read_position_, h, kHeader);
      if (uint32_t(GetLE(h + 4, 4)) == RELOCATED) {  // reached through its row's own offset
        read_position_ += kHeader + uint32_t(GetLE(h, 4));
        continue;
      }
    }
    Node &node = LoadRow(read_position_);
    // record_size is the room at the row's own offset, even when its body lies elsewhere.
    read_position_ += kHeader + node.record_size;
    return &node;
  }
  return nullptr;
}

const SQLValueStore *SQLVSBuffer::NextRow() {
  Node *node = Next();
  return node ? node->values.data() : nullptr;
}

// Each row handed out counts as changed and is written again when it leaves the cache, whether or
// not the caller altered it.
SQLValueStore *SQLVSBuffer::NextRowForUpdate() {
  Node *node = Next();
  if (!node) return nullptr;
  node->dirty = true;
  return node->values.data();
}
