// Shared-library loader: the processor type of library files, read from the ELF header, and
// the names of the machine constants for the loader's messages.
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/al_sli.h"

namespace {

int32_t own_machine = -1;

struct MachineName {
  int32_t value;
  const char *name;
};
constexpr MachineName kMachines[] = {
    {0, "EM_NONE"},      {2, "EM_SPARC"},    {3, "EM_386"},      {8, "EM_MIPS"},    {20, "EM_PPC"},
    {21, "EM_PPC64"},    {22, "EM_S390"},    {40, "EM_ARM"},     {43, "EM_SPARCV9"}, {50, "EM_IA_64"},
    {62, "EM_X86_64"},   {183, "EM_AARCH64"}, {243, "EM_RISCV"}, {258, "EM_LOONGARCH"},
};

uint32_t read_word(const unsigned char *p, int size, bool big_endian) {
  uint32_t v = 0;
  for (int i = 0; i < size; ++i) v |= uint32_t(p[big_endian ? size - 1 - i : i]) << (8 * i);
  return v;
}

}  // namespace

int32_t al_sli_own_machine() {
  if (own_machine == -1) {
#if defined(__x86_64__)
    own_machine = 62;
#elif defined(__aarch64__)
    own_machine = 183;
#else
    own_machine = al_sli_file_machine("/proc/self/exe");
#endif
  }
  return own_machine;
}

// A loadable ELF file: the magic, a known class, byte order and version, a shared object or an
// executable, and a header size that fits the file. Anything else is -1.
int32_t al_sli_file_machine(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  unsigned char h[64];
  struct stat st;
  ssize_t got = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, h, sizeof h) : -1;
  close(fd);
  if (got < 52 || std::memcmp(h, "\177ELF", 4) != 0) return -1;
  int elf_class = h[4], data = h[5];
  if ((elf_class != 1 && elf_class != 2) || (data != 1 && data != 2) || h[6] != 1) return -1;
  bool big = data == 2;
  uint32_t type = read_word(h + 16, 2, big);
  if (type != 2 && type != 3) return -1;  // ET_EXEC, ET_DYN
  uint32_t header_size = read_word(h + (elf_class == 2 ? 52 : 40), 2, big);
  if (header_size < (elf_class == 2 ? 64u : 52u) || header_size > uint64_t(st.st_size)) return -1;
  if (elf_class == 2 && got < 64) return -1;
  return int32_t(read_word(h + 18, 2, big));
}

const char *al_sli_machine_name(int32_t machine) {
  for (const MachineName &m : kMachines)
    if (m.value == machine) return m.name;
  return "BAD_IMAGE_FILE_MACHINE";
}
