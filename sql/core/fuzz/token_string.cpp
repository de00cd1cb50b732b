// Fuzz target of the token string's readers: the input as a received stream, converted from the
// other byte order in both directions (a stream that does not walk is refused and stays as it
// was; one that walks comes back to its bytes when converted back), dumped, and read token by
// token by the type byte in front, every refusal a QP511.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_token_string.h"

namespace {

bool Same(const SQLTokenString &a, const SQLTokenString &b) {
  return a.Length() == b.Length() && (a.Length() == 0 || std::memcmp(a.GetBuffer(), b.GetBuffer(), size_t(a.Length())) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 100000) return 0;
  SQLTokenString s(data, int32_t(size));
  for (int direction : {0, 1}) {
    SQLTokenString t = s;
    try {
      t.ConvertByteOrder(true, 1, 2, direction);
      t.ConvertByteOrder(true, 2, 1, 1 - direction);
      if (!Same(t, s)) std::abort();
    } catch (const SQLException &e) {
      if (std::strcmp(e.SqlState(), "QP511") != 0 || !Same(t, s)) std::abort();
    }
  }
  s.DumpLines();
  try {
    while (!s.AtEnd()) {
      const char *p = nullptr;
      switch (s.PeekTokenType()) {
        case SQLNWTbs1: s.ReadBs1(); break;
        case SQLNWTbs2: s.ReadBs2(); break;
        case SQLNWTbs4: s.ReadBs4(); break;
        case SQLNWTbs8: s.ReadBs8(); break;
        case SQLNWTdouble: s.ReadDouble(); break;
        case SQLNWTmemory: s.ReadMemory(&p); break;
        case SQLNWTtoken:
          if (s.PeekToken() >= 100 && s.PeekToken() < 110) s.ReadValueType();
          else s.ReadToken();
          break;
        default: s.ReadBs1(); break;  // refused: a wrong type byte
      }
    }
  } catch (const SQLException &e) {
    if (std::strcmp(e.SqlState(), "QP511") != 0) std::abort();
  }
  return 0;
}
