#pragma once

// The CABAC arithmetic decoding engine of the slice data and the context
// models' initial states. A context's state is one byte: pStateIdx << 1 |
// valMPS.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hexar::h264 {

// Context indices 0 to 459 (frame coding without the 4:4:4 extensions);
// 276 is the terminating bin and has no state.
inline constexpr int kCabacContextCount = 460;

enum class CabacSliceKind { Intra, Predicted };

// The decoder keeps its context states in 16 bits: stores to a byte may
// alias anything, and would make the compiler reload the engine's state
// from memory after every bin.
using CabacContextState = uint16_t;

// Initial states of every context for a slice of `kind` (P slices with
// cabac_init_idc 0) at slice QP `sliceQp` (clamped to 0..51).
void InitCabacContexts(CabacSliceKind kind, int sliceQp, uint8_t states[kCabacContextCount]);
void InitCabacContexts(CabacSliceKind kind, int sliceQp,
                       CabacContextState states[kCabacContextCount]);

// Per state byte: the LPS range for each quarter of codIRange, and the next
// state after an MPS or an LPS (index state << 1 | lps).
struct CabacStateTables {
    uint8_t rangeLps[128][4];
    uint8_t next[256];
};
extern const CabacStateTables kCabacStateTables;

class CabacDecoder {
public:
    // Starts decoding at `data` (slice data with emulation prevention
    // already removed). Reading past `size` yields zero bits and never
    // touches memory beyond it.
    void Start(const uint8_t* data, size_t size);

    // Always inline: the syntax decoding spends most of its time here, and
    // the engine's state can then stay in registers across a run of bins.
    template <typename State>
    [[gnu::always_inline]] int DecodeDecision(State& state);
    // The same bin without a branch on its value, for bins near even odds
    // (the significance map), where a branch would be mispredicted often.
    template <typename State>
    [[gnu::always_inline]] int DecodeDecisionBranchless(State& state);
    [[gnu::always_inline]] int DecodeBypass();
    // end_of_slice_flag and the I_PCM bin of mb_type.
    int DecodeTerminate();

    // The position of the next unread byte after a terminating bin of 1
    // (where I_PCM samples start); re-starts the engine after them with
    // `Restart`.
    size_t BytePositionAfterTerminate() const;
    void Restart(size_t bytePosition);

    // Whether decoding has consumed bits beyond the end of the data.
    bool Overrun() const;

    // After an end_of_slice_flag of 1: whether the data ends there as an
    // encoder ends it, with at most the flush's few zero bits before the
    // rbsp_stop_one_bit and nothing but zero bits after it (alignment,
    // cabac_zero_words). Data damaged anywhere in the slice almost never
    // meets it, since the arithmetic decoder then consumes a different
    // number of bits.
    bool EndsAtStopBit() const;
    static constexpr size_t kMaxFlushPaddingBits = 7;

    const uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }

private:
    // Fewest bits kept read ahead between bins: one bin shifts by at most 7
    // (an LPS range of 2 only exists for the state no decision uses, but it
    // stays safe).
    static constexpr int kMinLookaheadBits = 8;

    static constexpr int kMaxLookaheadBits = 64 - 9;

    // Loads whole bytes below the lookahead until it holds at least 48 bits;
    // bytes past the end are zeros.
    [[gnu::always_inline]] void Refill();
    void Initialise(size_t bytePosition);
    size_t ConsumedBits() const { return position_ * 8 - static_cast<size_t>(lookaheadBits_); }

    // codIOffset is value_ >> lookaheadBits_; the bits below it are read
    // ahead but not yet consumed. As codIOffset < codIRange <= 510, value_
    // fits in 9 + lookaheadBits_ bits, and lookaheadBits_ stays <= 55.
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t position_ = 0;  // next byte to load; counts the zero bytes fed past the end
    uint64_t value_ = 0;
    // 64-bit so that no int store of the caller may alias them.
    int64_t lookaheadBits_ = 0;
    uint64_t range_ = 0;  // codIRange, 256..510 between bins
    bool overrunBeforeRestart_ = false;
};

// Leading zero bits of a range, which is never 0 (an LPS range is at least
// 2): unlike std::countl_zero this needs no test for 0, which sat in the
// chain of every bin.
inline int64_t LeadingZeros(uint64_t range) {
    return __builtin_clzll(range);
}

