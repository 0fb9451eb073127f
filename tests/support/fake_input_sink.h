#pragma once

#include <string>
#include <vector>

#include "session/input_sink.h"

namespace hexar::testing_support {

// One line describing an input event record or a raw input record, as a test
// compares them.
std::string DescribeInputEvent(const InputEvent& event);
std::string DescribeRawEvent(const RawInputEvent& raw);

// An input sink that keeps what reaches it: the records the game would get,
// in order, and the developer keys' requests.
class FakeInputSink : public IInputSink {
public:
    void SendInputEvent(const InputEvent& event) override;
    void SendRawInputEvent(const RawInputEvent& event) override;
    void SendNeutralGamepadEvent() override;
    // "activate 0/1" among the records when focus notifications are on.
    void SetActive(bool isActive) override;
    bool DeveloperShortcuts() const override { return developerShortcuts; }
    void RequestLobbyStatus() override { requests.push_back("lobby status"); }
    void RequestBandwidthTest() override { requests.push_back("bandwidth test"); }
    void RequestQosToggle() override { requests.push_back("qos toggle"); }
    bool IsRecording() const override { return recording; }
    bool IsReplaying() const override { return replaying; }
    bool StartRecordingEvents(const std::string& name) override;
    bool StopRecordingEvents() override;

    // What was sent since the last call, and the requests likewise.
    std::vector<std::string> TakeSent();
    std::vector<std::string> TakeRequests();

    bool developerShortcuts = true;
    bool focusNotifications = true;
    bool active = true;
    bool recording = false;
    bool replaying = false;
    std::vector<std::string> sent;
    std::vector<std::string> requests;
};

}  // namespace hexar::testing_support
