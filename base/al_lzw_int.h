// Private to the al_lzw_*.cpp files: the work tables of one engine run, the module state (names
// of the current input and output) and the helpers that the file rules, coder and expander share.
#pragma once
#include <csignal>
#include <cstdint>
#include <cstdio>

#include "base/al_lzw.h"

inline constexpr int32_t LZW_HSIZE = 69001;       // hash-table entries (the largest size)
inline constexpr int32_t LZW_CLEAR = 256;          // table reset code (block mode)
inline constexpr int32_t LZW_FIRST = 257;          // first free code in block mode
inline constexpr int32_t LZW_INIT_MAXCODE = 511;       // largest 9-bit code
inline constexpr int32_t LZW_CHECK_GAP = 10000;    // input bytes between two ratio checks
inline constexpr int32_t LZW_LISTING_SIZE = 262144;
inline constexpr int32_t LZW_IOBUF = 32768;        // largest stream buffer
inline constexpr int32_t LZW_CHUNK = 65536;        // bytes the coder reads or writes at a time
inline constexpr int LZW_NAME_MAX = 4096;

// One entry of the coder's dictionary: the key with its probe bits (negative: empty) and the code
// beside it, so that a probe reads one cache line.
struct LzwSlot {
  int32_t key;
  uint32_t code;
};

// Work tables, zero-filled freeable memory for the time of one process_compress_filelist call.
// The coder keeps its dictionary in the hash table as LzwSlot entries; the expander uses it as
// its per-code entries (prefix code and last character) and the code table as the lengths of the
// codes' strings.
struct LzwTables {
  int32_t *htab;            // LZW_HSIZE LzwSlot entries
  uint16_t *codetab;        // LZW_HSIZE entries
  char *listing;            // LZW_LISTING_SIZE bytes, debug only
  unsigned char *inbuf;     // LZW_CHUNK + 8 bytes
  unsigned char *outbuf;    // LZW_CHUNK + 8 bytes
};

struct LzwState {
  char ifname[LZW_NAME_MAX];  // the input being handled, for messages
  char ofname[LZW_NAME_MAX + 4];  // the output file name, "" when none
  volatile sig_atomic_t ofname_live;  // the output file exists and is incomplete
  LzwTables *tables;          // null outside an engine run
};
extern LzwState lzw_state;

// The tables of the current run, allocated on first use: null when memory is exhausted.
LzwTables *lzw_tables(uint32_t mode);
void lzw_tables_release();

// Largest code of a width; the top width may use every code below 2^maxbits. The width starts
// (and restarts after CLEAR) at 9 with the largest code 511 whatever maxbits is: with -b 9 the
// stream goes on in 10-bit codes once the table is full, as the standard expanders read it.
inline int32_t lzw_maxcode(int n_bits, int maxbits) {
  return n_bits == maxbits ? int32_t(1) << maxbits : (int32_t(1) << n_bits) - 1;
}

// The code width after a group ends: back to 9 bits after CLEAR, else one bit wider. The coder
// and the expander take the same step at the same code, which keeps the two in step.
inline void lzw_next_width(int &n_bits, int32_t &maxcode, bool &clear_flg, int maxbits) {
  if (clear_flg) {
    n_bits = LZW_INIT_BITS;
    maxcode = LZW_INIT_MAXCODE;
    clear_flg = false;
  } else {
    n_bits++;
    maxcode = lzw_maxcode(n_bits, maxbits);
  }
}

// Prints num/den as "%d.%02d%%" to `f`.
void lzw_prratio(FILE *f, int64_t num, int64_t den);

// The output is complete or given up: handlers no longer remove it.
inline void lzw_output_done() { lzw_state.ofname_live = 0; }

// Removes the output file (if one is open) and forgets it; 0, or -1 after a failed removal.
int lzw_remove_output();
