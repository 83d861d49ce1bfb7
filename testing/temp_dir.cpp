/*
 * Gives a test its own directory: mkdtemp makes it and fixes path_, which the other methods join
 * with a relative name. Writing and reading open a stream that closes before the call returns.
 * Destruction first restores permissions, then deletes the tree.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qrv::testing {

TempDir::TempDir(std::string_view prefix) {
  // mkdtemp writes the chosen name over the X's, so it needs a mutable string.
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary directory " + pattern + ": " +
                             std::strerror(errno));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Read-only directories and files would stop remove_all; give them back.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    // chmod follows links and would change a target outside the directory. A directory gets its
    // mode before the iterator descends into it.
    if (!entry.is_symlink()) ::chmod(entry.path().c_str(), 0755);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view rel) const {
  // An absolute `rel` would replace path_ instead of extending it.
  return (std::filesystem::path(path_) / rel).string();
}

void TempDir::write(std::string_view rel, std::string_view bytes) const {
  const std::filesystem::path target = file(rel);
  std::error_code ignored;
  std::filesystem::create_directories(target.parent_path(), ignored);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::read(std::string_view rel) const {
  std::ifstream in(file(rel), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::has(std::string_view rel) const {
  std::error_code ignored;
  return std::filesystem::exists(file(rel), ignored);
}

}  // namespace qrv::testing
