#include "hosted/port.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/modem/trace.h"

namespace qrv::hosted {

PortParts::~PortParts() {
  modem.reset();
  line.reset();
  if (trace != nullptr && trace != stderr) std::fclose(trace);
}

line::Endpoint* PortParts::endpoint() const {
  if (modem) return modem.get();
  return tty.get();
}

void make_port(loop::RealLoop& loop, const char* program, int index, const PortSpec& mapping,
               PortParts& parts) {
  const std::string name = "Com" + std::to_string(index + 1);
  switch (mapping.kind) {
    case PortSpec::Kind::none:
      return;
    case PortSpec::Kind::tty: {
      line::TtyOptions options;
      options.device = mapping.device;
      options.hardware_flow_control = mapping.crtscts;
      line::TtyOpenResult opened = line::open_tty(loop, options);
      if (!opened.endpoint) {
        std::fprintf(stderr, "%s: %s: %s\n", program, name.c_str(), opened.error.c_str());
        return;
      }
      parts.tty = std::move(opened.endpoint);
      return;
    }
    case PortSpec::Kind::modem: {
      parts.line = std::make_unique<modem::TcpLine>(loop, mapping.line);
      if (!parts.line->error().empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", program, name.c_str(), parts.line->error().c_str());
        parts.line.reset();
        return;
      }
      modem::HayesModemOptions options = mapping.modem;
      options.name = "virtual modem on " + name;
      parts.modem = std::make_unique<modem::HayesModem>(loop, *parts.line, options);
      if (!mapping.trace_path.empty()) {
        parts.trace =
            mapping.trace_path == "-" ? stderr : std::fopen(mapping.trace_path.c_str(), "w");
        if (parts.trace == nullptr) {
          std::fprintf(stderr, "%s: %s: cannot write %s: %s\n", program, name.c_str(),
                       mapping.trace_path.c_str(), std::strerror(errno));
        } else {
          std::FILE* file = parts.trace;
          parts.modem->trace().set_writer([file](const modem::TraceEntry& entry) {
            std::fprintf(file, "%s\n", modem::format_trace_entry(entry).c_str());
            std::fflush(file);
          });
        }
      }
      return;
    }
  }
}

}  // namespace qrv::hosted
