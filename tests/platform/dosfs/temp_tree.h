// A temporary host directory tree for the dosfs tests: a root that a DosFs is
// given, and a sibling directory outside it that escapes try to reach.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qrv::dosfs::testing {

class TempTree {
 public:
  TempTree() {
    std::string base = (std::filesystem::temp_directory_path() / "dosfs-XXXXXX").string();
    char* made = mkdtemp(base.data());
    EXPECT_NE(made, nullptr);
    top_ = base;
    std::filesystem::create_directory(root());
    std::filesystem::create_directory(outside());
  }
  ~TempTree() {
    std::error_code ignored;
    // Read-only directories and files would stop remove_all; give them back.
    for (auto& entry : std::filesystem::recursive_directory_iterator(top_, ignored)) {
      if (!entry.is_symlink()) chmod(entry.path().c_str(), 0755);
    }
    std::filesystem::remove_all(top_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  std::filesystem::path root() const { return top_ / "root"; }
  std::filesystem::path outside() const { return top_ / "outside"; }

  // Paths relative to the root.
  void write(const std::string& rel, const std::string& content) const {
    std::ofstream out(root() / rel, std::ios::binary | std::ios::trunc);
    out << content;
  }
  std::string read(const std::string& rel) const { return read_path(root() / rel); }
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
  std::filesystem::path top_;
};

}  // namespace qrv::dosfs::testing
