// DOS paths on a host directory.
//
// A DosFs is one drive of a station: a host directory (its root) seen through
// DOS names. The station names files with DOS paths relative to the root
// ("I0001", "MAILBOX\SUB\FILE"); DosFs maps them onto host paths:
//
//  - Backslashes and slashes separate components. Every component must be a
//    valid 8.3 name; "NAME." is taken as "NAME", as DOS does.
//  - An existing component is found without regard to case. When several host
//    names differ only in case, the one spelled exactly as asked wins, else
//    the first in byte order, so the choice never depends on the order in
//    which the host lists its directory. A name is found by looking up its
//    spellings one by one (as given, then in upper case, the form the
//    stations create, then the others), so a lookup costs the same in a
//    directory of ten thousand queued files as in an empty one; only a name
//    of more than 6 letters, spelled on the host neither as given nor in
//    upper case, is looked for in a listing of its directory.
//  - A new file is created with the last component spelled as given.
//  - A path never leaves the root. ".." (anywhere), a leading backslash, a
//    drive ("C:") and every path on which a symbolic link leads outside the
//    root are refused with access_denied. Symbolic links that stay inside the
//    root work. The checks resolve the host path against the root's real
//    path, and the file is then opened by walking the resolved path one
//    component at a time without following symbolic links, so a link swapped
//    in after the check makes the open fail instead of leaving the root.
//
// Directory searches fill the 43-byte DOS find record. A search sees only
// host names that are valid 8.3 names, reports them in upper case, and
// delivers them sorted by that upper-case name. "." and ".." are never
// reported. The 21-byte state area of the record names a slot in a small
// table of running searches (the slot keeps the sorted list of names taken
// when the search began) and the position in that list. Every name is looked
// at again when it is delivered, so a file deleted while the search runs is
// passed over, and files created meanwhile are not seen. A search that has
// reported its last name frees its slot; when all slots are busy the one used
// least recently is taken, and a record still naming it ends with
// no_more_files.
//
// Results are DOS error codes (0 for success); nothing throws. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qrv::dosfs {

// The DOS error codes this layer reports.
namespace dos_error {
constexpr std::uint16_t none = 0;
constexpr std::uint16_t invalid_function = 1;  // an origin or mode that does not exist
constexpr std::uint16_t file_not_found = 2;
constexpr std::uint16_t path_not_found = 3;  // a missing directory or an invalid name
constexpr std::uint16_t too_many_open_files = 4;
constexpr std::uint16_t access_denied = 5;  // also every escape from the root
constexpr std::uint16_t invalid_handle = 6;
constexpr std::uint16_t invalid_data = 13;  // a byte count the call cannot report
constexpr std::uint16_t no_more_files = 18;
constexpr std::uint16_t seek_error = 25;
constexpr std::uint16_t write_fault = 29;
constexpr std::uint16_t read_fault = 30;
constexpr std::uint16_t general_failure = 31;
constexpr std::uint16_t disk_full = 39;
}  // namespace dos_error

// Attribute bits of a directory entry and of a search request.
namespace dos_attribute {
constexpr std::uint8_t read_only = 0x01;
constexpr std::uint8_t hidden = 0x02;
constexpr std::uint8_t system = 0x04;
constexpr std::uint8_t volume_label = 0x08;
constexpr std::uint8_t directory = 0x10;
constexpr std::uint8_t archive = 0x20;
}  // namespace dos_attribute

// The 43-byte record a directory search fills and continues, in DOS layout.
// The engine's find record has the same layout (hosted/host_files.cpp checks
// that where it hands one over).
struct FindRecord {
  static constexpr std::size_t search_state_offset = 0;  // 21 bytes, the searcher's own
  static constexpr std::size_t search_state_size = 21;
  static constexpr std::size_t attributes_offset = 21;
  static constexpr std::size_t time_offset = 22;  // DOS packed time, low byte first
  static constexpr std::size_t date_offset = 24;  // DOS packed date, low byte first
  static constexpr std::size_t size_offset = 26;  // 32-bit size, low byte first
  static constexpr std::size_t name_offset = 30;  // NUL-terminated 8.3 name, upper case
  static constexpr std::size_t name_size = 13;
  static constexpr std::size_t record_size = 43;

  std::uint8_t bytes[record_size];

  std::uint32_t size() const {
    return std::uint32_t(bytes[size_offset]) | std::uint32_t(bytes[size_offset + 1]) << 8 |
           std::uint32_t(bytes[size_offset + 2]) << 16 |
           std::uint32_t(bytes[size_offset + 3]) << 24;
  }
  const char* name() const { return reinterpret_cast<const char*>(bytes + name_offset); }
};
static_assert(sizeof(FindRecord) == 43);
static_assert(FindRecord::name_offset + FindRecord::name_size == FindRecord::record_size);

