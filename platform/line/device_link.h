// A symbolic link that gives a device a fixed name for other programs, as
// qrv-modem's --link names its pseudo-terminal (whose own name changes from
// run to run).
//
// The link is made only where nothing is, or over a link that a program left
// behind when it ended without removing it: one whose target is gone (a
// pseudo-terminal's node goes with its master, even on kill -9), or was made
// after the link (a new terminal with the old one's number). A link to a
// device that was there when the link was made belongs to a program that
// runs, and anything else at the path (a file, a directory) is not ours to
// replace: both are refused. The link is removed at the end only while it
// still leads to the device it was made for, so a link that someone else has
// put there since is left alone.
#pragma once

#include <string>

namespace qrv::line {

class DeviceLink {
 public:
  DeviceLink() = default;
  ~DeviceLink() { remove(); }
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // Makes `path` a link to `target`. Empty on success; otherwise why not, with
  // nothing changed.
  [[nodiscard]] std::string make(const std::string& path, const std::string& target);
  // Removes the link if it still leads to the target it was made for.
  void remove();

  bool made() const { return !path_.empty(); }

 private:
  std::string path_;
  std::string target_;
};

}  // namespace qrv::line
