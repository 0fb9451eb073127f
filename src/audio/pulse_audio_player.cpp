/*
 * Plays interleaved float samples through a PulseAudio server behind the AudioPlayer interface. A
 * threaded main loop runs libpulse's callbacks on its own thread, and these only set flags,
 * atomics or the write signal. The public methods take Private::lock and then the main loop's lock
 * before touching the context or stream. Start connects a context, opens a float stream in the
 * server's rate and channel map on its default sink, and uncorks it. WaitForWriteRequest blocks
 * until the write callback fires and reopens everything when a callback reported a lost server or
 * a new default sink. Queue figures come from the stream's timing indexes, and speed goes through
 * its variable sample rate.
 */
#include "audio/pulse_audio_player.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/logging.h"

namespace hexar {

namespace {

hexar::log::Logger logger("CoreAudioPlayer");

// Seconds of audio the player can hold; the audio stream's free-space rule
// works against this capacity.
constexpr uint32_t kBufferMilliseconds = 1000;
// The server asks for more whenever this much has been played, so the
// feeding thread wakes in small steps like a device period.
constexpr uint32_t kRequestMilliseconds = 10;
// Target of the server side of the buffer (stream buffer plus sink latency).
constexpr uint32_t kTargetMilliseconds = 100;
// Playback starts (and restarts after an underrun) once this much is written.
constexpr uint32_t kPrebufferMilliseconds = 50;
// Bounds each WaitForWriteRequest, so the feeding thread still runs a round (and checks
// deviceChanged) when no write request comes, as before the stream plays.
constexpr auto kWaitTimeout = std::chrono::milliseconds(100);

// Used both with pa_context_errno and with a fixed code where no call reported one.
const char* ErrorName(int error) {
    return pa_strerror(error);
}

// Converts a duration into bytes of `spec`; for example, 10 ms of stereo float at 48000 Hz is 480
// frames of 8 bytes, 3840 bytes.
uint32_t Bytes(uint32_t milliseconds, const pa_sample_spec& spec) {
    return uint32_t(pa_usec_to_bytes(pa_usec_t(milliseconds) * 1000, &spec));
}

// The server a context asked for, as a user would look for it: $PULSE_SERVER
// when set, otherwise libpulse's default places, naming the last it tried.
std::string ServerDescription(pa_context* context) {
    // An empty PULSE_SERVER counts as unset.
    const char* chosen = std::getenv("PULSE_SERVER");
    if (chosen != nullptr && *chosen != '\0') {
        return std::string("\"") + chosen + "\" (PULSE_SERVER)";
    }
    const char* tried = context != nullptr ? pa_context_get_server(context) : nullptr;
    return tried != nullptr ? std::string("at the default places (last tried \"") + tried + "\")"
                            : std::string("at the default places");
}

}  // namespace

// Holds the libpulse objects and the figures the public methods report; the public class forwards
// to it.
struct PulseAudioPlayer::Private {
    // Guards every field below and every call into libpulse made from
    // outside its thread (those also take the main loop's lock).
    std::mutex lock;
    // Null when the constructor could not create or start the loop; every pipeline call then gives
    // up at once.
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    // The default sink named when the stream was last opened; kept when the server names none.
    std::string deviceId;
    pa_sample_spec spec{};
    pa_channel_map channelMap{};
    // The rate last sent to the server, so SetSpeed sends an update only when the rounded rate
    // changes.
    uint32_t rateApplied = 0;
    // Set by Start and cleared by Stop, whether or not a stream could be opened.
    bool started = false;

    // Written by CreatePipeline and read without `lock` by the getters; they stay 0 until a stream
    // first opens.
    std::atomic<uint32_t> channels{0};
    std::atomic<uint32_t> rate{0};
    std::atomic<uint32_t> bufferFrames{0};
    std::atomic<float> speed{1.0f};
    std::atomic<bool> muted{false};
    // Set by callbacks on the main loop thread and consumed by the next WaitForWriteRequest, which
    // reopens the stream.
    std::atomic<bool> deviceChanged{false};
    // Set by OnRateUpdated and reported by the next SetSpeed, since logging happens on the
    // caller's thread.
    std::atomic<bool> rateRefused{false};
    std::atomic<uint32_t> underruns{0};
    // The stream's write index when it last ran dry (0 while it has not):
    // the sink plays again once its read index passes it.
    std::atomic<int64_t> dryAt{0};

