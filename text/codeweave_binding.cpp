// The conversion-library binding: the slots start at first-call stubs, CodeweaveInitialize loads
// Codeweave through the base library's loader and resolves the 69 names in table order, logging
// each missing name; a failed binding ends the program.
#include "text/codeweave_binding.h"

#include <cstdlib>

#include "base/al_log.h"
#include "base/al_sli.h"

namespace {

void *library = nullptr;
int state = 0;

// The first-call stub of a slot: binds the library, then continues in the bound export.
template <class F>
struct FirstCall;
template <class R, class... A>
struct FirstCall<R (*)(A...)> {
  using Fn = R (*)(A...);
  template <Fn CodeweaveSlots::*Slot>
  static R call(A... args) {
    CodeweaveInitialize();
    return (codeweave.*Slot)(args...);
  }
};

}  // namespace

namespace {
constexpr CodeweaveSlots first_call_stubs = {
#define CODEWEAVE_STUB(name) &FirstCall<decltype(&::name)>::call<&CodeweaveSlots::name>,
    CODEWEAVE_EXPORTS(CODEWEAVE_STUB)
#undef CODEWEAVE_STUB
};
}  // namespace

CodeweaveSlots codeweave = first_call_stubs;

const CodeweaveBindingEntry codeweave_binding_table[] = {
#define CODEWEAVE_ENTRY(name) {#name, reinterpret_cast<void **>(&codeweave.name)},
    CODEWEAVE_EXPORTS(CODEWEAVE_ENTRY)
#undef CODEWEAVE_ENTRY
    {nullptr, nullptr},
};

static_assert(sizeof(codeweave_binding_table) / sizeof(codeweave_binding_table[0]) == CODEWEAVE_EXPORT_COUNT + 1);

int CodeweaveBindSymbols() {
  bool all = true;
  for (const CodeweaveBindingEntry *e = codeweave_binding_table; e->name; e++) {
    void *address = al_sli_symbol(library, e->name);  // logs "Load of symbol failed"
    if (!address) all = false;
    *e->slot = address;
  }
  if (all) state = 2;
  return all ? 1 : 0;
}

void CodeweaveLoadLibrary() {
  if (library) return;
  state = 1;
  library = al_sli_load(nullptr, "Codeweave");
}

void CodeweaveInitialize() {
  if (state == 2) return;
  if (!library) {
    CodeweaveLoadLibrary();
    if (library) CodeweaveBindSymbols();
  } else {
    CodeweaveBindSymbols();
  }
  if (state != 2) {
    Log_mesg("Codeweave", 1120, "Codeweave", 0, "Fatal error: CodeweaveInitialize failed.");
    std::exit(1);
  }
}

int CodeweaveGetState() { return state; }

#ifdef NTV_TEST_SEAMS
void codeweave_binding_reset_for_test() {
  if (library) al_sli_unload(library);
  library = nullptr;
  state = 0;
  codeweave = first_call_stubs;
}
#endif
