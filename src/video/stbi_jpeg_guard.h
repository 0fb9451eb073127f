#pragma once

#include <cstdint>

namespace hexar {

// stb_image as packaged has two faults a crafted JPEG reaches, both outside
// the memory they should touch:
//  - it builds a Huffman table without checking that the table's code counts
//    add up to at most 256, and writes past the table when they do not;
//  - it does not clear its decoder state, so a scan that uses a Huffman table
//    no DHT segment defined decodes with whatever that memory held, and reads
//    far outside the table.
// This walks the markers of a payload the way stb_image reads them and says
// whether it is clear of both. True for anything that is not a JPEG.
bool JpegSafeForStbImage(const uint8_t* data, uint32_t size);

}  // namespace hexar
