#pragma once

#include <array>
#include <cstdint>

union SDL_Event;
struct _SDL_GameController;

// Game controllers read the way the remote game expects them: four numbered slots, each giving
// the XInput state layout (button bits, triggers 0 to 255, sticks with up positive).
namespace hexar::platform {

// One controller's state. The packet number changes whenever the rest of the state does.
struct GamepadState {
    uint32_t packetNumber = 0;
    uint16_t buttons = 0;  // Input::kGamepad* bits
    uint8_t leftTrigger = 0;
    uint8_t rightTrigger = 0;
    int16_t thumbLX = 0, thumbLY = 0, thumbRX = 0, thumbRY = 0;
};

// Where controller states come from; GameControllers reads SDL's, tests give their own.
class IGamepadSource {
public:
    virtual ~IGamepadSource() = default;
    // The state of controller `index` (0 to 3) into `state`; false, with `state` untouched, when
    // no controller is connected there.
    virtual bool ReadGamepad(uint32_t index, GamepadState& state) = 0;
};

// SDL game controllers in slots 0 to 3: a controller takes the lowest free slot when it comes
// and gives it up when it goes; controllers beyond four wait for a free slot. Use on the thread
// that runs the SDL event loop.
class GameControllers : public IGamepadSource {
public:
    static constexpr uint32_t kSlotCount = 4;

    // Starts SDL's game-controller subsystem, which announces the controllers already attached
    // as added events.
    GameControllers();
    ~GameControllers() override;
    GameControllers(const GameControllers&) = delete;
    GameControllers& operator=(const GameControllers&) = delete;

    // True when the subsystem started.
    bool IsAvailable() const { return available_; }

    // Opens or closes controllers on SDL's device added and removed events. True when the event
    // was one of those.
    bool HandleEvent(const SDL_Event& event);

    bool ReadGamepad(uint32_t index, GamepadState& state) override;

    // The SDL joystick instance in a slot, or -1 when the slot is free.
    int32_t InstanceInSlot(uint32_t index) const;

private:
    struct Slot {
        _SDL_GameController* controller = nullptr;
        int32_t instance = -1;
        GamepadState last;
    };

    void OpenDevice(int deviceIndex);
    void CloseInstance(int32_t instance);
    void OpenWaitingDevices();
    bool IsOpen(int32_t instance) const;

    bool available_ = false;
    std::array<Slot, kSlotCount> slots_{};
};

}  // namespace hexar::platform
