// Build tool: turns the program's icon, 48 x 48 pixels of 8-bit RGBA from the top row down (the
// icons/icon file), into a Windows .ico with one 32-bit image for each size the shell asks for at
// the common scales (16 and 32 at 100 %, 20 and 40 at 125 %, 24 and 48 at 150 %): Windows scales
// the one image it finds nearest, and a 48-pixel image shrunk to 16 by the shell is blurred.
// The smaller images are the 48-pixel one averaged over the area each pixel covers, weighted by
// opacity so that clear pixels lend no colour to the edges.
//
//   dusklight_make_icon <icon file> <output .ico>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int side = 48;
constexpr std::array<int, 6> sizes{16, 20, 24, 32, 40, 48};

void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFFU));
  out.push_back(static_cast<char>(value >> 8U));
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFFU));
  put16(out, static_cast<std::uint16_t>(value >> 16U));
}

// How much of source pixel `source` lies under target pixel `target` of `size`, along one axis.
double overlap(int source, int target, int size) {
  const double scale = static_cast<double>(side) / size;
  const double start = target * scale;
  const double end = start + scale;
  return std::max(0.0, std::min<double>(end, source + 1) - std::max<double>(start, source));
}

// The icon at `size` pixels square, RGBA from the top row down.
std::vector<unsigned char> scaled(const std::string& rgba, int size) {
  std::vector<unsigned char> out(static_cast<std::size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      std::array<double, 4> sum{};  // premultiplied colour, then alpha
      double area = 0;
      for (int sy = 0; sy < side; ++sy) {
        const double dy = overlap(sy, y, size);
        if (dy == 0) continue;
        for (int sx = 0; sx < side; ++sx) {
          const double weight = dy * overlap(sx, x, size);
          if (weight == 0) continue;
          const auto* pixel =
              reinterpret_cast<const unsigned char*>(&rgba[(static_cast<std::size_t>(sy) * side + sx) * 4]);
          const double alpha = pixel[3] / 255.0;
          for (int c = 0; c < 3; ++c) sum[c] += weight * alpha * pixel[c];
          sum[3] += weight * alpha;
          area += weight;
        }
      }
      auto* target = &out[(static_cast<std::size_t>(y) * size + x) * 4];
      const double alpha = sum[3] / area;
      for (int c = 0; c < 3; ++c) {
        target[c] = static_cast<unsigned char>(sum[3] > 0 ? std::lround(std::clamp(sum[c] / sum[3], 0.0, 255.0)) : 0);
      }
      target[3] = static_cast<unsigned char>(std::lround(alpha * 255.0));
    }
  }
  return out;
}

// One image of the file: a bitmap header of twice the height (colour rows, then the mask's), BGRA
// rows from the bottom up, and an all-clear AND mask (rows padded to 32 bits): the alpha decides.
std::string image_of(const std::vector<unsigned char>& rgba, int size) {
  std::string image;
  put32(image, 40);
  put32(image, static_cast<std::uint32_t>(size));
  put32(image, static_cast<std::uint32_t>(size * 2));
  put16(image, 1);
  put16(image, 32);
  for (int i = 0; i < 6; ++i) put32(image, 0);
  for (int row = size - 1; row >= 0; --row) {
    for (int column = 0; column < size; ++column) {
      const auto* pixel = &rgba[(static_cast<std::size_t>(row) * size + column) * 4];
      image += {static_cast<char>(pixel[2]), static_cast<char>(pixel[1]), static_cast<char>(pixel[0]),
                static_cast<char>(pixel[3])};
    }
  }
  const int mask_row = ((size + 31) / 32) * 4;
  image.append(static_cast<std::size_t>(mask_row) * size, '\0');
  return image;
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
  std::vector<std::string> images;
  images.reserve(sizes.size());
  for (const int size : sizes) {
    images.push_back(size == side ? image_of({rgba.begin(), rgba.end()}, size) : image_of(scaled(rgba, size), size));
  }

  std::string out;
  put16(out, 0);  // reserved
  put16(out, 1);  // an icon
  put16(out, static_cast<std::uint16_t>(sizes.size()));
  auto offset = static_cast<std::uint32_t>(6 + 16 * sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    out.push_back(static_cast<char>(sizes[i]));
    out.push_back(static_cast<char>(sizes[i]));
    out.push_back(0);  // no palette
    out.push_back(0);
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, static_cast<std::uint32_t>(images[i].size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) out += image;
  std::ofstream(argv[2], std::ios::binary) << out;
  return 0;
}
