/*
 * Builds the keyboard model before the DOS services that take it, then installs all four and an
 * empty INT 28h handler.
 */
#include "testing/pc/pc_services.h"

namespace qrv::testing {

PcServices::PcServices(PcModel& model, dosfs::DosFs& drive_c)
    : video(model), keyboard(model), dos(model, drive_c, keyboard), process(model) {
  video.install();
  keyboard.install();
  dos.install();
  process.install();
  model.set_service(0x28, [](pc::Registers&) {});
}

}  // namespace qrv::testing
