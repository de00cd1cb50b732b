// The stream records through which the library reads and writes: the operations table over a
// base-library stream (STRM) and the one over a memory area, whose write counts every byte offered
// and drops what does not fit.
#include <algorithm>
#include <cstring>

#include "base/strm.h"
#include "xml/xml.h"

namespace {

// Callers hold an XmlStream pointer and reach these functions through its ops table. Each record
// must be set up by its init function first, because the casts here turn that pointer back into
// the full record without any check. In the memory record, position, room and size stay in step
// even when a write overflows, while count may run past size.
STRM *StrmOf(XmlStream *s) { return reinterpret_cast<XmlStrmStream *>(s)->strm; }

int32_t StrmRead(XmlStream *s, void *area, int32_t count) {
  int32_t n = sread(StrmOf(s), area, count);
  // An sread failure becomes 0, so callers cannot tell it from a read that delivered nothing.
  return n < 0 ? 0 : n;
}
int32_t StrmWrite(XmlStream *s, const void *data, int32_t count) { return swrite(StrmOf(s), data, count); }
int64_t StrmTell(XmlStream *s) { return stell(StrmOf(s)); }
void StrmSeek(XmlStream *s, int64_t position) { sseek(StrmOf(s), position, 0); }
int StrmIsBinary(XmlStream *s) { return sisbinary(StrmOf(s)) ? 1 : 0; }

XmlMemBuffer *MemOf(XmlStream *s) { return reinterpret_cast<XmlMemBuffer *>(s); }

int32_t MemRead(XmlStream *s, void *area, int32_t count) {
  XmlMemBuffer *m = MemOf(s);
  if (count <= 0) return 0;
  uint32_t n = std::min(uint32_t(count), m->room);
  std::memcpy(area, m->position, n);
  m->position += n;
  m->room -= n;
  m->count += n;
  return int32_t(n);
}
int32_t MemWrite(XmlStream *s, const void *data, int32_t count) {
  XmlMemBuffer *m = MemOf(s);
  if (count <= 0) return 0;
  uint32_t n = std::min(uint32_t(count), m->room);
  if (n) std::memcpy(m->position, data, n);
  m->position += n;
  m->room -= n;
  // With room 10, a write of 25 stores 10 bytes but adds 25 here and returns 25, so the writer
  // carries on and its total gives the full length needed.
  m->count += uint32_t(count);
  return count;
}
int64_t MemTell(XmlStream *s) { return MemOf(s)->count; }
void MemSeek(XmlStream *s, int64_t position) {
  XmlMemBuffer *m = MemOf(s);
  // Clamping to 0..size keeps room from wrapping: with size 100, seeking to 250 gives p 100 and
  // room 0.
  uint32_t p = position < 0 ? 0 : uint32_t(std::min<int64_t>(position, m->size));
  m->position = m->base + p;
  m->room = m->size - p;
  m->count = p;
}
int MemIsBinary(XmlStream *) { return 1; }

}  // namespace

const xml_stream_ops xml_strm_ops = {StrmRead, StrmWrite, StrmTell, StrmSeek, StrmIsBinary};
const xml_stream_ops xml_mem_ops = {MemRead, MemWrite, MemTell, MemSeek, MemIsBinary};

void xmlStrmStreamInit(XmlStrmStream *s, STRM *strm) {
  s->ops = &xml_strm_ops;
  s->strm = strm;
}

void xmlMemBufferInit(XmlMemBuffer *m, void *area, uint32_t size) {
  m->ops = &xml_mem_ops;
  m->base = static_cast<char *>(area);
  m->position = m->base;
  m->size = size;
  m->room = size;
  m->count = 0;
}
