// The machine seam's headers on the host, where the resident layer and its
// host model use them: they compile with the host's compiler, and the
// register views split and join words as the processor does.
#include <gtest/gtest.h>

#include "platform/pc/machine.h"
#include "platform/pc/resident_header.h"

namespace qrv::pc {
namespace {

TEST(SeamHeaders, RegisterHalvesAndTheCarry) {
  Registers r;
  r.ax = Registers::word(0x4C, 0x01);
  r.bx = 0x1234;
  r.cx = 0xABCD;
  r.dx = 0x00FF;
  EXPECT_EQ(r.ax, 0x4C01);
  EXPECT_EQ(r.ah(), 0x4C);
  EXPECT_EQ(r.al(), 0x01);
  EXPECT_EQ(r.bh(), 0x12);
  EXPECT_EQ(r.bl(), 0x34);
  EXPECT_EQ(r.ch(), 0xAB);
  EXPECT_EQ(r.cl(), 0xCD);
  EXPECT_EQ(r.dh(), 0x00);
  EXPECT_EQ(r.dl(), 0xFF);
  r.flags = flag_bits::interrupt | flag_bits::zero;
  r.set_carry(true);
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.flags, flag_bits::interrupt | flag_bits::zero | flag_bits::carry);
  r.set_carry(false);
  EXPECT_EQ(r.flags, flag_bits::interrupt | flag_bits::zero);
}

TEST(SeamHeaders, FarPointersAreLinearSegmentTimes16PlusOffset) {
  EXPECT_EQ((FarPointer{0x0010, 0xB800}).linear(), 0xB8010u);
  EXPECT_EQ((FarPointer{0xFFFF, 0xFFFF}).linear(), 0x10FFEFu);
  EXPECT_TRUE((FarPointer{0x0100, 0x1234}) == (FarPointer{0x0100, 0x1234}));
  EXPECT_FALSE((FarPointer{0x0010, 0x1000}) == (FarPointer{0x0000, 0x1001}))
      << "the same linear address through another segment is another far pointer";
}

}  // namespace
}  // namespace qrv::pc
