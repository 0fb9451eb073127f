#include "render/rendering_manager.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/process_counters.h"
#include "render_fixture.h"

namespace hexar {
namespace {

using render_testing::RenderFixture;

TEST_F(RenderFixture, SwapChainFormatRequestsApplyTheLastOneAtTheNextTick) {
    ASSERT_TRUE(Open(320, 180));
    mode = ScreenMode::Launching;
    EXPECT_FALSE(manager->IsSrgbFramebuffer());
    manager->RequestSwapChainFormat(uint32_t(SwapChainFormat::R8G8B8A8_UNORM));
    manager->RequestSwapChainFormat(uint32_t(SwapChainFormat::B8G8R8A8_UNORM_SRGB));
    EXPECT_FALSE(manager->IsSrgbFramebuffer());  // not before the tick
    manager->Render();
    EXPECT_TRUE(manager->IsSrgbFramebuffer());

    // A format without an 8-bit counterpart is ignored.
    manager->RequestSwapChainFormat(24);  // R10G10B10A2_UNORM
    manager->Render();
    EXPECT_TRUE(manager->IsSrgbFramebuffer());

    manager->RequestSwapChainFormat(uint32_t(SwapChainFormat::B8G8R8X8_UNORM));
    mode = ScreenMode::Playing;  // applied even in a tick that presents nothing
    const uint32_t before = presented;
    manager->Render();
    EXPECT_EQ(presented, before);
    EXPECT_FALSE(manager->IsSrgbFramebuffer());
}

TEST_F(RenderFixture, RequestsFromAnotherThreadAreSafe) {
    ASSERT_TRUE(Open(320, 180));
    mode = ScreenMode::Launching;
    std::thread requester([this] {
        for (int i = 0; i < 200; ++i) {
            manager->RequestSwapChainFormat(i % 2 ? uint32_t(SwapChainFormat::R8G8B8A8_UNORM_SRGB)
                                                  : uint32_t(SwapChainFormat::R8G8B8A8_UNORM));
        }
    });
    for (int i = 0; i < 20; ++i) {
        manager->Render();
    }
    requester.join();
    manager->Render();
    EXPECT_TRUE(manager->IsSrgbFramebuffer());  // the last request was sRGB
}

TEST_F(RenderFixture, FullscreenTwiceChangesNothingAndLeavingRestoresTheWindow) {
    ASSERT_TRUE(Open(640, 360));
    const platform::WindowRect before = window->GetRect();
    ASSERT_TRUE(manager->SetFullscreen(true));
    EXPECT_TRUE(manager->IsFullscreen());
    ASSERT_TRUE(manager->SetFullscreen(true));
    EXPECT_TRUE(manager->IsFullscreen());
    ASSERT_TRUE(manager->SetFullscreen(false));
    EXPECT_FALSE(manager->IsFullscreen());
    const platform::WindowRect after = window->GetRect();
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.height, before.height);
}

TEST_F(RenderFixture, VsyncStateIsKnownAndToggles) {
    ASSERT_TRUE(Open(320, 180));
    const bool active = manager->IsVsyncActive();
    manager->ToggleVsync();
    EXPECT_FALSE(manager->IsVsyncActive());
    manager->ToggleVsync();
    EXPECT_EQ(manager->IsVsyncActive(), active);
}

TEST_F(RenderFixture, RatesCountPresentedFramesPerSecond) {
    ASSERT_TRUE(Open(320, 180));
    mode = ScreenMode::Launching;
    counters::TakeAndReset(counters::Counter::FramesPresented);
    counters::TakeAndReset(counters::Counter::VideoBytesReceived);
    seconds = 0.1;
    for (int i = 0; i < 4; ++i) {
        manager->Render();
    }
    counters::Add(counters::Counter::VideoBytesReceived, 3000);
    seconds = 1.0;  // one second after the manager's start
    manager->Render();
    EXPECT_NEAR(manager->GetRate(RenderingManager::kFramesPresented), 4.0, 1e-9);
    EXPECT_NEAR(manager->GetVideoByteRate(), 3000.0, 1e-9);
}

}  // namespace
}  // namespace hexar