// The DOS error code of a host errno value.
std::uint16_t dos_error_of_errno(int host_errno, std::uint16_t otherwise);

class DosFs {
 public:
  static constexpr std::size_t searches_max = 8;

  // A file made by create_file: its descriptor and, so that the new directory
  // entry can be made durable, a descriptor of the directory holding it.
  struct CreatedFile {
    int fd = -1;
    int dir_fd = -1;
    bool new_file = false;  // false when an existing file was truncated
  };

  // The root must be an existing directory; when it is not, valid() is false
  // and every call fails with path_not_found.
  explicit DosFs(std::string_view host_root);
  ~DosFs();
  DosFs(const DosFs&) = delete;
  DosFs& operator=(const DosFs&) = delete;

  bool valid() const { return root_fd_ >= 0; }
  // The real (symlink-free) host path of the root.
  const std::string& root() const { return root_real_; }

  // How open_file opens: a file the host lets this process only read (a
  // setup file written by another user, for example) opens read_only.
  enum class Access { read_write, read_only };

  // Opens an existing regular file, for reading and writing unless asked for
  // reading only; `fd` is a host descriptor the caller closes.
  std::uint16_t open_file(std::string_view dos_path, int& fd, Access access = Access::read_write);
  // Creates a file, or truncates the existing one the path names. Attribute
  // read_only makes the host file read-only (the descriptor still writes);
  // directory and volume_label are refused; the others have no host meaning.
  std::uint16_t create_file(std::string_view dos_path, std::uint16_t attributes, CreatedFile& out);
  // Removes a file's directory entry (a symbolic link itself, not its target).
  std::uint16_t delete_file(std::string_view dos_path);
  // The real host path of an existing file or directory.
  std::uint16_t host_path(std::string_view dos_path, std::string& out);

  // pattern: an optional directory part and a name with wildcards. Attributes
  // 0 finds ordinary files; directory adds directories; volume_label alone
  // finds nothing (a host directory has no label).
  std::uint16_t find_first(std::string_view pattern, std::uint16_t attributes, FindRecord& record);
  std::uint16_t find_next(FindRecord& record);

 private:
  // A path resolved under the root; every *_rel path is relative to the root
  // (empty for the root itself) and free of symbolic links.
  struct Resolved {
    std::string dir_rel;     // the directory holding the entry
    std::string entry;       // host name of the entry, or the name to create
    bool exists = false;     // the entry is there (and stays inside the root)
    std::string target_rel;  // where the entry leads, when it exists
  };
  struct SearchEntry {
    std::string upper;  // the name as reported
    std::string host;   // the host name it stands for
  };
  struct Search {
    bool in_use = false;
    std::uint32_t generation = 0;
    std::uint64_t last_used = 0;
    std::uint8_t attributes = 0;
    std::string dir_rel;
    std::vector<SearchEntry> entries;
  };

  // A name with at most this many letters is looked up in each of its
  // spellings (2^letters of them) instead of in a listing of its directory.
  static constexpr std::size_t spelling_letters_max = 6;

  std::uint16_t resolve(std::string_view dos_path, Resolved& out);
  std::uint16_t resolve_directory(std::string_view dos_dir, std::string& dir_rel);
  std::uint16_t step_into(const std::string& dir_rel, std::string_view component,
                          std::string& next_rel);
  // The host name of an existing entry, by the rule above, and whether that
  // entry is a symbolic link.
  bool find_entry(const std::string& dir_rel, std::string_view component, std::string& host,
                  bool& is_link);
  bool find_entry_in_listing(const std::string& dir_rel, std::string_view component,
                             std::string& host);
  bool inside_root(const std::string& host_real, std::string& rel) const;
  std::string full(const std::string& rel) const;
  int open_dir_beneath(const std::string& dir_rel);
  // Opens `rel` (relative to the root, free of links) when it is a regular
  // file.
  std::uint16_t open_regular_file(const std::string& rel, int& fd, Access access);
  std::uint16_t deliver(Search& search, std::size_t slot, std::uint32_t position,
                        FindRecord& record);

  std::string root_real_;
  int root_fd_ = -1;
  Search searches_[searches_max];
  std::uint32_t next_generation_ = 1;
  std::uint64_t use_clock_ = 0;
};

}  // namespace qrv::dosfs
