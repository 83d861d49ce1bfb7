// A temporary station directory for the tool tests, and a snapshot of
// everything in it, so that a test can show that a refused command changed
// nothing.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "testing/temp_dir.h"

namespace qrv::tools::testing {

class ToolDir {
 public:
  std::string path() const { return dir_.path(); }
  std::string file(const std::string& rel) const { return dir_.file(rel); }

  void write(const std::string& rel, const std::string& bytes) const { dir_.write(rel, bytes); }
  std::string read(const std::string& rel) const { return dir_.read(rel); }
  bool exists(const std::string& rel) const { return dir_.has(rel); }

  // Every file below the directory with its content (directories as "<dir>").
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      const std::string rel = std::filesystem::relative(entry.path(), dir_.path()).string();
      files[rel] = entry.is_directory() ? "<dir>" : read(rel);
    }
    return files;
  }

 private:
  ::qrv::testing::TempDir dir_{"qrv-tools"};
};

}  // namespace qrv::tools::testing
