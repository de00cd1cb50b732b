// The fixed log sites: messages of the base library that log readers know by their source name
// and line number, which therefore never change with the code around them. Every other message
// is logged with its file's source name (a short name, never a build path) and __LINE__.
#pragma once

struct AlLogSite {
  const char *source;
  int line;
};

// Log_mesg(LOG_SITE(tmp_access), keyword, flags, format, ...)
#define LOG_SITE(name) log_site::name.source, log_site::name.line

namespace log_site {
// Checkpoint log, development tools, streams.
inline constexpr AlLogSite chkpnt_open{"al_chkpnt", 223};
inline constexpr AlLogSite devtools_version{"al_pscheck", 133};
inline constexpr AlLogSite strm_flush{"al_strm", 705};
// File services and record locks.
inline constexpr AlLogSite hal_compat{"fileio", 235};
inline constexpr AlLogSite lock_region{"al_fcntl", 940};
inline constexpr AlLogSite unlock_region{"al_fcntl", 957};
inline constexpr AlLogSite rollback_unlock{"al_fcntl", 461};
inline constexpr AlLogSite rollback_relock{"al_fcntl", 488};
inline constexpr AlLogSite lock_security{"al_fcntl", 981};
inline constexpr AlLogSite lock_identity{"al_fcntl", 997};
inline constexpr AlLogSite lock_mutex_create{"al_fcntl", 1018};
inline constexpr AlLogSite lock_mutex_wait{"al_fcntl", 1033};
inline constexpr AlLogSite lock_mutex_release{"al_fcntl", 1050};
inline constexpr AlLogSite lock_handle_changed{"al_fcntl", 238};
inline constexpr AlLogSite lock_action{"al_fcntl", 204};
// Paths, the temporary directory, logical names and the class path.
inline constexpr AlLogSite vse_tmp{"al_gtenv", 345};
inline constexpr AlLogSite classpath_jar{"al_gtenv", 1043};
inline constexpr AlLogSite classpath_prepend{"al_gtenv", 1091};
inline constexpr AlLogSite classpath_append{"al_gtenv", 1164};
inline constexpr AlLogSite filedev_open{"al_fpath", 961};
inline constexpr AlLogSite explode_error{"al_fpath", 238};
inline constexpr AlLogSite explode_undefined{"al_fpath", 252};
// Temporary files.
inline constexpr AlLogSite tmp_access{"al_tmpfl", 62};
inline constexpr AlLogSite tmp_create{"al_tmpfl", 108};
}  // namespace log_site
