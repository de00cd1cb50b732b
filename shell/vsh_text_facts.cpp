#include "shell/vsh_text_facts.h"

#include "text/tss_locale.h"
#include "vm/vm_hooks.h"
#include "vm/vm_mlsym.h"

namespace {

bool multibyte_store() { return TSSstore_mode() == 2; }  // UTF-T keeps TSS_STRING
int internal_factor() {
  const TssLocale *l = TSScurrent_locale();
  return l && l->internal_factor > 0 ? l->internal_factor : 1;
}
bool latin1() { return TSSis_latin1() != 0; }

}  // namespace

void vsh_wire_vm_text_facts() {
  vm_text_hooks.multibyte_store = multibyte_store;
  vm_text_hooks.internal_factor = internal_factor;
  vm_text_hooks.ml_environment = mlsym_env_active;  // the value instructions' own test
  vm_text_hooks.latin1 = latin1;
}
