// INT 21h of the host model of the PC (pc_model.h): what DOS keeps of the
// programs, as far as the resident station calls it.
//
//   49h  frees the memory block at ES: its memory control block (the
//        paragraph below, "M" or "Z") gets owner 0; anything else there is
//        error 9 (invalid memory block address)
//   50h  makes BX the current PSP; 51h and 62h give it in BX
//
// The current PSP starts as the program's own (PcModel::psp_segment).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pc/machine.h"
#include "testing/pc/pc_model.h"

namespace qrv::testing {

class DosProcessModel {
 public:
  static constexpr std::uint16_t invalid_block = 9;

  explicit DosProcessModel(PcModel& model) : model_(model) {}
  DosProcessModel(const DosProcessModel&) = delete;
  DosProcessModel& operator=(const DosProcessModel&) = delete;

  void install();

  std::uint16_t current_psp() const;
  // Each PSP that 50h made current, in order.
  const std::vector<std::uint16_t>& psp_changes() const { return psp_changes_; }
  // The blocks freed, in order (the segments given in ES).
  const std::vector<std::uint16_t>& freed_blocks() const { return freed_; }

  void serve(pc::Registers& r);

 private:
  PcModel& model_;
  std::uint16_t current_psp_ = 0;  // 0: the program's own
  std::vector<std::uint16_t> psp_changes_;
  std::vector<std::uint16_t> freed_;
};

}  // namespace qrv::testing