    // Set by the main loop thread, which never takes `lock`.
    std::mutex signalLock;
    std::condition_variable signal;
    // The predicate of the wait, so a request signalled before the waiter sleeps is not lost.
    bool writeRequested = false;

    // Touched only with the main loop's lock held.
    std::string openedSink;
    // Tell a connection lost after it was ready apart from one failing while it connects, which
    // the connect loops handle themselves.
    bool contextWasReady = false;
    bool streamWasReady = false;

    ~Private();
    bool EnsureContext();
    bool CreatePipeline();
    void DoStart();
    void DoStop();
    void ReleasePipeline();
    template <typename Operation>
    bool Complete(Operation* operation);

    static void OnContextState(pa_context* context, void* self);
    static void OnContextSuccess(pa_context* context, int success, void* self);
    static void OnContextEvent(pa_context* context, pa_subscription_event_type_t type,
                               uint32_t index, void* self);
    static void OnServerInfoForChange(pa_context* context, const pa_server_info* info, void* self);
    static void OnStreamState(pa_stream* stream, void* self);
    static void OnWriteRequest(pa_stream* stream, size_t bytes, void* self);
    static void OnUnderflow(pa_stream* stream, void* self);
    static void OnRateUpdated(pa_stream* stream, int success, void* self);
    void WakeWaiter();
};

// Waits for an operation issued with the main loop's lock held.
template <typename Operation>
bool PulseAudioPlayer::Private::Complete(Operation* operation) {
    // An operation that could not be issued counts as failed.
    if (operation == nullptr)
        return false;
    // pa_threaded_mainloop_wait releases the loop's lock while it sleeps; the callback issued with
    // the operation signals the loop so the state is checked again.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(mainloop);
    // A cancelled operation returns false.
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

void PulseAudioPlayer::Private::WakeWaiter() {
    {
        // The flag is set under signalLock before the notify, so a waiter that checks its
        // predicate afterwards sees it.
        std::lock_guard guard(signalLock);
        writeRequested = true;
    }
    signal.notify_one();
}

// Runs on the main loop thread with its lock held; the signal wakes EnsureContext's connect loop.
void PulseAudioPlayer::Private::OnContextState(pa_context* context, void* self) {
    auto* d = static_cast<Private*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY)
        d->contextWasReady = true;
    // A failure before the context was ever ready is left to that loop, which reports it.
    if (!PA_CONTEXT_IS_GOOD(state) && d->contextWasReady) {
        // The server went away: try again at the next wait.
        d->contextWasReady = false;
        d->deviceChanged = true;
    }
    pa_threaded_mainloop_signal(d->mainloop, 0);
}

void PulseAudioPlayer::Private::OnContextSuccess(pa_context*, int, void* self) {
    pa_threaded_mainloop_signal(static_cast<Private*>(self)->mainloop, 0);
}

// Subscribed with the server mask only; any server event triggers a fresh query for the default
// sink.
void PulseAudioPlayer::Private::OnContextEvent(pa_context* context,
                                               pa_subscription_event_type_t type, uint32_t,
                                               void* self) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER)
        return;
    // Not waited for here: the answer comes on this same thread through OnServerInfoForChange.
    pa_operation* operation = pa_context_get_server_info(context, OnServerInfoForChange, self);
    if (operation != nullptr)
        pa_operation_unref(operation);
}

void PulseAudioPlayer::Private::OnServerInfoForChange(pa_context*, const pa_server_info* info,
                                                      void* self) {
    auto* d = static_cast<Private*>(self);
    if (info == nullptr || info->default_sink_name == nullptr)
        return;
    // When no sink was named at opening, openedSink is empty and any named default sink counts as
    // a change.
    if (d->openedSink != info->default_sink_name)
        d->deviceChanged = true;
}

// The signal wakes CreatePipeline's connect loop.
void PulseAudioPlayer::Private::OnStreamState(pa_stream* stream, void* self) {
    auto* d = static_cast<Private*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY)
        d->streamWasReady = true;
    if (!PA_STREAM_IS_GOOD(state) && d->streamWasReady) {
        // The sink vanished under the stream: reopen at the next wait.
        d->streamWasReady = false;
        d->deviceChanged = true;
    }
    pa_threaded_mainloop_signal(d->mainloop, 0);
}

