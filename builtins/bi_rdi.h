// The data-dictionary built-ins (rdi.*): tables, columns, indexes, references and routes, domains
// and enumerations from the local dictionary of dbc/, a few settings of the user and the
// installation, the data languages (rdi.data.languages, _ml_get_data_language,
// _ml_set_data_language). The rdi.session built-ins are in builtins/bi_session_record.h, the
// sensitivity built-ins in builtins/bi_sensitivity.h.
#pragma once
#include <cstdint>
#include <string>

struct dd_domain;

// The description of an enumeration or set value of a domain in a language (the user's language
// for 0): "" when the value has none.
std::string domain_value_text(const dd_domain *d, int32_t value, char language = 0);

void bi_rdi_install();
