/*
 * Builds ports from PortSpec mappings with make_ports and checks what the operator reads on
 * standard error, once for specs that cannot be opened and once for a dial that fails later. Each
 * test writes its phonebook into a temporary directory and starts the capture of standard error
 * before make_ports runs. The second test then drives the modem's endpoint on a real loop until
 * the reply arrives.
 */
#include "hosted/port.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "hosted/port_spec.h"
#include "platform/loop/real_loop.h"
#include "testing/temp_dir.h"

namespace qrv::hosted {
namespace {

// A phonebook that all the modem ports dial through and that cannot be used
// is one line naming them all; another reason has its own line.
TEST(HostedPorts, AReasonThatPortsShareIsSaidOnce) {
  const qrv::testing::TempDir dir("qrv-hosted-port");
  dir.write("phonebook", "2 = 127.0.0.1:5002\n7 = nowhere\n");
  PortSpec mappings[4];
  for (PortSpec& mapping : mappings) mapping.line.phonebook_path = dir.file("phonebook");
  // Index 2 is Com3. It has the bad phonebook path too, but as a tty it must stay out of the
  // shared line.
  mappings[2].kind = PortSpec::Kind::tty;
  mappings[2].device = dir.file("ttyS9");
  loop::RealLoop loop;
  HostPort ports[4];
  ::testing::internal::CaptureStderr();
  make_ports(loop, "prog", mappings, ports);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string first = "prog: Com1, Com2, Com4: phonebook " + dir.file("phonebook") +
                            ", line 2: \"nowhere\" is not host:port with a port from 1 to 65535\n";
  EXPECT_EQ(err.substr(0, first.size()), first) << err;
  // The min keeps substr from throwing when err is shorter than expected.
  const std::string rest = err.substr(std::min(err.size(), first.size()));
  EXPECT_EQ(rest.rfind("prog: Com3: ", 0), 0u) << err;
  EXPECT_NE(rest.find(dir.file("ttyS9")), std::string::npos) << err;
  // The first newline is also the last character, so Com3 gets exactly one line.
  EXPECT_EQ(rest.find('\n'), rest.size() - 1) << err;
  for (const HostPort& port : ports) EXPECT_EQ(port.endpoint(), nullptr);
}

// The station hears NO CARRIER; the operator reads why on standard error.
TEST(HostedPorts, AModemSaysWhyItsDialLeadsNowhere) {
  const qrv::testing::TempDir dir("qrv-hosted-port");
  dir.write("phonebook", "2 = 127.0.0.1:5002\n");
  PortSpec mappings[2];
  mappings[0].kind = PortSpec::Kind::none;
  mappings[1].line.phonebook_path = dir.file("phonebook");
  loop::RealLoop loop;
  HostPort ports[2];
  ::testing::internal::CaptureStderr();
  make_ports(loop, "prog", mappings, ports);
  line::Endpoint* modem = ports[1].endpoint();
  ASSERT_NE(modem, nullptr);
  modem->set_dtr(true);
  modem->set_rts(true);
  const std::string command = "ATD9\r";
  ASSERT_EQ(modem->send({reinterpret_cast<const std::uint8_t*>(command.data()), command.size()}),
            command.size());
  std::string replies;
  // One absolute deadline for the whole loop: replies that come in pieces do not extend the 20
  // seconds.
  const loop::micros give_up_us = loop.now_us() + loop::s_to_us(20);
  while (replies.find("NO CARRIER") == std::string::npos && loop.now_us() < give_up_us) {
    loop.wait(give_up_us, &modem->readable());
    std::uint8_t buffer[256];
    const std::size_t n = modem->receive(buffer);
    replies.append(reinterpret_cast<const char*>(buffer), n);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(replies.find("\r\nNO CARRIER\r\n"), std::string::npos) << replies;
  // Comparing the whole text also shows that Com1, of kind none, reports nothing.
  EXPECT_EQ(err, "prog: Com2: dialling 9: the number is not in phonebook " + dir.file("phonebook") +
                     "\n");
}

}  // namespace
}  // namespace qrv::hosted
