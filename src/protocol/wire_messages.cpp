/*
 * Converts the fixed render-connection payloads to and from their little-endian byte layouts. Each
 * Encode returns a zero-filled array of its type's kSize. Each Decode reads kSize bytes from a
 * pointer that the caller must make at least that long. The order of each figure list is the wire
 * order, so reordering it changes the format.
 */
#include "protocol/wire_messages.h"

namespace hexar {

FrameInfo FrameInfo::Decode(const uint8_t* bytes) {
    FrameInfo info;
    info.measureEcho = GetU32(bytes);
    double* const figures[] = {
        &info.gameFrameTime,     &info.compressionTime,   &info.serverPing,
        &info.decompressionTime, &info.rendererFrameTime, &info.gpuRenderTime,
        &info.gpuEncodeTime,     &info.cpuEncodeTime,     &info.sendTime};
    // Bytes 4 to 7 are skipped, so the nine doubles start at offset 8 and end at 80.
    size_t offset = 8;
    for (double* figure : figures) {
        *figure = GetF64(bytes + offset);
        offset += 8;
    }
    // The two floats fill bytes 80 to 87, for 88 bytes in total.
    info.networkLatency = GetF32(bytes + 80);
    info.scale = GetF32(bytes + 84);
    return info;
}

std::array<uint8_t, FrameInfo::kSize> FrameInfo::Encode() const {
    std::array<uint8_t, kSize> bytes{};
    // Bytes 4 to 7 stay zero from the array's initialization.
    PutU32(bytes.data(), measureEcho);
    const double figures[] = {gameFrameTime,     compressionTime,   serverPing,
                              decompressionTime, rendererFrameTime, gpuRenderTime,
                              gpuEncodeTime,     cpuEncodeTime,     sendTime};
    size_t offset = 8;
    for (double figure : figures) {
        PutF64(bytes.data() + offset, figure);
        offset += 8;
    }
    PutF32(bytes.data() + 80, networkLatency);
    PutF32(bytes.data() + 84, scale);
    return bytes;
}

std::array<uint8_t, RenderStats::kSize> RenderStats::Encode() const {
    std::array<uint8_t, kSize> bytes{};
    const double figures[] = {udpRoundTrip,    tcpRoundTrip, decodeTime,
                              framesPerSecond, roundTrip,    videoMegabits};
    // Six doubles of 8 bytes each fill the 48 bytes exactly.
    for (size_t i = 0; i < 6; ++i) {
        PutF64(bytes.data() + 8 * i, figures[i]);
    }
    return bytes;
}

RenderStats RenderStats::Decode(const uint8_t* bytes) {
    RenderStats stats;
    double* const figures[] = {&stats.udpRoundTrip,    &stats.tcpRoundTrip, &stats.decodeTime,
                               &stats.framesPerSecond, &stats.roundTrip,    &stats.videoMegabits};
    for (size_t i = 0; i < 6; ++i) {
        *figures[i] = GetF64(bytes + 8 * i);
    }
    return stats;
}

std::array<uint8_t, PingStats::kSize> PingStats::Encode() const {
    std::array<uint8_t, kSize> bytes{};
    PutF32(bytes.data(), tcpRoundTrip);
    PutF32(bytes.data() + 4, udpRoundTrip);
    // Two floats and a count at offsets 0, 4 and 8 make up the 12 bytes.
    PutU32(bytes.data() + 8, udpLost);
    return bytes;
}

PingStats PingStats::Decode(const uint8_t* bytes) {
    return {GetF32(bytes), GetF32(bytes + 4), GetU32(bytes + 8)};
}

std::array<uint8_t, UdpPing::kSize> UdpPing::Encode() const {
    std::array<uint8_t, kSize> bytes{};
    // The sequence ends at byte 12; bytes 12 to 15 stay zero, and Decode ignores them.
    PutF64(bytes.data(), sentAt);
    PutU32(bytes.data() + 8, sequence);
    return bytes;
}

UdpPing UdpPing::Decode(const uint8_t* bytes) {
    return {GetF64(bytes), GetU32(bytes + 8)};
}

}  // namespace hexar
