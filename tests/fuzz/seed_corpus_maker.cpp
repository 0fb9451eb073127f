// Writes the seed corpora of the fuzz targets: small valid inputs of every
// parser, made with the reference host's own encoders and message layouts.
//
//   fuzz_seed_corpus_maker <corpus folder>
//
// Each target gets a folder of its name; files are named after what they
// hold. Running it again gives the same text seeds; the media seeds depend on
// the installed encoder libraries' versions.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/h264_stream_writer.h"
#include "host/jpeg_encoder.h"
#include "host/soundtrack.h"
#include "protocol/wire_messages.h"

namespace {

namespace fs = std::filesystem;
namespace host = qorvan::host;
using Bytes = std::vector<uint8_t>;

// Root folder under which every Write puts its target folders. main sets it from the command line
// before any seed is written.
fs::path g_root;

// Writes one seed as target/name under g_root, creating the folder first and truncating any file
// of the same name, so a second run overwrites rather than adds. A failure to open the file or to
// write it leaves the stream failed, which the single check after the write catches, and the
// program then stops with status 1.
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
    const fs::path folder = g_root / target;
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s/%s\n", target.c_str(), name.c_str());
        std::exit(1);
    }
}

// The string's characters become the bytes as they are, with no terminator added.
void WriteText(const std::string& target, const std::string& name, const std::string& text) {
    Write(target, name, Bytes(text.begin(), text.end()));
}

void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

