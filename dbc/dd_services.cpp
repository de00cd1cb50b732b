// The dictionary's services for the virtual machine and their installation.
#include "dbc/dd_services.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <map>

#include "base/al_expr.h"
#include "dbc/dd.h"
#include "dbc/vdb_config.h"
#include "vm/vm_expr.h"
#include "vm/vm_hooks.h"
#include "vm/vm_symbol.h"
#include "vm/vsh_control.h"

// Answers the virtual machine's questions about the dictionary and puts the answering functions
// into its hook tables. Domain lookups hand out small views held in a static map and refilled on
// each call, so a returned pointer keeps its address while other domains are added. Field bounds
// go from a checked name to its column, then its domain, then a number. The hooks have to be
// installed by dbc_install_services before the machine can reach these functions through them.
const vm_domain *dd_vm_find_domain(const char *name) {
  static std::map<const dd_domain *, vm_domain> views;  // the domains live as long as the process
  const dd_domain *d = name ? find_domain_load(name) : nullptr;
  if (!d) return nullptr;
  vm_domain &v = views[d];
  v.length = uint16_t(d->clen);
  v.type = d->type;
  return &v;
}

void dd_vm_load_package_domains(const char *package) { load_package_domains(package); }

// Takes five letters, three digits, a dot, a letter or underscore, and one to seven more
// characters: ttadv304.layo passes with "ayo" as the rest. The early exits keep the later indexes
// inside the string.
bool is_table_field_name(const char *name) {
  if (!name) return false;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
  for (int i = 0; i < 8; i++)
    if (i < 5 ? !std::isalpha(p[i]) : !std::isdigit(p[i])) return false;
  if (p[8] != '.' || !(std::isalpha(p[9]) || p[9] == '_')) return false;
  size_t rest = std::strlen(name + 10);
  if (rest < 1 || rest > 7) return false;
  for (p += 10; *p; p++)
    if (!std::isalnum(*p) && *p != '.' && *p != '_') return false;
  return true;
}

bool dd_vm_bound(const vm_symbol *s, bool lower, YyValue *out) {
  if (!s || !s->name || !is_table_field_name(s->name)) return false;
  const dd_column *c = get_dd_column(s->name);
  const dd_domain *d = c && c->type != DD_COMBINED ? c->u.domain : nullptr;
  if (!d) return false;
  int32_t lo = 0, hi = 0;
  switch (d->type) {
    case DD_BYTE: lo = 0, hi = 255; break;
    case DD_SHORT: lo = -32768, hi = 32767; break;
    case DD_LONG: case DD_TIME: lo = INT32_MIN, hi = INT32_MAX; break;
    case DD_UTC: case DD_DATE: lo = 0, hi = INT32_MAX; break;
    case DD_ENUM: case DD_SET:
      // Enum and set bounds come from the listed values; a range expression on the domain is not
      // consulted for them.
      get_enum_range(d, &lo, &hi);
      out->type = YY_LONG;
      out->lval = lower ? lo : hi;
      return true;
    case DD_FLOAT: case DD_DOUBLE: {
      double lim = d->type == DD_FLOAT ? 9.999999999999e31 : 9.999999999999e75;
      out->type = YY_REAL;
      out->dval = d->range ? yy_expr_range_double(d->range, d->digv, lower, d->diga, -lim, lim) : (lower ? -lim : lim);
      return true;
    }
    default: return false;
  }
  out->type = YY_LONG;
  // Without a range expression the limit of the type is the answer, so a plain byte gives 0 or
  // 255.
  out->lval = d->range ? yy_expr_range_long(d->range, lower, lo, hi, d->digv) : (lower ? lo : hi);
  return true;
}

void dbc_install_services() {
  vm_dict_hooks.find_domain = dd_vm_find_domain;
  vm_dict_hooks.load_package_domains = dd_vm_load_package_domains;
  vm_table_hooks.is_table_field_name = is_table_field_name;
  vm_expr_hooks.bound = dd_vm_bound;
  vsh_control_hooks.db_resources = db_resource_set;
}
