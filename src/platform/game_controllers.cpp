/*
 * Keeps up to four SDL game controllers in fixed slots and reads them as XInput-style states.
 * HandleEvent opens a newly added controller into the lowest free slot. On removal it closes that
 * slot and rescans the attached devices, so a controller that found every slot taken gets the
 * freed one. ReadGamepad polls a slot on demand and advances its packet number only when the
 * inputs differ from that slot's previous read; the slots are the only state.
 */
#include "platform/game_controllers.h"

#include <SDL.h>

#include "foundation/logging.h"
#include "input/gamepad_event.h"

namespace hexar::platform {
namespace {

// Controllers belong to the GUI client's input handling, and log with it.
const log::Logger& ControllerLogger() {
    static const log::Logger logger("Cumora.MFCGUIClient");
    return logger;
}

// Each SDL button with the bit it sets; ReadController ORs together the bits of all pressed
// buttons, so the order of rows here does not matter.
constexpr std::pair<SDL_GameControllerButton, uint16_t> kButtonBits[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, Input::kGamepadDpadUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, Input::kGamepadDpadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, Input::kGamepadDpadLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, Input::kGamepadDpadRight},
    {SDL_CONTROLLER_BUTTON_START, Input::kGamepadStart},
    {SDL_CONTROLLER_BUTTON_BACK, Input::kGamepadBack},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, Input::kGamepadLeftThumb},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, Input::kGamepadRightThumb},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, Input::kGamepadLeftShoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, Input::kGamepadRightShoulder},
    {SDL_CONTROLLER_BUTTON_A, Input::kGamepadA},
    {SDL_CONTROLLER_BUTTON_B, Input::kGamepadB},
    {SDL_CONTROLLER_BUTTON_X, Input::kGamepadX},
    {SDL_CONTROLLER_BUTTON_Y, Input::kGamepadY},
};

// Builds a state whose packet number is left at 0; ReadGamepad supplies the real one afterwards.
GamepadState ReadController(SDL_GameController* controller) {
    GamepadState state;
    for (const auto& [button, bit] : kButtonBits) {
        if (SDL_GameControllerGetButton(controller, button) != 0) {
            state.buttons |= bit;
        }
    }
    const auto axis = [controller](SDL_GameControllerAxis which) {
        return SDL_GameControllerGetAxis(controller, which);
    };
    state.leftTrigger = Input::TriggerFromAxis(axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    state.rightTrigger = Input::TriggerFromAxis(axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    // SDL's sticks read down as positive; the game's read up as positive.
    state.thumbLX = axis(SDL_CONTROLLER_AXIS_LEFTX);
    state.thumbLY = Input::StickUpFromDownPositive(axis(SDL_CONTROLLER_AXIS_LEFTY));
    state.thumbRX = axis(SDL_CONTROLLER_AXIS_RIGHTX);
    state.thumbRY = Input::StickUpFromDownPositive(axis(SDL_CONTROLLER_AXIS_RIGHTY));
    return state;
}

// Compares every field except the packet number, which ReadGamepad derives from the result of this
// comparison.
bool SameInputs(const GamepadState& a, const GamepadState& b) {
    return a.buttons == b.buttons && a.leftTrigger == b.leftTrigger &&
           a.rightTrigger == b.rightTrigger && a.thumbLX == b.thumbLX && a.thumbLY == b.thumbLY &&
           a.thumbRX == b.thumbRX && a.thumbRY == b.thumbRY;
}

}  // namespace

GameControllers::GameControllers() {
    available_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    if (!available_) {
        LOG_WARN(ControllerLogger(), "Game controllers unavailable: %s", SDL_GetError());
    }
}

GameControllers::~GameControllers() {
    for (Slot& slot : slots_) {
        if (slot.controller != nullptr) {
            SDL_GameControllerClose(slot.controller);
        }
    }
    // Quits only after a successful init, so SDL's subsystem reference count stays balanced.
    if (available_) {
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
}

bool GameControllers::HandleEvent(const SDL_Event& event) {
    // Without the subsystem, even controller events are reported as not handled.
    if (!available_) {
        return false;
    }
    switch (event.type) {
        case SDL_CONTROLLERDEVICEADDED:
            // `which` is a device index here, an instance id in the removed event.
            OpenDevice(event.cdevice.which);
            return true;
        case SDL_CONTROLLERDEVICEREMOVED:
            CloseInstance(event.cdevice.which);
            // Device indices are scanned in order, so the lowest-numbered controller still waiting
            // takes the freed slot.
            OpenWaitingDevices();
            return true;
        default:
            return false;
    }
}

bool GameControllers::ReadGamepad(uint32_t index, GamepadState& state) {
    if (index >= kSlotCount) {
        return false;
    }
    Slot& slot = slots_[index];
    // A controller that is detached but not yet removed reads as absent, with `state` left
    // untouched.
    if (slot.controller == nullptr || !SDL_GameControllerGetAttached(slot.controller)) {
        return false;
    }
    GamepadState current = ReadController(slot.controller);
    // Carries the slot's count forward and bumps it only on change: a last count of 7 with a moved
    // stick gives 8, while unchanged inputs keep 7.
    current.packetNumber = slot.last.packetNumber;
    if (!SameInputs(current, slot.last)) {
        ++current.packetNumber;
    }
    slot.last = current;
    state = current;
    return true;
}

int32_t GameControllers::InstanceInSlot(uint32_t index) const {
    return index < kSlotCount ? slots_[index].instance : -1;
}

void GameControllers::OpenDevice(int deviceIndex) {
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(deviceIndex);
    // The rescan after a removal calls this for every attached controller, so those already
    // sitting in a slot must be skipped here.
    if (instance < 0 || IsOpen(instance)) {
        return;  // gone already, or announced twice
    }
    for (uint32_t index = 0; index < kSlotCount; ++index) {
        Slot& slot = slots_[index];
        if (slot.controller != nullptr) {
            continue;
        }
        // The device is opened only once a free slot exists, so a fifth controller stays unopened
        // until a later rescan.
        SDL_GameController* controller = SDL_GameControllerOpen(deviceIndex);
        if (controller == nullptr) {
            LOG_WARN(ControllerLogger(), "Cannot open game controller %d: %s", deviceIndex,
                     SDL_GetError());
            return;
        }
        // A fresh slot's last state is all zero, so its packet number starts again from 0.
        slot = Slot{controller, instance, GamepadState{}};
        LOG_INFO(ControllerLogger(), "Game controller '%s' in slot %u",
                 SDL_GameControllerName(controller), index);
        return;
    }
    // All slots taken: it gets one when another controller goes.
}

void GameControllers::CloseInstance(int32_t instance) {
    // No break: any slot holding this instance is cleared.
    for (uint32_t index = 0; index < kSlotCount; ++index) {
        Slot& slot = slots_[index];
        if (slot.controller != nullptr && slot.instance == instance) {
            SDL_GameControllerClose(slot.controller);
            slot = Slot{};
            LOG_INFO(ControllerLogger(), "Game controller left slot %u", index);
        }
    }
}

void GameControllers::OpenWaitingDevices() {
    // Device indices cover every joystick; only those SDL can map as game controllers are offered
    // to OpenDevice.
    const int count = SDL_NumJoysticks();
    for (int device = 0; device < count; ++device) {
        if (SDL_IsGameController(device)) {
            OpenDevice(device);
        }
    }
}

bool GameControllers::IsOpen(int32_t instance) const {
    for (const Slot& slot : slots_) {
        if (slot.controller != nullptr && slot.instance == instance) {
            return true;
        }
    }
    return false;
}

}  // namespace hexar::platform
