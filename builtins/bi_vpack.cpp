// The package tool: command line, packing, and the archive reader of unpacking and listing.
#include "builtins/bi_vpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

#include "base/al_fs.h"
#include "base/al_opt.h"
#include "base/al_remote.h"

namespace {

// Packs files and directory trees into one archive, and lists or unpacks such archives. vpack_main
// checks the whole command line first. Packing then collects all entries in a Packing, because the
// header states their number and total size, before write_archive writes them; reading goes
// through vpack_read to read_entries, which walks the archive once from front to back. An archive
// is text lines (version, total, count, then name, size and type for each entry) with a file's
// bytes directly after its lines. New files are written under a temporary name and renamed when
// complete.
constexpr int kMaxInputs = 32;
constexpr size_t kLine = 259;     // the longest name or target line
constexpr size_t kBlock = 65536;  // content is copied in blocks of this size

// A new file gets the mode of a file made by open(2) with 0666: mkstemp gave it 0600.
void usual_mode(int fd) {
  // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
  // file gets 0644.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
}

// Reports a result code with its message on the standard error; the code.
int report(int code, const char *file) {
  // The cases are the values of the VPACK_ codes that callers pass, so the two must change
  // together. Handing the code back lets a caller print and return in one statement. The default
  // case prints errno, so call it right after the failure.
  const char *text = nullptr;
  switch (code) {
    case 2: text = "Error: Unrecognized format of input file"; break;
    case 3: text = "Error: failure during read from file"; break;
    case 4: text = "Error: failure during write to file"; break;
    case 5: text = "Error: failed to open output file"; break;
    case 7: text = "Error: Could not overwrite existent file"; break;
    case 8: std::fprintf(stderr, "Error: Out of memory.\n"); return code;
    case 10: text = "Error: Could not read/resolve symbolic link"; break;
    case 11: std::fprintf(stderr, "Error: failed to write file '%s' to archive\n", file); return code;
    case 12: text = "Error: Could not create symbolic link"; break;
    case 13: text = "Error: Could not remove"; break;
    default: std::fprintf(stderr, "Error: unknown error (errno=%d).\n", errno); return code;
  }
  std::fprintf(stderr, "%s '%s'.\n", text, file);
  return code;
}

// ---- reading -----------------------------------------------------------------------------

// One line of at most kLine characters without its line end and trailing blanks: 1, 0 at the
// end of the archive, -1 for a longer line.
int read_line(FILE *in, std::string *out) {
  out->clear();
  int c;
  while ((c = std::fgetc(in)) != EOF && c != '\n') {
    // 259 characters pass; one more before the line end is refused. The count is taken before
    // trimming, so trailing blanks and a carriage return are included.
    if (out->size() == kLine) return -1;
    out->push_back(char(c));
  }
  // A last line without a line end still counts as a line, and an empty line returns 1 with an
  // empty text.
  if (c == EOF && out->empty()) return 0;
  while (!out->empty() && (out->back() == ' ' || out->back() == '\r')) out->pop_back();
  return 1;
}

// A decimal number line: true with the value.
bool number(const std::string &line, int64_t low, int64_t *value) {
  // Signs, blanks and other characters are refused. Nineteen digits is the length of the largest
  // int64_t; a 19-digit number above it is cut to that maximum by strtoll.
  if (line.empty() || line.size() > 19) return false;
  for (char c : line)
    if (c < '0' || c > '9') return false;
  *value = std::strtoll(line.c_str(), nullptr, 10);
  return *value >= low;
}

// A name that stays inside the output directory: relative, no "..", no drive letter.
bool contained_name(const std::string &name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos) return false;
  size_t i = 0;
  // Runs over the parts between separators of either kind, including the last one. "a/../b" is
  // refused at its second part, while "a/..b" passes because a part must equal ".." exactly.
  while (i <= name.size()) {
    size_t end = name.find_first_of("/\\", i);
    if (end == std::string::npos) end = name.size();
    if (name.compare(i, end - i, "..") == 0) return false;
    i = end + 1;
  }
  return true;
}

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// The selection path: '/' separators, a leading '.' and the separators after it dropped, no
// trailing separators.
std::string selection_path(const char *select) {
  // "./lib/" becomes "lib", while ".config" keeps its dot because no separator follows it.
  std::string s = slashes(select);
  if (!s.empty() && s[0] == '.' && (s.size() == 1 || s[1] == '/')) {
    s.erase(0, 1);
    while (!s.empty() && s[0] == '/') s.erase(0, 1);
  }
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Matches the path itself and what lies below it: "lib" selects "lib" and "lib/a.c" but not
// "library".
bool selected(const std::string &name, const std::string &path) {
  return name.compare(0, path.size(), path) == 0 && (name.size() == path.size() || name[path.size()] == '/');
}

// True when no part of the target below `root` is a symbolic link (so that nothing is written
// through a link out of the output directory).
bool no_links_below(const std::string &root, const std::string &name) {
  // Tests root/a, then root/a/b and so on with lstat, which looks at a link itself instead of
  // following it. The root is the caller's choice and is not tested.
  std::string at = root;
  size_t i = 0;
  while (i < name.size()) {
    size_t end = name.find('/', i);
    if (end == std::string::npos) end = name.size();
    at += "/" + name.substr(i, end - i);
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) return true;  // not there yet: nothing to follow below it
    if (S_ISLNK(st.st_mode)) return false;
    i = end + 1;
  }
  return true;
}