// The offered size is ignored: the feeding thread works out the free space from the queue figures.
void PulseAudioPlayer::Private::OnWriteRequest(pa_stream*, size_t, void* self) {
    static_cast<Private*>(self)->WakeWaiter();
}

// Counts the underrun and records where the written sound ended, so HasStartedPlaying waits for
// the read index to pass it.
void PulseAudioPlayer::Private::OnUnderflow(pa_stream* stream, void* self) {
    auto* d = static_cast<Private*>(self);
    ++d->underruns;
    // The write index is the library's own count, exact even when the
    // read index of the last timing update is not.
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (timing != nullptr && !timing->write_index_corrupt)
        d->dryAt = timing->write_index;
}

void PulseAudioPlayer::Private::OnRateUpdated(pa_stream*, int success, void* self) {
    // Logged by the next SetSpeed: this runs on the library's thread.
    if (!success)
        static_cast<Private*>(self)->rateRefused = true;
}

// Reuses a ready context; otherwise frees the old one and connects anew, waiting with the main
// loop's lock held by the caller.
bool PulseAudioPlayer::Private::EnsureContext() {
    if (context != nullptr && pa_context_get_state(context) == PA_CONTEXT_READY)
        return true;
    if (context != nullptr) {
        // Callbacks are cleared before disconnecting, so this teardown does not flag the server as
        // lost.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
    contextWasReady = false;
    context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), "Qorvan");
    if (context == nullptr) {
        LOG_ERROR(logger, "No sound output: libpulse could not create a PulseAudio context: %s",
                  ErrorName(PA_ERR_INTERNAL));
        return false;
    }
    pa_context_set_state_callback(context, OnContextState, this);
    // No autospawn: a client must not start a sound server of its own.
    int result = pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    if (result >= 0) {
        pa_context_state_t state;
        // Waits until the context is ready or has reached a failed state.
        while ((state = pa_context_get_state(context)) != PA_CONTEXT_READY &&
               PA_CONTEXT_IS_GOOD(state))
            pa_threaded_mainloop_wait(mainloop);
        if (state != PA_CONTEXT_READY)
            result = -1;
    }
    if (result < 0) {
        LOG_ERROR(logger,
                  "No sound output: cannot connect to the PulseAudio server %s: %s. Playing "
                  "without sound.",
                  ServerDescription(context).c_str(), ErrorName(pa_context_errno(context)));
        return false;
    }
    // The subscribe callback is set before subscribing, so no event is missed; a failed
    // subscription only loses the sink-change reopening.
    pa_context_set_subscribe_callback(context, OnContextEvent, this);
    if (!Complete(
            pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SERVER, OnContextSuccess, this))) {
        LOG_WARN(logger,
                 "The PulseAudio server will not report changes of its default sink (subscribing "
                 "failed: %s); the stream stays where it is.",
                 ErrorName(pa_context_errno(context)));
    }
    return true;
}

namespace {

// The answer to a server-info query, filled on the main loop thread; `received` stays false when
// the server gave none.
struct ServerInfo {
    bool received = false;
    std::string defaultSink;
    pa_sample_spec spec{};
    pa_channel_map channelMap{};
    pa_threaded_mainloop* mainloop = nullptr;
};

void OnServerInfo(pa_context*, const pa_server_info* info, void* target) {
    auto* out = static_cast<ServerInfo*>(target);
    if (info != nullptr) {
        out->received = true;
        if (info->default_sink_name != nullptr)
            out->defaultSink = info->default_sink_name;
        out->spec = info->sample_spec;
        out->channelMap = info->channel_map;
    }
    pa_threaded_mainloop_signal(out->mainloop, 0);
}

}  // namespace

