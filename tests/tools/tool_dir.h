// A temporary station directory for the tool tests, and a snapshot of
// everything in it, so that a test can show that a refused command changed
// nothing.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace qrv::tools::testing {

class ToolDir {
 public:
  ToolDir() {
    std::string base = (std::filesystem::temp_directory_path() / "qrv-tools-XXXXXX").string();
    EXPECT_NE(mkdtemp(base.data()), nullptr);
    path_ = base;
  }
  ~ToolDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ToolDir(const ToolDir&) = delete;
  ToolDir& operator=(const ToolDir&) = delete;

  std::string path() const { return path_.string(); }
  std::string file(const std::string& rel) const { return (path_ / rel).string(); }

  void write(const std::string& rel, const std::string& bytes) const {
    std::ofstream(path_ / rel, std::ios::binary) << bytes;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(path_ / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool exists(const std::string& rel) const { return std::filesystem::exists(path_ / rel); }

  // Every file below the directory with its content (directories as "<dir>").
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
      const std::string rel = std::filesystem::relative(entry.path(), path_).string();
      files[rel] = entry.is_directory() ? "<dir>" : read(rel);
    }
    return files;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace qrv::tools::testing
