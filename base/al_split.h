// Text splitting and text blocks: the one tokenizer that cuts configuration texts into fields in
// place (a vector of pointers to zero-terminated tokens, ended by a null pointer), and the
// measuring and cutting of blocks of TSS text lines for the display code.
#pragma once
#include <cstddef>

enum : int {
  AL_SPLIT_NO_EMPTY = 1,  // no empty tokens
  AL_SPLIT_QUOTES = 2,    // double and single quotes group
};

// The tokenizer. fill 0: counts only (the result and *count are the number of tokens, *length
// the text's length). fill 1: cuts `text` in place and fills `vector` (count + 1 pointers).
int al_split_text(char **vector, char *text, const char *separators, const char *blanks, int *length, int flags,
                  int fill, int *count);
// Counts, allocates one block (vector and copy of the text), copies and fills: the vector, or
// null for a null text or no tokens. Free it with al_split_free.
char **al_split(const char *separators, const char *blanks, int flags, const char *text);
char **al_split_plain(const char *separators, const char *blanks, const char *text);  // flags 0
char **al_split_blanks(const char *text);  // at blanks and tabs, flags 3
void al_split_free(char **vector);
// Splits into the caller's vector of `capacity` pointers: the text is first copied into `buffer`
// when one is given (its size must be above the text's length), else cut itself. Null when the
// text is null, has no tokens, or the tokens do not fit.
char **al_split_into(char *text, char **vector, int capacity, char *buffer, size_t size, const char *separators,
                     const char *blanks, int flags, int *count);
char **al_split_into_vector(char **vector, int capacity, char *buffer, size_t size, char *text,
                            const char *separators, const char *blanks, int flags, int *count);
char **al_split_inplace(char *text, char **vector, int capacity, const char *separators, int *count,
                        const char *blanks, int flags);
// Splits in place at '|' into a vector of 32 pointers when there are fewer than 32 tokens.
char **al_split_bars(char *text, char **vector);

// Display width of the first n bytes (n below 256): n itself in mode 1, else the TSS width.
int al_text_width_n(int n, int flags, const char *text, int mode);
// Lines (1 + line feeds within `length`) and the widest line in display columns.
void al_text_block_size(const char *text, int length, int *lines, int *width);
// Copies line `line` (from 1) into `output` and fills the rest of its `size` bytes with blanks;
// *width receives the line's width without trailing blanks. A line beyond `line_count` or a
// length of 0 gives all blanks and width 0. No zero byte is written.
void al_text_block_line(const char *text, int length, int line, char *output, int size, int line_count, int *width);