// Holds the main loop's lock for the whole setup; Unlock releases it on every return path.
bool PulseAudioPlayer::Private::CreatePipeline() {
    if (mainloop == nullptr)
        return false;
    pa_threaded_mainloop_lock(mainloop);
    struct Unlock {
        pa_threaded_mainloop* mainloop;
        ~Unlock() { pa_threaded_mainloop_unlock(mainloop); }
    } unlock{mainloop};

    if (!EnsureContext())
        return false;

    ServerInfo info;
    info.mainloop = mainloop;
    // Both a failed query and an empty answer end the attempt.
    if (!Complete(pa_context_get_server_info(context, OnServerInfo, &info)) || !info.received) {
        LOG_ERROR(logger,
                  "No sound output: the PulseAudio server %s gave no server information: %s",
                  ServerDescription(context).c_str(), ErrorName(pa_context_errno(context)));
        return false;
    }
    // Only a warning: the stream still opens on whatever sink the server picks.
    if (info.defaultSink.empty()) {
        LOG_WARN(logger, "The PulseAudio server names no default sink: %s",
                 ErrorName(PA_ERR_NOENTITY));
    } else {
        deviceId = info.defaultSink;
    }

    // The mix format: the server's rate, channels and channel map, in float.
    pa_sample_spec format{PA_SAMPLE_FLOAT32NE, info.spec.rate, info.spec.channels};
    if (!pa_sample_spec_valid(&format)) {
        LOG_ERROR(logger,
                  "No sound output: the PulseAudio server's default sample spec (%u Hz, %u "
                  "channels) is unusable: %s",
                  unsigned(info.spec.rate), unsigned(info.spec.channels),
                  ErrorName(PA_ERR_INVALID));
        return false;
    }
    // Mono servers are refused, as is a channel map that does not fit the channel count.
    if (format.channels < 2 || !pa_channel_map_valid(&info.channelMap) ||
        !pa_channel_map_compatible(&info.channelMap, &format)) {
        LOG_ERROR(logger,
                  "No sound output: the PulseAudio server's default channel map (%u channels) "
                  "is unusable.",
                  unsigned(format.channels));
        return false;
    }

    pa_stream* created = pa_stream_new(context, "Game audio", &format, &info.channelMap);
    if (created == nullptr) {
        LOG_ERROR(logger, "No sound output: libpulse could not create a playback stream: %s",
                  ErrorName(pa_context_errno(context)));
        return false;
    }
    streamWasReady = false;
    pa_stream_set_state_callback(created, OnStreamState, this);
    pa_stream_set_write_callback(created, OnWriteRequest, this);
    pa_stream_set_underflow_callback(created, OnUnderflow, this);

    // At 48000 Hz stereo float: 38400 bytes targeted, playback starting at 19200 bytes, requests
    // every 3840 bytes; a maxlength of -1 leaves the largest buffer to the server.
    pa_buffer_attr attributes;
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = Bytes(kTargetMilliseconds, format);
    attributes.prebuf = Bytes(kPrebufferMilliseconds, format);
    attributes.minreq = Bytes(kRequestMilliseconds, format);
    attributes.fragsize = uint32_t(-1);
    // Timing updates keep the indexes read by QueuedFrames and HasStartedPlaying current, latency
    // adjustment makes the target include the sink's own latency, and variable rate lets SetSpeed
    // change the rate.
    const auto flags = pa_stream_flags_t(PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY |
                                         PA_STREAM_VARIABLE_RATE);
    // No sink named: the server places the stream on its default sink, and a
    // desktop's stream-restore does not pin the client to one device.
    int result = pa_stream_connect_playback(created, nullptr, &attributes, flags, nullptr, nullptr);
    if (result >= 0) {
        pa_stream_state_t state;
        while ((state = pa_stream_get_state(created)) != PA_STREAM_READY &&
               PA_STREAM_IS_GOOD(state))
            pa_threaded_mainloop_wait(mainloop);
        if (state != PA_STREAM_READY)
            result = -1;
    }
    // Clears the callbacks first, so no callback of the failed stream reaches this object once it
    // is freed.
    auto discard = [&] {
        pa_stream_set_state_callback(created, nullptr, nullptr);
        pa_stream_set_write_callback(created, nullptr, nullptr);
        pa_stream_set_underflow_callback(created, nullptr, nullptr);
        if (pa_stream_get_state(created) != PA_STREAM_UNCONNECTED)
            pa_stream_disconnect(created);
        pa_stream_unref(created);
        streamWasReady = false;
    };
    if (result < 0) {
        LOG_ERROR(logger,
                  "No sound output: the PulseAudio server %s refused the playback stream: %s",
                  ServerDescription(context).c_str(), ErrorName(pa_context_errno(context)));
        discard();
        return false;
    }
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(created);
    if (granted == nullptr) {
        LOG_ERROR(logger, "No sound output: the PulseAudio stream reports no buffer attributes: %s",
                  ErrorName(pa_context_errno(context)));
        discard();
        return false;
    }
    // The capacity is one second, or less if the server holds less.
    const uint32_t frameSize = uint32_t(pa_frame_size(&format));
    // One second in frames, e.g. 48000 at 48000 Hz; a server maxlength of 4194304 bytes holds
    // 524288 float stereo frames, so the cap is not reached.
    uint32_t frames = format.rate * kBufferMilliseconds / 1000;
    if (granted->maxlength / frameSize < frames)
        frames = granted->maxlength / frameSize;

    // The old stream is released only once the new one is ready, so a failed attempt leaves it in
    // place.
    ReleasePipeline();
    stream = created;
    // The new stream's indexes start over, so an old dry point must not hold back
    // HasStartedPlaying.
    dryAt = 0;
    openedSink = info.defaultSink;
    spec = format;
    channelMap = info.channelMap;
    // A new stream plays at its nominal rate, so the speed starts at 1.
    rateApplied = format.rate;
    channels = format.channels;
    rate = format.rate;
    bufferFrames = frames;
    speed = 1.0f;
    return true;
}

