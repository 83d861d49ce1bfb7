// Construction, and the platform primitives as the engine calls them.
#include "engine/engine.h"

namespace qrv::engine {

Engine::Engine(Platform& platform, Variant variant) : platform_(platform), variant_(variant) {}

std::int16_t Engine::com_set_speed(std::int16_t divisor) {
  // With the lock set the port keeps the configured rate whatever a
  // connection reports, so the platform is not even asked.
  if (speed_lock_ != 0) return 0;
  platform_.com_set_speed(divisor);
  return 0;
}

std::int16_t Engine::file_open(const char* path) {
  file_error = 0;
  return platform_.files().file_open(path, file_error);
}

std::int16_t Engine::file_open_read(const char* path) {
  file_error = 0;
  return platform_.files().file_open_read(path, file_error);
}

std::int16_t Engine::file_create(const char* path, std::uint16_t attributes) {
  file_error = 0;
  return platform_.files().file_create(path, attributes, file_error);
}

std::int32_t Engine::file_seek(std::int16_t handle, std::int32_t offset, std::int16_t origin) {
  file_error = 0;
  return platform_.files().file_seek(handle, offset, origin, file_error);
}

std::int16_t Engine::file_read(std::int16_t handle, void* buffer, std::uint16_t n) {
  file_error = 0;
  return platform_.files().file_read(handle, buffer, n, file_error);
}

std::int16_t Engine::file_write(std::int16_t handle, const void* buffer, std::uint16_t n) {
  file_error = 0;
  const std::int16_t written = platform_.files().file_write(handle, buffer, n, file_error);
  // A short write (a full disk) is a failure even where the platform reports
  // only the count: a receiver must never acknowledge data that did not reach
  // the disk.
  if (file_error == 0 && (written < 0 || std::uint16_t(written) != n)) file_error = 0xFFFF;
  return written;
}

std::int16_t Engine::file_commit(std::int16_t handle) {
  file_error = 0;
  return platform_.files().file_commit(handle, file_error);
}

std::int16_t Engine::file_close(std::int16_t handle) {
  file_error = 0;
  return platform_.files().file_close(handle, file_error);
}

std::int16_t Engine::file_delete(const char* path) {
  file_error = 0;
  return platform_.files().file_delete(path, file_error);
}

std::int16_t Engine::file_rename(const char* from, const char* to) {
  file_error = 0;
  return platform_.files().file_rename(from, to, file_error);
}

std::int16_t Engine::find_first(const char* pattern, std::uint16_t attributes, FindRecord& record) {
  file_error = 0;
  const std::int16_t result = platform_.files().find_first(pattern, attributes, record, file_error);
  // The queue scan loops on file_error, so "none found" must show there.
  if (result != 0 && file_error == 0) file_error = 0xFFFF;
  return result;
}

std::int16_t Engine::find_next(FindRecord& record) {
  file_error = 0;
  const std::int16_t result = platform_.files().find_next(record, file_error);
  if (result != 0 && file_error == 0) file_error = 0xFFFF;
  return result;
}

}  // namespace qrv::engine
