/*
 * Implements the blocking test client. Each StreamClient owns one loopback TCP socket; Read, the
 * two message readers and WaitClosed wait with poll against a single deadline, and set closed_
 * once recv returns zero or fails. Free functions build client messages and tokens, make one UDP
 * round trip, and decode received Ogg Vorbis and JPEG data with libvorbis and libjpeg, turning any
 * failure into an empty optional. Connect must come before Send or any read.
 */
#include "stream_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "protocol/client_key.h"
#include "protocol/simple_auth.h"

namespace qorvan::host::stream_test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because a negative timeout would make poll wait forever; a passed deadline makes
// poll return at once instead.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

StreamClient::~StreamClient() {
    Close();
}

bool StreamClient::Connect(uint16_t port) {
    // Closing first lets a client reconnect without leaking its earlier socket.
    Close();
    socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        return false;
    }
    const int on = 1;
    // Small messages go out without Nagle's delay; a failure here is ignored.
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    const sockaddr_in address = Loopback(port);
    // Reset even when connect then fails, so Closed() reflects only the new connection.
    closed_ = false;
    return connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool StreamClient::Send(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that would
        // end the test program. Partial sends loop; zero or an error gives false.
        const ssize_t n = send(socket_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// The deadline covers the whole read, so a slow trickle still stops at `timeout`. A time-out
// leaves closed_ unchanged; only recv returning zero or failing sets it. Bytes already received
// are lost on failure, and a size of zero returns an empty vector at once.
std::optional<Bytes> StreamClient::Read(size_t size, std::chrono::milliseconds timeout) {
    Bytes bytes(size);
    const auto deadline = Clock::now() + timeout;
    size_t done = 0;
    while (done < size) {
        pollfd entry{socket_, POLLIN, 0};
        if (poll(&entry, 1, MillisecondsLeft(deadline)) <= 0) {
            return std::nullopt;
        }
        const ssize_t n = recv(socket_, bytes.data() + done, size - done, 0);
        if (n <= 0) {
            closed_ = true;
            return std::nullopt;
        }
        done += size_t(n);
    }
    return bytes;
}

std::optional<Message> StreamClient::ReadGameMessage(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    const auto header = Read(4, timeout);
    if (!header) {
        return std::nullopt;
    }
    // Low byte is the type, the upper 24 bits the payload length: 0x00000A05 means type 5 with 10
    // payload bytes.
    const uint32_t word = ReadU32(*header, 0);
    Message message{word & 0xFF, {}};
    // The payload gets what is left of the same deadline; the added millisecond keeps the
    // truncated remainder from becoming a zero poll time.
    auto payload = Read(word >> 8, std::chrono::milliseconds(MillisecondsLeft(deadline) + 1));
    if (!payload) {
        return std::nullopt;
    }
    message.payload = std::move(*payload);
    return message;
}

std::optional<Message> StreamClient::ReadRenderMessage(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    const auto header = Read(8, timeout);
    if (!header) {
        return std::nullopt;
    }
    // Type, then payload length, each a 32-bit word as ReadU32 reads it.
    Message message{ReadU32(*header, 0), {}};
    auto payload =
        Read(ReadU32(*header, 4), std::chrono::milliseconds(MillisecondsLeft(deadline) + 1));
    if (!payload) {
        return std::nullopt;
    }
    message.payload = std::move(*payload);
    return message;
}

bool StreamClient::WaitClosed(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    uint8_t scratch[65536];
    // Returns true at once when an earlier Read already saw the close.
    while (!closed_) {
        pollfd entry{socket_, POLLIN, 0};
        if (poll(&entry, 1, MillisecondsLeft(deadline)) <= 0) {
            return false;
        }
        // Both an orderly shutdown (zero) and an error count as closed; any data received is
        // discarded.
        if (recv(socket_, scratch, sizeof(scratch), 0) <= 0) {
            closed_ = true;
        }
    }
    return true;
}

void StreamClient::Close() {
    // closed_ is left as it was.
    if (socket_ >= 0) {
        close(socket_);
        socket_ = -1;
    }
}

// --- messages -------------------------------------------------------------------

Bytes ClientHeader(uint32_t type, uint32_t length) {
    Bytes bytes;
    AppendU32(bytes, type);
    AppendU32(bytes, length);
    return bytes;
}

Bytes ClientMessage(uint32_t type, const Bytes& payload) {
    // The length is the payload size truncated to 32 bits.
    Bytes bytes = ClientHeader(type, uint32_t(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Bytes SimpleAuthRecord(std::string_view user, std::string_view password, std::string_view label) {
    hexar::ClientKey key;
    key.Assign(password);
    const hexar::GameSimpleAuth record(user, label, key.View());
    return Bytes(record.Bytes().begin(), record.Bytes().end());
}

Bytes TokenPayload(std::string_view token) {
    Bytes bytes(token.begin(), token.end());
    // The one zero byte ends the token; the server's TokenFromStreamAuth reads nothing from a
    // payload without exactly one.
    bytes.push_back(0);
    return bytes;
}

std::optional<Bytes> UdpExchange(uint16_t port, const Bytes& datagram,
                                 std::chrono::milliseconds timeout) {
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    std::optional<Bytes> answer;
    if (sendto(udp, datagram.data(), datagram.size(), 0,
               reinterpret_cast<const sockaddr*>(&address),
               sizeof(address)) == ssize_t(datagram.size())) {
        // Only waits for an answer when the whole datagram went out; otherwise the result stays
        // empty.
        pollfd entry{udp, POLLIN, 0};
        if (poll(&entry, 1, int(timeout.count())) > 0) {
            // 65536 bytes hold any UDP payload.
            Bytes bytes(65536);
            const ssize_t n = recv(udp, bytes.data(), bytes.size(), 0);
            // A zero-length answer gives empty Bytes, not nullopt.
            if (n >= 0) {
                bytes.resize(size_t(n));
                answer = std::move(bytes);
            }
        }
    }
    close(udp);
    return answer;
}

// --- Ogg Vorbis -------------------------------------------------------------------

std::optional<DecodedAudio> DecodeOggVorbis(const Bytes& stream) {
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // The whole stream goes into the sync buffer at once, so the page loop needs no further input.
    char* buffer = ogg_sync_buffer(&sync, long(stream.size()));
    std::memcpy(buffer, stream.data(), stream.size());
    ogg_sync_wrote(&sync, long(stream.size()));

    ogg_stream_state oggStream;
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    bool streamOpen = false, synthesisOpen = false, failed = false;
    int headers = 0;
    DecodedAudio audio;

    ogg_page page;
    ogg_packet packet;
    while (!failed && ogg_sync_pageout(&sync, &page) == 1) {
        if (!streamOpen) {
            // The stream follows the first page's serial number; pagein rejects a page of another
            // serial and marks the decode failed.
            ogg_stream_init(&oggStream, ogg_page_serialno(&page));
            streamOpen = true;
        }
        if (ogg_stream_pagein(&oggStream, &page) != 0) {
            failed = true;
            break;
        }
        // `headers` counts packets from earlier pages only, so pages carrying the three Vorbis
        // headers are never recorded.
        if (headers >= 3) {
            audio.pageGranules.push_back(ogg_page_granulepos(&page));
        }
        // Ends up describing the last page read.
        audio.endOfStream = ogg_page_eos(&page) != 0;
        while (ogg_stream_packetout(&oggStream, &packet) == 1) {
            if (headers < 3) {
                if (vorbis_synthesis_headerin(&info, &comment, &packet) != 0) {
                    failed = true;
                    break;
                }
                // Synthesis can only start after the identification, comment and setup headers are
                // all accepted.
                if (++headers == 3) {
                    vorbis_synthesis_init(&dsp, &info);
                    vorbis_block_init(&dsp, &block);
                    synthesisOpen = true;
                }
                continue;
            }
            // A packet that fails synthesis is skipped, but any PCM already pending is still
            // drained.
            if (vorbis_synthesis(&block, &packet) == 0) {
                vorbis_synthesis_blockin(&dsp, &block);
            }
            float** pcm = nullptr;
            int frames;
            // Channel 0 goes to left; right stays empty for a mono stream.
            while ((frames = vorbis_synthesis_pcmout(&dsp, &pcm)) > 0) {
                audio.left.insert(audio.left.end(), pcm[0], pcm[0] + frames);
                if (info.channels > 1) {
                    audio.right.insert(audio.right.end(), pcm[1], pcm[1] + frames);
                }
                vorbis_synthesis_read(&dsp, frames);
            }
        }
    }
    audio.sampleRate = int(info.rate);
    audio.channels = info.channels;
    // Only what was initialised is cleared, block before dsp state.
    if (synthesisOpen) {
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
    }
    if (streamOpen) {
        ogg_stream_clear(&oggStream);
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    ogg_sync_clear(&sync);
    // Input that is not Ogg, is empty, or stops before the third header gives nothing.
    if (failed || headers < 3) {
        return std::nullopt;
    }
    return audio;
}

// --- JPEG -------------------------------------------------------------------------

namespace {

// base must stay the first member: libjpeg hands back a pointer to it, which OnJpegError casts to
// JpegErrors.
struct JpegErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg's error_exit must not return, so it jumps back to the setjmp in DecompressJpeg.
void OnJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

// Keeps libjpeg's warnings off stderr.
void IgnoreJpegMessage(j_common_ptr) {}

bool DecompressJpeg(const Bytes& jpeg, DecodedPicture& picture) {
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnJpegError;
    errors.base.output_message = IgnoreJpegMessage;
    // Any libjpeg error after this lands here, and the decompressor is destroyed before returning
    // false.
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // Asks for RGB output whatever the stored colour space; a conversion libjpeg cannot do ends in
    // the error path.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    picture.width = info.output_width;
    picture.height = info.output_height;
    picture.rgb.resize(size_t(picture.width) * picture.height * 3);
    while (info.output_scanline < info.output_height) {
        // Each scanline is decoded straight into its place in picture.rgb.
        JSAMPROW row = picture.rgb.data() + size_t(info.output_scanline) * picture.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

std::optional<DecodedPicture> DecodeJpeg(const Bytes& jpeg) {
    DecodedPicture picture;
    // Empty input is refused without reaching libjpeg.
    if (jpeg.empty() || !DecompressJpeg(jpeg, picture)) {
        return std::nullopt;
    }
    return picture;
}

}  // namespace qorvan::host::stream_test
