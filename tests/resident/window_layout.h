// What the pop-up window looks like over a screen of 80 columns: the tests
// on the model and in DOSBox expect the same cells.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrv::tests {

inline const std::string window_title = " QRV COMMUNICATION MANAGER       2.04V2 ";
inline const std::string window_notice = " ESC cancels a transfer - Space answers ";

// `under` (characters and attributes, 80 columns) with the window drawn over
// it, its text area holding the six rows of `text`.
inline std::vector<std::uint8_t> cells_with_window(std::vector<std::uint8_t> cells,
                                                   const std::vector<std::string>& text) {
  const auto put = [&](int column, int row, char c, std::uint8_t attribute) {
    cells[2 * (row * 80 + column)] = std::uint8_t(c);
    cells[2 * (row * 80 + column) + 1] = attribute;
  };
  for (int row = 3; row <= 12; ++row)
    for (int column = 4; column <= 45; ++column) put(column, row, ' ', 0x00);
  for (int i = 0; i < 40; ++i) {
    put(5 + i, 4, window_title[i], 0x70);
    put(5 + i, 11, window_notice[i], 0x70);
  }
  for (int row = 5; row <= 10; ++row) {
    put(5, row, char(0xDB), 0x07);
    put(44, row, char(0xDB), 0x07);
    const std::string line = std::size_t(row - 5) < text.size() ? text[row - 5] : "";
    for (int column = 6; column <= 43; ++column)
      put(column, row, std::size_t(column - 6) < line.size() ? line[column - 6] : ' ', 0x1F);
  }
  return cells;
}

}  // namespace qrv::tests