// Copies `size` bytes of the archive into a new file `target`, written beside it under a
// temporary name and renamed into place only when it is whole.
int unpack_file(FILE *in, const std::string &target, int64_t size, bool overwrite, const char *archive) {
  struct stat st;
  // Overwriting replaces files, but an existing directory is refused even then.
  if (lstat(target.c_str(), &st) == 0 && (!overwrite || S_ISDIR(st.st_mode))) return report(VPACK_EXISTS, target.c_str());
  // In the same directory as the target, so that the rename stays on one file system and replaces
  // an old file in a single step.
  std::string temp = target + ".vpk-part-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return report(VPACK_OPEN_OUTPUT, target.c_str());
  usual_mode(fd);
  std::vector<char> block(kBlock);
  int code = VPACK_OK;
  for (int64_t left = size; left > 0 && code == VPACK_OK;) {
    size_t n = size_t(std::min<int64_t>(left, int64_t(kBlock)));
    // Fewer bytes than the entry promises means that the archive ends early, so the archive is
    // named and not the target.
    if (std::fread(block.data(), 1, n, in) != n) code = report(VPACK_READ, archive);
    else if (write(fd, block.data(), n) != ssize_t(n)) code = report(VPACK_WRITE, target.c_str());
    left -= int64_t(n);
  }
  // A close can report a delayed write error; it is reported unless an earlier failure already
  // was.
  if (close(fd) != 0 && code == VPACK_OK) code = report(VPACK_WRITE, target.c_str());
  if (code == VPACK_OK && rename(temp.c_str(), target.c_str()) != 0) code = report(VPACK_WRITE, target.c_str());
  // After a failure the partial file is removed, and a file already at the target is left as it
  // was.
  if (code != VPACK_OK) unlink(temp.c_str());
  return code;
}

