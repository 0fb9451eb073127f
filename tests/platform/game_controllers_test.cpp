/*
 * Checks that GameControllers puts attached controllers into numbered slots and reports their
 * state in XInput-style form: button bits, triggers from 0 to 255, sticks with up positive, and a
 * packet number that moves when the state changes. The fixture creates virtual joysticks through
 * SDL. Pump feeds SDL's queued device events into HandleEvent, so an attach, detach or state
 * change shows up only after a Pump. Read pumps before it reads, so a test can set a virtual
 * button or axis and check the result on the next line. TearDown detaches every virtual device and
 * pumps again before closing the handles it opened.
 */
#include "platform/game_controllers.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "input/gamepad_event.h"

namespace hexar::platform {
namespace {

// Controllers made by SDL's virtual joystick driver, mapped as game controllers, handed to a
// GameControllers the way the event loop does.
class GameControllersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // IsAvailable must hold or no test can attach a controller; the message carries SDL's last
        // error. The Pump then drains events queued before this test.
        ASSERT_TRUE(controllers.IsAvailable()) << SDL_GetError();
        Pump();
    }

    void TearDown() override {
        // Runs from the highest device index down, because detaching a device can renumber the
        // devices after it.
        for (int device = SDL_NumJoysticks() - 1; device >= 0; --device) {
            if (SDL_JoystickIsVirtual(device)) {
                SDL_JoystickDetachVirtual(device);
            }
        }
        // The removal events reach the controllers before the handles opened by Attach are closed.
        Pump();
        for (SDL_Joystick* joystick : joysticks_) {
            SDL_JoystickClose(joystick);
        }
    }

    // Attaches one controller; its handle sets the virtual state.
    SDL_Joystick* Attach() {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        // One mask bit per axis and per button, so the device has every SDL controller axis and
        // button.
        desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
        desc.name = "test pad";
        // A negative result means the attach failed.
        const int device = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(device, 0) << SDL_GetError();
        // The test keeps its own open handle because the calls that set virtual buttons and axes
        // take a joystick, not a device index.
        SDL_Joystick* joystick = SDL_JoystickOpen(device);
        EXPECT_NE(joystick, nullptr) << SDL_GetError();
        joysticks_.push_back(joystick);
        // The controllers receive the device-added event here, so the pad already has a slot when
        // Attach returns.
        Pump();
        return joystick;
    }

    void Detach(SDL_Joystick* joystick) {
        const SDL_JoystickID instance = SDL_JoystickInstanceID(joystick);
        for (int device = 0; device < SDL_NumJoysticks(); ++device) {
            // Device indices are not stable, so the device is found again by its instance id.
            if (SDL_JoystickGetDeviceInstanceID(device) == instance) {
                SDL_JoystickDetachVirtual(device);
            }
        }
        Pump();
    }

    // The event loop's part: device events to the controllers.
    void Pump() {
        // Updating first turns the virtual state changes into queued events before the queue is
        // drained.
        SDL_GameControllerUpdate();
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            controllers.HandleEvent(event);
        }
    }

    GamepadState Read(uint32_t slot) {
        Pump();
        GamepadState state;
        // ReadGamepad fills state and returns whether the slot holds a controller; a false result
        // fails the test, and the default state is still returned.
        EXPECT_TRUE(controllers.ReadGamepad(slot, state)) << "slot " << slot;
        return state;
    }

    GameControllers controllers;

private:
    // Handles opened by Attach, closed in TearDown after the devices are detached.
    std::vector<SDL_Joystick*> joysticks_;
};

TEST_F(GameControllersTest, NoControllerNoState) {
    GamepadState state;
    // A marker value: ReadGamepad must leave the state alone when it returns false.
    state.buttons = 0x1234;
    for (uint32_t slot = 0; slot < 5; ++slot) {
        EXPECT_FALSE(controllers.ReadGamepad(slot, state));
    }
    EXPECT_EQ(state.buttons, 0x1234) << "untouched";
}

