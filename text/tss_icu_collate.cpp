// Collation of TSS text through ICU: the root collator with the strength last set, and an ICU
// character iterator over TSS text that takes UTF-16 units from the conversion library's forward
// iterator as they are asked for (resetting it when asked to go further back than one unit).
#include <algorithm>
#include <cstring>

#include "base/al_log.h"
#include "text/codeweave_binding.h"
#include "text/tss_icu_text.h"

namespace {

// Compares two texts by letting ICU pull UTF-16 units on demand, so neither text is converted as a
// whole first. ICUStringNNCmp sets up a conversion state for each text, wraps it in a
// UCharIterator through TSSuiter_init and passes both to ucol_strcollIter. In the iterator, index
// is ICU's position, limit counts the units taken from the conversion state, reservedField holds
// the last unit taken, and length is 0 until the end is known. Index may move freely; current and
// has_next bring the conversion state into line with it when a unit is needed.
UCollator *collator = nullptr;
// Starts at -1, which matches neither strength, so the first comparison always sets one.
int strength_primary = -1;  // the strength last set: 1 primary, 0 tertiary

// ICU declares context as pointer to const, but taking units changes the state, hence the
// const_cast.
TssIteratorState *under(UCharIterator *it) { return static_cast<TssIteratorState *>(const_cast<void *>(it->context)); }

// Takes units from the underlying iterator until `target` are taken or the text ends (then the
// length becomes known).
void take_to(UCharIterator *it, int32_t target) {
  // Only moves forward; a target at or below limit does nothing. Going back needs a reset first,
  // as in current.
  while (it->limit < target) {
    if (!codeweave.TssIteratorTssToUtf16_HasNext(under(it))) {
      it->length = it->limit;
      return;
    }
    // Keeping the unit at limit - 1 lets current answer one step back without a reset.
    it->reservedField = codeweave.TssIteratorTssToUtf16_GetNext(under(it));
    it->limit++;
  }
}

// The length, counted once by running a copy of the underlying iterator to its end.
int32_t length_of(UCharIterator *it) {
  if (it->length > 0) return it->length;
  // Counting on a copy leaves the real state at limit. With 2 units taken and 3 still to come, the
  // length is 5.
  TssIteratorState copy = *under(it);
  int32_t more = 0;
  while (codeweave.TssIteratorTssToUtf16_HasNext(&copy)) {
    codeweave.TssIteratorTssToUtf16_GetNext(&copy);
    more++;
  }
  it->length = it->limit + more;
  return it->length;
}

int32_t get_index(UCharIterator *it, UCharIteratorOrigin origin) {
  switch (origin) {
    case UITER_CURRENT:
      return it->index;
    case UITER_LENGTH:
    case UITER_LIMIT:
      return length_of(it);
    default:
      return 0;
  }
}

int32_t move(UCharIterator *it, int32_t delta, UCharIteratorOrigin origin) {
  int32_t target;
  switch (origin) {
    case UITER_LENGTH:
    case UITER_LIMIT:
      // Offsets from the end can only go back: with length 5, a delta of -2 gives 3, and +4 gives
      // 5.
      target = length_of(it) + std::min(delta, 0);
      break;
    case UITER_CURRENT:
      target = it->index + delta;
      break;
    default:
      target = delta;
  }
  if (target <= 0) {
    // Only the index changes here and in any move back; the conversion state stays ahead until
    // current is asked for a unit.
    it->index = 0;
    return 0;
  }
  // Moving ahead takes units at once, which shows whether the text is long enough. If it ends
  // early, the two limits below pull the target back to its end; the second also covers an empty
  // text, whose length of 0 reads as unknown.
  if (target > it->limit) take_to(it, target);
  if (it->length > 0 && target > it->length) target = it->length;
  if (target > it->limit) target = it->limit;
  it->index = target;
  return it->index;
}

UBool has_next(UCharIterator *it) {
  // Units before limit have already been taken once, so they exist without asking the conversion
  // state.
  if (it->index < it->limit) return true;
  if (it->length > 0) return it->index < it->length;
  // After next, index is one ahead of limit. Catching up makes HasNext below answer for the unit
  // at index and not for the one before it.
  take_to(it, it->index);
  if (it->limit < it->index || !codeweave.TssIteratorTssToUtf16_HasNext(under(it))) {
    it->length = it->index;
    return false;
  }
  return true;
}

UBool has_previous(UCharIterator *it) { return it->index > 0; }

UChar32 current(UCharIterator *it) {
  if (it->length > 0 && it->index >= it->length) return U_SENTINEL;
  // The usual case after next, which advances only index: the unit last returned is taken now, and
  // the one after it becomes current.
  if (it->index > it->limit) {
    take_to(it, it->index);
  } else if (it->index == it->limit - 1) {
    return UChar32(it->reservedField);
  } else if (it->index < it->limit - 1) {
    codeweave.TssIteratorTssToUtf16_Reset(under(it));
    it->limit = 0;
    take_to(it, it->index);  // the unit at index comes next from the underlying iterator
  }
  if (it->limit < it->index || !codeweave.TssIteratorTssToUtf16_HasNext(under(it))) {
    it->length = it->limit;
    return U_SENTINEL;
  }
  // Reads the unit at index without taking it, so limit stays equal to index.
  return codeweave.TssIteratorTssToUtf16_GetCurrent(under(it));
}

UChar32 next(UCharIterator *it) {
  UChar32 c = current(it);
  // The index stops at the end of the text, so repeated calls there keep returning U_SENTINEL.
  if (c != U_SENTINEL) it->index++;
  return c;
}

UChar32 previous(UCharIterator *it) {
  if (it->index == 0) return U_SENTINEL;
  it->index--;
  return current(it);
}

int32_t reserved_fn(UCharIterator *, int32_t) { return 0; }
// The index is the whole state to save, since current and has_next rebuild the rest from it.
uint32_t get_state(const UCharIterator *it) { return uint32_t(it->index); }
void set_state(UCharIterator *it, uint32_t state, UErrorCode *) { it->index = int32_t(state); }

// The empty iterator.
int32_t empty_index(UCharIterator *, UCharIteratorOrigin) { return 0; }
int32_t empty_move(UCharIterator *, int32_t, UCharIteratorOrigin) { return 0; }
UBool empty_has(UCharIterator *) { return false; }
UChar32 empty_char(UCharIterator *) { return U_SENTINEL; }
uint32_t empty_state(const UCharIterator *) { return 0; }
void empty_set_state(UCharIterator *, uint32_t, UErrorCode *) {}

TssConversionControl control(int length, int capacity, uint32_t flags) {
  // A negative length or capacity is passed on as 0xFFFFFFFF, the value also used for the second
  // field.
  uint32_t none = 0xFFFFFFFFu;
  return {length < 0 ? none : uint32_t(length), none, capacity < 0 ? none : uint32_t(capacity), flags, 0, 0, 0};
}

// With no collator to compare with, the byte order of the texts within their lengths keeps the
// results consistent; padded, trailing blanks do not count.
int byte_order(int pad, int length1, int length2, const char *text1, const char *text2) {
  // strnlen stops at a terminator within the given length, so bytes after it do not count.
  size_t n1 = length1 < 0 ? std::strlen(text1) : strnlen(text1, size_t(length1));
  size_t n2 = length2 < 0 ? std::strlen(text2) : strnlen(text2, size_t(length2));
  if (pad) {
    while (n1 > 0 && text1[n1 - 1] == ' ') n1--;
    while (n2 > 0 && text2[n2 - 1] == ' ') n2--;
  }
  int r = std::memcmp(text1, text2, std::min(n1, n2));
  // When the common part is equal, the shorter text sorts first: "ab" against "abc" gives -1. With
  // padding, "ab  " and "ab" are both cut to 2 bytes and give 0.
  if (r == 0) r = n1 < n2 ? -1 : n1 > n2;
  return r < 0 ? -1 : r > 0;
}

}  // namespace

