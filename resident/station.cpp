#include "resident/station.h"

namespace qrv::resident {

ResidentStation::ResidentStation(pc::Machine& m, engine::Platform* engine_platform)
    : machine(m),
      hooks(m),
      uart(m, hooks),
      platform(m, uart),
      engine(engine_platform != nullptr ? *engine_platform : platform, engine::Variant::resident),
      activation(m),
      handlers(m, hooks, activation) {
  Activation::Task task;
  task.function = &ResidentStation::resident_task;
  task.argument = this;
  activation.set_task(task);
}

void ResidentStation::publish_directory() {
  // A snapshot: a later change of the list's head shows only after another call.
  directory.hook_list_head = hooks.head_offset();
  directory.port_record = machine.far_address(&port_record).offset;
  directory.private_stack = machine.far_address(activation.private_stack()).offset;
  directory.private_stack_bytes = Activation::private_stack_bytes;
}

}  // namespace qrv::resident