void PulseAudioPlayer::Private::ReleasePipeline() {
    if (stream == nullptr)
        return;
    // Callbacks are cleared before disconnecting, so the state change does not set deviceChanged
    // and trigger a reopen.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    if (pa_stream_disconnect(stream) < 0) {
        LOG_WARN(logger, "Unable to stop CoreAudioPlayer. Error code: %s.",
                 ErrorName(pa_context_errno(context)));
    }
    pa_stream_unref(stream);
    stream = nullptr;
    streamWasReady = false;
}

// CreatePipeline returns with the main loop unlocked, so the lock is taken again for the uncork,
// which is not waited for.
void PulseAudioPlayer::Private::DoStart() {
    if (!CreatePipeline())
        return;
    pa_threaded_mainloop_lock(mainloop);
    // Playing begins once the prebuffer is filled; make sure nothing holds it.
    pa_operation* operation = pa_stream_cork(stream, 0, nullptr, nullptr);
    if (operation == nullptr) {
        LOG_WARN(logger, "Unable to start CoreAudioPlayer. Error code: %s.",
                 ErrorName(pa_context_errno(context)));
    } else {
        pa_operation_unref(operation);
    }
    pa_threaded_mainloop_unlock(mainloop);
}

void PulseAudioPlayer::Private::DoStop() {
    if (mainloop == nullptr)
        return;
    pa_threaded_mainloop_lock(mainloop);
    ReleasePipeline();
    pa_threaded_mainloop_unlock(mainloop);
}

// Frees the stream and context under the loop's lock, then stops the loop thread before freeing
// the loop.
PulseAudioPlayer::Private::~Private() {
    if (mainloop == nullptr)
        return;
    DoStop();
    pa_threaded_mainloop_lock(mainloop);
    if (context != nullptr) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
    pa_threaded_mainloop_unlock(mainloop);
    pa_threaded_mainloop_stop(mainloop);
    pa_threaded_mainloop_free(mainloop);
}

PulseAudioPlayer::PulseAudioPlayer() : d_(std::make_unique<Private>()) {
    d_->mainloop = pa_threaded_mainloop_new();
    if (d_->mainloop != nullptr)
        pa_threaded_mainloop_set_name(d_->mainloop, "AudioPlayerLoop");
    // On failure mainloop stays null; Start, Stop and WaitForWriteRequest then do nothing or
    // return false, and the queue figures are 0.
    if (d_->mainloop == nullptr || pa_threaded_mainloop_start(d_->mainloop) < 0) {
        if (d_->mainloop != nullptr)
            pa_threaded_mainloop_free(d_->mainloop);
        d_->mainloop = nullptr;
        LOG_ERROR(
            logger,
            "Unable to initialize CoreAudioPlayer: failed to create a synchronization event.");
    }
}

PulseAudioPlayer::~PulseAudioPlayer() = default;

void PulseAudioPlayer::Start() {
    std::lock_guard guard(d_->lock);
    if (d_->started)
        return;
    // Marked started even when no stream opened; a later Start does not retry.
    d_->DoStart();
    d_->started = true;
}

void PulseAudioPlayer::Stop() {
    std::lock_guard guard(d_->lock);
    if (!d_->started)
        return;
    d_->DoStop();
    d_->started = false;
}

