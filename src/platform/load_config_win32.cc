// The load configuration directory of lumeport.exe. The loader looks for a
// DLL that is not one of the system's KnownDLLs (bcrypt.dll, CRYPT32.dll)
// in the program's own folder first, so a copy planted there would run
// with the service's rights. DependentLoadFlags makes the loader resolve
// the program's imports from the system folder only (Windows 10 1607 and
// later, and Server 2016). The linker fills the directory's entry of the
// image header from this symbol, its size from the first field.
//
// Linked into lumeport.exe only (cmake/Windows.cmake asks for the symbol);
// platform::RestrictDllSearch does the same for what the program loads
// later.

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace {

// The 64-bit layout up to the structured exception handler fields: the
// classic size, which every loader since Windows XP reads. Later versions
// append fields (control flow guard, code integrity) that stay absent.
struct LoadConfig {
  std::uint32_t size;
  std::uint32_t time_date_stamp;
  std::uint16_t major_version;
  std::uint16_t minor_version;
  std::uint32_t global_flags_clear;
  std::uint32_t global_flags_set;
  std::uint32_t critical_section_default_timeout;
  std::uint64_t decommit_free_block_threshold;
  std::uint64_t decommit_total_free_threshold;
  std::uint64_t lock_prefix_table;
  std::uint64_t maximum_allocation_size;
  std::uint64_t virtual_memory_threshold;
  std::uint64_t process_affinity_mask;
  std::uint32_t process_heap_flags;
  std::uint16_t csd_version;
  std::uint16_t dependent_load_flags;
  std::uint64_t edit_list;
  // None: the C runtime keeps and initialises its own stack cookie.
  std::uint64_t security_cookie;
  std::uint64_t se_handler_table;
  std::uint64_t se_handler_count;
};
static_assert(sizeof(LoadConfig) == 112);
static_assert(offsetof(LoadConfig, dependent_load_flags) == 0x4e);

}  // namespace

extern "C" {
// The name the linker looks for.
extern const LoadConfig _load_config_used;
__attribute__((used)) const LoadConfig _load_config_used = {
    .size = sizeof(LoadConfig),
    .dependent_load_flags = LOAD_LIBRARY_SEARCH_SYSTEM32,
};
}