void AppendText(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Keeps only the low 16 bits of value, low byte first. Callers pass values such as uint16_t(-2),
// which is stored as 0xFFFE and reads back as -2 when taken as a signed 16-bit number.
void AppendU16(Bytes& out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

// Leaves the byte order to hexar::PutU32 rather than shifting by hand; the launcher frame lengths
// and the font block sizes below go through it.
void AppendU32(Bytes& out, uint32_t value) {
    uint8_t bytes[4];
    hexar::PutU32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

// Copies the fixed-size arrays that the wire headers' and FrameInfo's Encode methods return.
template <size_t N>
void AppendArray(Bytes& out, const std::array<uint8_t, N>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// --- media ---------------------------------------------------------------------

// A small picture with edges and gradients, 3 bytes a pixel.
Bytes TestPicture(uint32_t width, uint32_t height, int shift) {
    // Red ramps from left to right and green from top to bottom, while blue alternates between 220
    // and 30 in 4 x 4 squares. shift moves the red ramp and, when odd, swaps the squares, so
    // consecutive H.264 pictures differ. Red is cast to uint8_t, so with shift > 0 it wraps near
    // the right edge: with width 32, shift 6 and x 31 it is 37 * 255 / 32 = 294, stored as 38.
    Bytes rgb(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = uint8_t((x + uint32_t(shift)) * 255 / width);
            p[1] = uint8_t(y * 255 / height);
            p[2] = ((x / 4 + y / 4 + uint32_t(shift)) & 1) ? 220 : 30;
        }
    }
    return rgb;
}

// Encodes the unshifted test picture. An empty result is the encoder's failure signal, reported
// with its error text.
Bytes Jpeg(uint32_t width, uint32_t height, int quality) {
    const Bytes rgb = TestPicture(width, height, 0);
    std::string error;
    Bytes jpeg = host::EncodeJpeg(rgb.data(), width, height, quality, &error);
    if (jpeg.empty()) {
        std::fprintf(stderr, "JPEG: %s\n", error.c_str());
        std::exit(1);
    }
    return jpeg;
}

// H.264 frame payloads of a 32 x 32 stream: an IDR picture, then predicted ones.
std::vector<host::H264EncodedPicture> H264Pictures(int count) {
    // All pictures go through this one writer in a loop, and the vector keeps them in encoding
    // order, which H264Seeds relies on when it takes pictures[0].
    host::H264StreamSettings settings;
    settings.width = 32;
    settings.height = 32;
    settings.rateControl = host::H264StreamSettings::RateControl::ConstantQp;
    settings.quantiser = 30;
    std::string error;
    const auto writer = host::H264StreamWriter::Create(settings, &error);
    if (!writer) {
        std::fprintf(stderr, "H.264: %s\n", error.c_str());
        std::exit(1);
    }
    std::vector<host::H264EncodedPicture> pictures;
    for (int i = 0; i < count; ++i) {
        const Bytes rgb = TestPicture(32, 32, i * 3);
        auto picture = writer->EncodeRgb(rgb.data(), &error);
        // A missing picture and an empty payload both count as failure, so every returned picture
        // has payload bytes that H264Seeds can slice.
        if (!picture || picture->payload.empty()) {
            std::fprintf(stderr, "H.264: %s\n", error.c_str());
            std::exit(1);
        }
        pictures.push_back(std::move(*picture));
    }
    return pictures;
}

// `seconds` of the host's soundtrack as one Ogg Vorbis stream.
Bytes OggVorbis(double seconds, int serial) {
    host::OggVorbisEncoder encoder;
    // Opens for two channels at the soundtrack's sample rate with the caller's serial. main passes
    // 7 and 8, so the two streams joined in chained_streams.bin carry different serials.
    if (!encoder.Open(host::Soundtrack::kSampleRate, 2, 0.0f, serial, 2048)) {
        std::fprintf(stderr, "Vorbis encoder refused the settings\n");
        std::exit(1);
    }
    Bytes out;
    const auto take = [&out](const std::vector<host::OggPage>& pages) {
        for (const host::OggPage& page : pages) {
            Append(out, page.bytes);
        }
    };
    // Pages are collected in stream order: header pages, then encoded audio, then the pages Finish
    // returns, each batch appended to out by take.
    take(encoder.HeaderPages());
    // The frame count is seconds times the sample rate, truncated to a whole number. Both channels
    // are rendered from frame 0 for that many frames.
    const auto frames = size_t(seconds * host::Soundtrack::kSampleRate);
    std::vector<float> left(frames), right(frames);
    host::Soundtrack::Render(0, frames, left.data(), right.data());
    const float* const channels[] = {left.data(), right.data()};
    take(encoder.Encode(channels, frames));
    take(encoder.Finish());
    return out;
}

// --- text seeds -----------------------------------------------------------------

void JsonSeeds() {
    // Each file covers one side of the parser: mixed value types with tab and newline whitespace,
    // deep nesting with empty arrays and objects, string escapes, number edges, and a
    // launcher-style answer. The number edges are the int32 limits, one past the maximum, a value
    // near the double maximum, negative zero and exponents.
    WriteText("json_fuzzer", "object.json",
              "{\n\t\"Name\": \"alice\",\n\t\"Port\": 24243,\n\t\"Ratio\": -1.5e3,\n\t\"On\": true,"
              "\n\t\"Off\": false,\n\t\"None\": null\n}");
    WriteText("json_fuzzer", "nested.json",
              "{\"a\":[1,[2,[3,{\"b\":[]}]],{}],\"c\":{\"d\":{\"e\":\"f\"}}}");
    WriteText("json_fuzzer", "escapes.json",
              "[\"tab\\there\", \"quote\\\" back\\\\slash\", \"line\\nbreak\", \"\\u00e9\\/\"]");
    WriteText("json_fuzzer", "numbers.json",
              "[0, -0, 2147483647, -2147483648, 2147483648, 1e308, 1.5E-7, 0.1, -12.25]");
    WriteText("json_fuzzer", "rpc_answer.json",
              "{\"id\": 1, \"result\": {\"Game\": {\"Address\": \"127.0.0.1\", \"Port\": 24243, "
              "\"Token\": \"g\", \"TimeoutInSec\": 10}, \"Video\": {\"Address\": \"127.0.0.1\", "
              "\"Port\": 24244, \"Token\": \"v\", \"TimeoutInSec\": 10}}}");
}

void UriSeeds() {
    // Covers optional ports, a path segment after the action, percent-escaped brackets next to
    // literal IPv6 brackets, a percent-escaped user, a plus in a query value and a query key
    // without a value.
    const char* const links[] = {
        "qorvan://alice@10.1.2.3/run?token=T%2B1&Game=g1",
        "qorvan://alice@10.1.2.3:443/run/g1?token=t",
        "qorvan://dev@127.0.0.1/runDev?Game=g",
        "qorvan://bob@127.0.0.1:5000/runLauncher",
        "qorvan://bob@10.0.0.5:7000/runMCS?VideoPort=7001",
        "qorvan://bob@%5B::1%5D/runDev",
        "qorvan://bob@[::1]:7000/runMCS",
        "qorvan://a%20b@host.example/run?token=x+y&Game=%C3%A9&flag",
    };
    // Files are named link0.txt to link7.txt in array order.
    int index = 0;
    for (const char* link : links) {
        WriteText("uri_fuzzer", "link" + std::to_string(index++) + ".txt", link);
    }
}

void LaunchOptionSeeds() {
    // Each entry pairs a file name with its arguments, one per line. The link comes last except in
    // missing_value, where an option with no value follows it; the names state the case each seed
    // covers.
    const std::pair<const char*, const char*> commandLines[] = {
        {"run", "qorvan://alice@10.1.2.3/run?token=t&Game=g1"},
        {"run_options", "-u\ncarol\n-m\n-b\n-q\n20000\nqorvan://alice@10.1.2.3/run?token=t"},
        {"rundev_overrides",
         "-l\n127.0.0.1:16666\n-g\nother\n-z\nqorvan://bob@127.0.0.1/runDev?Game=g"},
        {"launcher", "-tr\n2.5\n4\nbob\nqorvan://bob@127.0.0.1:5000/runLauncher"},
        {"direct_decoder",
         "-d\njpgd\n-tg\n3\nbob\nqorvan://bob@10.0.0.5:7000/runMCS?VideoPort=7001"},
        {"direct_ipv6", "-sa\n00112233445566778899aabbccddeeff\nqorvan://bob@[::1]:7000/runMCS"},
        {"record_replay", "-di\nrecorded.hbi\n-ri\nrecorded.hbi\nqorvan://bob@10.0.0.5/runMCS"},
        {"replay_delay", "-ri\n.5d\n-t\nbob\n-fs\nqorvan://dev@127.0.0.1/runDev"},
        {"bad_decoder", "-d\nnone\nqorvan://bob@10.0.0.5/runMCS"},
        {"unimplemented_decoder", "-d\nbtmp\nqorvan://bob@10.0.0.5/runMCS"},
        {"missing_token", "qorvan://alice@10.1.2.3/run?Game=g1"},
        {"missing_value", "qorvan://dev@127.0.0.1/runDev\n-u"},
    };
    for (const auto& [name, text] : commandLines) {
        WriteText("launch_options_fuzzer", std::string(name) + ".txt", text);
    }
}

// Frames the text as a 4-byte length followed by the text with no terminator. Empty text gives a
// frame made of just the four length bytes.
Bytes LauncherFrame(const std::string& text) {
    Bytes frame;
    AppendU32(frame, uint32_t(text.size()));
    AppendText(frame, text);
    return frame;
}

void LauncherFrameSeeds() {
    // Ids 1 to 4 answer a start, a stop, a status and a settings request.
    const std::string started =
        "{\"id\": 1, \"result\": {\"Game\": {\"Address\": \"127.0.0.1\", \"Port\": 24243, "
        "\"Token\": \"game-token\", \"TimeoutInSec\": 10}, \"Video\": {\"Address\": "
        "\"127.0.0.1\", \"Port\": 24244, \"Token\": \"video-token\", \"TimeoutInSec\": 12}}}";
    Write("launcher_frame_fuzzer", "game_started.bin", LauncherFrame(started));
    Write("launcher_frame_fuzzer", "stopped.bin", LauncherFrame("{\"id\": 2, \"result\": true}"));
    Write("launcher_frame_fuzzer", "status.bin",
          LauncherFrame("{\"id\": 3, \"result\": {\"NumClientsLoggedIn\": 4, "
                        "\"NumClientsPlaying\": 2}}"));
    Write("launcher_frame_fuzzer", "settings.bin",
          LauncherFrame("{\"id\": 4, \"result\": {\"query_timeout\": 30}}"));
    Write("launcher_frame_fuzzer", "error_already_logged_in.bin",
          LauncherFrame("{\"id\": 1, \"error\": {\"code\": 50397187, \"message\": \"Already "
                        "logged in\"}}"));
    Write("launcher_frame_fuzzer", "error_game_not_started.bin",
          LauncherFrame("{\"error\": {\"code\": -31903, \"message\": \"No game\"}}"));
    // several_frames.bin chains four frames in one file: an empty one, an empty result, an id with
    // neither result nor error, and a settings answer holding a string where settings.bin has a
    // number.
    Bytes several = LauncherFrame("");
    Append(several, LauncherFrame("{\"id\": 3, \"result\": {}}"));
    Append(several, LauncherFrame("{\"id\": 99}"));
    Append(several, LauncherFrame("{\"id\": 4, \"result\": {\"query_timeout\": \"x\"}}"));
    Write("launcher_frame_fuzzer", "several_frames.bin", several);
}

void UpdateManifestSeeds() {
    // The four manifests are a much newer version with a download path and a 64-digit hex hash, a
    // low version without a hash, version parts with a leading zero and a hex prefix next to a
    // short hash, and a version that is not a number.
    WriteText("update_manifest_fuzzer", "newer.json",
              "{\"LatestVersion\": \"99.1.2.3\", \"DownloadPath\": "
              "\"https://updates.example/QorvanClientSetup.exe\", \"Sha256\": "
              "\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\"}");
    WriteText("update_manifest_fuzzer", "same.json",
              "{\"LatestVersion\": \"0.1.0\", \"DownloadPath\": \"https://u.example/s.exe\"}");
    WriteText("update_manifest_fuzzer", "octal_hex.json",
              "{\"LatestVersion\": \"010.0x1F.7\", \"Sha256\": \"ABC\"}");
    WriteText("update_manifest_fuzzer", "bad_version.json", "{\"LatestVersion\": \"seven\"}");
}

// --- binary seeds ------------------------------------------------------------------

void BmFontSeeds(const fs::path& fontFile) {
    // Reads the whole file. A missing file and an empty one both give an empty vector and stop the
    // program, so the asset must exist at its build path.
    std::ifstream in(fontFile, std::ios::binary);
    const Bytes font{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (font.empty()) {
        std::fprintf(stderr, "cannot read %s\n", fontFile.string().c_str());
        std::exit(1);
    }
    Write("bmfont_fuzzer", "overlay_font.fnt", font);

    // A minimal font of every block type: info, common, pages, two chars and
    // one kerning pair.
    Bytes small = {'B', 'M', 'F', 3};
    // Each block is a type byte, a 4-byte size and that many content bytes. Block 1 holds just one
    // 16-bit value, so its size is 2.
    small.push_back(1);
    AppendU32(small, 2);
    AppendU16(small, 16);
    small.push_back(2);
    // Block 2's size 15 is four 16-bit fields (8 bytes) plus the seven zero bytes below.
    AppendU32(small, 15);
    AppendU16(small, 18);  // line height
    AppendU16(small, 14);  // base
    AppendU16(small, 64);  // scaleW
    AppendU16(small, 32);  // scaleH
    for (int i = 0; i < 7; ++i) {
        small.push_back(0);
    }
    small.push_back(3);
    // Block 3's size 6 is "f.png" (5 bytes) plus its NUL terminator.
    AppendU32(small, 6);
    AppendText(small, "f.png");
    small.push_back(0);
    small.push_back(4);
    // Block 4's size 40 is two 20-byte char records, each a 4-byte id, seven 16-bit fields (14
    // bytes) and the page and channel bytes.
    AppendU32(small, 40);
    for (uint32_t id : {uint32_t('A'), uint32_t('b')}) {
        AppendU32(small, id);
        // 'b' starts at x 10, right of the 9-pixel-wide 'A', so the two glyphs do not overlap
        // within the 64-pixel-wide page.
        AppendU16(small, id == 'A' ? 0 : 10);  // x
        AppendU16(small, 0);                   // y
        AppendU16(small, 9);                   // width
        AppendU16(small, 12);                  // height
        AppendU16(small, 0);                   // xoffset
        AppendU16(small, uint16_t(-2));        // yoffset
        AppendU16(small, 10);                  // xadvance
        small.push_back(0);                    // page
        small.push_back(15);                   // channel
    }
    small.push_back(5);
    // Block 5's size 10 is one kerning pair: two 4-byte char ids and a 16-bit amount, here -1.
    AppendU32(small, 10);
    AppendU32(small, 'A');
    AppendU32(small, 'b');
    AppendU16(small, uint16_t(-1));
    Write("bmfont_fuzzer", "small_font.fnt", small);
}

// Writes five seeds from two complete streams: four single-stream variants and one chained pair.
void OggVorbisSeeds(const Bytes& stream, const Bytes& other) {
    // The first byte picks the device format and the piece sizes.
    const std::pair<const char*, uint8_t> variants[] = {
        {"whole_44100_stereo.bin", 0x40},
        {"pieces_of_200_48000.bin", 0x21},
        {"bytes_one_by_one_96000_6ch.bin", 0x0B},
        {"reserve_more_4096_22050.bin", 0xB2},
    };
    for (const auto& [name, choice] : variants) {
        // All four variants hold the same stream behind a different first byte, so the seeds
        // differ only in the format and piece sizes that byte selects.
        Bytes seed = {choice};
        Append(seed, stream);
        Write("ogg_vorbis_fuzzer", name, seed);
    }
    // The chained seed puts the second, shorter stream directly after the first, behind a single
    // choice byte.
    Bytes chained = {0x31};
    Append(chained, stream);
    Append(chained, other);
    Write("ogg_vorbis_fuzzer", "chained_streams.bin", chained);
}

Bytes GameMessage(uint8_t type, const Bytes& payload) {
    Bytes out;
    // The header's size field is the payload length, so a reader can step over a payload of any
    // type. The type takes one byte here but four in RenderMessage.
    AppendArray(out, hexar::GameMessageHeader{type, uint32_t(payload.size())}.Encode());
    Append(out, payload);
    return out;
}

Bytes RenderMessage(uint32_t type, const Bytes& payload) {
    Bytes out;
    AppendArray(out, hexar::ClientStreamingHeader{type, uint32_t(payload.size())}.Encode());
    Append(out, payload);
    return out;
}

// The first byte splits the rest: game bytes, then render bytes.
Bytes Connections(const Bytes& game, const Bytes& render) {
    // Finds the smallest split whose cut, total * split / 255 rounded down, reaches the game size.
    // It starts from the rounded-up ratio, steps down while the cut one lower still reaches it,
    // then steps up while the cut falls short. Example: with game 100, render 410 and total 510,
    // the start is (25500 + 509) / 510 = 50; 510 * 49 / 255 = 98 falls short, so there is no step
    // down; 510 * 50 / 255 = 100, so split stays 50.
    const size_t total = game.size() + render.size();
    uint8_t split = total == 0 ? 0 : uint8_t((game.size() * 255 + total - 1) / total);
    // The split must land exactly at the end of the game bytes.
    while (split > 0 && total * (split - 1) / 255 >= game.size()) {
        --split;
    }
    // Empty game bytes give split 0, and empty render bytes give 255, whose cut is the whole
    // length. The step-up loop cannot pass 255, because at 255 the cut equals total.
    while (total * split / 255 < game.size()) {
        ++split;
    }
    Bytes out = {split};
    Append(out, game);
    Append(out, render);
    return out;
}

// Builds one run of game messages and one of render messages, then joins them with Connections
// into four seeds.
void ConnectionStreamSeeds(const Bytes& jpeg, const Bytes& h264Payload, const Bytes& ogg) {
    Bytes game;
    Bytes position;
    // The cursor position is two 4-byte values, 320 and 200.
    AppendU32(position, 320);
    AppendU32(position, 200);
    Append(game, GameMessage(hexar::GameServer_CursorPosition, position));
    Append(game, GameMessage(hexar::GameServer_CursorVisible, {1}));
    Bytes clip;
    // The clip payload is four 4-byte values.
    for (uint32_t value : {10u, 20u, 630u, 460u}) {
        AppendU32(clip, value);
    }
    Append(game, GameMessage(hexar::GameServer_CursorClip, clip));
    Append(game, GameMessage(hexar::GameServer_Multiconnection, {2, 0, 0, 0}));
    Append(game, GameMessage(hexar::GameServer_KeepAliveReply, {}));
    // Takes only the first 600 bytes of the Ogg stream, so the stream passed in must be at least
    // that long.
    Append(game, GameMessage(hexar::GameServer_Audio, Bytes(ogg.begin(), ogg.begin() + 600)));
    Append(game,
           GameMessage(hexar::GameServer_ApplicationState, {hexar::kApplicationStateQuitting}));

    Bytes render;
    Bytes format;
    // The swap chain format payload is a single 4-byte value.
    AppendU32(format, 28);
    Append(render, RenderMessage(hexar::Render_SwapChainFormat, format));
    hexar::FrameInfo info;
    info.measureEcho = 1234;
    info.gameFrameTime = 16.6;
    info.sendTime = 0.5;
    info.networkLatency = 3.0f;
    // The lambda turns the encoded FrameInfo array into a Bytes payload in place.
    Append(render, RenderMessage(hexar::Render_FrameInfo, [&] {
               Bytes bytes;
               AppendArray(bytes, info.Encode());
               return bytes;
           }()));
    Append(render, RenderMessage(hexar::Render_ClientInfo, {1, 0, 0, 0, 2, 0, 0, 0}));
    Bytes ping(8);
    // One 8-byte double, 12.5, serves as the payload of both the ping reply and the ping request.
    hexar::PutF64(ping.data(), 12.5);
    Append(render, RenderMessage(hexar::Render_PingReply, ping));
    Append(render, RenderMessage(hexar::Render_PingRequest, ping));
    Append(render, RenderMessage(hexar::Render_QosState, {1}));
    // The bandwidth messages run start, 64 bytes of 0x5A, end. The video frame comes last and
    // carries the whole 16 x 16 JPEG.
    Append(render, RenderMessage(hexar::Render_BandwidthStart, {}));
    Append(render, RenderMessage(hexar::Render_BandwidthData, Bytes(64, 0x5A)));
    Append(render, RenderMessage(hexar::Render_BandwidthEnd, {}));
    Append(render, RenderMessage(hexar::Render_VideoFrame, jpeg));

    Write("connection_stream_fuzzer", "game_and_render.bin", Connections(game, render));
    // game_only.bin gets split 255 and render_h264_frame.bin split 0, because of the empty side
    // each passes to Connections.
    Write("connection_stream_fuzzer", "game_only.bin", Connections(game, {}));
    Write("connection_stream_fuzzer", "render_h264_frame.bin",
          Connections({}, RenderMessage(hexar::Render_VideoFrame, h264Payload)));
    // A message of a known type with the wrong length, and an unknown type.
    Bytes odd = GameMessage(hexar::GameServer_CursorVisible, {1, 2, 3});
    Append(odd, GameMessage(0x42, {9, 9}));
    Write("connection_stream_fuzzer", "skipped_messages.bin",
          Connections(odd, RenderMessage(77, {1, 2, 3, 4})));
}

void StillImageSeeds(const Bytes& small, const Bytes& odd) {
    Write("still_image_fuzzer", "baseline_16x16.jpg", small);
    Write("still_image_fuzzer", "baseline_33x17.jpg", odd);
    // Keeps the first half of the 33 x 17 JPEG, rounded down, so the decoders see a stream that
    // stops part way.
    Write("still_image_fuzzer", "cut_short.jpg", Bytes(odd.begin(), odd.begin() + odd.size() / 2));
}

void H264Seeds(const std::vector<host::H264EncodedPicture>& pictures) {
    // File names carry the index and whether the writer marked the picture intra, for example
    // payload0_intra.bin.
    for (size_t i = 0; i < pictures.size(); ++i) {
        const std::string kind = pictures[i].intra ? "intra" : "predicted";
        Write("h264_stream_fuzzer", "payload" + std::to_string(i) + "_" + kind + ".bin",
              pictures[i].payload);
    }
    // Only the first picture's Annex B form is written. pictures must not be empty, which main's
    // count of 3 ensures.
    Write("h264_stream_fuzzer", "annexb_with_parameter_sets.bin", pictures[0].annexB);

    // The decoder target's raw mode (flag 0x80) takes the slices after the
    // payload's 6-byte size and type fields; 32 x 32 is 2 x 2 macroblocks.
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Bytes& payload = pictures[i].payload;
        const uint8_t predicted = pictures[i].intra ? 0 : 1;
        // The four header bytes are 0x80 ORed with 1 for a predicted picture, two bytes of 1, and
        // the index modulo 5 (0, 1 and 2 for three pictures). The payload follows from offset 6,
        // so each payload must be longer than 6 bytes.
        Bytes seed = {uint8_t(0x80 | predicted), 1, 1, uint8_t(i % 5)};
        seed.insert(seed.end(), payload.begin() + 6, payload.end());
        Write("h264_decoder_fuzzer", "raw" + std::to_string(i) + ".bin", seed);
    }
    // The structured mode: valid slice headers around the first picture's
    // CABAC bytes.
    const Bytes& first = pictures[0].payload;
    // A first byte of 0x00 leaves the 0x80 raw flag clear. The first 16 bytes of the first payload
    // are dropped and the rest appended.
    Bytes structured = {0x00, 1, 1, 0};
    structured.insert(structured.end(), first.begin() + 16, first.end());
    Write("h264_decoder_fuzzer", "structured_intra.bin", structured);
}

}  // namespace

int main(int argc, char** argv) {
    // Exits with status 2 on a wrong argument count, before anything is written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // g_root must be set before the first seed function runs, since every Write builds its path
    // from it.
    g_root = argv[1];
    JsonSeeds();
    UriSeeds();
    LaunchOptionSeeds();
    LauncherFrameSeeds();
    UpdateManifestSeeds();
    // The font path comes from QORVAN_BUILD_ASSET_DIR, fixed when this program is built.
    BmFontSeeds(fs::path(QORVAN_BUILD_ASSET_DIR) / "overlay_font.fnt");
    // The 0.3-second stream is used twice: as the first stream of the Ogg seeds and, cut to 600
    // bytes, as the game audio payload.
    const Bytes ogg = OggVorbis(0.3, 7);
    OggVorbisSeeds(ogg, OggVorbis(0.1, 8));
    // Three pictures give the raw decoder seeds indices 0 to 2, and the first picture's payload
    // also fills the H.264 render seed.
    const std::vector<host::H264EncodedPicture> pictures = H264Pictures(3);
    // The 16 x 16 JPEG at quality 50 serves both the render video message and a still-image seed.
    // The 33 x 17 one at quality 90 has sides that are not multiples of 8.
    const Bytes smallJpeg = Jpeg(16, 16, 50);
    ConnectionStreamSeeds(smallJpeg, pictures[0].payload, ogg);
    StillImageSeeds(smallJpeg, Jpeg(33, 17, 90));
    H264Seeds(pictures);
    return 0;
}
