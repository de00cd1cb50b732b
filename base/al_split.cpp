// Text splitting: the in-place tokenizer with separators, blanks, empty tokens and quoted
// stretches, and the entries that allocate the vector, fill a caller's vector or split at '|'.
#include "base/al_split.h"

#include <cstring>

#include "base/al_mem.h"

namespace {

// Cuts a text into tokens with one scanner that either only counts or also cuts. The entries run
// it twice: first to count the tokens and measure the text, so that nothing is written when the
// result is empty or refused, then to put zero bytes into the text or its copy and fill the
// vector. The tokens are pointers into that text, so the vector is usable only as long as the text
// is.
bool one_of(const char *set, char c) { return c && set && std::strchr(set, c); }

}  // namespace

// Outside a token, blanks are skipped before separators are looked at, so a character in both sets
// makes no empty token. With "," as separator "a,,b" gives three tokens, but "a," gives one,
// because reaching the end outside a token adds nothing.
int al_split_text(char **vector, char *text, const char *separators, const char *blanks, int *length, int flags,
                  int fill, int *count) {
  int n = 0;
  bool in_token = false;
  char quote = 0;
  char *start = nullptr, *last = nullptr;  // the token and its last non-blank character
  char *p = text;
  for (;; p++) {
    char c = *p;
    bool end = c == 0;
    bool sep = end || one_of(separators, c);
    bool blank = one_of(blanks, c);
    if (!in_token) {
      if (end) break;
      if (blank) continue;
      if (sep) {
        if (!(flags & AL_SPLIT_NO_EMPTY)) {
          if (fill) {
            // The empty token points at its own separator, which becomes its terminator.
            vector[n] = p;
            *p = 0;
          }
          n++;
        }
        continue;
      }
      in_token = true;
      start = last = p;
      if ((flags & AL_SPLIT_QUOTES) && (c == '"' || c == '\'')) quote = c;
      continue;
    }
    if (quote && !end) {
      // A quote closes only before a separator or the end of the text; the inner one of 'it's' is
      // plain text. An unclosed quote runs to the end. The quote characters stay in the token.
      if (c == quote && p != start && (p[1] == 0 || one_of(separators, p[1]))) quote = 0;
      if (!blank) last = p;
      continue;
    }
    if (sep) {
      if (fill) {
        vector[n] = start;
        // Cutting behind the last non-blank drops trailing blanks: in "ab ,c" the first token ends
        // after the b.
        last[1] = 0;
        *p = 0;
      }
      n++;
      in_token = false;
      quote = 0;
      if (end) break;
      continue;
    }
    if (!blank) last = p;
  }
  if (fill) vector[n] = nullptr;
  if (length) *length = int(p - text);
  if (count) *count = n;
  return n;
}

char **al_split(const char *separators, const char *blanks, int flags, const char *text) {
  if (!text) return nullptr;
  // Counting leaves the text as it is; the cut happens in the copy.
  int len = 0, n = 0;
  al_split_text(nullptr, const_cast<char *>(text), separators, blanks, &len, flags, 0, &n);
  if (n == 0) return nullptr;
  // One block holds n + 1 pointers and then the copy: with 8-byte pointers "a,b" takes 24 + 4
  // bytes.
  size_t vec_bytes = sizeof(char *) * size_t(n + 1);
  char **vector = static_cast<char **>(al_alloc(int32_t(vec_bytes + size_t(len) + 1), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  if (!vector) return nullptr;
  char *copy = reinterpret_cast<char *>(vector) + vec_bytes;
  std::memcpy(copy, text, size_t(len) + 1);
  al_split_text(vector, copy, separators, blanks, nullptr, flags, 1, nullptr);
  return vector;
}

char **al_split_plain(const char *separators, const char *blanks, const char *text) {
  return al_split(separators, blanks, 0, text);
}

char **al_split_blanks(const char *text) {
  return al_split(" \t", " \t", AL_SPLIT_NO_EMPTY | AL_SPLIT_QUOTES, text);
}

// The tokens lie in the vector's own block and become invalid with it.
void al_split_free(char **vector) {
  if (vector) al_free(vector);
}

char **al_split_into(char *text, char **vector, int capacity, char *buffer, size_t size, const char *separators,
                     const char *blanks, int flags, int *count) {
  if (!text) return nullptr;
  int len = 0, n = 0;
  al_split_text(nullptr, text, separators, blanks, &len, flags, 0, &n);
  // The closing null pointer needs a slot as well, so a capacity of 32 takes at most 31 tokens. A
  // refusal leaves the text and *count untouched.
  if (n == 0 || n >= capacity) return nullptr;
  if (buffer) {
    if (size <= size_t(len)) return nullptr;
    std::memcpy(buffer, text, size_t(len) + 1);
    text = buffer;
  }
  al_split_text(vector, text, separators, blanks, nullptr, flags, 1, nullptr);
  if (count) *count = n;
  return vector;
}

char **al_split_into_vector(char **vector, int capacity, char *buffer, size_t size, char *text,
                            const char *separators, const char *blanks, int flags, int *count) {
  return al_split_into(text, vector, capacity, buffer, size, separators, blanks, flags, count);
}

char **al_split_inplace(char *text, char **vector, int capacity, const char *separators, int *count,
                        const char *blanks, int flags) {
  return al_split_into(text, vector, capacity, nullptr, 0, separators, blanks, flags, count);
}

// No blanks are given, so spaces around a field stay in it, and "a||b" keeps its empty middle
// field.
char **al_split_bars(char *text, char **vector) {
  return al_split_into(text, vector, 32, nullptr, 0, "|", nullptr, 0, nullptr);
}
