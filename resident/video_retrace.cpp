// Video memory during horizontal retraces only (see video.h). A resident
// copy needs this code only on the adapters that show snow.
#include "resident/video.h"

namespace qrv::resident {

void VideoRetraceAccess::wait_for_retrace() {
  // The end of a retrace that may be under way, then the start of the next
  // one: the access that follows has the whole retrace to itself.
  const std::uint16_t status = state_.status_port();
  while (machine_.in8(status) & crtc::status_retrace) {
  }
  while (!(machine_.in8(status) & crtc::status_retrace)) {
  }
}

std::uint16_t VideoRetraceAccess::read_word(std::uint16_t offset) {
  pc::InterruptsDisabled off(machine_);
  wait_for_retrace();
  return machine_.read16(state_.segment, offset);
}

void VideoRetraceAccess::write_word(std::uint16_t offset, std::uint16_t cell) {
  pc::InterruptsDisabled off(machine_);
  wait_for_retrace();
  machine_.write16(state_.segment, offset, cell);
}

void VideoRetraceAccess::store_cell(std::uint16_t offset, std::uint16_t cell) {
  write_word(offset, cell);
}

void VideoRetraceAccess::store_cells(std::uint16_t offset, std::uint16_t cell,
                                     std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i) write_word(std::uint16_t(offset + 2 * i), cell);
}

void VideoRetraceAccess::store_column(std::uint16_t offset, std::uint16_t cell, std::uint16_t count,
                                      std::uint16_t row_bytes) {
  for (std::uint16_t i = 0; i < count; ++i) write_word(std::uint16_t(offset + row_bytes * i), cell);
}

void VideoRetraceAccess::copy_from_screen(std::uint16_t* cells, std::uint16_t offset,
                                          std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i) cells[i] = read_word(std::uint16_t(offset + 2 * i));
}

void VideoRetraceAccess::copy_to_screen(std::uint16_t offset, const std::uint16_t* cells,
                                        std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i) write_word(std::uint16_t(offset + 2 * i), cells[i]);
}

void VideoRetraceAccess::copy_within_screen(std::uint16_t to, std::uint16_t from,
                                            std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i)
    write_word(std::uint16_t(to + 2 * i), read_word(std::uint16_t(from + 2 * i)));
}

}  // namespace qrv::resident
