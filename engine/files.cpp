// Paths of the data files.
#include "engine/engine.h"

namespace qrv::engine {

std::int16_t Engine::data_path(char* out, const char* name) {
  std::size_t n = 0;
  const char* const parts[2] = {base_dir, name};
  for (const char* part : parts) {
    for (const char* s = part; *s != '\0'; ++s) {
      if (n + 1 >= path_capacity) {
        // A cut path would name another file; give none at all.
        out[0] = '\0';
        return -1;
      }
      out[n++] = *s;
    }
  }
  out[n] = '\0';
  return 0;
}

std::int16_t Engine::partial_path_of(char* out, const char* path) {
  // The directory part ends at the last separator (or a drive's colon).
  std::size_t directory = 0;
  for (std::size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') directory = i + 1;
  }
  const std::size_t name_size = sizeof partial_file_name;
  if (directory + name_size > path_capacity) {
    out[0] = '\0';
    return -1;
  }
  mem_copy(path, out, std::uint16_t(directory));
  mem_copy(partial_file_name, out + directory, std::uint16_t(name_size));
  return 0;
}

}  // namespace qrv::engine
