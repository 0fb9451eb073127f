#include "cabac_encoder.h"

#include "h264/bit_writer.h"
#include "h264/cabac_tables.h"

namespace hexar::h264::testing {

void BitSink::Put(int bit) {
    if (bitCount_ % 8 == 0) {
        bytes_.push_back(0);
    }
    if (bit != 0) {
        bytes_.back() |= static_cast<uint8_t>(0x80 >> (bitCount_ % 8));
    }
    ++bitCount_;
}

void BitSink::PutBits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        Put(static_cast<int>((value >> i) & 1));
    }
}

void BitSink::AlignWithZeros() {
    while (bitCount_ % 8 != 0) {
        Put(0);
    }
}

void CabacEncodingEngine::Initialise() {
    low_ = 0;
    range_ = 510;
    firstBitFlag_ = true;
    bitsOutstanding_ = 0;
}

void CabacEncodingEngine::EncodeDecision(CabacEncoderContext& context, int bin) {
    const uint32_t q = (range_ >> 6) & 3;
    const uint32_t rangeLps = kCabacRangeLps[context.pStateIdx][q];
    range_ -= rangeLps;
    if (bin != context.valMps) {
        low_ += range_;
        range_ = rangeLps;
        if (context.pStateIdx == 0) {
            context.valMps = 1 - context.valMps;
        }
        context.pStateIdx = kCabacTransIdxLps[context.pStateIdx];
    } else {
        context.pStateIdx = kCabacTransIdxMps[context.pStateIdx];
    }
    RenormE();
}

void CabacEncodingEngine::EncodeBypass(int bin) {
    low_ <<= 1;
    if (bin != 0) {
        low_ += range_;
    }
    if (low_ >= 1024) {
        PutBit(1);
        low_ -= 1024;
    } else if (low_ < 512) {
        PutBit(0);
    } else {
        low_ -= 512;
        ++bitsOutstanding_;
    }
}

void CabacEncodingEngine::EncodeTerminate(int bin) {
    range_ -= 2;
    if (bin != 0) {
        low_ += range_;
        // EncodeFlush.
        range_ = 2;
        RenormE();
        PutBit(static_cast<int>((low_ >> 9) & 1));
        sink_.PutBits(((low_ >> 7) & 3) | 1, 2);
    } else {
        RenormE();
    }
}

void CabacEncodingEngine::RenormE() {
    while (range_ < 256) {
        if (low_ < 256) {
            PutBit(0);
        } else if (low_ >= 512) {
            low_ -= 512;
            PutBit(1);
        } else {
            low_ -= 256;
            ++bitsOutstanding_;
        }
        range_ <<= 1;
        low_ <<= 1;
    }
}

void CabacEncodingEngine::PutBit(int bit) {
    if (firstBitFlag_) {
        firstBitFlag_ = false;
    } else {
        sink_.Put(bit);
    }
    for (; bitsOutstanding_ > 0; --bitsOutstanding_) {
        sink_.Put(1 - bit);
    }
}

CabacSliceDataWriter::CabacSliceDataWriter(CabacSliceKind kind, int sliceQp) : engine_(sink_) {
    uint8_t states[kCabacContextCount];
    InitCabacContexts(kind, sliceQp, states);
    for (uint8_t state : states) {
        contexts_.push_back({state >> 1, state & 1});
    }
}

void CabacSliceDataWriter::Decision(int ctxIdx, int bin) {
    engine_.EncodeDecision(contexts_.at(static_cast<size_t>(ctxIdx)), bin);
}

void CabacSliceDataWriter::Bypass(int bin) {
    engine_.EncodeBypass(bin);
}

void CabacSliceDataWriter::Terminate(int bin) {
    engine_.EncodeTerminate(bin);
}

PcmPlacement CabacSliceDataWriter::Pcm(const uint8_t* samples, size_t count) {
    engine_.EncodeTerminate(1);
    PcmPlacement placement;
    placement.flushEndedAligned = sink_.Aligned();
    sink_.AlignWithZeros();
    placement.byteOffset = sink_.BitCount() / 8;
    for (size_t i = 0; i < count; ++i) {
        sink_.PutByte(samples[i]);
    }
    engine_.Initialise();
    return placement;
}

std::vector<uint8_t> CabacSliceDataWriter::Finish() {
    engine_.EncodeTerminate(1);
    sink_.AlignWithZeros();
    return sink_.Bytes();
}

std::vector<uint8_t> MakeSliceUnit(const FixedSliceHeader& header,
                                   const std::vector<uint8_t>& sliceData) {
    BitWriter writer;
    WriteFixedSliceHeader(header, writer);
    writer.WriteBytes(sliceData.data(), sliceData.size());
    return AddEmulationPrevention(writer.Bytes().data(), writer.Bytes().size());
}

std::vector<uint8_t> MakePayloadHeader(uint16_t width, uint16_t height, uint16_t frameType) {
    return {static_cast<uint8_t>(width),     static_cast<uint8_t>(width >> 8),
            static_cast<uint8_t>(height),    static_cast<uint8_t>(height >> 8),
            static_cast<uint8_t>(frameType), static_cast<uint8_t>(frameType >> 8)};
}

void AppendPayloadUnit(const std::vector<uint8_t>& unit, std::vector<uint8_t>& payload) {
    const uint32_t size = static_cast<uint32_t>(unit.size());
    for (int i = 0; i < 4; ++i) {
        payload.push_back(static_cast<uint8_t>(size >> (8 * i)));
    }
    payload.insert(payload.end(), unit.begin(), unit.end());
}

std::vector<std::vector<uint8_t>> PayloadUnits(const std::vector<uint8_t>& payload) {
    std::vector<std::vector<uint8_t>> units;
    constexpr size_t kPayloadHeaderBytes = 6;  // as MakePayloadHeader writes it
    size_t offset = kPayloadHeaderBytes;
    while (offset + 4 <= payload.size()) {
        size_t size = 0;
        for (int i = 0; i < 4; ++i) {
            size |= size_t(payload[offset + i]) << (8 * i);
        }
        offset += 4;
        if (size > payload.size() - offset) {
            break;
        }
        units.emplace_back(payload.begin() + static_cast<ptrdiff_t>(offset),
                           payload.begin() + static_cast<ptrdiff_t>(offset + size));
        offset += size;
    }
    return units;
}

}  // namespace hexar::h264::testing
