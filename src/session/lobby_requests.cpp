// Lobby requests: the pending-request book and the queue of the lobby thread.

#include "session/cumora.h"
#include "session/rpc_envelope.h"
#include "session/session_log.h"

namespace hexar {

// In direct mode the game is marked stopped at once; in the other modes only a StopGame request is
// sent.
void Cumora::StopGame() {
    Notify(OnStoppingGame);
    if (connectionMode == ConnectionMode_Direct) {
        SetFlag(IsGameStarted, false);
        Notify(OnGameStopped);
    } else {
        const int32_t id = nextRequestId++;
        SendRPC(id, LobbyMessage_StopGame, MakeRpcEnvelope(id, "StopGame", nullptr, sessionId));
    }
    frameDecoder->CreateDecoder();
}

void Cumora::SendRPC(int32_t id, LobbyMessage kind, const std::string& text) {
    LOG_INFO(SessionLogger(), "Sending Rpc '%s'", text.c_str());
    {
        std::lock_guard lock(pendingRequestsLock);
        // The id is recorded before the text is queued, so an answer that arrives quickly already
        // finds it pending; a reused id overwrites the earlier kind.
        pendingRequests[id] = kind;
    }
    QueueLobbyMessage(text);
}

void Cumora::QueueLobbyMessage(const std::string& text) {
    lobbyWorker.Queue(text);
}

bool Cumora::IsRequestPending(int32_t id) const {
    std::lock_guard lock(pendingRequestsLock);
    return pendingRequests.count(id) != 0;
}

}  // namespace hexar