TEST_F(GameControllersTest, ButtonsAsXInputBits) {
    SDL_Joystick* pad = Attach();
    // The first controller attached takes slot 0.
    ASSERT_EQ(controllers.InstanceInSlot(0), SDL_JoystickInstanceID(pad));
    EXPECT_EQ(Read(0).buttons, 0);

    const std::pair<SDL_GameControllerButton, uint16_t> cases[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x0001},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x0002},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x0004},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x0008},
        {SDL_CONTROLLER_BUTTON_START, 0x0010},
        {SDL_CONTROLLER_BUTTON_BACK, 0x0020},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0x0040},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0x0080},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x0100},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x0200},
        {SDL_CONTROLLER_BUTTON_A, 0x1000},
        {SDL_CONTROLLER_BUTTON_B, 0x2000},
        {SDL_CONTROLLER_BUTTON_X, 0x4000},
        {SDL_CONTROLLER_BUTTON_Y, 0x8000},
        {SDL_CONTROLLER_BUTTON_GUIDE, 0},  // XInput has no public bit for it
    };
    // One button at a time, released before the next, so each read shows that button's bit alone.
    for (const auto& [button, bit] : cases) {
        SDL_JoystickSetVirtualButton(pad, button, SDL_PRESSED);
        EXPECT_EQ(Read(0).buttons, bit) << "button " << int(button);
        SDL_JoystickSetVirtualButton(pad, button, SDL_RELEASED);
    }
    EXPECT_EQ(Read(0).buttons, 0);
}

TEST_F(GameControllersTest, TriggersAndSticksWithUpPositive) {
    SDL_Joystick* pad = Attach();
    // The virtual device's triggers span the whole axis: -32768 released, 32767 pressed.
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, 32767);  // SDL: fully down
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX, 1000);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_RIGHTY, -32768);  // fully up
    const GamepadState state = Read(0);
    // Triggers map -32768..32767 onto 0..255: a full 32767 gives 255 and -32768 gives 0.
    EXPECT_EQ(state.leftTrigger, 255);
    EXPECT_EQ(state.rightTrigger, 0);
    // X keeps SDL's value, even the extreme -32768.
    EXPECT_EQ(state.thumbLX, -32768);
    // Y is negated so that up is positive: SDL's 32767 (down) becomes -32767, and -32768 (up)
    // becomes 32767 because +32768 does not fit in 16 bits.
    EXPECT_EQ(state.thumbLY, -32767);
    EXPECT_EQ(state.thumbRX, 1000);
    EXPECT_EQ(state.thumbRY, 32767);
}

TEST_F(GameControllersTest, PacketNumberCountsChanges) {
    SDL_Joystick* pad = Attach();
    // The starting number is not fixed, so only the difference is checked.
    const uint32_t first = Read(0).packetNumber;
    EXPECT_EQ(Read(0).packetNumber, first) << "nothing changed";
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
    // One changed read moves the number by exactly one.
    EXPECT_EQ(Read(0).packetNumber, first + 1);
}

TEST_F(GameControllersTest, SlotsFollowControllersComingAndGoing) {
    std::vector<SDL_Joystick*> pads;
    // Five pads for four slots: the fifth is attached but waits without a slot.
    for (int i = 0; i < 5; ++i) {
        pads.push_back(Attach());
    }
    for (uint32_t slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(controllers.InstanceInSlot(slot), SDL_JoystickInstanceID(pads[slot]));
    }

    // The second one goes: its slot is free, and the waiting fifth takes it.
    Detach(pads[1]);
    EXPECT_EQ(controllers.InstanceInSlot(1), SDL_JoystickInstanceID(pads[4]));
    GamepadState state;
    EXPECT_TRUE(controllers.ReadGamepad(1, state));

    Detach(pads[0]);
    // -1 marks an empty slot; with no controller left waiting, slot 0 stays empty.
    EXPECT_EQ(controllers.InstanceInSlot(0), -1);
    EXPECT_FALSE(controllers.ReadGamepad(0, state));

    // A new one takes the lowest free slot.
    SDL_Joystick* again = Attach();
    EXPECT_EQ(controllers.InstanceInSlot(0), SDL_JoystickInstanceID(again));
}

}  // namespace
}  // namespace hexar::platform
