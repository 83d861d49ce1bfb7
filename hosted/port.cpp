/*
 * Builds the serial ports of a program from their specs, each one a real tty, a virtual modem on a
 * TCP line, or nothing. A failing port does not stop the others: its reason is collected, and
 * equal reasons are printed together at the end. The parts own what was made, and the endpoint is
 * picked from them.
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

PortParts::~PortParts() {
  // The order matters: the modem refers to the line and its trace writer uses the file, so the
  // modem goes first and the file last. stderr belongs to the process and stays open.
  modem.reset();
  line.reset();
  if (trace != nullptr && trace != stderr) std::fclose(trace);
}

// Null when the port is of kind none or could not be made.
line::Endpoint* PortParts::endpoint() const {
  if (modem) return modem.get();
  return tty.get();
}

namespace {

// Makes port `name` into `parts`; empty, or what went wrong.
std::string make_port(loop::RealLoop& loop, const char* program, const std::string& name,
                      const PortSpec& mapping, PortParts& parts) {
  switch (mapping.kind) {
    case PortSpec::Kind::none:
      return "";
    case PortSpec::Kind::tty: {
      line::TtyOptions options;
      options.device = mapping.device;
      options.hardware_flow_control = mapping.crtscts;
      line::TtyOpenResult opened = line::open_tty(loop, options);
      if (!opened.endpoint) return opened.error;
      parts.tty = std::move(opened.endpoint);
      return "";
    }
    case PortSpec::Kind::modem: {
      parts.line = std::make_unique<modem::TcpLine>(loop, mapping.line);
      if (!parts.line->error().empty()) {
        // Copied out before the reset destroys the line that holds it. With no line left, no modem
        // is built and the port has no endpoint.
        std::string error = parts.line->error();
        parts.line.reset();
        return error;
      }
      const std::string prefix = std::string(program) + ": " + name;
      parts.line->set_notice_listener([prefix](const std::string& text) {
        std::fprintf(stderr, "%s: %s\n", prefix.c_str(), text.c_str());
      });
      modem::HayesModemOptions options = mapping.modem;
      options.name = "virtual modem on " + name;
      parts.modem = std::make_unique<modem::HayesModem>(loop, *parts.line, options);
      if (mapping.trace_path.empty()) return "";
      parts.trace =
          mapping.trace_path == "-" ? stderr : std::fopen(mapping.trace_path.c_str(), "w");
      if (parts.trace == nullptr) {
        // The modem made above stays in place, so the port is usable without its trace even though
        // a reason is reported.
        return "cannot write " + mapping.trace_path + ": " + std::strerror(errno);
      }
      std::FILE* file = parts.trace;
      parts.modem->trace().set_writer([file](const modem::TraceEntry& entry) {
        std::fprintf(file, "%s\n", modem::format_trace_entry(entry).c_str());
        // Flushed per entry, so the trace can be followed live and keeps its last lines if the
        // program dies.
        std::fflush(file);
      });
      return "";
    }
  }
  return "";
}

}  // namespace

void make_ports(loop::RealLoop& loop, const char* program, std::span<const PortSpec> specs,
                std::span<PortParts> parts) {
  // Each reason with the ports it came from, in the order first seen.
  std::vector<std::pair<std::string, std::string>> reasons;
  // Stops at the shorter span; names count from 1, so index 0 is Com1.
  for (std::size_t i = 0; i < specs.size() && i < parts.size(); ++i) {
    const std::string name = "Com" + std::to_string(i + 1);
    std::string why = make_port(loop, program, name, specs[i], parts[i]);
    if (why.empty()) continue;
    const auto same = std::find_if(reasons.begin(), reasons.end(),
                                   [&](const auto& reason) { return reason.second == why; });
    if (same == reasons.end()) {
      reasons.emplace_back(name, std::move(why));
    } else {
      // If Com1 and Com3 fail for the same reason, one line names "Com1, Com3".
      same->first += ", " + name;
    }
  }
  for (const auto& [ports, why] : reasons) {
    std::fprintf(stderr, "%s: %s: %s\n", program, ports.c_str(), why.c_str());
  }
}

}  // namespace qrv::hosted
