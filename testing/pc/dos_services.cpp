/*
 * Answers INT 21h calls from the model's registers and memory with files on a host directory and a
 * scripted keyboard. serve decodes the registers, hands the work to one method per function and
 * turns its error code into the carry flag and AX. Paths pass through drive_path, and file input
 * and output goes through files_, so the disk's faults apply to it, while directory searches go
 * straight to fs_. access_ remembers how each handle was opened, and dta_ says where searches
 * leave their state.
 */
#include "testing/pc/dos_services.h"

#include <vector>

#include "platform/dosfs/dos_names.h"
#include "testing/pc/model_fault.h"

namespace qrv::testing {
namespace {

namespace dos_error = dosfs::dos_error;
constexpr std::uint16_t invalid_drive = 15;
constexpr std::uint16_t path_max = 128;
// Function 19h counts drives from 0 (C: is 2), but 47h counts from 1 with 0 for the current drive,
// hence the + 1 in current_dir.
constexpr std::uint8_t drive_c_number = 2;  // 0 is A:

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

DosServicesModel::DosServicesModel(PcModel& model, dosfs::DosFs& drive_c,
                                   BiosKeyboardModel& keyboard)
    : model_(model), fs_(drive_c), host_files_(drive_c), keyboard_(keyboard) {
  // DOS starts a program with its transfer area at offset 80h of its PSP. The segment is read
  // once, here, so the model must know it by now.
  dta_ = {0x80, model_.psp_segment()};
}

void DosServicesModel::install() {
  // Each number here needs its case in serve, or the call ends in the default fault. The handlers
  // capture this, so the object must outlive any INT 21h call on the model.
  for (int ah : {0x02, 0x0A, 0x0D, 0x19, 0x1A, 0x2F, 0x33, 0x3C, 0x3D, 0x3E,
                 0x3F, 0x40, 0x41, 0x42, 0x44, 0x47, 0x4E, 0x4F, 0x56, 0x68})
    model_.set_function(0x21, std::uint8_t(ah), [this](pc::Registers& r) { serve(r); });
}

// Stored as given but for the case: drive_path would skip a leading backslash, but function 47h
// would hand it to the program.
void DosServicesModel::set_current_dir(std::string_view dir) {
  current_dir_ = dosfs::dos_upper(dir);
}

// Collects the components on a stack, so that ".." can take back the one before it. With the
// current directory DATA, "C:..\O1" pushes DATA, pops it and gives "O1"; "C:\..\O1" finds the
// stack empty and is refused. out is left alone on failure.
bool DosServicesModel::drive_path(std::string_view dos_path, std::string& out) const {
  if (dos_path.size() >= 2 && dos_path[1] == ':') {
    if (dosfs::dos_upper(dos_path[0]) != 'C') return false;
    dos_path.remove_prefix(2);
  }
  std::vector<std::string> parts;
  const auto add_components = [&](std::string_view text) {
    while (!text.empty()) {
      std::size_t cut = 0;
      while (cut < text.size() && !is_separator(text[cut])) ++cut;
      const std::string_view part = text.substr(0, cut);
      // Steps over the separator too, except at the end of the text, where there is none to
      // remove.
      text.remove_prefix(cut < text.size() ? cut + 1 : cut);
      // An empty component comes from a leading, trailing or doubled separator and counts for
      // nothing.
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
        continue;
      }
      parts.emplace_back(part);
    }
    return true;
  };
  // Tested after the drive letter is gone, so "C:O1" is relative and "C:\O1" is not. An empty path
  // names the current directory itself.
  if (dos_path.empty() || !is_separator(dos_path.front())) {
    if (!add_components(current_dir_)) return false;
  }
  if (!add_components(dos_path)) return false;
  out.clear();
  for (const std::string& part : parts) out += (out.empty() ? "" : "\\") + part;
  return true;
}

std::string DosServicesModel::read_text(pc::FarPointer at) const {
  // One more than any DOS path, so that a longer one is refused.
  return model_.peek_string(at, path_max + 1);
}

bool DosServicesModel::file_handle(std::uint16_t handle, Access& access) const {
  // The range check comes first because the handle is the program's own number and indexes access_
  // next.
  if (handle < hosted::HostFiles::first_handle || handle >= handles_max) return false;
  access = access_[handle];
  return access != Access::closed;
}

std::uint16_t DosServicesModel::create(std::string_view path, std::uint16_t attributes,
                                       std::uint16_t& handle) {
  std::string own;
  if (path.size() > path_max || !drive_path(path, own)) return dos_error::path_not_found;
  std::uint16_t error = 0;
  const std::int16_t h = files_.file_create(own.c_str(), attributes, error);
  if (error != 0) return error;
  handle = std::uint16_t(h);
  // file_handle takes the handle for open from here on; until this is set, reads and writes are
  // refused as an invalid handle.
  access_[handle] = Access::read_write;
  return 0;
}

std::uint16_t DosServicesModel::open(std::string_view path, std::uint8_t access,
                                     std::uint16_t& handle) {
  // The sharing bits (4-6) are accepted and ignored: one program at a time.
  const std::uint8_t mode = access & 0x07;
  // Only the low three bits choose the mode: 42h is mode 2 with a sharing bit, and 3 to 7 do not
  // exist here.
  if (mode > 2) return dos_error::invalid_function;
  std::string own;
  if (path.size() > path_max || !drive_path(path, own)) return dos_error::path_not_found;
  std::uint16_t error = 0;
  const std::int16_t h = files_.file_open(own.c_str(), error);
  if (error != 0) return error;
  handle = std::uint16_t(h);
  // file_open is not told the mode, so read and write enforce it from this entry.
  access_[handle] = mode == 0 ? Access::read : mode == 1 ? Access::write : Access::read_write;
  return 0;
}

std::uint16_t DosServicesModel::close(std::uint16_t handle) {
  // Closing a standard handle succeeds and changes nothing; it can still be used afterwards.
  if (handle < standard_handles) return 0;
  Access access;
  if (!file_handle(handle, access)) return dos_error::invalid_handle;
  std::uint16_t error = 0;
  files_.file_close(std::int16_t(handle), error);
  // The handle is given up even when file_close reports an error.
  access_[handle] = Access::closed;
  return error;
}

std::uint16_t DosServicesModel::read(std::uint16_t handle, pc::FarPointer buffer,
                                     std::uint16_t count, std::uint16_t& done) {
  Access access;
  if (!file_handle(handle, access)) {
    if (handle < standard_handles)
      throw PcModelFault("INT 21h function 3Fh on standard handle " + std::to_string(handle));
    return dos_error::invalid_handle;
  }
  if (access == Access::write) return dos_error::access_denied;
  std::vector<std::uint8_t> bytes(count);
  std::uint16_t error = 0;
  const std::int16_t n = files_.file_read(std::int16_t(handle), bytes.data(), count, error);
  if (error != 0) return error;
  // Failure is told by error, not by the sign of n: a count of 40000 would be -25536 in the
  // int16_t, and the cast makes it 40000 again. At the end of the file done is 0 and the buffer
  // stays untouched.
  done = std::uint16_t(n);
  if (done > 0) model_.copy_to(buffer, bytes.data(), done);
  return 0;
}

std::uint16_t DosServicesModel::write(std::uint16_t handle, pc::FarPointer buffer,
                                      std::uint16_t count, std::uint16_t& done) {
  // Output to handles 1 and 2 is collected for the tests. The offset wraps within the segment, as
  // on the 8086: after FFFFh comes 0.
  if (handle == 1 || handle == 2) {
    for (std::uint16_t i = 0; i < count; ++i)
      console_output_ += char(model_.peek8({std::uint16_t(buffer.offset + i), buffer.segment}));
    done = count;
    return 0;
  }
  Access access;
  if (!file_handle(handle, access)) {
    if (handle < standard_handles)
      throw PcModelFault("INT 21h function 40h on standard handle " + std::to_string(handle));
    return dos_error::invalid_handle;
  }
  if (access == Access::read) return dos_error::access_denied;
  std::vector<std::uint8_t> bytes(count);
  if (count > 0) model_.copy_from(bytes.data(), buffer, count);
  std::uint16_t error = 0;
  // A move by 0 from the current position (origin 1) only asks where the file stands, for the
  // disk-full count below.
  const std::int32_t before = files_.file_seek(std::int16_t(handle), 0, 1, error);
  // Called even for a count of 0, since that is the request to set the file's length.
  const std::int16_t n = files_.file_write(std::int16_t(handle), bytes.data(), count, error);
  if (error == dos_error::disk_full) {
    // DOS tells a full disk only by the count of what fitted.
    std::uint16_t ignored = 0;
    // The distance moved is what fitted: from 1000 to 1300 makes 300, even if 512 bytes were asked
    // for. The result is 0, so serve clears the carry and the program must compare the counts.
    done = std::uint16_t(files_.file_seek(std::int16_t(handle), 0, 1, ignored) - before);
    return 0;
  }
  if (error != 0) return error;
  done = std::uint16_t(n);
  return 0;
}

std::uint16_t DosServicesModel::remove(std::string_view path) {
  std::string own;
  if (path.size() > path_max || !drive_path(path, own)) return dos_error::path_not_found;
  std::uint16_t error = 0;
  files_.file_delete(own.c_str(), error);
  return error;
}

std::uint16_t DosServicesModel::rename(std::string_view from, std::string_view to) {
  std::string own_from, own_to;
  if (from.size() > path_max || !drive_path(from, own_from)) return dos_error::path_not_found;
  if (to.size() > path_max || !drive_path(to, own_to)) return dos_error::path_not_found;
  std::uint16_t error = 0;
  files_.file_rename(own_from.c_str(), own_to.c_str(), error);
  return error;
}

// The distance is signed for every origin, and position is set only on success.
std::uint16_t DosServicesModel::seek(std::uint16_t handle, std::uint8_t origin,
                                     std::int32_t distance, std::uint32_t& position) {
  Access access;
  if (!file_handle(handle, access)) return dos_error::invalid_handle;
  if (origin > 2) return dos_error::invalid_function;
  std::uint16_t error = 0;
  const std::int32_t at = files_.file_seek(std::int16_t(handle), distance, origin, error);
  if (error != 0) return error;
  position = std::uint32_t(at);
  return 0;
}

std::uint16_t DosServicesModel::find_first(std::string_view pattern, std::uint16_t attributes) {
  std::string own;
  if (pattern.size() > path_max || !drive_path(pattern, own)) return dos_error::path_not_found;
  dosfs::FindRecord record;
  const std::uint16_t error = fs_.find_first(own, attributes, record);
  if (error != 0) return error;
  // Nothing of the search is kept in this class: a program that moves its transfer area between
  // calls switches searches. A failed find first leaves the area as it was.
  model_.copy_to(dta_, record.bytes, sizeof record.bytes);
  return 0;
}

std::uint16_t DosServicesModel::find_next() {
  dosfs::FindRecord record;
  model_.copy_from(record.bytes, dta_, sizeof record.bytes);
  const std::uint16_t error = fs_.find_next(record);
  // DOS keeps the search's state in the transfer area either way.
  model_.copy_to(dta_, record.bytes, sizeof record.bytes);
  return error;
}

std::uint16_t DosServicesModel::commit(std::uint16_t handle) {
  if (handle < standard_handles) return 0;
  Access access;
  if (!file_handle(handle, access)) return dos_error::invalid_handle;
  std::uint16_t error = 0;
  files_.file_commit(std::int16_t(handle), error);
  return error;
}

std::uint16_t DosServicesModel::current_dir(std::uint8_t drive, std::string& out) const {
  if (drive != 0 && drive != drive_c_number + 1) return invalid_drive;
  out = current_dir_;
  return 0;
}

std::uint16_t DosServicesModel::ioctl(std::uint8_t function, std::uint16_t handle,
                                      std::uint16_t& dx, std::uint8_t& status) {
  constexpr std::uint16_t aux_device_word = 0x80C0;
  constexpr std::uint16_t printer_device_word = 0xA8C0;
  Access access = Access::closed;
  const bool is_file = file_handle(handle, access);
  // Past this line a handle that is not an open file is one of the standard ones, 0 to 4.
  if (!is_file && handle >= standard_handles) return dos_error::invalid_handle;
  const bool is_console = handle <= 2;
  switch (function) {
    case 0x00:
      // A file gives just its drive number, with bit 7 clear; the device words have bit 7 set,
      // which is how a program tells them apart.
      dx = is_file       ? drive_c_number
           : is_console  ? console_device_
           : handle == 3 ? aux_device_word
                         : printer_device_word;
      return 0;
    case 0x01:
      if (std::uint8_t(dx >> 8) != 0) return dos_error::invalid_data;
      if (is_file) return dos_error::invalid_function;
      // Handles 0 to 2 share one device word, and only its low byte can be set: 80D3h with DX =
      // 00F3h becomes 80F3h, which turns raw_mode_bit on. For handles 3 and 4 the call succeeds
      // without effect.
      if (is_console) console_device_ = std::uint16_t((console_device_ & 0xFF00) | (dx & 0xFF));
      return 0;
    case 0x06: {
      if (is_console) {
        std::uint16_t key = 0;
        // A program that asks again and again waits meanwhile, as on a PC,
        // for what can change the answer: a key, or an interrupt's work.
        if (handle == 0 && !keyboard_.peek(key))
          model_.idle_until([&] { return keyboard_.peek(key); },
                            model_.loop().now_us() + model_.options().poll_quantum_us);
        // Peeks again, so that a key that came during the wait is reported by this same call. The
        // key stays in the keyboard for whoever reads it.
        status = handle == 0 && keyboard_.peek(key) ? 0xFF : 0x00;
      } else {
        status = 0xFF;
      }
      return 0;
    }
    default:
      throw PcModelFault("INT 21h IOCTL function " + hex_word(function) + " is not in the model");
  }
}

std::uint8_t DosServicesModel::wait_for_key() {
  constexpr loop::micros tick_us = 54925;
  // The limit is in virtual time and starts anew for each key, not for the whole line; at one tick
  // a round it is about 10,900 rounds.
  const loop::micros give_up_us = model_.loop().now_us() + console_wait_limit_us;
  std::uint16_t key = 0;
  while (!keyboard_.peek(key)) {
    if (model_.loop().now_us() >= give_up_us)
      throw PcModelFault("INT 21h function 0Ah waits for a key that no test typed");
    // DOS's console input lets resident programs run while it waits.
    pc::Registers idle;
    model_.interrupt(0x28, idle);
    // The INT 28h handler may come back with interrupts off, and the time below must pass with
    // them on for the timer and other interrupts to be served.
    model_.enable_interrupts();
    model_.idle_for(tick_us);
  }
  // The low byte is the character; the scan code in the high byte is dropped.
  return std::uint8_t(keyboard_.take());
}

// The buffer's first byte is its room, the second receives the count, and the text starts at the
// third. With room 5, "abcd" fits, a fifth character is ignored, and Enter goes to the fifth
// place; the count is then 4, without the Enter.
void DosServicesModel::buffered_input(pc::FarPointer buffer) {
  constexpr std::uint8_t enter = 13;
  constexpr std::uint8_t backspace = 8;
  const std::uint8_t room = model_.peek8(buffer);
  if (room == 0) return;
  std::uint8_t count = 0;
  const auto store = [&](std::uint8_t at, std::uint8_t value) {
    model_.poke8({std::uint16_t(buffer.offset + 2 + at), buffer.segment}, value);
  };
  for (;;) {
    const std::uint8_t c = wait_for_key();
    if (c == enter) {
      store(count, enter);
      console_output_ += '\r';
      break;
    }
    if (c == backspace) {
      if (count > 0) {
        --count;
        // Steps back, blanks the character and steps back again, as a screen needs; on an empty
        // line nothing is echoed.
        console_output_ += "\b \b";
      }
      continue;
    }
    // The last place is kept for the Enter key; DOS refuses more.
    if (count + 1 >= room) continue;
    store(count++, c);
    console_output_ += char(c);
  }
  model_.poke8({std::uint16_t(buffer.offset + 1), buffer.segment}, count);
}

// Cases that return leave the carry flag alone and touch only the registers they name. Cases that
// break end in the common code below, which sets the carry and AX.
void DosServicesModel::serve(pc::Registers& r) {
  const pc::FarPointer ds_dx{r.dx, r.ds};
  std::uint16_t error = 0;
  // Starts as the caller's AX, so a successful function with no result of its own, such as close,
  // leaves AX unchanged.
  std::uint16_t result = r.ax;
  switch (r.ah()) {
    case 0x02:
      console_output_ += char(r.dl());
      r.ax = pc::Registers::word(0x02, r.dl());
      return;
    case 0x0A:
      buffered_input(ds_dx);
      return;
    case 0x0D:  // disk reset: the model's files have no buffers to write
      return;
    case 0x19:
      r.ax = pc::Registers::word(0x19, drive_c_number);
      return;
    case 0x1A:
      dta_ = ds_dx;
      return;
    case 0x2F:
      r.es = dta_.segment;
      r.bx = dta_.offset;
      return;
    case 0x33:
      if (r.al() == 0x00) {
        r.dx = pc::Registers::word(r.dh(), extended_break_ ? 1 : 0);
      } else if (r.al() == 0x01) {
        extended_break_ = r.dl() != 0;
      } else {
        throw PcModelFault("INT 21h function 33h with AL " + hex_word(r.al()));
      }
      return;
    case 0x3C:
      error = create(read_text(ds_dx), r.cx, result);
      break;
    case 0x3D:
      error = open(read_text(ds_dx), r.al(), result);
      break;
    case 0x3E:
      error = close(r.bx);
      break;
    case 0x3F:
      error = read(r.bx, ds_dx, r.cx, result);
      break;
    case 0x40:
      error = write(r.bx, ds_dx, r.cx, result);
      break;
    case 0x41:
      error = remove(read_text(ds_dx));
      break;
    case 0x42: {
      std::uint32_t position = 0;
      // CX is widened before the shift, so that its top bit lands in the sign: FFFFh:FFF0h is a
      // move by -16.
      error = seek(r.bx, r.al(), std::int32_t(std::uint32_t(r.cx) << 16 | r.dx), position);
      if (error == 0) {
        result = std::uint16_t(position);
        r.dx = std::uint16_t(position >> 16);
      }
      break;
    }
    case 0x44: {
      // Works on a copy, so that a failed call leaves the caller's DX as it was.
      std::uint16_t dx = r.dx;
      std::uint8_t status = 0;
      error = ioctl(r.al(), r.bx, dx, status);
      if (error == 0) {
        r.dx = dx;
        if (r.al() == 0x06) result = pc::Registers::word(r.ah(), status);
      }
      break;
    }
    case 0x47: {
      std::string dir;
      error = current_dir(r.dl(), dir);
      if (error == 0) {
        // The terminating zero is made part of the string so that copy_to writes it too; for the
        // root it is the only byte.
        dir += '\0';
        model_.copy_to({r.si, r.ds}, dir.data(), std::uint16_t(dir.size()));
        result = 0x0100;  // what DOS leaves in AX
      }
      break;
    }
    case 0x4E:
      error = find_first(read_text(ds_dx), r.cx);
      result = 0;
      break;
    case 0x4F:
      error = find_next();
      result = 0;
      break;
    case 0x56:
      error = rename(read_text(ds_dx), read_text({r.di, r.es}));
      break;
    case 0x68:
      // DOS before 3.30 has no commit function.
      if (model_.dos_major() < 3 || (model_.dos_major() == 3 && model_.dos_minor() < 30)) {
        error = dos_error::invalid_function;
        break;
      }
      error = commit(r.bx);
      break;
    default:
      throw PcModelFault("INT 21h function " + hex_word(r.ah()) + " is not in the model");
  }
  r.set_carry(error != 0);
  // On failure the error code replaces whatever result holds.
  r.ax = error != 0 ? error : result;
}

}  // namespace qrv::testing
