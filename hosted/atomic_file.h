// Files of a station written so that a running station never sees them half
// done.
//
// The content is written under a temporary name first and flushed to the
// disk; only then does it get its final name, in one step. The temporary name
// begins with a dot and is no DOS 8.3 name, so no directory search of a
// station ever reports it. When anything fails, the temporary file is removed
// again and the directory is as it was.
//
// With it, the other host file calls of the tools, by host path (outside the
// DOS names): whole reads and directories.
#pragma once

#include <string>
#include <string_view>

namespace qrv::hosted {

enum class Placement {
  create_only,  // fails when the final name exists, never replacing a file
  replace,      // an existing file of that name is replaced
};

enum class Durability {
  synced,  // the content and the new name reach the disk before the call returns
  none,    // left to the system: for a file that only says what is current
};

// Writes `bytes` to `dir`/`name`. "" on success, else the reason. With
// create_only, `name_taken` reports that the name existed (so a caller can
// try another one).
std::string write_file_atomically(const std::string& dir, const std::string& name,
                                  std::string_view bytes, Placement placement,
                                  bool* name_taken = nullptr,
                                  Durability durability = Durability::synced);

// The whole content of a host file; false when it cannot be read, with the
// reason in `why` when it is given: "it is a directory", "it is not an
// ordinary file", or the system's own words.
bool read_host_file(const std::string& path, std::string& out, std::string* why = nullptr);

// Makes a directory (mode 0755 less the umask); "" on success, else why not.
std::string make_host_directory(const std::string& path);
// Whether the path leads to a directory (following symbolic links).
bool is_host_directory(const std::string& path);

// Gives the file `from` the name `to` in one step; with Placement::create_only
// it fails when `to` exists. "" on success, else the reason.
std::string rename_host_file(const std::string& from, const std::string& to, Placement placement);
// Removes a file; "" on success, else the reason.
std::string remove_host_file(const std::string& path);
// Takes the file out of the stations' sight in one step: it gets a temporary
// name beside it (no DOS name, as the temporary files above). "" on success,
// with that name in `hidden`; else the reason.
std::string hide_host_file(const std::string& path, std::string& hidden);

// Adds `text` at the end of `dir`/`name`, making the file when it is not
// there (mode 0644 less the umask); it lands at the end even when the file
// grew meanwhile. "" on success, else the reason.
std::string append_to_host_file(const std::string& dir, const std::string& name,
                                std::string_view text);

// Whether the program's standard input is a terminal (a user who typed no
// file name would otherwise wait for input nobody means to give).
bool standard_input_is_terminal();
// Whether its standard output is one (a journal or a pipe wants whole lines).
bool standard_output_is_terminal();

}  // namespace qrv::hosted