// Without out_dir it lists the entries, with it they are unpacked. The first failure ends the run,
// and entries unpacked before it stay on disk.
int read_entries(FILE *in, const char *archive, const char *out_dir, const char *select, bool skip_selected,
                 bool overwrite) {
  std::string line;
  int64_t version, total, count;
  // Versions 1 and 2 are accepted; they differ in what the count covers.
  if (read_line(in, &line) != 1 || !number(line, 1, &version) || version > 2) return report(VPACK_FORMAT, archive);
  if (read_line(in, &line) != 1 || !number(line, 0, &total)) return report(VPACK_FORMAT, archive);
  if (read_line(in, &line) != 1 || !number(line, 1, &count)) return report(VPACK_FORMAT, archive);
  std::string path = select ? selection_path(select) : "";
  std::string root = out_dir ? out_dir : "";
  // The counter is raised in the body, since not every entry counts in version 1.
  for (int64_t counted = 0; counted < count;) {
    std::string name, size_line, type_line, target_line;
    int64_t size, type;
    for (std::string *l : {&name, &size_line, &type_line}) {
      int r = read_line(in, l);
      if (r < 0) return report(VPACK_FORMAT, archive);
      if (r == 0) return report(VPACK_READ, archive);
    }
    // Type 1 is a directory, 2 a file, 3 a symbolic link. Content belongs to files alone, so a
    // size on another type is a format error.
    if (!number(size_line, 0, &size) || !number(type_line, 1, &type) || type > 3 || (type != 2 && size != 0))
      return report(VPACK_FORMAT, archive);
    if (type == 3) {
      // The link's target is read although no link is made, so that the next entry starts at the
      // right line.
      int r = read_line(in, &target_line);
      if (r < 0) return report(VPACK_FORMAT, archive);
      if (r == 0) return report(VPACK_READ, archive);
    }
    // Version 1 counts files only, version 2 every entry: a directory with two files has the count
    // 2 in version 1 and 3 in version 2.
    if (version == 2 || type == 2) ++counted;
    // The cleaned name serves the selection and the target path; messages and the listing print
    // the name as stored.
    std::string shown = slashes(name);
    if (shown.compare(0, 2, "./") == 0) shown.erase(0, 2);
    else if (shown.compare(0, 1, ".") == 0 && shown.size() > 1 && shown[1] != '.') shown.erase(0, 1);
    // With skip_selected false the matching entries are kept, with true the others.
    bool keep = !select || (selected(shown, path) != skip_selected);
    if (!keep) {
      // A skipped entry's content has to be passed over, or its bytes would be read as the next
      // entry's lines.
      if (size && std::fseek(in, long(size), SEEK_CUR) != 0) return report(VPACK_READ, archive);
      continue;
    }
    // Tested after the selection and only for unpacking: a listing shows such names, and an entry
    // left out by the selection does not stop the run.
    if (out_dir && !contained_name(shown)) {
      std::fprintf(stderr, "Error: Entry '%s' would be written outside '%s'\n", name.c_str(), out_dir);
      return report(VPACK_FORMAT, archive);
    }
    // The line stays open here: a listing ends it at once, unpacking adds " unpacked" when the
    // entry is done.
    std::printf("%-40s", name.c_str());
    if (!out_dir) {
      std::printf("\n");
      if (size && std::fseek(in, long(size), SEEK_CUR) != 0) return report(VPACK_READ, archive);
      continue;
    }
    if (type == 3) {
      // Flushed first so that the name appears before the error, which goes to the unbuffered
      // standard error. The run goes on with the next entry, as a link has no content to pass
      // over.
      std::fflush(stdout);
      std::fprintf(stderr, "Error: Symbolic links not supported for this platform\n");
      continue;
    }
    if (!no_links_below(root, shown)) {
      std::fprintf(stderr, "Error: Entry '%s' would be written through a symbolic link\n", name.c_str());
      return report(VPACK_FORMAT, archive);
    }
    std::string target = root + "/" + shown;
    // A selection may have left out the entries of the parent directories, so they are made here.
    // Without one, the archive's own directory entries, which the packer writes ahead of their
    // contents, do this.
    if (select) {
      size_t slash = target.rfind('/');
      std::string parent = target.substr(0, slash);
      if (al_mkdir_p(parent.c_str()) < 0) {
        std::fprintf(stderr, "%s: Failed to create intermediate directory '%s'\n", "vpack", parent.c_str());
        return VPACK_ACCESS;
      }
    }
    if (type == 1) {
      if (al_mkdir_p(target.c_str()) < 0) {
        std::fprintf(stderr, "%s: Failed to create directory '%s'\n", "vpack", target.c_str());
        return VPACK_ACCESS;
      }
    } else if (int code = unpack_file(in, target, size, overwrite, archive); code != VPACK_OK) {
      return code;
    }
    std::printf(" unpacked\n");
  }
  return VPACK_OK;
}

// ---- packing -------------------------------------------------------------------------------

struct Entry {
  // Both the name stored in the archive and the path pack_file opens, relative to the current
  // directory.
  std::string name;
  // The size when the entry was collected, 0 for a directory; pack_file copies exactly this many
  // bytes.
  int64_t size;
  char kind;  // 'd' or 'f'
};

// Everything that goes into the archive, gathered before writing starts. The set of directory
// names gives each directory one entry even when several inputs share it.
struct Packing {
  std::vector<Entry> entries;
  std::set<std::string> dirs;
  int64_t total = 0;
  // Device and inode together recognise the archive whatever path leads to it.
  dev_t skip_dev = 0;
  ino_t skip_ino = 0;  // the archive itself, when it lies inside a packed tree
  bool skip = false;
};

