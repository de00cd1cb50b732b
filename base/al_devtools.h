// The release of the installed development tools, found once from the path of a tools object,
// and the flags that tell whether it is at least release 7.1, 7.3 and 7.6.
#pragma once

// Settings of the installation: the tools object looked up through "F_OBJ:", a logical object name
// of 10 characters, so that its directory and file name make the last 16 characters of its path
// ("<release dir>/odtver/oversion"), the reference tags of the releases (compared over 8 bytes)
// and the prefix of the older tools line.
inline constexpr const char *DT_VERSION_OBJECT = "odtversion";
inline constexpr const char *DT_TAG_71 = "DT_07.10";
inline constexpr const char *DT_TAG_73 = "DT_07.30";
inline constexpr const char *DT_TAG_76 = "DT_07.60";
inline constexpr const char *DT_OLD_LINE_PREFIX = "DT_06";

int determine_DT_version();
const char *dt_release_tag();
int dt_at_least_71();
int dt_at_least_73();
int dt_at_least_76();
int dt_set_flags(const char *tag);
