/*
 * Looks up the GNU build-id note in the running executable's own memory and turns it into
 * hexadecimal text. Current starts the search through dl_iterate_phdr on its first call and keeps
 * the result, which stays empty if findNote meets no such note.
 */
#include "internal/platform/buildid/buildid.h"

#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace crv::buildid {
namespace {

// Name and descriptor are padded to 4 bytes: 5 becomes 8, 20 stays 20.
constexpr std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// The NT_GNU_BUILD_ID note of the first object dl_iterate_phdr reports: the executable.
int findNote(struct dl_phdr_info* info, std::size_t, void* data) {
  std::string& out = *static_cast<std::string*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const auto* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
    std::size_t left = ph.p_memsz;
    while (left >= sizeof(ElfW(Nhdr))) {
      ElfW(Nhdr) note;
      // Copying the header avoids assuming its alignment.
      std::memcpy(&note, at, sizeof note);
      const std::size_t size = sizeof note + align4(note.n_namesz) + align4(note.n_descsz);
      // A note claiming more than the segment still holds ends the walk before anything beyond it
      // is read.
      if (size > left) break;
      const char* name = reinterpret_cast<const char*>(at + sizeof note);
      // The length 4 includes the terminating NUL.
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
          std::memcmp(name, "GNU", 4) == 0) {
        static constexpr char kHex[] = "0123456789abcdef";
        const unsigned char* desc = at + sizeof note + align4(note.n_namesz);
        for (std::size_t k = 0; k < note.n_descsz; ++k) {
          out.push_back(kHex[desc[k] >> 4]);
          out.push_back(kHex[desc[k] & 15]);
        }
        // A non-zero result stops dl_iterate_phdr.
        return 1;
      }
      at += size;
      left -= size;
    }
  }
  return 1;  // only the executable is asked
}

}  // namespace

std::string_view Current() {
  static const std::string id = [] {
    std::string found;
    dl_iterate_phdr(findNote, &found);
    return found;
  }();
  return id;
}

}  // namespace crv::buildid
