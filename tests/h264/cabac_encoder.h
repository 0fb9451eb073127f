#pragma once

// The CABAC arithmetic encoder of the Recommendation (9.3.4), the
// counterpart the decoder must invert, and what tests need to wrap its
// output into the stream's slice units and frame payloads. Contexts start
// from the decoder's own initial states (InitCabacContexts), so a test
// encodes with exactly the states a decoder starts from.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "h264/cabac_decoder.h"
#include "h264/slice_header.h"

namespace hexar::h264::testing {

// Collects bits most significant first.
class BitSink {
public:
    void Put(int bit);
    void PutBits(uint32_t value, int count);
    void PutByte(uint8_t byte) { PutBits(byte, 8); }
    void AlignWithZeros();
    bool Aligned() const { return bitCount_ % 8 == 0; }
    size_t BitCount() const { return bitCount_; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bitCount_ = 0;
};

struct CabacEncoderContext {
    int pStateIdx = 0;
    int valMps = 0;
};

// The arithmetic encoding engine, written out step by step with the
// Recommendation's own variables (codILow, codIRange, firstBitFlag,
// bitsOutstanding).
class CabacEncodingEngine {
public:
    explicit CabacEncodingEngine(BitSink& sink) : sink_(sink) { Initialise(); }

    void Initialise();
    void EncodeDecision(CabacEncoderContext& context, int bin);
    void EncodeBypass(int bin);
    // A bin of 1 flushes the engine; the last bit it writes is a 1.
    void EncodeTerminate(int bin);

private:
    void RenormE();
    void PutBit(int bit);

    BitSink& sink_;
    uint32_t low_ = 0;
    uint32_t range_ = 0;
    bool firstBitFlag_ = true;
    int bitsOutstanding_ = 0;
};

// Where an I_PCM macroblock's samples went.
struct PcmPlacement {
    size_t byteOffset = 0;           // of the first sample in the slice data
    bool flushEndedAligned = false;  // no pcm_alignment_zero_bit was needed
};

// The CABAC data of one slice: bins with their context indices (0 to 459
// as in the Recommendation), I_PCM samples, and the final end_of_slice_flag.
class CabacSliceDataWriter {
public:
    CabacSliceDataWriter(CabacSliceKind kind, int sliceQp);

    void Decision(int ctxIdx, int bin);
    void Bypass(int bin);
    void Terminate(int bin);
    // The terminating bin 1 of an I_PCM mb_type, pcm_alignment_zero_bit,
    // the samples (luma, then Cb, then Cr), and the engine started again.
    PcmPlacement Pcm(const uint8_t* samples, size_t count);
    // end_of_slice_flag = 1 (its flush ends in the rbsp_stop_one_bit) and
    // the alignment zeros; returns the slice data.
    std::vector<uint8_t> Finish();

private:
    std::vector<CabacEncoderContext> contexts_;
    BitSink sink_;
    CabacEncodingEngine engine_;
};

// The escaped slice unit of the payload: the fixed header, then the CABAC
// slice data.
std::vector<uint8_t> MakeSliceUnit(const FixedSliceHeader& header,
                                   const std::vector<uint8_t>& sliceData);

// The u16 width, u16 height and u16 frame type of a payload.
std::vector<uint8_t> MakePayloadHeader(uint16_t width, uint16_t height, uint16_t frameType);
// Appends the u32 byte count and the unit.
void AppendPayloadUnit(const std::vector<uint8_t>& unit, std::vector<uint8_t>& payload);
// The units of a payload, header skipped; stops at a count that runs past
// the end.
std::vector<std::vector<uint8_t>> PayloadUnits(const std::vector<uint8_t>& payload);

}  // namespace hexar::h264::testing