bool PulseAudioPlayer::WaitForWriteRequest() {
    // `lock` is held for the whole wait, so Stop or any other call from another thread waits up to
    // 100 ms for it.
    std::lock_guard guard(d_->lock);
    if (d_->mainloop == nullptr)
        return false;
    if (d_->deviceChanged.exchange(false)) {
        LOG_INFO(logger, "The default audio device changed; reopening it.");
        // Reopened only while started, so a change seen after Stop leaves the player closed.
        d_->DoStop();
        if (d_->started)
            d_->DoStart();
    }
    std::unique_lock signalGuard(d_->signalLock);
    // Returns on a request or after the time-out, whichever comes first.
    d_->signal.wait_for(signalGuard, kWaitTimeout, [this] { return d_->writeRequested; });
    // Cleared so the next call waits for a fresh request.
    d_->writeRequested = false;
    // False after Stop (or before any Start), which ends the playback thread's loop.
    return d_->started;
}

bool PulseAudioPlayer::Stream(const uint8_t* data, uint32_t bytes) {
    std::lock_guard guard(d_->lock);
    if (!d_->started || d_->stream == nullptr)
        return false;
    const uint32_t frameSize = uint32_t(pa_frame_size(&d_->spec));
    // The server takes whole frames only.
    bytes -= bytes % frameSize;
    // Used only in the log messages.
    const int frames = int(bytes / frameSize);
    // Read once, so one call writes either all silence or all sound.
    const bool muted = d_->muted;
    pa_threaded_mainloop_lock(d_->mainloop);
    bool written = true;
    while (bytes > 0) {
        void* area = nullptr;
        size_t size = bytes;
        // The server may offer less than asked for, so the loop writes in as many pieces as it
        // takes.
        if (pa_stream_begin_write(d_->stream, &area, &size) < 0 || area == nullptr) {
            LOG_ERROR(
                logger,
                "CoreAudioPlayer streaming: failed to access the audio buffer [%s]. Frames: %d",
                ErrorName(pa_context_errno(d_->context)), frames);
            written = false;
            break;
        }
        size = std::min<size_t>(size, bytes);
        size -= size % frameSize;
        if (size == 0)
            size = frameSize;
        if (muted) {
            std::memset(area, 0, size);
        } else {
            std::memcpy(area, data, size);
        }
        if (pa_stream_write(d_->stream, area, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            LOG_ERROR(
                logger,
                "CoreAudioPlayer streaming: failed to release the audio buffer [%s]. Frames: %d "
                "Flags: %d",
                ErrorName(pa_context_errno(d_->context)), frames, muted ? 2 : 0);
            // Gives back the buffer obtained by pa_stream_begin_write.
            pa_stream_cancel_write(d_->stream);
            written = false;
            break;
        }
        data += size;
        bytes -= uint32_t(size);
    }
    pa_threaded_mainloop_unlock(d_->mainloop);
    return written;
}

uint32_t PulseAudioPlayer::GetNumQueuedFrames() {
    return QueuedFrames(true);
}

uint32_t PulseAudioPlayer::GetNumBufferedFrames() {
    return QueuedFrames(false);
}

// For example, at 48000 Hz stereo float with read index 96000 aged 10 ms while playing, the read
// index moves on to 99840; a write index of 115200 leaves 15360 bytes, 1920 frames, and a sink
// latency of 20000 us adds 960 frames when asked for.
uint32_t PulseAudioPlayer::QueuedFrames(bool withSinkLatency) {
    std::lock_guard guard(d_->lock);
    if (d_->stream == nullptr)
        return 0;
    pa_threaded_mainloop_lock(d_->mainloop);
    uint32_t frames = 0;
    // The library's own latency estimate goes wrong on variable-rate streams
    // (it reports a full buffer after an underrun), so the figure is worked
    // out from the indexes: what was written and not yet read, plus what the
    // sink holds. The read index moves on in real time since the last
    // timing update while the stream plays.
    const pa_timing_info* timing = pa_stream_get_timing_info(d_->stream);
    const pa_sample_spec* current = pa_stream_get_sample_spec(d_->stream);
    if (timing == nullptr || current == nullptr) {
        // Before the first timing update there is simply no figure yet.
        const int error = pa_context_errno(d_->context);
        // PA_ERR_NODATA means no timing update has arrived yet, which is not logged.
        if (error != PA_ERR_NODATA) {
            LOG_ERROR(logger, "CoreAudioPlayer error: failed to retrieve the current padding [%s].",
                      ErrorName(error));
        }
    } else if (!timing->write_index_corrupt && !timing->read_index_corrupt) {
        int64_t read = timing->read_index;
        if (timing->playing)
            read += int64_t(pa_usec_to_bytes(pa_timeval_age(&timing->timestamp), current));
        // The extrapolated read index can pass the write index once the stream runs dry, so the
        // difference is held at zero.
        const int64_t buffered = std::max<int64_t>(0, timing->write_index - read);
        // The sink's latency is counted only while the stream plays.
        const uint64_t sinkFrames = uint64_t(timing->sink_usec) * current->rate / PA_USEC_PER_SEC;
        frames = uint32_t(uint64_t(buffered) / pa_frame_size(current) +
                          (timing->playing && withSinkLatency ? sinkFrames : 0));
    }
    pa_threaded_mainloop_unlock(d_->mainloop);
    return frames;
}

bool PulseAudioPlayer::HasStartedPlaying() {
    std::lock_guard guard(d_->lock);
    if (d_->stream == nullptr)
        return false;
    pa_threaded_mainloop_lock(d_->mainloop);
    // The read index moves only when the sink takes sound from the stream;
    // a sink still starting (or resuming) leaves it at 0, and a stream that
    // ran dry waits for its prebuffer again, its read index where the
    // sound ran out.
    const pa_timing_info* timing = pa_stream_get_timing_info(d_->stream);
    // With dryAt 0 this is any movement of the read index; after an underrun it must pass the end
    // of what was written before.
    const bool started =
        timing != nullptr && !timing->read_index_corrupt && timing->read_index > d_->dryAt;
    pa_threaded_mainloop_unlock(d_->mainloop);
    return started;
}

void PulseAudioPlayer::SetSpeed(float factor) {
    std::lock_guard guard(d_->lock);
    if (d_->rateRefused.exchange(false)) {
        LOG_ERROR(logger, "CoreAudioPlayer error: failed to set the sample rate [%s].",
                  ErrorName(PA_ERR_NOTSUPPORTED));
    }
    if (d_->stream == nullptr)
        return;
    // For example, 48000 Hz at 1.01 asks for 48480 Hz; at 1.000001 it rounds back to 48000 and
    // nothing is sent.
    const auto wanted = uint32_t(std::lround(float(d_->spec.rate) * factor));
    // Stored only while a stream exists, before the unchanged-rate check.
    d_->speed = factor;
    if (wanted == d_->rateApplied)
        return;
    pa_threaded_mainloop_lock(d_->mainloop);
    pa_operation* operation =
        pa_stream_update_sample_rate(d_->stream, wanted, Private::OnRateUpdated, d_.get());
    if (operation == nullptr) {
        LOG_ERROR(logger, "CoreAudioPlayer error: failed to set the sample rate [%s].",
                  ErrorName(pa_context_errno(d_->context)));
    } else {
        pa_operation_unref(operation);
        // Recorded when the request is sent; a refusal arrives later through rateRefused and is
        // logged by the next call.
        d_->rateApplied = wanted;
    }
    pa_threaded_mainloop_unlock(d_->mainloop);
}

uint32_t PulseAudioPlayer::Channels() const {
    return d_->channels;
}
uint32_t PulseAudioPlayer::SampleRate() const {
    return d_->rate;
}
uint32_t PulseAudioPlayer::BlockAlign() const {
    // Bytes of one float frame, e.g. 8 for two channels.
    return d_->channels * uint32_t(sizeof(float));
}
uint32_t PulseAudioPlayer::BufferFrames() const {
    return d_->bufferFrames;
}

void PulseAudioPlayer::SetMuted(bool muted) {
    // Takes effect at the next Stream call, which then writes silence of the same length.
    d_->muted = muted;
}
bool PulseAudioPlayer::Muted() const {
    return d_->muted;
}

std::string PulseAudioPlayer::DeviceId() const {
    std::lock_guard guard(d_->lock);
    return d_->deviceId;
}

float PulseAudioPlayer::Speed() const {
    return d_->speed;
}

uint32_t PulseAudioPlayer::Underruns() const {
    return d_->underruns;
}

// False whenever no stream is open, including after Stop or a failed Start.
bool PulseAudioPlayer::HasOutput() const {
    std::lock_guard guard(d_->lock);
    return d_->stream != nullptr;
}

}  // namespace hexar
