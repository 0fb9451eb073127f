#pragma once

#include <cstdint>

namespace hexar {

// The most pixel bytes a decoder may ask for: an 8192 x 8192 picture. Image
// headers come from the network; anything larger is treated as undecodable
// rather than allocated.
constexpr uint32_t kMaxPixelBytes = 8192u * 8192u * 4u;

// width x height x 4 in `bytes` when the picture fits the uint16 width and
// height of a frame and kMaxPixelBytes; false otherwise.
bool PixelBytesFor(uint64_t width, uint64_t height, uint32_t* bytes);

// What a frame's pixel bytes hold.
enum class FramePixelFormat : uint8_t {
    // The decoder kind's own format: Y, Cb, Cr, 255 for the H.264 and media
    // SDK decoders, R, G, B, A for the image decoders.
    Native,
    // B, G, R, 255: converted to RGB by the decoder because the renderer
    // asked for it, so that the picture can go to the screen as it is.
    Bgra,
};

// One video frame: the compressed payload as received and the picture a
// decoder made of it. The buffers are owned by the record.
//
// A fresh record holds kFreshBufferSize zero bytes in each buffer, with size
// equal to capacity, and a 0 x 0 picture. Records are recycled by the frame
// queue; ClearForReuse() brings a used record back to that state (zero
// bytes, size equal to capacity, 0 x 0) while keeping buffers that grew.
//
// Contract for decoders: read data[0, dataSize) only; size the pixels with
// ResizePixels() and write below pixelSize; never report a width x height x 4
// above pixelSize (the renderer reads that many bytes).
struct FrameRecord {
    static constexpr uint32_t kFreshBufferSize = 1280u * 720u * 4u;

    uint8_t* data = nullptr;
    uint32_t dataCapacity = 0;
    uint32_t dataSize = 0;
    uint8_t* pixels = nullptr;
    uint32_t pixelCapacity = 0;
    uint32_t pixelSize = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    // CounterSeconds when the payload was complete and queued, and when the
    // decoder finished with it; 0 until then (the statistics overlay times
    // the client's share of the latency from them).
    double receivedAt = 0;
    double decodedAt = 0;
    // The frame's number in the order frames arrived (1 for the first of the
    // session), so per-frame timings can be matched with the server's.
    uint64_t sequence = 0;
    FramePixelFormat pixelFormat = FramePixelFormat::Native;
    // Set by a decoder that knows its picture is not the one the stream
    // coded: data it could not read, a reference it did not have. Such a
    // picture is never shown.
    bool damaged = false;
    // A digest of the decoded planes (h264/picture_hash.h), when the decoder
    // was asked for digests and can make them.
    bool hasDigest = false;
    uint64_t digest = 0;
    // Whether the pixels may have been written since the record was fresh
    // or cleared (it was handed to a decoder, or its pixels were sized).
    // Clearing zeroes only such pixels: a peer sending tiny frames that are
    // never decoded would otherwise cost a whole picture's memset each.
    bool pixelsWritten = false;

    // Allocates both zero-filled buffers of kFreshBufferSize; throws
    // std::bad_alloc when it cannot.
    FrameRecord();
    // A record with buffers of the given sizes (0: none until needed), for
    // the frames a decoding thread queues (payload only) and the pictures it
    // decodes into (pixels only).
    FrameRecord(uint32_t dataBytes, uint32_t pixelBytes);
    ~FrameRecord();
    FrameRecord(const FrameRecord&) = delete;
    FrameRecord& operator=(const FrameRecord&) = delete;

    // Makes data hold `length` bytes: a buffer too small is replaced by one of
    // exactly `length` bytes that starts with the old dataSize bytes. False,
    // with nothing changed, when that memory cannot be had.
    bool ReserveData(uint32_t length);

    // Makes pixels hold `size` bytes: a buffer too small is replaced by a
    // zero-filled one of exactly `size` bytes (capacity and size both `size`);
    // otherwise only pixelSize changes. False, with nothing changed, for a
    // size above kMaxPixelBytes or when the memory cannot be had.
    bool ResizePixels(uint32_t size);

    // The same, but a buffer more than twice as large as needed (by more
    // than a 1280 x 720 picture) is replaced by one of exactly `size`
    // bytes, so a stream that once had large pictures does not keep their
    // memory.
    bool FitPixels(uint32_t size);

    // Back to the fresh state without giving up the buffers. Zeroes the
    // payload bytes reserved since the last clear and the whole pixel buffer,
    // so a decoder that fails on this record leaves zero pixels, as it would
    // on a fresh one.
    void ClearForReuse();

    // Exchanges the payloads (buffer, capacity and size) of two records, so
    // a picture record can be decoded from a queued frame's payload without
    // copying it.
    void SwapPayload(FrameRecord& other);

    // How many buffers records have allocated in this process (for tests that
    // check a steady stream of frames allocates nothing).
    static uint64_t BufferAllocationCount();
    // How many pixel bytes ClearForReuse has zeroed in this process (for
    // tests that check frames nobody decoded cost no clearing).
    static uint64_t ClearedPixelBytes();

private:
    uint32_t dataReserved_ = 0;  // the most data bytes handed out since the last clear
};

}  // namespace hexar
