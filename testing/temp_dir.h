// A directory of its own under the system's temporary directory, for a test
// or a simulation: made when the TempDir is, and removed with everything in
// it (read-only parts too) when it goes.
#pragma once

#include <string>
#include <string_view>

namespace qrv::testing {

class TempDir {
 public:
  // The directory is named `prefix` and six random characters, e.g.
  // /tmp/qrv-engine-x1Y2z3. Throws std::runtime_error when it cannot be made.
  explicit TempDir(std::string_view prefix = "qrv-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The host path of `rel` (slashes allowed) below the directory.
  std::string file(std::string_view rel) const;
  // Writes a whole file, making the missing directories on the way.
  void write(std::string_view rel, std::string_view bytes) const;
  // The whole file; "" when it cannot be read.
  std::string read(std::string_view rel) const;
  // Whether `rel` exists (a symbolic link counts by where it leads).
  bool has(std::string_view rel) const;

 private:
  std::string path_;
};

}  // namespace qrv::testing
