// The BIOS and DOS services of the host model of the PC that the resident
// station calls beyond the model's own (pc_model.h): the video BIOS
// (bios_video.h), the keyboard BIOS (bios_keyboard.h), DOS's file, drive,
// directory and console functions on a drive C: (dos_services.h), its memory
// blocks and current PSP (dos_process.h), and DOS's idle interrupt (INT 28h,
// an IRET until a program hooks it). Making one installs them all in the
// model.
#pragma once

#include "platform/dosfs/dos_fs.h"
#include "testing/pc/bios_keyboard.h"
#include "testing/pc/bios_video.h"
#include "testing/pc/dos_process.h"
#include "testing/pc/dos_services.h"
#include "testing/pc/pc_model.h"

namespace qrv::testing {

class PcServices {
 public:
  PcServices(PcModel& model, dosfs::DosFs& drive_c);
  PcServices(const PcServices&) = delete;
  PcServices& operator=(const PcServices&) = delete;

  BiosVideoModel video;
  BiosKeyboardModel keyboard;
  DosServicesModel dos;
  DosProcessModel process;
};

}  // namespace qrv::testing
