#include "platform/dosfs/dos_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "platform/dosfs/dos_names.h"

namespace qrv::dosfs {

std::uint16_t dos_error_of_errno(int host_errno, std::uint16_t otherwise) {
  switch (host_errno) {
    case ENOENT:
      return dos_error::file_not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
      return dos_error::path_not_found;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP:
    case EEXIST:
    case ETXTBSY:
      return dos_error::access_denied;
    case EMFILE:
    case ENFILE:
      return dos_error::too_many_open_files;
    case EBADF:
      return dos_error::invalid_handle;
    case ENOSPC:
    case EDQUOT:
      return dos_error::disk_full;
    default:
      return otherwise;
  }
}

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

std::string join(const std::string& dir_rel, std::string_view name) {
  if (dir_rel.empty()) return std::string(name);
  std::string out = dir_rel;
  out += '/';
  out += name;
  return out;
}

// The lstat of `rel` (relative to the root, free of links).
bool lstat_beneath(int root_fd, const std::string& rel, struct stat& st) {
  return fstatat(root_fd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (dos_upper(a[i]) != dos_upper(b[i])) return false;
  }
  return true;
}

// Splits a DOS path into its components, refusing every form that names a
// place outside the root and every component that is not an 8.3 name. "."
// stays in the list (the current directory); "NAME." becomes "NAME".
std::uint16_t split_path(std::string_view path, std::vector<std::string>& out) {
  out.clear();
  if (path.empty()) return dos_error::path_not_found;
  // A leading separator is the drive's own root and a colon names a drive:
  // both lie outside the directory the station is given.
  if (is_separator(path.front())) return dos_error::access_denied;
  if (path.find(':') != std::string_view::npos) return dos_error::access_denied;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  // ".." is refused even where it would come back inside: no caller needs it,
  // and refusing it outright leaves nothing to get wrong.
  for (const std::string& c : out) {
    if (c == "..") return dos_error::access_denied;
  }
  for (std::string& c : out) {
    if (c == ".") continue;
    if (c.size() > 1 && c.back() == '.' && c.find('.') == c.size() - 1) c.pop_back();
    if (!is_valid_name(c)) return dos_error::path_not_found;
  }
  return dos_error::none;
}

void put16(std::uint8_t* at, std::uint16_t value) {
  at[0] = std::uint8_t(value & 0xFF);
  at[1] = std::uint8_t(value >> 8);
}

void put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = std::uint8_t(value >> (8 * i));
}

std::uint32_t get32(const std::uint8_t* at) {
  return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
         std::uint32_t(at[3]) << 24;
}

// The DOS packed time (low half) and date (high half) of a host time, in
// local time. DOS dates run from 1980 to 2107; times outside are clamped to
// the nearest end, so an old host file shows 1980-01-01 00:00:00.
std::uint32_t dos_date_time_of(std::time_t when) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return (1u << 5 | 1u) << 16;
  int year = local.tm_year + 1900;
  if (year < 1980) return (1u << 5 | 1u) << 16;
  if (year > 2107) {
    year = 2107;
    local.tm_mon = 11;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 58;
  }
  const int second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
  const auto time = std::uint16_t(local.tm_hour << 11 | local.tm_min << 5 | second / 2);
  const auto date = std::uint16_t((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  return std::uint32_t(date) << 16 | time;
}

// The state area of a find record: slot + 1 (0 for no running search), the
// generation of the search in that slot, and the position of the next name.
constexpr std::size_t state_slot = 0;
constexpr std::size_t state_generation = 1;
constexpr std::size_t state_position = 5;
static_assert(state_position + 4 <= FindRecord::search_state_size);

void end_search_state(FindRecord& record) {
  std::memset(record.bytes + FindRecord::search_state_offset, 0, FindRecord::search_state_size);
}

}  // namespace

