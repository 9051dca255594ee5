// Build tool: turns the program's icon, 48 x 48 pixels of 8-bit RGBA from the top row down (the
// icons/icon file), into a Windows .ico with that one 32-bit image.
//
//   dusklight_make_icon <icon file> <output .ico>

#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

constexpr int side = 48;

void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFFU));
  out.push_back(static_cast<char>(value >> 8U));
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFFU));
  put16(out, static_cast<std::uint16_t>(value >> 16U));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: dusklight_make_icon <icon file> <output.ico>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string rgba{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (rgba.size() != std::size_t{side} * side * 4) {
    std::cerr << "dusklight_make_icon: the icon must be 48x48 RGBA (9216 bytes)\n";
    return 1;
  }
  // The image: a bitmap header of twice the height (colour rows, then the mask's), BGRA rows from
  // the bottom up, and an all-clear AND mask (rows padded to 32 bits): the alpha channel decides.
  std::string image;
  put32(image, 40);
  put32(image, side);
  put32(image, side * 2);
  put16(image, 1);
  put16(image, 32);
  for (int i = 0; i < 6; ++i) put32(image, 0);
  for (int row = side - 1; row >= 0; --row) {
    for (int column = 0; column < side; ++column) {
      const auto* pixel = &rgba[(static_cast<std::size_t>(row) * side + column) * 4];
      image += {pixel[2], pixel[1], pixel[0], pixel[3]};
    }
  }
  image.append(std::size_t{side} * 8, '\0');  // 48 bits a row, padded to 64

  std::string out;
  put16(out, 0);  // reserved
  put16(out, 1);  // an icon
  put16(out, 1);  // one image
  out.push_back(static_cast<char>(side));
  out.push_back(static_cast<char>(side));
  out.push_back(0);  // no palette
  out.push_back(0);
  put16(out, 1);   // planes
  put16(out, 32);  // bits per pixel
  put32(out, static_cast<std::uint32_t>(image.size()));
  put32(out, 6 + 16);
  out += image;
  std::ofstream(argv[2], std::ios::binary) << out;
  return 0;
}