void TSSuiter_init(UCharIterator *it, TssIteratorState *context) {
  // Zeroes index, limit and length, so the conversion state must stand at its start. Only a
  // pointer to that state is kept, so it must outlive the iterator.
  std::memset(it, 0, sizeof *it);
  it->context = context;
  // A null context still gets a full set of functions, so ICU can use the iterator as an empty
  // text.
  if (!context) {
    it->getIndex = empty_index;
    it->move = empty_move;
    it->hasNext = it->hasPrevious = empty_has;
    it->current = it->next = it->previous = empty_char;
    it->reservedFn = reserved_fn;
    it->getState = empty_state;
    it->setState = empty_set_state;
    return;
  }
  it->getIndex = get_index;
  it->move = move;
  it->hasNext = has_next;
  it->hasPrevious = has_previous;
  it->current = current;
  it->next = next;
  it->previous = previous;
  it->reservedFn = reserved_fn;
  it->getState = get_state;
  it->setState = set_state;
}

int TssInitCollator() {
  if (!tss_icu_bound()) initialize_icuwrappers();
  UErrorCode error = U_ZERO_ERROR;
  collator = tss_icu.icu_ucol_open("root", &error);
  // U_FAILURE is false for ICU warnings, so a collator opened with a warning is kept.
  if (U_FAILURE(error)) {
    Log_mesg("icustr", 971, "TssInitCollator", 0, "Cannot open collator");
    collator = nullptr;
    return -1;
  }
  return 0;
}

