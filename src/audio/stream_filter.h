#pragma once

#include <cstdint>

namespace hexar {

// One step of the audio chain. Blocks of bytes flow synchronously from the
// first filter of a chain to the last through Process. A filter never owns
// its neighbours; the owner of the chain deletes them with DestroyChain.
class StreamFilter {
public:
    StreamFilter() = default;
    StreamFilter(const StreamFilter&) = delete;
    StreamFilter& operator=(const StreamFilter&) = delete;

    // Unlinks the filter from both neighbours (which stay alive).
    virtual ~StreamFilter();

    // Consumes one block and, as a rule, passes what it produces downstream.
    // False when this filter or any filter after it failed.
    virtual bool Process(const uint8_t* data, uint32_t bytes) = 0;

    // Deletes `first` and everything downstream of it, last filter first.
    virtual void DestroyChain(StreamFilter* first);

    StreamFilter* Upstream() const { return upstream_; }
    StreamFilter* Downstream() const { return downstream_; }

protected:
    // Hands a block to the downstream filter; true without one.
    bool PassDownstream(const uint8_t* data, uint32_t bytes) {
        return downstream_ == nullptr || downstream_->Process(data, bytes);
    }

private:
    friend StreamFilter* LinkFilters(StreamFilter* a, StreamFilter* b, StreamFilter* c);

    StreamFilter* upstream_ = nullptr;
    StreamFilter* downstream_ = nullptr;
};

// Appends each non-null filter after the last filter of the chain built so
// far; returns the first filter (the first non-null argument).
StreamFilter* LinkFilters(StreamFilter* a, StreamFilter* b = nullptr, StreamFilter* c = nullptr);

}  // namespace hexar
