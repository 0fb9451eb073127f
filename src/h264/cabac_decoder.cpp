#include "h264/cabac_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "h264/cabac_tables.h"

namespace hexar::h264 {
namespace {

// The bins are decoded on a 64-bit window that keeps codIOffset (9 bits) in
// its top bits and up to 55 bits of read-ahead below it. Renormalising then
// only moves the boundary between the two (one count-leading-zeros for the
// whole shift), and bytes are loaded several at a time when the read-ahead
// runs low. The arithmetic is exactly the Recommendation's: comparing value_
// with codIRange << lookaheadBits_ is comparing codIOffset with codIRange.

// Tables indexed by the state byte (pStateIdx << 1 | valMPS), so a decision
// needs no unpacking.
constexpr CabacStateTables MakeStateTables() {
    CabacStateTables tables{};
    for (int state = 0; state < 128; ++state) {
        const int p = state >> 1;
        const int mps = state & 1;
        for (int q = 0; q < 4; ++q) {
            tables.rangeLps[state][q] = kCabacRangeLps[p][q];
        }
        tables.next[state << 1] = static_cast<uint8_t>(kCabacTransIdxMps[p] << 1 | mps);
        // At pStateIdx 0 an LPS swaps which symbol is the more probable.
        const int mpsAfterLps = p == 0 ? 1 - mps : mps;
        tables.next[state << 1 | 1] = static_cast<uint8_t>(kCabacTransIdxLps[p] << 1 | mpsAfterLps);
    }
    return tables;
}

int Clip3(int low, int high, int value) {
    return std::min(std::max(value, low), high);
}

}  // namespace

const CabacStateTables kCabacStateTables = MakeStateTables();

namespace {

template <typename State>
void InitStates(CabacSliceKind kind, int sliceQp, State* states) {
    const CabacInitPair* pairs =
        kind == CabacSliceKind::Intra ? kCabacInitIntra : kCabacInitPredicted;
    const int qp = Clip3(0, 51, sliceQp);
    for (int ctx = 0; ctx < kCabacContextCount; ++ctx) {
        // >> of a negative product is the Recommendation's arithmetic shift
        // (rounding down), which C++20 guarantees.
        const int pre = Clip3(1, 126, ((pairs[ctx].m * qp) >> 4) + pairs[ctx].n);
        states[ctx] = pre <= 63 ? static_cast<uint8_t>((63 - pre) << 1)
                                : static_cast<uint8_t>((pre - 64) << 1 | 1);
    }
}

}  // namespace

void InitCabacContexts(CabacSliceKind kind, int sliceQp, uint8_t states[kCabacContextCount]) {
    InitStates(kind, sliceQp, states);
}

void InitCabacContexts(CabacSliceKind kind, int sliceQp,
                       CabacContextState states[kCabacContextCount]) {
    // Every slice of every frame starts here: the states of each slice kind
    // and QP are worked out once and copied.
    struct InitialStates {
        CabacContextState states[2][52][kCabacContextCount];
        InitialStates() {
            for (int qp = 0; qp < 52; ++qp) {
                InitStates(CabacSliceKind::Intra, qp, states[0][qp]);
                InitStates(CabacSliceKind::Predicted, qp, states[1][qp]);
            }
        }
    };
    static const InitialStates initial;
    std::memcpy(states,
                initial.states[kind == CabacSliceKind::Intra ? 0 : 1][Clip3(0, 51, sliceQp)],
                sizeof(initial.states[0][0]));
}

void CabacDecoder::Start(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    overrunBeforeRestart_ = false;
    Initialise(0);
}

void CabacDecoder::Restart(size_t bytePosition) {
    overrunBeforeRestart_ = Overrun();
    Initialise(bytePosition);
}

void CabacDecoder::Initialise(size_t bytePosition) {
    position_ = bytePosition;
    value_ = 0;
    lookaheadBits_ = 0;
    Refill();
    // codIRange = 510, codIOffset = read_bits(9).
    range_ = 510;
    lookaheadBits_ -= 9;
}

int CabacDecoder::DecodeTerminate() {
    range_ -= 2;
    if (value_ >= static_cast<uint64_t>(range_) << lookaheadBits_) {
        // The end: no renormalisation. The last bit consumed is the final 1
        // the encoder's flush wrote (the rbsp_stop_one_bit at a slice end).
        return 1;
    }
    if (range_ < 256) {
        range_ <<= 1;
        --lookaheadBits_;
        if (lookaheadBits_ < kMinLookaheadBits) {
            Refill();
        }
    }
    return 0;
}

size_t CabacDecoder::BytePositionAfterTerminate() const {
    // The bits consumed so far end with the flush's final 1; what follows up
    // to the byte boundary is pcm_alignment_zero_bit.
    return (ConsumedBits() + 7) / 8;
}

bool CabacDecoder::EndsAtStopBit() const {
    if (Overrun()) {
        return false;
    }
    // The last 1 of the data is the stop bit; only zero bytes (alignment,
    // cabac_zero_words) may follow it.
    size_t lastByte = size_;
    while (lastByte > 0 && data_[lastByte - 1] == 0) {
        --lastByte;
    }
    if (lastByte == 0) {
        return false;
    }
    const size_t stopBit =
        lastByte * 8 - 1 - static_cast<size_t>(std::countr_zero(data_[lastByte - 1]));
    // Where decoding stopped against it: the engine reads nine bits ahead
    // of the interval it has settled, and the encoder's flush pads what the
    // decoder needs no more with up to seven zero bits before the stop bit
    // (seen with libx264); the stop bit itself may already be consumed.
    const size_t consumed = ConsumedBits();
    if (stopBit + 1 < consumed || stopBit > consumed + kMaxFlushPaddingBits) {
        return false;
    }
    for (size_t bit = consumed; bit < stopBit; ++bit) {
        if (((data_[bit / 8] >> (7 - bit % 8)) & 1) != 0) {
            return false;
        }
    }
    return true;
}

bool CabacDecoder::Overrun() const {
    return overrunBeforeRestart_ || ConsumedBits() > size_ * 8;
}

}  // namespace hexar::h264
