// INT 10h of the host model of the PC (pc_model.h): the video BIOS functions
// the resident station calls, on the model's text memory, its BIOS data area
// and its CRT controller.
//
//   01h  set the cursor shape (CH start line, CL end line)
//   02h  set the cursor position of page BH (DH row, DL column)
//   03h  read the cursor shape (CX) and the position (DX) of page BH
//   06h  scroll a window up by AL lines (0: blank it), 07h down, filling
//        with attribute BH; CH, CL the top-left corner, DH, DL the
//        bottom-right one, on the active page
//   0Eh  teletype output: only the bell (AL = 7), which is counted
//   0Fh  the mode (AL), the columns (AH) and the active page (BH)
//   12h  with BL = 10h, EGA information: the configured answer (BH 0 colour,
//        BL 3 for 256 KB, CX the switches), or BX unchanged without an EGA
//
// Anything else is a model fault: the station does not call it, so a call is
// a fault of the station or of the model.
//
// set_text_mode gives the model a text mode as the BIOS's mode set leaves it
// (the data area's video fields, every page blank in attribute 07h, the
// cursor at 0,0 in the mode's usual shape), so that a test can start the
// station on any page, with any number of rows, or with the data area of an
// old BIOS. The mode is the model's display: 7 on a monochrome model, 3 on a
// colour one.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"
#include "testing/pc/pc_model.h"

namespace qrv::testing {

class BiosVideoModel {
 public:
  struct TextMode {
    std::uint16_t columns = 80;
    std::uint16_t rows = 25;
    std::uint8_t active_page = 0;
    // The data area's last-row byte: rows - 1 on an EGA or later BIOS, 0 on
    // an older one (which the station must take for 25 rows).
    bool old_bios = false;
  };

  explicit BiosVideoModel(PcModel& model) : model_(model) {}
  // Registers the functions above with the model.
  void install();

  void set_text_mode(const TextMode& mode);
  // The answer to function 12h BL = 10h.
  void set_ega_present(bool present) { ega_present_ = present; }
  std::uint32_t bells() const { return bells_; }

  // The dispatcher: INT 10h with the caller's registers.
  void serve(pc::Registers& r);

  // The functions, one each.
  void set_cursor_shape(std::uint16_t shape);
  void set_cursor_position(std::uint8_t page, std::uint16_t position);
  std::uint16_t cursor_shape() const;
  std::uint16_t cursor_position(std::uint8_t page) const;
  void scroll(bool up, std::uint8_t lines, std::uint8_t attribute, std::uint8_t top,
              std::uint8_t left, std::uint8_t bottom, std::uint8_t right);

  // The segment of the active page's cells, as the adapter shows them.
  std::uint16_t page_segment() const;

 private:
  std::uint8_t byte(std::uint16_t field) const;
  std::uint16_t word(std::uint16_t field) const;
  void set_byte(std::uint16_t field, std::uint8_t value);
  void set_word(std::uint16_t field, std::uint16_t value);

  PcModel& model_;
  bool ega_present_ = true;
  std::uint32_t bells_ = 0;
};

}  // namespace qrv::testing
