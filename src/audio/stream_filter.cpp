#include "audio/stream_filter.h"

#include <initializer_list>

namespace hexar {

StreamFilter::~StreamFilter() {
    if (upstream_ != nullptr)
        upstream_->downstream_ = nullptr;
    if (downstream_ != nullptr)
        downstream_->upstream_ = nullptr;
    upstream_ = nullptr;
    downstream_ = nullptr;
}

void StreamFilter::DestroyChain(StreamFilter* first) {
    if (first == nullptr)
        return;
    // The argument's own DestroyChain handles its successors, so an override
    // further down the chain still sees its call.
    first->DestroyChain(first->Downstream());
    delete first;
}

StreamFilter* LinkFilters(StreamFilter* a, StreamFilter* b, StreamFilter* c) {
    StreamFilter* head = nullptr;
    for (StreamFilter* filter : {a, b, c}) {
        if (filter == nullptr)
            continue;
        if (head == nullptr) {
            head = filter;
            continue;
        }
        // A filter already in the chain is not appended again.
        StreamFilter* last = head;
        bool present = last == filter;
        while (last->downstream_ != nullptr && !present) {
            last = last->downstream_;
            present = last == filter;
        }
        if (present)
            continue;
        last->downstream_ = filter;
        filter->upstream_ = last;
    }
    return head;
}

}  // namespace hexar
