// The floating-point exception masks of the 4GL run time.
#include "base/al_fpmask.h"

#include <cfenv>

void al_fp_init() {
  std::feclearexcept(FE_ALL_EXCEPT);
  fedisableexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_DIVBYZERO | FE_OVERFLOW);
}
