// The line syntax the description writers of tools/ share (the dictionary writer, the form writer):
// blank-separated words, "name=value" pairs, double-quoted texts with \n, \t and \xHH escapes,
// '#' to the end of the line a comment.
#pragma once
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace line_tokens {

struct Token {
  std::string key, value;  // a bare word has only a value
  bool has_key = false, quoted = false;
};

// Hexadecimal digits in pairs into bytes ("-" none): false when they are not.
inline bool unhex(const std::string &h, std::string *out) {
  out->clear();
  if (h == "-") return true;
  if (h.size() % 2) return false;
  for (size_t i = 0; i < h.size(); i += 2) {
    char *end;
    std::string two = h.substr(i, 2);
    long v = std::strtol(two.c_str(), &end, 16);
    if (*end || !std::isxdigit(uint8_t(two[0])) || !std::isxdigit(uint8_t(two[1]))) return false;
    out->push_back(char(v));
  }
  return true;
}

// The words of a line: false with the reason when a text is not closed or an escape is bad.
inline bool tokenize(const std::string &line, std::vector<Token> *out, std::string *error) {
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      i++;
      continue;
    }
    if (line[i] == '#') break;
    Token t;
    std::string word;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
      if (line[i] == '=' && !t.has_key && !t.quoted && word.size()) {
        t.has_key = true;
        t.key = word;
        word.clear();
        i++;
        continue;
      }
      if (line[i] == '"') {
        t.quoted = true;
        i++;
        while (i < line.size() && line[i] != '"') {
          char c = line[i++];
          if (c == '\\' && i < line.size()) {
            char e = line[i++];
            if (e == 'x' && i + 1 < line.size() + 1 && i + 2 <= line.size()) {
              std::string two;
              if (!unhex(line.substr(i, 2), &two)) {
                *error = "a bad \\x escape";
                return false;
              }
              c = two[0];
              i += 2;
            } else {
              c = e == 'n' ? '\n' : e == 't' ? '\t' : e;
            }
          }
          word += c;
        }
        if (i >= line.size()) {
          *error = "unterminated string";
          return false;
        }
        i++;
        continue;
      }
      word += line[i++];
    }
    t.value = word;
    out->push_back(t);
  }
  return true;
}

}  // namespace line_tokens
