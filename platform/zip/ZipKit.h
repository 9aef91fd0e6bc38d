#pragma once

#include <zip.h>

#include <string>

namespace zt::zip {

// The zip library's functions that the archives call, loaded by its file
// name the first time an archive is opened rather than linked: it brings the
// crypto and compression libraries along, whose relocation costs every
// program that maps this library a few million instructions at start, while
// most runs of most of them (the support library's users) never touch an
// archive. Loaded once per process and never unloaded; any thread.
#define ZT_ZIP_KIT_FUNCTIONS(X)                \
  X(zip_close)                                 \
  X(zip_delete)                                \
  X(zip_discard)                               \
  X(zip_encryption_method_supported)           \
  X(zip_error_fini)                            \
  X(zip_error_init)                            \
  X(zip_error_init_with_code)                  \
  X(zip_error_set)                             \
  X(zip_error_strerror)                        \
  X(zip_error_to_data)                         \
  X(zip_fclose)                                \
  X(zip_fdopen)                                \
  X(zip_file_add)                              \
  X(zip_file_attributes_init)                  \
  X(zip_file_get_external_attributes)          \
  X(zip_file_set_encryption)                   \
  X(zip_file_strerror)                         \
  X(zip_fopen_index)                           \
  X(zip_fread)                                 \
  X(zip_get_error)                             \
  X(zip_get_name)                              \
  X(zip_get_num_entries)                       \
  X(zip_name_locate)                           \
  X(zip_open)                                  \
  X(zip_open_from_source)                      \
  X(zip_register_progress_callback_with_state) \
  X(zip_set_default_password)                  \
  X(zip_set_file_compression)                  \
  X(zip_source_buffer)                         \
  X(zip_source_free)                           \
  X(zip_source_function)                       \
  X(zip_source_function_create)                \
  X(zip_source_make_command_bitmap)            \
  X(zip_stat_index)                            \
  X(zip_stat_init)                             \
  X(zip_strerror)

struct Kit {
#define ZT_ZIP_KIT_MEMBER(name) decltype(&::name) name = nullptr;
  ZT_ZIP_KIT_FUNCTIONS(ZT_ZIP_KIT_MEMBER)
#undef ZT_ZIP_KIT_MEMBER
};

// The library, loaded on the first call; null with why in `err` when it
// cannot be loaded (then and on every later call).
const Kit* loadKit(std::string& err);

// The library, for code that runs only once loadKit succeeded: every archive
// is made after that.
const Kit& kit();

}  // namespace zt::zip
