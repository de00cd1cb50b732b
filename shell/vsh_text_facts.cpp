/*
 * Stores functions, not values, in vm_text, so installing reads nothing from the text layer.
 */
#include "shell/vsh_text_facts.h"

#include "text/tss_locale.h"
#include "vm/vm.h"
#include "vm/vm_seams.h"

namespace {

bool multibyte_store() { return TSSstore_mode() == 2; }  // UTF-T keeps TSS_STRING
// Without a current locale, or with a factor of 0 or less, gives 1, so callers get a positive
// factor.
int internal_factor() {
  const TssLocale *l = TSScurrent_locale();
  return l && l->internal_factor > 0 ? l->internal_factor : 1;
}
bool latin1() { return TSSis_latin1() != 0; }

}  // namespace

void vsh_text_install_services() {
  vm_text.multibyte_store = multibyte_store;
  vm_text.internal_factor = internal_factor;
  vm_text.ml_environment = mlsym_env_active;  // the value instructions' own test
  vm_text.latin1 = latin1;
}
