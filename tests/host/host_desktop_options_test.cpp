// qorvan-host's options for streaming a real desktop: the picture and sound
// sources, the captured window, input injection and the rule that keeps a
// desktop's remote control on loopback unless the user says otherwise.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_options.h"

namespace qorvan::host {
namespace {

using Arguments = std::vector<std::string>;
using testing::HasSubstr;

TEST(HostDesktopOptions, TheSceneAndTheSoundtrackAreTheDefaults) {
    // With no arguments the options select the built-in scene, the soundtrack, no input injection
    // and no explicit size.
    const ParsedCommandLine parsed = ParseHostOptions({});
    ASSERT_EQ(parsed.status, ParseStatus::Run) << parsed.text;
    const StreamingOptions& streaming = parsed.options.streaming;
    EXPECT_EQ(streaming.source, PictureSource::Scene);
    EXPECT_EQ(streaming.sound, SoundSource::Soundtrack);
    EXPECT_FALSE(streaming.injectInput);
    EXPECT_FALSE(parsed.options.sizeGiven);
}

TEST(HostDesktopOptions, ReadsTheSources) {
    // Everything after the first colon of x11 is kept verbatim as the display, so x11::1 names :1
    // and x11:other:0.0 names other:0.0. --window takes hex with 0x or decimal, and pulse takes an
    // optional source after its colon.
    const struct {
        Arguments arguments;
        std::string display;
        unsigned long window;
        SoundSource sound;
        std::string pulseSource;
    } cases[] = {
        {{"--source", "x11"}, "", 0, SoundSource::Soundtrack, ""},
        {{"--source=x11::1"}, ":1", 0, SoundSource::Soundtrack, ""},
        {{"--source", "x11:99", "--window", "0x2a00007"},
         ":99",
         0x2a00007,
         SoundSource::Soundtrack,
         ""},
        {{"--source", "x11:other:0.0", "--window", "1234"},
         "other:0.0",
         1234,
         SoundSource::Soundtrack,
         ""},
        {{"--source", "x11", "--audio", "pulse"}, "", 0, SoundSource::Pulse, ""},
        {{"--source", "x11", "--audio", "pulse:alsa_input.usb-mic"},
         "",
         0,
         SoundSource::Pulse,
         "alsa_input.usb-mic"},
    };
    // Every case must select X11, whatever else it sets.
    for (const auto& c : cases) {
        const ParsedCommandLine parsed = ParseHostOptions(c.arguments);
        ASSERT_EQ(parsed.status, ParseStatus::Run) << parsed.text;
        const StreamingOptions& streaming = parsed.options.streaming;
        EXPECT_EQ(streaming.source, PictureSource::X11) << c.arguments[0];
        EXPECT_EQ(streaming.x11Display, c.display);
        EXPECT_EQ(streaming.x11Window, c.window);
        EXPECT_EQ(streaming.sound, c.sound);
        EXPECT_EQ(streaming.pulseSource, c.pulseSource);
    }
    // The recorded sound also goes with the scene.
    const ParsedCommandLine scene = ParseHostOptions({"--audio", "pulse", "--size", "640x360"});
    ASSERT_EQ(scene.status, ParseStatus::Run) << scene.text;
    EXPECT_EQ(scene.options.streaming.source, PictureSource::Scene);
    EXPECT_TRUE(scene.options.sizeGiven);
}

// Input into a desktop is a remote control of it: on loopback by default, on
// any other address only when the user asks for it.
TEST(HostDesktopOptions, InjectionStaysOnLoopbackUnlessAllowed) {
    const Arguments allowed[] = {
        {"--source", "x11", "--inject"},
        {"--source", "x11", "--inject", "--bind", "127.0.0.2"},
        {"--source", "x11", "--inject", "--bind", "::1"},
        {"--source", "x11", "--inject", "--bind", "::ffff:127.0.0.1"},
        {"--source", "x11", "--inject", "--bind", "192.168.1.5", "--allow-remote-input"},
    };
    for (const Arguments& arguments : allowed) {
        const ParsedCommandLine parsed = ParseHostOptions(arguments);
        ASSERT_EQ(parsed.status, ParseStatus::Run) << parsed.text;
        EXPECT_TRUE(parsed.options.streaming.injectInput);
    }
    const ParsedCommandLine remote =
        ParseHostOptions({"--source", "x11", "--inject", "--bind", "0.0.0.0"});
    EXPECT_EQ(remote.status, ParseStatus::Error);
    EXPECT_THAT(remote.text, HasSubstr("--allow-remote-input"));
}

TEST(HostDesktopOptions, RefusesWithAClearMessage) {
    // A trailing colon with nothing after it is refused for both --source and --audio. Window id 0
    // and 0x20000000 are refused, while 0x2a00007 above is accepted. --clip-seconds is refused
    // together with x11.
    const struct {
        Arguments arguments;
        const char* message;
    } cases[] = {
        {{"--source", "y4m"}, "--source: 'y4m' is not scene or x11[:DISPLAY]"},
        {{"--source", "x11:"}, "names no display"},
        {{"--source", "x11", "--window", "0"}, "not an X window id"},
        {{"--source", "x11", "--window", "0xZZ"}, "not an X window id"},
        {{"--source", "x11", "--window", "0x20000000"}, "not an X window id"},
        {{"--window", "0x200001"}, "--window: applies only with --source x11"},
        {{"--inject"}, "--inject: plays input into a captured X display"},
        {{"--source", "x11", "--allow-remote-input"}, "applies only with --inject"},
        {{"--source", "x11", "--clip-seconds", "2"}, "--clip-seconds"},
        {{"--audio", "alsa"}, "--audio: 'alsa' is not soundtrack or pulse[:SOURCE]"},
        {{"--audio", "pulse:"}, "is not soundtrack or pulse"},
    };
    for (const auto& c : cases) {
        const ParsedCommandLine parsed = ParseHostOptions(c.arguments);
        // The first argument labels the failure, since several cases share one message fragment.
        EXPECT_EQ(parsed.status, ParseStatus::Error) << c.arguments[0];
        EXPECT_THAT(parsed.text, HasSubstr(c.message));
    }
}

TEST(HostDesktopOptions, HelpWarnsThatInjectionIsARemoteControl) {
    // The usage text must carry both the remote-control warning and the loopback rule for
    // --inject.
    const std::string help = HostUsageText();
    EXPECT_THAT(help, HasSubstr("--source SOURCE"));
    EXPECT_THAT(help, HasSubstr("remote control of that desktop"));
    EXPECT_THAT(help, HasSubstr("refuses --inject unless --bind is a loopback address"));
}

}  // namespace
}  // namespace qorvan::host
