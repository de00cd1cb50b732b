// Texts of error numbers of the C library and the operating system.
#pragma once

// The text of the current errno ("Error %d" when the C library has none); errno is kept and the
// platform's last error is set to it.
const char *al_errno_text();
// The text of a platform error code without a final line end; "" when there is none.
const char *al_win_error_text(int code);
