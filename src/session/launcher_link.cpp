// The launcher link: the lobby's requests and answers over a local TCP
// connection, each framed by a u32 little-endian length.

#include "session/launcher_link.h"

#include <chrono>
#include <memory>
#include <vector>

#include "foundation/printable_text.h"
#include "foundation/text_format.h"
#include "protocol/wire_messages.h"
#include "session/lobby_client.h"
#include "session/lobby_limits.h"
#include "session/receive_stream.h"
#include "session/rpc_envelope.h"
#include "session/session_log.h"

namespace hexar {

// Any earlier connection is closed first. The cleared length stops half a frame from an old
// connection being taken as the start of a new one.
bool LauncherLink::Connect() {
    socket_.Close();
    messageLength_ = 0;
    if (socket_.Create(false) && !socket_.Connect(client_.Settings().lobbyAddress)) {
        LOG_ERROR(SessionLogger(), "Failed to connect to launcher '%s'.",
                  PrintableText(client_.Settings().lobbyAddress).c_str());
        return false;
    }
    // Arms the 4-byte length read for the new connection before any data can be handled.
    SocketReceiveStream stream(socket_);
    ResetReceiveState(stream);
    return true;
}

void LauncherLink::SendFrame(const std::string& text) {
    uint8_t length[4];
    // The length goes out little-endian. A 5-byte text is sent as 05 00 00 00 and then the 5
    // bytes.
    PutU32(length, uint32_t(text.size()));
    // Both sends happen while the GroupedSend object exists, with the length before its text.
    GroupedSend group(socket_);
    socket_.Send(length, sizeof(length));
    socket_.Send(text.data(), text.size());
}

void LauncherLink::Close() {
    socket_.Close();
}

void LauncherLink::InstallCallback() {
    socket_.SetCallback(&LauncherLink::SocketCallback, this);
}

void LauncherLink::RemoveCallback() {
    socket_.SetCallback(nullptr, nullptr);
}

// This is the static bridge the socket calls. The context is the LauncherLink that InstallCallback
// registered.
void LauncherLink::SocketCallback(SocketStatus status, void* context) {
    static_cast<LauncherLink*>(context)->OnSocketCallback(status);
}

void LauncherLink::ReportLoss() {
    const std::string detail = FormatString("(Socket Error: %d)", int(socket_.GetLastError()));
    client_.ReportError(Error::Lobby_Connection_Lost, detail.c_str());
}

void LauncherLink::OnSocketCallback(SocketStatus status) {
    // Only Receive falls through to read data. Connected and Tick return early. Every other status
    // counts as a lost connection.
    switch (status) {
        case SocketStatus::Receive:
            break;
        case SocketStatus::Connected:
            LOG_INFO(SessionLogger(), "Launcher is now connected.");
            return;
        case SocketStatus::Tick:
            ExpireRequests();
            return;
        default:
            LOG_WARN(SessionLogger(), "Lost connection to launcher.");
            socket_.Close();
            ReportLoss();
            return;
    }
    SocketReceiveStream stream(socket_);
    OnReceive(stream);
}

void LauncherLink::ExpireRequests() {
    // The time-out is read once, so the log lines and the reported detail show the same value.
    const int32_t timeoutMs = client_.timeoutMs;
    const std::vector<int32_t> expired = pending_.TakeExpired(PendingLobbyRequests::Clock::now(),
                                                              std::chrono::milliseconds(timeoutMs));
    if (expired.empty()) {
        return;
    }
    for (const int32_t id : expired) {
        LOG_ERROR(SessionLogger(), "Launcher request %d has no answer after %d ms; it failed.",
                  int(id), int(timeoutMs));
    }
    // One error is reported for all requests that expired on this tick, however many there were.
    const std::string detail = FormatString("(no answer within %d ms)", int(timeoutMs));
    client_.ReportError(Error::Lobby_Connection_Lost, detail.c_str());
}

void LauncherLink::ResetReceiveState(ReceiveStream& stream) {
    messageLength_ = 0;
    // The length prefix is collected whole, however the bytes arrive.
    stream.PreRecv(sizeof(uint32_t));
}

// A two-step state machine. When messageLength_ is 0 the link waits for the 4-byte prefix;
// otherwise it waits for that many body bytes.
void LauncherLink::OnReceive(ReceiveStream& stream) {
    if (messageLength_ == 0) {
        uint8_t bytes[4];
        if (stream.Recv(bytes, sizeof(bytes)) != int32_t(sizeof(bytes))) {
            ReportLoss();
            return;
        }
        messageLength_ = GetU32(bytes);
        // The cap is checked before allocating, so a bad prefix cannot cause a huge buffer. A
        // prefix of 0 skips the body and waits for the next prefix.
        if (messageLength_ > kMaxLobbyAnswerBytes) {
            LOG_ERROR(SessionLogger(), "Launcher frame of %u bytes refused.", messageLength_);
            messageLength_ = 0;
            socket_.Close();
            ReportLoss();
            return;
        }
        if (messageLength_ > 0) {
            // The extra byte holds the terminating NUL that ParseValue needs.
            buffer_.assign(messageLength_ + 1, '\0');
            stream.PreRecv(messageLength_);
            return;
        }
        stream.PreRecv(sizeof(uint32_t));
        return;
    }

    const int32_t received = stream.Recv(buffer_.data(), messageLength_);
    // A short read reports the loss, and the length is kept.
    if (received != int32_t(messageLength_)) {
        ReportLoss();
        return;
    }
    buffer_[messageLength_] = '\0';
    // The state resets and the next prefix is armed before the answer is handled.
    messageLength_ = 0;
    stream.PreRecv(sizeof(uint32_t));
    json::Value* answer = nullptr;
    // Text that does not parse reaches HandleAnswer as null, and LobbyClient::Handle then ends the
    // program.
    if (json::ParseValue(buffer_.data(), &answer, 0) == nullptr) {
        answer = nullptr;
    }
    // The parsed value is freed when HandleAnswer returns, so the handler must not keep the
    // pointer.
    const std::unique_ptr<json::Value> owned(answer);
    client_.HandleAnswer(owned.get());
}

}  // namespace hexar
