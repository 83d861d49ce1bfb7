// The host model of the PC with the services the resident station calls
// (testing/pc), drive C: on a temporary directory, and COM1 one side of a
// memory link whose far side the test holds: what the resident station's
// tests run on.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dosfs/dos_fs.h"
#include "platform/line/memory_link.h"
#include "platform/loop/virtual_world.h"
#include "testing/pc/pc_model.h"
#include "testing/pc/pc_services.h"
#include "testing/temp_dir.h"

namespace qrv::tests {

struct ResidentModel {
  explicit ResidentModel(testing::PcModel::Options options = {}) : model(world, options) {
    model.attach_com(1, &link.a());
  }

  // The cells of a screen page of 80 columns, as characters and attributes.
  std::vector<std::uint8_t> screen(std::uint16_t segment, std::uint16_t rows = 25) const {
    std::vector<std::uint8_t> cells(std::size_t(80) * rows * 2);
    for (std::size_t i = 0; i < cells.size(); ++i)
      cells[i] = model.peek8({std::uint16_t(i), segment});
    return cells;
  }

  loop::VirtualWorld world;
  line::MemoryLink link{world, {}, loop::Rng(5)};
  testing::TempDir drive_c_dir{"qrv-resident"};
  dosfs::DosFs drive_c{drive_c_dir.path()};
  testing::PcModel model;
  testing::PcServices services{model, drive_c};
};

}  // namespace qrv::tests
