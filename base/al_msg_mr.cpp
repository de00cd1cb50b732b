// The run-time message table (keys MR_) of the 4GL run time: the shell hands it over, and it is
// loaded in the user's language from the "mr" catalogue.
#include "base/al_msg.h"
#include "base/al_user.h"

AlTextEntry *vsh_mr_texts = nullptr;

int al_mr_texts_load() { return vsh_mr_texts ? hashtext(al_user_language(), "mr", vsh_mr_texts) : -1; }

void al_mr_texts_defaults() {
  if (vsh_mr_texts) al_text_defaults(vsh_mr_texts);
}

void al_mr_texts_free() { al_mr_texts_defaults(); }