void add_dir(Packing *p, const std::string &name) {
  // insert() reports whether the name was new: inputs a/b and a/c add "a" once.
  if (p->dirs.insert(name).second) p->entries.push_back({name, 0, 'd'});
}

// Adds the tree below directory `name`, in name order: 0, or a result code.
int add_tree(Packing *p, const std::string &name) {
  FsDir *d = stream_opendir(name.c_str());
  if (!d) {
    std::fprintf(stderr, "%s: Could not access '%s'\n", "vpack", name.c_str());
    return VPACK_ACCESS;
  }
  std::vector<std::string> names;
  uint32_t size;
  int kind, perm;
  while (const char *n = stream_readdir(&size, d, 5, &kind, &perm))
    if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0) names.push_back(n);
  // Closed before the recursion, so a deep tree does not hold one open directory per level.
  stream_closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string &n : names) {
    std::string full = name + "/" + n;
    struct stat st;
    // lstat does not follow links; symbolic links and special files inside a tree match neither
    // branch below and are left out without a message.
    if (lstat(full.c_str(), &st) != 0) {
      std::fprintf(stderr, "%s: Could not access '%s'\n", "vpack", full.c_str());
      return VPACK_ACCESS;
    }
    if (p->skip && st.st_dev == p->skip_dev && st.st_ino == p->skip_ino) continue;
    if (S_ISDIR(st.st_mode)) {
      // The directory is entered before its contents, so unpacking can create it before the files
      // inside.
      add_dir(p, full);
      if (int code = add_tree(p, full)) return code;
    } else if (S_ISREG(st.st_mode)) {
      p->entries.push_back({full, int64_t(st.st_size), 'f'});
      p->total += int64_t(st.st_size);
    }
  }
  return 0;
}

int add_input(Packing *p, std::string input) {
  input = slashes(input);
  for (;;) {
    if (input.compare(0, 2, "./") == 0) input.erase(0, 2);
    else if (input.compare(0, 3, "../") == 0) input.erase(0, 3);
    else break;
  }
  while (input.size() > 1 && input.back() == '/') input.pop_back();
  // Each parent gets its own entry, outermost first: "a/b/c" adds "a" and then "a/b".
  for (size_t slash = input.find('/'); slash != std::string::npos; slash = input.find('/', slash + 1))
    add_dir(p, input.substr(0, slash));
  struct stat st;
  // Unlike entries found inside a tree, an input named on the command line is followed if it is a
  // link.
  if (stat(input.c_str(), &st) != 0) {
    std::fprintf(stderr, "%s: Could not access '%s'\n", "vpack", input.c_str());
    return VPACK_ACCESS;
  }
  if (S_ISDIR(st.st_mode)) {
    add_dir(p, input);
    return add_tree(p, input);
  }
  p->entries.push_back({input, int64_t(st.st_size), 'f'});
  p->total += int64_t(st.st_size);
  return 0;
}

// Copies one file's `size` bytes into the archive.
int pack_file(FILE *out, const Entry &e, const char *archive) {
  FILE *in = std::fopen(e.name.c_str(), "rb");
  if (!in) return report(VPACK_PACK_FILE, e.name.c_str());
  std::vector<char> block(kBlock);
  int code = VPACK_OK;
  for (int64_t left = e.size; left > 0 && code == VPACK_OK;) {
    size_t n = size_t(std::min<int64_t>(left, int64_t(kBlock)));
    // A file that has shrunk since it was collected fails here, and one that has grown is cut at
    // the recorded size, so the size line already written stays true.
    if (std::fread(block.data(), 1, n, in) != n) code = report(VPACK_PACK_FILE, e.name.c_str());
    else if (std::fwrite(block.data(), 1, n, out) != n) code = report(VPACK_WRITE, archive);
    left -= int64_t(n);
  }
  std::fclose(in);
  return code;
}

