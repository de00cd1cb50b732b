// The ftp. built-ins over ftplib: 25 control connections per shell, five connection numbers per
// process, chmod through SITE, transfers in ASCII, image and image with ISO 8859-1 / EBCDIC code
// page 1047 translation (mode '3').
#pragma once
#include <cstddef>
#include <cstdint>

// A server's reply at the start of data: its length once a whole reply is there (one line
// "ddd text", or "ddd-" lines up to the line "ddd " of the same code), 0 while more is needed, -1
// for bytes that are no reply.
long ftp_reply_length(const char *data, size_t size);

// The translation of mode '3': ISO 8859-1 to code page 1047 and back.
extern const uint8_t ftp_latin1_to_ebcdic[256];
extern const uint8_t ftp_ebcdic_to_latin1[256];

void bi_ftp_install();

#ifdef NTV_TEST_SEAMS
// Occupies (or frees again) all but `free_nodes` of the shell's 25 nodes with stand-ins, so that a
// test reaches the shell's limit without 25 servers' connections.
void ftp_hold_nodes_for_test(int free_nodes);
void ftp_release_held_nodes_for_test();
#endif