int ICUStringNNCmp(int pad, int length1, int length2, const char *text1, const char *text2, int primary) {
  // The slots are called directly here, without the check that the forwarders make, so ICU must be
  // bound first.
  if (!tss_icu_bound()) initialize_icuwrappers();
  // Padding needs real lengths to find the longer text; -1 for "abc" becomes 3.
  if (pad && length1 < 0) length1 = int(std::strlen(text1));
  if (pad && length2 < 0) length2 = int(std::strlen(text2));
  TssConversionControl c1 = control(length1, length1, 0x0C), c2 = control(length2, length2, 0x0C);
  if (pad) {
    // Each text keeps its own length, but both get the longer one as capacity: lengths 3 and 5
    // give capacity 5 twice.
    int longer = std::max(length1, length2);
    c1 = control(length1, longer, 0x3C);
    c2 = control(length2, longer, 0x3C);
  }
  bool opened = false;
  if (!collator) {
    TssInitCollator();
    opened = true;
  }
  // The collator stays null after a failed open, so the next comparison tries to open it again.
  if (!collator) return byte_order(pad, length1, length2, text1, text2);
  // A newly opened collator has ICU's default strength, so it is set whatever strength_primary
  // says. Primary strength treats "a" and "A" as equal; tertiary tells them apart.
  if (opened || primary != strength_primary) {
    tss_icu.icu_ucol_setStrength(collator, primary ? UCOL_PRIMARY : UCOL_TERTIARY);
    strength_primary = primary ? 1 : 0;
  }
  TssIteratorState s1, s2;
  codeweave.TssIteratorTssToUtf16_Initialize(&s1, reinterpret_cast<const uint8_t *>(text1), &c1);
  codeweave.TssIteratorTssToUtf16_Initialize(&s2, reinterpret_cast<const uint8_t *>(text2), &c2);
  UCharIterator i1, i2;
  TSSuiter_init(&i1, &s1);
  TSSuiter_init(&i2, &s2);
  UErrorCode error = U_ZERO_ERROR;
  UCollationResult r = tss_icu.icu_ucol_strcollIter(collator, &i1, &i2, &error);
  // Finalized only after the comparison, because the iterators read through s1 and s2 until then,
  // and each with the control block it was initialized with.
  codeweave.TssIteratorTssToUtf16_Finalize(&s1, &c1);
  codeweave.TssIteratorTssToUtf16_Finalize(&s2, &c2);
  if (U_FAILURE(error))
    Log_mesg("icustr", 1118, "ICUStringNNCmp", 0, "ICU returned error code %d (%s) on iteration of strings %s and %s\n",
             int(error), tss_icu.icu_u_errorName(error), text1, text2);
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}