// Writes the archive beside its final name and renames it into place when it is whole.
int write_archive(Packing *p, const char *archive) {
  std::string temp = std::string(archive) + ".part-XXXXXX";
  int fd = mkstemp(temp.data());
  FILE *out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!out) {
    // When fdopen fails, the descriptor still belongs to this function.
    if (fd >= 0) close(fd);
    std::fprintf(stderr, "Could not open \"%s\"\n", archive);
    return VPACK_OPEN_OUTPUT;
  }
  usual_mode(fd);
  int code = VPACK_OK;
  if (std::fprintf(out, "%d\n%" PRId64 "\n%zu\n", 2, p->total, p->entries.size()) < 0) code = report(VPACK_WRITE, archive);
  for (const Entry &e : p->entries) {
    if (code != VPACK_OK) break;
    if (std::fprintf(out, "%s\n%" PRId64 "\n%d\n", e.name.c_str(), e.size, e.kind == 'd' ? 1 : 2) < 0) {
      code = report(VPACK_WRITE, archive);
      break;
    }
    if (e.kind == 'f') {
      code = pack_file(out, e, archive);
      if (code == VPACK_OK) std::printf("%-40s packed\n", e.name.c_str());
    }
  }
  // Closing flushes the buffered rest, so its failure is a write error, and it must come before
  // the rename.
  if (std::fclose(out) != 0 && code == VPACK_OK) code = report(VPACK_WRITE, archive);
  if (code == VPACK_OK && rename(temp.c_str(), archive) != 0) code = report(VPACK_WRITE, archive);
  if (code != VPACK_OK) {
    unlink(temp.c_str());
    std::fprintf(stderr, "Error: failure packing archive %s\n", archive);
  }
  return code;
}

// ---- the command line ----------------------------------------------------------------------

struct Options {
  uint32_t modes = 0, overwrite = 0;
  char out[260] = "";
  char only[260] = "", except[260] = "";
  std::vector<std::string> inputs;
  // Set by take_input, which has no return value to report with; vpack_main turns it into the
  // usage result.
  int refused = 0;
};
// The option callback receives nothing but the value, so this points it to the Options being
// filled. It is set only while al_parse_args runs.
Options *parsing = nullptr;

void take_input(const char *value) {
  Options *o = parsing;
  // After one refusal the remaining inputs are ignored, so a single message is printed.
  if (o->refused) return;
  if (!o->inputs.empty() && strcasecmp(o->inputs.back().c_str(), value) == 0) {
    std::fprintf(stderr, "Error: Duplicate entry (%s) specified in input list\n", value);
    o->refused = 1;
  } else if (int(o->inputs.size()) == kMaxInputs) {
    std::fprintf(stderr, "Error: Maximum number (%d) of input files/directories reached\n", kMaxInputs);
    o->refused = 1;
  } else {
    o->inputs.push_back(value);
  }
}

bool absolute_input(const std::string &s) {
  // A drive letter with a colon counts as absolute too, even without a separator: "C:x".
  return s[0] == '/' || s[0] == '\\' || (s.size() > 1 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':');
}

}  // namespace

int vpack_read(FILE *in, const char *archive, const char *out_dir, const char *select, bool skip_selected,
               bool overwrite) {
  int code = read_entries(in, archive, out_dir, select, skip_selected, overwrite);
  // The listing goes out before the failure message, so the two appear in order. The stream stays
  // open and belongs to the caller.
  std::fflush(stdout);
  if (code != VPACK_OK) std::fprintf(stderr, "Error: failure %s archive %s\n", out_dir ? "unpacking" : "reading", archive);
  return code;
}

