/*
 * Serves the lobby as an HTTPS server that hands every POST body, whatever its path, to the
 * responder on the lobby channel and returns the answer as JSON. Requests run on its own worker
 * pool. Configured settings can make the server answer with a redirect or answer StartLobbyGame
 * late. Start binds, runs the listen loop on a thread and waits until the server is running. Stop
 * sets a flag that cuts short any delayed answer, stops the server and joins the thread.
 */
#include "host/lobby_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/json.h"
#include "foundation/logging.h"
#include "foundation/thread_name.h"
#include "host/rpc_answers.h"

namespace qorvan::host {
namespace {

hexar::log::Logger logger("Host.Lobby");

// Lobby requests are a few hundred bytes; anything near this is not a client.
constexpr size_t kMaxRequestBytes = 1 << 20;
constexpr size_t kWorkerThreads = 4;
constexpr auto kStartWait = std::chrono::seconds(5);

// The HTTP library's worker pool, with threads that name themselves and
// release their logging data before they end.
class LobbyWorkers final : public httplib::TaskQueue {
public:
    // Threads start at construction; the HTTP library passes tasks in through enqueue and ends the
    // pool through shutdown.
    explicit LobbyWorkers(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            threads_.emplace_back([this] { Work(); });
        }
    }

    void enqueue(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

    // Tasks already queued still run before the workers exit, because a worker leaves only when
    // the queue is empty.
    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

private:
    void Work() {
        hexar::SetThreadName("LobbyWorker");
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                // Reached with an empty queue only when stopping is set.
                if (tasks_.empty()) {
                    break;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
        hexar::log::ReleaseThreadData();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The "method" of a request text, or empty.
std::string MethodOf(const std::string& body) {
    // Returns empty when parsing fails, when the request has no "method" or when the method is not
    // a string.
    hexar::json::Value* parsed = nullptr;
    if (hexar::json::ParseValue(body.c_str(), &parsed, 0) == nullptr) {
        return {};
    }
    // Takes ownership of the parsed tree so it is freed on every return.
    const std::unique_ptr<hexar::json::Value> request(parsed);
    const hexar::json::Value* method = request ? request->Get("method") : nullptr;
    const hexar::json::String* text = method ? method->AsString() : nullptr;
    return text ? text->GetText() : std::string();
}

// SO_REUSEADDR only: the library's default also sets SO_REUSEPORT, which
// would let a second host share a port that is already taken.
void LobbySocketOptions(socket_t socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

}  // namespace

struct LobbyServer::State {
    State(RpcResponder& responder, LobbyServerSettings settings)
        : responder(responder), settings(std::move(settings)) {}

    RpcResponder& responder;
    LobbyServerSettings settings;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    // Lets Start stop waiting when the listen loop returns without ever running.
    std::atomic<bool> listenEnded{false};
    // Read by request handlers so a delayed answer ends early during Stop.
    std::atomic<bool> stopping{false};
    uint16_t port = 0;
};

LobbyServer::LobbyServer(RpcResponder& responder, LobbyServerSettings settings)
    : state_(std::make_unique<State>(responder, std::move(settings))) {}

LobbyServer::~LobbyServer() {
    Stop();
}

bool LobbyServer::Start(std::string* error) {
    State& state = *state_;
    state.server = std::make_unique<httplib::SSLServer>(state.settings.certificateFile.c_str(),
                                                        state.settings.keyFile.c_str());
    httplib::SSLServer& server = *state.server;
    if (!server.is_valid()) {
        *error = "cannot load the certificate '" + state.settings.certificateFile +
                 "' with its key '" + state.settings.keyFile + "'";
        // With no server left, the Stop call from the destructor does nothing.
        state.server.reset();
        return false;
    }
    // The library calls this factory to build its pool, so the workers are LobbyWorkers threads.
    server.new_task_queue = [] { return new LobbyWorkers(kWorkerThreads); };
    server.set_socket_options(LobbySocketOptions);
    server.set_payload_max_length(kMaxRequestBytes);
    // The pattern matches every path; only POST is handled.
    server.Post(".*", [&state](const httplib::Request& request, httplib::Response& response) {
        if (!state.settings.redirectLocation.empty()) {
            LOG_WARN(logger, "Lobby: redirecting a request to %s, as configured.",
                     state.settings.redirectLocation.c_str());
            // 307 tells the client to repeat the same method and body at the new location.
            response.status = 307;
            response.set_header("Location", state.settings.redirectLocation);
            // As web servers do, the redirect carries a page of its own; it
            // is no answer to the request.
            response.set_content("<html><body>Moved to <a href=\"" +
                                     state.settings.redirectLocation +
                                     "\">another host</a>."
                                     "</body></html>",
                                 "text/html");
            return;
        }
        if (state.settings.startAnswerDelaySeconds > 0 &&
            MethodOf(request.body) == "StartLobbyGame") {
            LOG_WARN(logger, "Lobby: answering StartLobbyGame %.1f s late, as configured.",
                     state.settings.startAnswerDelaySeconds);
            const auto due = std::chrono::steady_clock::now() +
                             std::chrono::duration<double>(state.settings.startAnswerDelaySeconds);
            // Polls in 20 ms steps so Stop waits at most about one step: a 2.5 s delay sleeps
            // about 125 times unless stopping is set first.
            while (!state.stopping && std::chrono::steady_clock::now() < due) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        response.set_content(state.responder.Answer(request.body, RpcChannel::Lobby),
                             "application/json");
    });

    const std::string& address = state.settings.bindAddress;
    // Port 0 lets the library pick one and return it, or a negative value on failure; otherwise a
    // successful bind yields the configured port and a failed one yields -1.
    const int port = state.settings.port == 0 ? server.bind_to_any_port(address)
                     : server.bind_to_port(address, state.settings.port) ? int(state.settings.port)
                                                                         : -1;
    if (port <= 0) {
        *error = "cannot listen on [" + address + "]:" + std::to_string(state.settings.port) +
                 " (is the port taken?)";
        state.server.reset();
        return false;
    }
    state.port = uint16_t(port);

    state.thread = std::thread([&state] {
        hexar::SetThreadName("Lobby");
        state.server->listen_after_bind();
        state.listenEnded = true;
        hexar::log::ReleaseThreadData();
    });
    // stop() only takes effect once the server runs, so Stop must not come
    // before that.
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    // Waits up to five seconds in 1 ms steps, and stops early if the listen loop has already
    // ended.
    while (!server.is_running() && !state.listenEnded &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!server.is_running()) {
        *error = "the HTTPS server did not start";
        // The server object still exists here, so Stop stops it and joins the listen thread.
        Stop();
        return false;
    }
    LOG_INFO(logger, "Lobby listening on https://[%s]:%u/", address.c_str(), unsigned(state.port));
    return true;
}

void LobbyServer::Stop() {
    State& state = *state_;
    if (!state.server) {
        return;
    }
    state.stopping = true;
    // Ends listen_after_bind, so the join below returns.
    state.server->stop();
    if (state.thread.joinable()) {
        state.thread.join();
    }
    // Resetting the server marks it stopped, so a second Stop returns at once.
    state.server.reset();
    LOG_INFO(logger, "Lobby stopped.");
}

uint16_t LobbyServer::Port() const {
    return state_->port;
}

}  // namespace qorvan::host