DosFs::DosFs(std::string_view host_root) {
  const std::string root(host_root);
  char* real = realpath(root.c_str(), nullptr);
  if (real == nullptr) return;
  root_real_ = real;
  std::free(real);
  root_fd_ = open(root_real_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

DosFs::~DosFs() {
  if (root_fd_ >= 0) close(root_fd_);
}

std::string DosFs::full(const std::string& rel) const {
  if (rel.empty()) return root_real_;
  if (root_real_ == "/") return "/" + rel;
  return root_real_ + "/" + rel;
}

bool DosFs::inside_root(const std::string& host_real, std::string& rel) const {
  if (host_real == root_real_) {
    rel.clear();
    return true;
  }
  const std::string prefix = root_real_ == "/" ? "/" : root_real_ + "/";
  if (host_real.compare(0, prefix.size(), prefix) != 0) return false;
  rel = host_real.substr(prefix.size());
  return true;
}

// The rule: the host name spelled exactly as asked wins, else the first in
// byte order of the names that differ from it only in case. A directory can
// hold thousands of queued files, so the names are asked for one by one
// rather than by reading the directory: first as asked, then every other
// spelling in byte order (the first one there wins), as long as there are
// few of them. The all-upper-case spelling, the one the stations create, is
// the first of them in byte order. Only a name with more letters than that,
// in neither of those two spellings, is looked for in the whole directory.
bool DosFs::find_entry(const std::string& dir_rel, std::string_view component, std::string& host,
                       bool& is_link) {
  struct stat st {};
  const auto found = [&](std::string_view name) {
    if (!lstat_beneath(root_fd_, join(dir_rel, name), st)) return false;
    host = name;
    is_link = S_ISLNK(st.st_mode);
    return true;
  };
  if (found(component)) return true;
  std::size_t letters[name_text_size];
  std::size_t letter_count = 0;
  for (std::size_t i = 0; i < component.size() && letter_count < std::size(letters); ++i) {
    if (dos_upper(component[i]) != dos_lower(component[i])) letters[letter_count++] = i;
  }
  // With bit (letter_count - 1 - j) of `lower` standing for letter j in lower
  // case, counting `lower` up walks the spellings in byte order.
  const bool all_spellings = letter_count <= spelling_letters_max;
  const std::uint32_t spellings = all_spellings ? 1u << letter_count : 1u;
  std::string spelling(component);
  for (std::uint32_t lower = 0; lower < spellings; ++lower) {
    for (std::size_t j = 0; j < letter_count; ++j) {
      const char c = component[letters[j]];
      const bool in_lower = (lower >> (letter_count - 1 - j)) & 1u;
      spelling[letters[j]] = in_lower ? dos_lower(c) : dos_upper(c);
    }
    if (spelling != component && found(spelling)) return true;
  }
  if (all_spellings) return false;
  // The entry may go between the listing and the look at it.
  std::string listed;
  return find_entry_in_listing(dir_rel, component, listed) && found(listed);
}

bool DosFs::find_entry_in_listing(const std::string& dir_rel, std::string_view component,
                                  std::string& host) {
  DIR* dir = opendir(full(dir_rel).c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !same_ignoring_case(name, component)) continue;
    if (name == component) {
      host = name;
      found = true;
      break;
    }
    if (!found || name < std::string_view(host)) host = name;
    found = true;
  }
  closedir(dir);
  return found;
}

std::uint16_t DosFs::step_into(const std::string& dir_rel, std::string_view component,
                               std::string& next_rel) {
  if (component == ".") {
    next_rel = dir_rel;
    return dos_error::none;
  }
  std::string host;
  bool is_link = false;
  if (!find_entry(dir_rel, component, host, is_link)) return dos_error::path_not_found;
  char* real = realpath(full(join(dir_rel, host)).c_str(), nullptr);
  if (real == nullptr) return dos_error::path_not_found;
  const std::string real_path(real);
  std::free(real);
  if (!inside_root(real_path, next_rel)) return dos_error::access_denied;
  struct stat st {};
  if (stat(real_path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return dos_error::path_not_found;
  }
  return dos_error::none;
}

std::uint16_t DosFs::resolve(std::string_view dos_path, Resolved& out) {
  if (!valid()) return dos_error::path_not_found;
  std::vector<std::string> components;
  if (const auto error = split_path(dos_path, components)) return error;
  std::string dir_rel;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    std::string next;
    if (const auto error = step_into(dir_rel, components[i], next)) return error;
    dir_rel = next;
  }
  const std::string& last = components.back();
  if (last == ".") return dos_error::path_not_found;
  out.dir_rel = dir_rel;
  bool is_link = false;
  out.exists = find_entry(dir_rel, last, out.entry, is_link);
  if (!out.exists) {
    out.entry = last;
    return dos_error::none;
  }
  if (!is_link) {
    out.target_rel = join(dir_rel, out.entry);
    return dos_error::none;
  }
  // A link is followed only when it leads to something inside the root. A
  // dangling link is refused too: creating through it would make a file
  // wherever it points.
  char* real = realpath(full(join(dir_rel, out.entry)).c_str(), nullptr);
  if (real == nullptr) return dos_error::access_denied;
  const std::string real_path(real);
  std::free(real);
  if (!inside_root(real_path, out.target_rel)) return dos_error::access_denied;
  return dos_error::none;
}

std::uint16_t DosFs::resolve_directory(std::string_view dos_dir, std::string& dir_rel) {
  dir_rel.clear();
  if (dos_dir.empty()) return dos_error::none;
  std::vector<std::string> components;
  if (const auto error = split_path(dos_dir, components)) return error;
  for (const std::string& component : components) {
    std::string next;
    if (const auto error = step_into(dir_rel, component, next)) return error;
    dir_rel = next;
  }
  return dos_error::none;
}

namespace {

// Opens `rel` (relative to the root, free of links) one component at a time
// without following any symbolic link, so that a link put in place after the
// path was checked ends the open instead of leading out of the root.
int open_beneath(int root_fd, const std::string& rel, int flags, mode_t mode) {
  int dir = root_fd;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    const std::string component =
        rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const bool last = slash == std::string::npos;
    const int fd =
        last ? openat(dir, component.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
             : openat(dir, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    if (dir != root_fd) close(dir);
    errno = saved;
    if (fd < 0 || last) return fd;
    dir = fd;
    start = slash + 1;
  }
}

// Checks that an open descriptor is a regular file; the open used O_NONBLOCK
// so that a FIFO in the tree cannot hang it. The flag stays: reads and writes
// of a regular file do not look at it, and a queue scan opens every queued
// file, so one system call less per open counts in a large queue.
std::uint16_t keep_regular_file(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return dos_error::access_denied;
  return dos_error::none;
}

}  // namespace

int DosFs::open_dir_beneath(const std::string& dir_rel) {
  if (dir_rel.empty()) return openat(root_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return open_beneath(root_fd_, dir_rel, O_RDONLY | O_DIRECTORY, 0);
}

std::uint16_t DosFs::open_regular_file(const std::string& rel, int& fd, Access access) {
  const int mode = access == Access::read_only ? O_RDONLY : O_RDWR;
  const int opened = open_beneath(root_fd_, rel, mode | O_NONBLOCK, 0);
  if (opened < 0) return dos_error_of_errno(errno, dos_error::access_denied);
  if (const auto error = keep_regular_file(opened)) {
    close(opened);
    return error;
  }
  fd = opened;
  return dos_error::none;
}

std::uint16_t DosFs::open_file(std::string_view dos_path, int& fd, Access access) {
  fd = -1;
  // Nearly every open names a file in the root spelled on the host exactly
  // as asked (the queue scan opens each queued file by the name its search
  // reported). That spelling wins whatever else the directory holds, so such
  // a file is opened at once; anything else, a failure included, goes
  // through the whole resolution, which also gives a failure its code.
  std::vector<std::string> components;
  if (valid() && split_path(dos_path, components) == dos_error::none && components.size() == 1 &&
      components[0] != "." && open_regular_file(components[0], fd, access) == dos_error::none) {
    return dos_error::none;
  }
  Resolved resolved;
  if (const auto error = resolve(dos_path, resolved)) return error;
  if (!resolved.exists) return dos_error::file_not_found;
  if (resolved.target_rel.empty()) return dos_error::access_denied;  // the root itself
  return open_regular_file(resolved.target_rel, fd, access);
}

std::uint16_t DosFs::create_file(std::string_view dos_path, std::uint16_t attributes,
                                 CreatedFile& out) {
  out = CreatedFile{};
  if (attributes & (dos_attribute::directory | dos_attribute::volume_label)) {
    return dos_error::access_denied;
  }
  Resolved resolved;
  if (const auto error = resolve(dos_path, resolved)) return error;
  const int dir_fd = open_dir_beneath(resolved.dir_rel);
  if (dir_fd < 0) return dos_error_of_errno(errno, dos_error::path_not_found);
  int fd = -1;
  if (resolved.exists) {
    if (resolved.target_rel.empty()) {
      close(dir_fd);
      return dos_error::access_denied;
    }
    fd = open_beneath(root_fd_, resolved.target_rel, O_RDWR | O_NONBLOCK, 0);
  } else {
    // O_EXCL: a name that appeared since the lookup (a link, say) is not
    // followed; the create fails instead.
    const mode_t mode = (attributes & dos_attribute::read_only) ? 0444 : 0666;
    fd = openat(dir_fd, resolved.entry.c_str(),
                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    out.new_file = true;
  }
  if (fd < 0) {
    const auto error = dos_error_of_errno(errno, dos_error::access_denied);
    close(dir_fd);
    return error;
  }
  std::uint16_t error = keep_regular_file(fd);
  if (error == dos_error::none && resolved.exists && ftruncate(fd, 0) != 0) {
    error = dos_error_of_errno(errno, dos_error::access_denied);
  }
  if (error != dos_error::none) {
    close(fd);
    close(dir_fd);
    out = CreatedFile{};
    return error;
  }
  out.fd = fd;
  out.dir_fd = dir_fd;
  return dos_error::none;
}

std::uint16_t DosFs::delete_file(std::string_view dos_path) {
  Resolved resolved;
  if (const auto error = resolve(dos_path, resolved)) return error;
  if (!resolved.exists) return dos_error::file_not_found;
  struct stat st {};
  if (stat(full(resolved.target_rel).c_str(), &st) != 0) return dos_error::file_not_found;
  // DOS removes neither a directory nor a read-only file this way.
  if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) return dos_error::access_denied;
  const int dir_fd = open_dir_beneath(resolved.dir_rel);
  if (dir_fd < 0) return dos_error_of_errno(errno, dos_error::path_not_found);
  const int result = unlinkat(dir_fd, resolved.entry.c_str(), 0);
  const int saved = errno;
  close(dir_fd);
  if (result != 0) return dos_error_of_errno(saved, dos_error::access_denied);
  return dos_error::none;
}

std::uint16_t DosFs::host_path(std::string_view dos_path, std::string& out) {
  Resolved resolved;
  if (const auto error = resolve(dos_path, resolved)) return error;
  if (!resolved.exists) return dos_error::file_not_found;
  out = full(resolved.target_rel);
  return dos_error::none;
}

std::uint16_t DosFs::find_first(std::string_view pattern, std::uint16_t attributes,
                                FindRecord& record) {
  std::memset(record.bytes, 0, sizeof(record.bytes));
  if (!valid()) return dos_error::path_not_found;
  if (pattern.empty()) return dos_error::path_not_found;
  if (is_separator(pattern.front()) || pattern.find(':') != std::string_view::npos) {
    return dos_error::access_denied;
  }
  std::size_t cut = pattern.size();
  while (cut > 0 && !is_separator(pattern[cut - 1])) --cut;
  const std::string_view dir_part = cut == 0 ? std::string_view() : pattern.substr(0, cut - 1);
  const std::string_view name_part = pattern.substr(cut);
  if (name_part == "..") return dos_error::access_denied;
  std::string dir_rel;
  if (const auto error = resolve_directory(dir_part, dir_rel)) return error;
  FcbName wanted;
  if (!to_fcb_pattern(name_part, wanted)) return dos_error::path_not_found;
  if ((attributes & 0xFF) == dos_attribute::volume_label) return dos_error::no_more_files;

  std::vector<SearchEntry> entries;
  DIR* dir = opendir(full(dir_rel).c_str());
  if (dir == nullptr) return dos_error_of_errno(errno, dos_error::path_not_found);
  while (const dirent* entry = readdir(dir)) {
    FcbName name;
    if (!to_fcb(entry->d_name, name) || !fcb_matches(wanted, name)) continue;
    char text[name_text_size];
    fcb_to_text(name, text);
    entries.push_back({text, entry->d_name});
  }
  closedir(dir);
  // Several host names that differ only in case are one DOS name. The one
  // reported is the one an open of the reported (upper-case) name reaches:
  // the host name spelled in upper case, else the first in byte order.
  std::sort(entries.begin(), entries.end(), [](const SearchEntry& a, const SearchEntry& b) {
    if (a.upper != b.upper) return a.upper < b.upper;
    const bool a_exact = a.host == a.upper;
    const bool b_exact = b.host == b.upper;
    if (a_exact != b_exact) return a_exact;
    return a.host < b.host;
  });
  entries.erase(
      std::unique(entries.begin(), entries.end(),
                  [](const SearchEntry& a, const SearchEntry& b) { return a.upper == b.upper; }),
      entries.end());

  std::size_t slot = 0;
  for (std::size_t i = 0; i < searches_max; ++i) {
    if (!searches_[i].in_use) {
      slot = i;
      break;
    }
    if (searches_[i].last_used < searches_[slot].last_used) slot = i;
  }
  Search& search = searches_[slot];
  search.in_use = true;
  search.generation = next_generation_++;
  search.attributes = std::uint8_t(attributes & 0xFF);
  search.dir_rel = dir_rel;
  search.entries = std::move(entries);
  return deliver(search, slot, 0, record);
}

std::uint16_t DosFs::find_next(FindRecord& record) {
  const std::uint8_t* state = record.bytes + FindRecord::search_state_offset;
  const std::size_t slot_mark = state[state_slot];
  const std::uint32_t generation = get32(state + state_generation);
  const std::uint32_t position = get32(state + state_position);
  if (slot_mark == 0 || slot_mark > searches_max) {
    end_search_state(record);
    return dos_error::no_more_files;
  }
  const std::size_t slot = slot_mark - 1;
  Search& search = searches_[slot];
  if (!search.in_use || search.generation != generation) {
    end_search_state(record);
    return dos_error::no_more_files;
  }
  return deliver(search, slot, position, record);
}

std::uint16_t DosFs::deliver(Search& search, std::size_t slot, std::uint32_t position,
                             FindRecord& record) {
  for (std::size_t i = position; i < search.entries.size(); ++i) {
    const SearchEntry& entry = search.entries[i];
    struct stat st {};
    if (!lstat_beneath(root_fd_, join(search.dir_rel, entry.host), st)) {
      continue;  // deleted since the search began
    }
    if (S_ISLNK(st.st_mode)) {
      char* real = realpath(full(join(search.dir_rel, entry.host)).c_str(), nullptr);
      if (real == nullptr) continue;
      const std::string real_path(real);
      std::free(real);
      std::string rel;
      if (!inside_root(real_path, rel) || stat(real_path.c_str(), &st) != 0) continue;
    }
    std::uint8_t attributes = 0;
    std::uint32_t size = 0;
    if (S_ISDIR(st.st_mode)) {
      if (!(search.attributes & dos_attribute::directory)) continue;
      attributes = dos_attribute::directory;
    } else if (S_ISREG(st.st_mode)) {
      attributes = dos_attribute::archive;
      if (!(st.st_mode & S_IWUSR)) attributes |= dos_attribute::read_only;
      // A host file past 4 GiB shows the largest size the record holds.
      size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : std::uint32_t(st.st_size);
    } else {
      continue;  // devices, FIFOs and sockets have no DOS form
    }
    std::memset(record.bytes, 0, sizeof(record.bytes));
    std::uint8_t* state = record.bytes + FindRecord::search_state_offset;
    state[state_slot] = std::uint8_t(slot + 1);
    put32(state + state_generation, search.generation);
    put32(state + state_position, std::uint32_t(i + 1));
    record.bytes[FindRecord::attributes_offset] = attributes;
    const std::uint32_t stamp = dos_date_time_of(st.st_mtime);
    put16(record.bytes + FindRecord::time_offset, std::uint16_t(stamp & 0xFFFF));
    put16(record.bytes + FindRecord::date_offset, std::uint16_t(stamp >> 16));
    put32(record.bytes + FindRecord::size_offset, size);
    static_assert(name_text_size == FindRecord::name_size);
    std::memcpy(record.bytes + FindRecord::name_offset, entry.upper.c_str(), entry.upper.size());
    search.last_used = ++use_clock_;
    return dos_error::none;
  }
  search.in_use = false;
  search.entries.clear();
  search.dir_rel.clear();
  end_search_state(record);
  return dos_error::no_more_files;
}

}  // namespace qrv::dosfs