// All checks come before the first write, so a usage error leaves the disk unchanged.
int vpack_main(int argc, char **argv) {
  Options o;
  enum : uint32_t { PACK = 1, UNPACK = 2, LIST = 4 };
  const AlOption table[] = {
      {"p", AL_OPT_FLAGS, &o.modes, PACK},
      {"u", AL_OPT_FLAGS, &o.modes, UNPACK},
      {"l", AL_OPT_FLAGS, &o.modes, LIST},
      {"f", AL_OPT_FLAGS, &o.overwrite, 1},
      {"o", AL_OPT_TEXT, o.out, int32_t(sizeof o.out)},
      {"m", AL_OPT_TEXT, o.only, int32_t(sizeof o.only)},
      {"s", AL_OPT_TEXT, o.except, int32_t(sizeof o.except)},
      {"i", AL_OPT_CALLARG, reinterpret_cast<void *>(take_input), 0},
      {nullptr, 0, nullptr, 0},
  };
  Options *outer = parsing;
  parsing = &o;
  int taken = argc < 2 ? argc : al_parse_args(argc, argv, table);
  // Put back at once, because o lives on this stack frame.
  parsing = outer;
  if (taken != argc || o.refused) return VPACK_USAGE;
  // Clears the lowest set bit, so something remains only if two modes were given: 3 & 2 is 2, but
  // 2 & 1 is 0.
  if (o.modes & (o.modes - 1)) {
    std::fprintf(stderr, "Error: Conflicting arguments provided.\n");
    return VPACK_USAGE;
  }
  uint32_t mode = o.modes ? o.modes : PACK;
  if (o.inputs.empty()) return VPACK_USAGE;
  if (mode != PACK && o.inputs.size() != 1) {
    std::fprintf(stderr, "Error: more that one input file specified\n");
    return VPACK_USAGE;
  }
  if (mode == PACK && !o.out[0]) return VPACK_USAGE;
  // Packing writes the file named by the o option; the other modes read their single input.
  const char *archive = mode == PACK ? o.out : o.inputs[0].c_str();
  size_t alen = std::strlen(archive);
  // The length test comes first, as a shorter name has no four characters before its end.
  if (alen < 4 || std::strcmp(archive + alen - 4, ".vpk") != 0) {
    std::fprintf(stderr, "Error: File \"%s\" should have .vpk extension\n", archive);
    return VPACK_USAGE;
  }
  for (const std::string &in : o.inputs) {
    if (in.find_first_of("?*") != std::string::npos) {
      std::fprintf(stderr, "Error: wildcards are not allowed\n");
      return VPACK_USAGE;
    }
    struct stat st;
    if (stat(in.c_str(), &st) != 0) {
      std::fprintf(stderr, "%s: Could not access '%s'\n", argv[0], in.c_str());
      return VPACK_ACCESS;
    }
    if (mode == PACK && absolute_input(in)) {
      std::fprintf(stderr, "Error: absolute paths (%s) are not allowed\n", in.c_str());
      return VPACK_USAGE;
    }
    if (mode != PACK && S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "Error: \"%s\" is not a file.\n", in.c_str());
      return VPACK_USAGE;
    }
  }
  char cwd[260];
  if (!getcwd(cwd, sizeof cwd)) {
    std::fprintf(stderr, "Error: Unable to get current working directory\n");
    return VPACK_NO_CWD;
  }
  const char *out_dir = mode == PACK ? nullptr : (o.out[0] ? o.out : cwd);
  if (mode == UNPACK && !al_is_dir(out_dir)) {
    std::fprintf(stderr, "Error: Could not unpack to file.\n");
    return VPACK_USAGE;
  }
  struct stat ast;
  bool archive_exists = stat(archive, &ast) == 0;
  if (mode == PACK && archive_exists && !o.overwrite) {
    std::fprintf(stderr, "File \"%s\" already exists.\n", archive);
    return VPACK_EXISTS;
  }
  if ((o.only[0] || o.except[0]) && mode != UNPACK) {
    std::fprintf(stderr, "Illegal option -s or -m ignored.\n");
    return VPACK_USAGE;
  }
  if (o.only[0] && o.except[0]) {
    std::fprintf(stderr, "Options -s and -m are mutual exclusive.\n");
    return VPACK_USAGE;
  }
  if (mode == PACK) {
    Packing p;
    if (archive_exists) {
      // The old archive may lie inside a tree being packed and is left out by its identity. The
      // new one cannot be picked up, since its temporary file is created after all inputs have
      // been collected.
      p.skip = true;
      p.skip_dev = ast.st_dev;
      p.skip_ino = ast.st_ino;
    }
    for (const std::string &in : o.inputs)
      if (int code = add_input(&p, in)) return code;
    int code = write_archive(&p, archive);
    std::fflush(stdout);
    return code;
  }
  FILE *in = std::fopen(archive, "rb");
  if (!in) {
    std::fprintf(stderr, "Could not open \"%s\"\n", archive);
    return VPACK_READ;
  }
  // At most one of the two is set by now; which one it is decides whether the matching entries are
  // kept or skipped.
  const char *select = o.only[0] ? o.only : (o.except[0] ? o.except : nullptr);
  int code = vpack_read(in, archive, mode == UNPACK ? out_dir : nullptr, select, o.except[0] != 0, o.overwrite != 0);
  std::fclose(in);
  return code;
}
