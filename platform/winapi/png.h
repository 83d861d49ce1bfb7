// Writing a surface as a PNG file (for screenshots and test artifacts).
//
// The image data is stored uncompressed inside the deflate stream, so the
// writer needs no compression library; files are about as large as the raw
// pixels, which is fine for window-sized pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/winapi/surface.h"

namespace qrv::winapi {

// The PNG file's bytes: 8-bit RGB, no interlace.
std::vector<std::uint8_t> encode_png(const Surface& surface);
// Returns false when the file cannot be written.
bool write_png(const std::string& path, const Surface& surface);

// Checksums of the format, exposed for tests.
std::uint32_t png_crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);
std::uint32_t png_adler32(const std::uint8_t* data, std::size_t size);

}  // namespace qrv::winapi
