// The resident program's hook list on the host model of the PC: a hook takes
// the vector and keeps its old value, a second hook of the same vector does
// nothing, and unhooking puts every vector back once.
#include "resident/hooks.h"

#include <gtest/gtest.h>

#include "platform/loop/virtual_world.h"
#include "testing/pc/pc_model.h"

namespace qrv::resident {
namespace {

using pc::FarPointer;

TEST(HookList, HookTakesTheVectorAndKeepsItsOldValue) {
  loop::VirtualWorld world;
  testing::PcModel model{world};
  HookList hooks{model};
  const FarPointer old08 = model.vector(0x08), old28 = model.vector(0x28);
  HookEntry timer, idle, again;
  hooks.hook_vector(0x08, {0x0100, 0x1234}, timer);
  hooks.hook_vector(0x28, {0x0108, 0x1234}, idle);
  EXPECT_EQ(model.vector(0x08), (FarPointer{0x0100, 0x1234}));
  EXPECT_EQ(model.vector(0x28), (FarPointer{0x0108, 0x1234}));
  EXPECT_EQ(timer.number, 0x08);
  EXPECT_EQ(timer.previous, old08);
  EXPECT_EQ(idle.previous, old28);
  EXPECT_EQ(hooks.head(), &idle) << "the newest entry at the head";
  EXPECT_EQ(idle.next, &timer);
  EXPECT_EQ(timer.next, nullptr);
  EXPECT_TRUE(model.interrupts_enabled());

  hooks.hook_vector(0x08, {0x0200, 0x4321}, again);
  EXPECT_EQ(model.vector(0x08), (FarPointer{0x0100, 0x1234})) << "hooked once only";
  EXPECT_EQ(hooks.head(), &idle);
  EXPECT_EQ(hooks.find(0x08), &timer);
  EXPECT_EQ(hooks.find(0x21), nullptr);

  hooks.unhook_all();
  EXPECT_EQ(model.vector(0x08), old08);
  EXPECT_EQ(model.vector(0x28), old28);
  EXPECT_EQ(hooks.head(), nullptr);
  EXPECT_EQ(idle.previous, old28) << "the entries keep what they chain to";
  // A vector changed since is left alone by a second unhook_all.
  model.set_vector(0x08, {0x0300, 0x5555});
  hooks.unhook_all();
  EXPECT_EQ(model.vector(0x08), (FarPointer{0x0300, 0x5555}));
  // And a vector can be hooked again.
  hooks.hook_vector(0x08, {0x0100, 0x1234}, timer);
  EXPECT_EQ(timer.previous, (FarPointer{0x0300, 0x5555}));
}

}  // namespace
}  // namespace qrv::resident
