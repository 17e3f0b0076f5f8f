#pragma once
// Image bodies made by the tests themselves, byte by byte: GIFs (still or animated, with
// or without the looping extension), the header part of JPEGs up to their first frame
// header and a little scan data, PNGs and Flash movie headers. Only the parts the filters
// read are true to the formats; the pixel data is a few fixed bytes.

#include <cstdint>
#include <string>

namespace zelk::test {

inline void appendLittle16(std::string& bytes, int value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>((value >> 8) & 0xFF);
}

inline void appendBig16(std::string& bytes, int value) {
    bytes += static_cast<char>((value >> 8) & 0xFF);
    bytes += static_cast<char>(value & 0xFF);
}

inline void appendBig32(std::string& bytes, std::uint32_t value) {
    appendBig16(bytes, static_cast<int>(value >> 16));
    appendBig16(bytes, static_cast<int>(value & 0xFFFF));
}

const std::string kGifLoopingExtension("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);

// A GIF89a with a four-colour table and frames of fixed image data; padding adds a
// comment extension of that many bytes before the first frame (and before the looping
// extension when it is to come late).
inline std::string gifImage(int width, int height, int frames, bool looping,
                            std::size_t padding = 0, bool loopAfterPadding = false) {
    std::string bytes = "GIF89a";
    appendLittle16(bytes, width);
    appendLittle16(bytes, height);
    bytes += std::string("\x81\x00\x00", 3);
    bytes += std::string("\x00\x00\x00\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF", 12);
    std::string loop = looping ? kGifLoopingExtension : std::string();
    if (!loopAfterPadding) bytes += loop;
    if (padding > 0) {
        bytes += "\x21\xFE";
        for (std::size_t left = padding; left > 0;) {
            std::size_t piece = left < 255 ? left : 255;
            bytes += static_cast<char>(piece);
            bytes += std::string(piece, 'c');
            left -= piece;
        }
        bytes += '\0';
    }
    if (loopAfterPadding) bytes += loop;
    for (int frame = 0; frame < frames; ++frame) {
        bytes += std::string("\x21\xF9\x04\x04\x0A\x00\x00\x00", 8);
        bytes += '\x2C';
        appendLittle16(bytes, 0);
        appendLittle16(bytes, 0);
        appendLittle16(bytes, width);
        appendLittle16(bytes, height);
        bytes += '\0';
        bytes += std::string("\x02\x04\x44\xA8\x11\x29\x00", 7);
    }
    bytes += '\x3B';
    return bytes;
}

// A JPEG's start: the start-of-image and JFIF markers, a quantisation table, the frame
// header (marker 0xC0 baseline, 0xC2 progressive), a scan header, some data, the end.
inline std::string jpegImage(int width, int height, unsigned char frameMarker = 0xC0) {
    std::string bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    bytes += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');
    bytes += '\xFF';
    bytes += static_cast<char>(frameMarker);
    bytes += std::string("\x00\x11\x08", 3);
    appendBig16(bytes, height);
    appendBig16(bytes, width);
    bytes += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    bytes += std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);
    bytes += std::string(40, '\x5A');
    bytes += std::string("\xFF\xD9", 2);
    return bytes;
}

// A PNG signature and header chunk, then an empty end chunk (the CRCs are not checked by
// anything that reads these).
inline std::string pngImage(int width, int height) {
    std::string bytes("\x89PNG\r\n\x1A\n", 8);
    appendBig32(bytes, 13);
    bytes += "IHDR";
    appendBig32(bytes, static_cast<std::uint32_t>(width));
    appendBig32(bytes, static_cast<std::uint32_t>(height));
    bytes += std::string("\x08\x00\x00\x00\x00", 5);
    appendBig32(bytes, 0);
    appendBig32(bytes, 0);
    bytes += "IEND";
    appendBig32(bytes, 0);
    return bytes;
}

// An uncompressed Flash movie header of version 6 and 40 bytes, padded to that length.
inline std::string flashMovie() {
    std::string bytes("FWS\x06\x28\x00\x00\x00", 8);
    bytes += std::string("\x78\x00\x05\x5F\x00\x00\x0F\xA0\x00\x00\x0C\x01\x00", 13);
    bytes.resize(40, '\0');
    return bytes;
}

}  // namespace zelk::test