// The comparisons work on codIOffset and codIRange scaled by the read-ahead
// bits, which leaves the Recommendation's arithmetic unchanged; the results
// are chosen with masks because the bins are unpredictable.
template <typename State>
inline int CabacDecoder::DecodeDecision(State& state) {
    const uint64_t s = state & 127u;  // pStateIdx never exceeds 63
    const uint64_t rangeLps = kCabacStateTables.rangeLps[s][(range_ >> 6) & 3];
    const uint64_t rangeMps = range_ - rangeLps;
    const uint64_t scaledRange = rangeMps << lookaheadBits_;
    if (value_ < scaledRange) [[likely]] {
        // The most probable symbol: the range shrinks by less than half, so
        // at most one bit of renormalisation.
        state = static_cast<State>(kCabacStateTables.next[s << 1]);
        const uint64_t renormalise = rangeMps < 256 ? 1 : 0;
        range_ = rangeMps << renormalise;
        lookaheadBits_ -= static_cast<int64_t>(renormalise);
        if (lookaheadBits_ < kMinLookaheadBits) {
            Refill();
        }
        return static_cast<int>(s & 1);
    }
    value_ -= scaledRange;
    state = static_cast<State>(kCabacStateTables.next[s << 1 | 1]);
    const int64_t shift = LeadingZeros(rangeLps) - 55;
    range_ = rangeLps << shift;
    lookaheadBits_ -= shift;
    if (lookaheadBits_ < kMinLookaheadBits) {
        Refill();
    }
    return static_cast<int>((s & 1) ^ 1);
}

template <typename State>
inline int CabacDecoder::DecodeDecisionBranchless(State& state) {
    const uint64_t s = state & 127u;
    const uint64_t rangeLps = kCabacStateTables.rangeLps[s][(range_ >> 6) & 3];
    const uint64_t rangeMps = range_ - rangeLps;
    const uint64_t scaledRange = rangeMps << lookaheadBits_;
    const uint64_t lps = value_ >= scaledRange ? 1 : 0;
    const uint64_t lpsMask = 0 - lps;
    value_ -= scaledRange & lpsMask;
    const uint64_t range = (rangeLps & lpsMask) | (rangeMps & ~lpsMask);
    state = static_cast<State>(kCabacStateTables.next[s << 1 | lps]);
    // The range is at least 2, so the shift brings it back to 256..510.
    const int64_t shift = LeadingZeros(range) - 55;
    range_ = range << shift;
    lookaheadBits_ -= shift;
    if (lookaheadBits_ < kMinLookaheadBits) {
        Refill();
    }
    return static_cast<int>((s & 1) ^ lps);
}

inline int CabacDecoder::DecodeBypass() {
    --lookaheadBits_;
    const uint64_t scaledRange = static_cast<uint64_t>(range_) << lookaheadBits_;
    const uint32_t bin = value_ >= scaledRange ? 1 : 0;
    value_ -= scaledRange & (0 - static_cast<uint64_t>(bin));
    if (lookaheadBits_ < kMinLookaheadBits) {
        Refill();
    }
    return static_cast<int>(bin);
}

// Inline with the bins, so the engine's state can live in registers for a
// whole block of bins: a call would force it out to memory.
inline void CabacDecoder::Refill() {
    if (position_ < size_ && size_ - position_ >= 8) {
        uint64_t word;
        std::memcpy(&word, data_ + position_, sizeof(word));
        if constexpr (std::endian::native == std::endian::little) {
            word = __builtin_bswap64(word);
        }
        const int64_t bits = (kMaxLookaheadBits - lookaheadBits_) / 8 * 8;
        value_ = value_ << bits | word >> (64 - bits);
        lookaheadBits_ += bits;
        position_ += static_cast<size_t>(bits / 8);
        return;
    }
    // Near or past the end: byte by byte, zeros beyond the data.
    while (lookaheadBits_ + 8 <= kMaxLookaheadBits) {
        const uint8_t byte = position_ < size_ ? data_[position_] : 0;
        value_ = value_ << 8 | byte;
        lookaheadBits_ += 8;
        ++position_;
    }
}

}  // namespace hexar::h264
