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

}  // namespace qrv::engine
