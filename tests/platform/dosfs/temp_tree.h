// A temporary host directory tree for the dosfs tests: a root that a DosFs is
// given, and a sibling directory outside it that escapes try to reach.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/temp_dir.h"

namespace qrv::dosfs::testing {

class TempTree {
 public:
  TempTree() {
    std::filesystem::create_directory(root());
    std::filesystem::create_directory(outside());
  }

  std::filesystem::path root() const { return top() / "root"; }
  std::filesystem::path outside() const { return top() / "outside"; }

  // Paths relative to the root.
  void write(const std::string& rel, const std::string& content) const {
    std::ofstream out(root() / rel, std::ios::binary | std::ios::trunc);
    out << content;
  }
  std::string read(const std::string& rel) const { return read_path(root() / rel); }
  // A symbolic link counts by itself, wherever it leads.
  bool exists(const std::string& rel) const {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(root() / rel, ignored));
  }
  void mkdir(const std::string& rel) const { std::filesystem::create_directory(root() / rel); }
  void symlink(const std::string& target, const std::string& rel) const {
    ASSERT_EQ(::symlink(target.c_str(), (root() / rel).c_str()), 0);
  }

  static std::string read_path(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path top() const { return dir_.path(); }

  ::qrv::testing::TempDir dir_{"dosfs"};
};

}  // namespace qrv::dosfs::testing
