// Dictionary objects in the installation's shared object store (base/al_shm_store.h): a loading
// program keeps the text of a table's object or of a package's domain dump in the segment and
// records it under the object's file; a shell then builds its entry from the shared text instead
// of the file. Entries hold pointers into this process's memory, so each process builds its own;
// the shared records hold only offsets from the segment's start (shm_store_at).
#pragma once
#include <cstdint>

// A package domain list that a stored table entry was built against: the package code and the
// data word of the stored domain dump that the store held for it (0: the dump was read from disk).
struct dd_stored_package {
  char code[4];   // two characters and zeros
  uint32_t dump;  // data word of a dd_stored_object, or 0
};
static_assert(sizeof(dd_stored_package) == 8);

// A stored table object or domain dump. A table may be stored several times (built against
// different domain lists): `next` chains the alternatives, tried in turn.
struct dd_stored_object {
  uint32_t stamp;      // DD_STORED_OBJECT_STAMP
  uint32_t text;       // offset of the object's text
  uint32_t text_size;
  uint32_t npackages;  // table objects: the package lists it refers to
  uint32_t packages;   // offset of npackages dd_stored_package records
  uint32_t next;       // data word of the next alternative, 0 for none
};
static_assert(sizeof(dd_stored_object) == 24);
inline constexpr uint32_t DD_STORED_OBJECT_STAMP = 0x4444424F;  // "DDBO"

// The data word of the stored domain dump that a loaded package list came from, 0 when it was
// read from disk or is not loaded.
uint32_t dd_package_store_source(const char *code);
