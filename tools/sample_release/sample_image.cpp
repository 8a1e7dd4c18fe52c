// Sample images. Layout, all numbers little-endian:
//   0  4  tag "SIMG"
//   4  2  width in pixels       6  2  height in pixels
//   8  2  bits per pixel (32)  10  2  flags (1: flat colour)
//  12  4  body size in bytes   16  2  origin x   18  2  origin y
//  20 12  reserved, zero
//  32 ..  body: rows of one filter byte and width * 4 pixel bytes; the
//         last row may stop short.
// A stored image is already packed, so its body is noise for any packer,
// apart from the fully transparent runs at the edges of the shape.
#include <algorithm>

#include "sample_release/sample_content.h"

namespace {

constexpr uint32_t HeaderSize = 32;
constexpr uint32_t BytesPerPixel = 4;
// Below this, an image is a flat tile of one colour (a fog overlay).
constexpr uint32_t FlatImageLimit = 1024;

void Put16(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    Put16(out, at, value);
    Put16(out, at + 2, value >> 16);
}

// A width that makes the rows fill the body with a roughly 4:3 shape.
uint32_t ChooseWidth(uint32_t body)
{
    uint32_t width = 8;
    while ((width + 8) * (width + 8) * 3 / 4 * BytesPerPixel < body) width += 8;
    return width;
}

void FillFlat(std::vector<uint8_t>& out, uint32_t rowSize, SampleRandom& random)
{
    const uint8_t grey = static_cast<uint8_t>(random.Between(0xB0, 0xE0));
    const uint8_t pixel[BytesPerPixel] = {grey, grey, static_cast<uint8_t>(grey + 8), 0x40};
    for (size_t at = HeaderSize; at < out.size(); ++at) {
        size_t column = (at - HeaderSize) % rowSize;
        out[at] = column == 0 ? 0 : pixel[(column - 1) % BytesPerPixel];
    }
}

void FillNoise(std::vector<uint8_t>& out, uint32_t rowSize, SampleRandom& random)
{
    for (size_t row = HeaderSize; row < out.size(); row += rowSize) {
        size_t end = std::min<size_t>(row + rowSize, out.size());
        out[row] = static_cast<uint8_t>(random.Below(5));
        for (size_t at = row + 1; at < end; ++at) out[at] = random.Byte();
        // Transparent margins left and right of the shape.
        for (int side = 0; side < 2; ++side) {
            if (!random.Chance(21)) continue;
            size_t length = random.Between(2, 9) * BytesPerPixel;
            size_t start = side == 0 ? row + 1 : end - std::min(length, end - row - 1);
            std::fill(out.begin() + start, out.begin() + std::min(start + length, end), 0);
        }
    }
}

}  // namespace

std::vector<uint8_t> GenerateImage(uint32_t size, SampleRandom& random)
{
    std::vector<uint8_t> out(size, 0);
    if (size < HeaderSize) {
        for (uint8_t& b : out) b = random.Byte();
        return out;
    }
    const uint32_t body = size - HeaderSize;
    const bool flat = size < FlatImageLimit;
    const uint32_t width = flat ? 8 : ChooseWidth(body);
    const uint32_t rowSize = 1 + width * BytesPerPixel;
    const uint32_t height = (body + rowSize - 1) / rowSize;

    const char tag[4] = {'S', 'I', 'M', 'G'};
    std::copy(tag, tag + 4, out.begin());
    Put16(out, 4, width);
    Put16(out, 6, height);
    Put16(out, 8, BytesPerPixel * 8);
    Put16(out, 10, flat ? 1 : 0);
    Put32(out, 12, body);
    Put16(out, 16, random.Below(800 - std::min<uint32_t>(width, 800)));
    Put16(out, 18, random.Below(600 - std::min<uint32_t>(height, 600)));

    if (flat)
        FillFlat(out, rowSize, random);
    else
        FillNoise(out, rowSize, random);
    return out;
}
