/*
 * Turns port mappings into live endpoints: nothing, a host tty, or a virtual modem on a TCP line.
 * make_ports hands each mapping to make_port, which fills the matching HostPort and returns an
 * empty string or a reason. A failure does not stop the ports after it; the reasons are gathered
 * and printed to stderr at the end. Callers then reach either kind of port through endpoint().
 */
#include "hosted/port.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/modem/trace.h"

namespace qrv::hosted {

// The modem goes first because it was built on a reference to the line, and its trace writer holds
// the raw file pointer. stderr is only borrowed, so it stays open.
HostPort::~HostPort() {
  modem.reset();
  line.reset();
  if (trace != nullptr && trace != stderr) std::fclose(trace);
}

// Null when the port has neither, as with a mapping of kind none.
line::Endpoint* HostPort::endpoint() const {
  if (modem) return modem.get();
  return tty.get();
}

namespace {

// Makes port `name` into `port`; empty, or what went wrong.
std::string make_port(loop::RealLoop& loop, const char* program, const std::string& name,
                      const PortSpec& mapping, HostPort& port) {
  switch (mapping.kind) {
    case PortSpec::Kind::none:
      return "";
    case PortSpec::Kind::tty: {
      line::TtyOptions options;
      options.device = mapping.device;
      options.hardware_flow_control = mapping.crtscts;
      line::TtyOpenResult opened = line::open_tty(loop, options);
      if (!opened.endpoint) return opened.error;
      port.tty = std::move(opened.endpoint);
      return "";
    }
    case PortSpec::Kind::modem: {
      port.line = std::make_unique<modem::TcpLine>(loop, mapping.line);
      if (!port.line->error().empty()) {
        // Copied before the reset, which destroys the line that reported it.
        std::string error = port.line->error();
        port.line.reset();
        return error;
      }
      const std::string prefix = std::string(program) + ": " + name;
      // The prefix is captured by value because the listener outlives this call.
      port.line->set_notice_listener([prefix](const std::string& text) {
        std::fprintf(stderr, "%s: %s\n", prefix.c_str(), text.c_str());
      });
      modem::HayesModemOptions options = mapping.modem;
      options.name = "virtual modem on " + name;
      port.modem = std::make_unique<modem::HayesModem>(loop, *port.line, options);
      if (mapping.trace_path.empty()) return "";
      port.trace = mapping.trace_path == "-" ? stderr : std::fopen(mapping.trace_path.c_str(), "w");
      if (port.trace == nullptr) {
        return "cannot write " + mapping.trace_path + ": " + std::strerror(errno);
      }
      std::FILE* file = port.trace;
      port.modem->trace().set_writer([file](const modem::TraceEntry& entry) {
        std::fprintf(file, "%s\n", modem::format_trace_entry(entry).c_str());
        // Flushed per entry, so the trace can be followed while the program runs.
        std::fflush(file);
      });
      return "";
    }
  }
  return "";
}

}  // namespace

void make_ports(loop::RealLoop& loop, const char* program, std::span<const PortSpec> mappings,
                std::span<HostPort> ports) {
  // Each reason with the ports it came from, in the order first seen.
  std::vector<std::pair<std::string, std::string>> reasons;
  for (std::size_t i = 0; i < mappings.size() && i < ports.size(); ++i) {
    const std::string name = "Com" + std::to_string(i + 1);
    std::string why = make_port(loop, program, name, mappings[i], ports[i]);
    if (why.empty()) continue;
    // Equal reasons share one line: if Com1 and Com3 fail alike, the names read "Com1, Com3".
    const auto same = std::find_if(reasons.begin(), reasons.end(),
                                   [&](const auto& reason) { return reason.second == why; });
    if (same == reasons.end()) {
      reasons.emplace_back(name, std::move(why));
    } else {
      same->first += ", " + name;
    }
  }
  for (const auto& [names, why] : reasons) {
    std::fprintf(stderr, "%s: %s: %s\n", program, names.c_str(), why.c_str());
  }
}

}  // namespace qrv::hosted
