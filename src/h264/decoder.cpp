#include "h264/decoder.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <mutex>
#include <vector>

#include "h264/bit_reader.h"
#include "h264/deblocking.h"
#include "h264/deblocking_filters.h"
#include "h264/macroblock_record.h"
#include "h264/output_packing.h"
#include "h264/reconstruction.h"
#include "h264/slice_entropy_decoder.h"
#include "h264/stream_parameters.h"
#include "h264/worker_pool.h"

namespace hexar::h264 {
namespace {

constexpr size_t kPayloadHeaderBytes = 6;

// The worker pool's barriers of a frame: its rows, then the deblocking (and
// the packing of what the rows' phase left unpacked).
constexpr int kRowPhase = 1;
constexpr int kDeblockingPhase = 2;

uint32_t ReadLittleEndian(const uint8_t* p, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

// The first macroblock address of an escaped slice unit, if it can be read.
bool ReadFirstMacroblock(const uint8_t* unit, size_t size, uint32_t* firstMb) {
    uint8_t head[16];
    const size_t length = RemoveEmulationPrevention(unit, std::min(size, sizeof(head)), head);
    BitReader reader(head, length);
    *firstMb = reader.ReadUe();
    return !reader.Overrun();
}

// What a deblocking command filters: luma, or both chroma planes (they share
// every edge's strengths and thresholds, which are then set up once).
enum Plane : int { kLuma = 0, kChroma = 1 };
constexpr int kPlaneKinds = 2;

// Waits until `counter` holds a value `done` accepts, and returns it. The
// counters only ever move towards done within a frame.
template <typename Done>
int WaitFor(std::atomic<int>& counter, Done done) {
    int value = counter.load(std::memory_order_acquire);
    while (!done(value)) {
        counter.wait(value, std::memory_order_acquire);
        value = counter.load(std::memory_order_acquire);
    }
    return value;
}

// When a band of output rows may be packed.
enum class PackWhen {
    Now,              // the picture is final
    AfterDeblocking,  // each band waits for its rows' filtering
};

constexpr int kPackBandRows = 64;

// Rows of macroblock records for the rows being worked on. A row's records
// are read only while that row is decoded and reconstructed, so one row for
// each thread that can run a command is enough, and the rows stay in the
// threads' caches; records for the whole picture (7 MB at 1080p) went out to
// memory and back every frame. A thread takes back the row it had last time
// when it is free, so a row's lines seldom move between cores.
class RowRecordsPool {
public:
    RowRecordsPool(int rows, int mbWidth)
        : width_(static_cast<size_t>(mbWidth)), records_(static_cast<size_t>(rows) * width_) {
        for (int i = rows - 1; i >= 0; --i) {
            free_.push_back(i);
        }
    }

    // There is a row for every thread that runs commands, so one is free.
    int Take() {
        thread_local int lastTaken = -1;
        std::lock_guard guard(lock_);
        assert(!free_.empty());
        auto found = std::find(free_.begin(), free_.end(), lastTaken);
        if (found == free_.end()) {
            found = free_.end() - 1;
        }
        const int index = *found;
        free_.erase(found);
        lastTaken = index;
        return index;
    }
    void Give(int index) {
        std::lock_guard guard(lock_);
        free_.push_back(index);
    }
    MacroblockRecord* Row(int index) { return &records_[static_cast<size_t>(index) * width_]; }
    size_t Bytes() const { return records_.capacity() * sizeof(MacroblockRecord); }

private:
    const size_t width_;
    std::vector<MacroblockRecord> records_;
    std::mutex lock_;
    std::vector<int> free_;  // never outgrows its first size, so giving back never allocates
};

}  // namespace

DeblockingMode NextDeblockingMode(DeblockingMode mode) {
    return DeblockingMode((int(mode) + 1) % 4);
}

const char* DeblockingModeName(DeblockingMode mode) {
    switch (mode) {
        case DeblockingMode::None:
            return "None";
        case DeblockingMode::Normal:
            return "Normal";
        case DeblockingMode::Testing:
            return "Testing";
        case DeblockingMode::Reference:
            return "Reference";
        default:
            return "Unknown mode?";
    }
}

struct Decoder::Impl {
    Impl(int width, int height, int threads);

    // Decodes a payload; with `output`, packs the picture there as well.
    DecodeOutcome DecodePicture(const uint8_t* payload, size_t size, uint8_t* output);
    // What the rows of the picture just decoded say of it.
    DecodeOutcome Outcome() const;
    void RunCommand(const DecodingThreadCmd& command);
    // Claims the next row no thread has taken, from the top of the picture
    // or from the bottom; -1 when every row is taken.
    int ClaimRow(bool fromTop);
    // The first phase's two shares (kCmdRowsFromTop, kCmdRowsFromBottom).
    void RowsFromTop();
    void RowsFromBottom();
    // Entropy-decodes and reconstructs a row, or repeats the reference's
    // where no unit reached it.
    void DecodeRow(int row);
    // Deblocks a row whose row above is final, and packs the output rows
    // that makes final.
    void FinishRow(int row);
    // After the first phase: the rows it deblocked and packed, [0, result),
    // which are the rows the decoding thread claimed when it finishes them.
    int RowsFinishedEarly() const;
    // Marks a row of a plane deblocked, for the rows below and the packing.
    void PublishRowDeblocked(Plane plane, int row);
    void EntropyDecodeSlice(int row, MacroblockRecord* rowRecords);
    void ReconstructRow(int row, const MacroblockRecord* rowRecords);
    // Called once a row's edge information is final. A row's boundary
    // strengths need its own and the row above's, so whichever of the two
    // rows is ready last computes them, and no phase waits for every row.
    void EdgeInfoReady(int row);
    void ComputeRowStrengths(int row);
    // Counts down one of the two things that make a row ready for filtering
    // or early packing: its reconstruction and its boundary strengths.
    void RowPartReady(int row);
    // Deblocks one plane of macroblock rows [rowBegin, rowEnd) in raster
    // order; each row follows the row above it two macroblocks behind.
    void DeblockRows(Plane plane, int rowBegin, int rowEnd);
    // Filters one plane of macroblock (x, row), record `at`.
    void DeblockMacroblockIn(const DeblockingFilters& filters, Plane plane, const PictureView& view,
                             int x, int row, size_t at);
    // Deblocks the rows the first phase left unfiltered; with `output` set,
    // packs what the first phase left unpacked in the same phase when the
    // mode deblocks on the pool, and returns whether the whole picture is
    // packed.
    bool Deblock(uint8_t* output);
    // Queues the deblocking of rows [first, height in macroblocks) when the
    // mode deblocks on the pool (and returns true); the "Testing" mode
    // deblocks the picture here instead.
    bool QueueDeblocking(int first);
    // Whether the mode deblocks on the pool, whose threads can then pack.
    bool DeblocksOnPool() const;
    // Queues the packing of output rows [firstRow, height) of `source` to
    // `output` in bands of rows.
    void QueuePacking(const PictureView& source, uint8_t* output, PackWhen when, int firstRow);
    void PackRows(const DecodingThreadCmd& command);
    // Queues the commands gathered in `pending` at once.
    void SubmitPending();
    // Packs `source` on the pool, behind a barrier of its own.
    void Pack(const PictureView& source, uint8_t* output);
    const PictureView& Current() const { return pictures[current]->View(); }
    const PictureView& Reference() const { return pictures[1 - current]->View(); }

    int width;
    int height;
    int mbWidth;
    int mbHeight;
    DeblockingMode mode = DeblockingMode::Reference;

    std::unique_ptr<PictureBuffer> pictures[2];
    int current = 0;

    // What the deblocking strengths need of each macroblock, taken once
    // after its row was entropy-decoded.
    std::vector<MacroblockEdgeInfo> edgeInfo;
    std::vector<BoundaryStrengths> strengths;
    // Taken with the edge information, so that the strengths can skip the
    // macroblocks whose QPs leave every sample as it is.
    std::vector<uint8_t> deblockingQp;
    // The first phase's claims: the next row from the top in the high half,
    // one past the next row from the bottom in the low half.
    std::atomic<uint64_t> rowClaims{0};
    // Whether the first phase deblocks and packs the rows from the top.
    bool finishRowsEarly = false;
    // Per row: the slice decoding it, its unit, how far it got.
    std::vector<std::unique_ptr<SliceEntropyDecoder>> sliceDecoders;
    std::vector<const uint8_t*> rowUnit;
    std::vector<size_t> rowUnitSize;
    std::vector<int> rowDecoded;
    // Per row: its unit was read as an encoder ends it; it is an intra slice.
    std::vector<uint8_t> rowClean;
    std::vector<uint8_t> rowIntra;
    // Macroblocks deblocked so far in each plane's rows.
    std::unique_ptr<std::atomic<int>[]> progress;
    // Per row: the rows whose edge information its strengths still wait for.
    std::unique_ptr<std::atomic<int>[]> strengthsPending;
    // Per row: what it still waits for (see RowPartReady), and whether some
    // macroblock of it has an edge to filter (rows without any are passed
    // over by the deblocking).
    std::unique_ptr<std::atomic<int>[]> rowPartsPending;
    std::vector<uint8_t> rowFilters;

    std::unique_ptr<DecoderWorkerPool> pool;
    std::unique_ptr<RowRecordsPool> rowRecords;
    // A phase's commands, gathered before they are queued; its capacity
    // holds the largest phase, so a frame allocates nothing.
    std::vector<DecodingThreadCmd> pending;
    uint8_t* packOutput = nullptr;
    const PictureView* packSource = nullptr;
    PackWhen packWhen = PackWhen::Now;
    PackedLayout packLayout = PackedLayout::YCbCr;
};

Decoder::Impl::Impl(int width_, int height_, int threads)
    : width(std::max(width_, 0)),
      height(std::max(height_, 0)),
      mbWidth(static_cast<int>(MacroblocksFor(static_cast<uint32_t>(width)))),
      mbHeight(static_cast<int>(MacroblocksFor(static_cast<uint32_t>(height)))) {
    const size_t mbCount = static_cast<size_t>(mbWidth) * static_cast<size_t>(mbHeight);
    for (auto& picture : pictures) {
        picture = std::make_unique<PictureBuffer>(mbWidth, mbHeight);
        // Black until something is decoded.
        const PictureView& view = picture->View();
        std::memset(view.cb.data, 128, static_cast<size_t>(view.cb.stride) * view.cb.height);
        std::memset(view.cr.data, 128, static_cast<size_t>(view.cr.stride) * view.cr.height);
    }
    edgeInfo.resize(mbCount);
    strengths.resize(mbCount);
    deblockingQp.resize(mbCount);
    sliceDecoders.resize(static_cast<size_t>(mbHeight));
    const SliceEntropyDecoderBuild& entropyBuild = ActiveEntropyDecoderBuild();
    for (auto& slice : sliceDecoders) {
        slice = entropyBuild.make();
    }
    rowUnit.resize(static_cast<size_t>(mbHeight));
    rowUnitSize.resize(static_cast<size_t>(mbHeight));
    rowDecoded.resize(static_cast<size_t>(mbHeight));
    rowClean.resize(static_cast<size_t>(mbHeight));
    rowIntra.resize(static_cast<size_t>(mbHeight));
    progress = std::make_unique<std::atomic<int>[]>(kPlaneKinds * static_cast<size_t>(mbHeight));
    strengthsPending = std::make_unique<std::atomic<int>[]>(static_cast<size_t>(mbHeight));
    rowPartsPending = std::make_unique<std::atomic<int>[]>(static_cast<size_t>(mbHeight));
    rowFilters.resize(static_cast<size_t>(mbHeight));
    pool = std::make_unique<DecoderWorkerPool>(
        threads > 0 ? threads - 1 : DecoderWorkerPool::DefaultWorkerCount(),
        [this](const DecodingThreadCmd& command) { RunCommand(command); });
    // The workers and the decoding thread.
    rowRecords = std::make_unique<RowRecordsPool>(pool->WorkerCount() + 1, mbWidth);
    // Two deblocking commands a row and the packing bands, or a command for
    // each worker.
    const size_t bands = static_cast<size_t>((height + kPackBandRows - 1) / kPackBandRows);
    pending.reserve(std::max(2 * static_cast<size_t>(mbHeight) + bands,
                             static_cast<size_t>(pool->WorkerCount())));
}

void Decoder::Impl::RunCommand(const DecodingThreadCmd& command) {
    switch (command.type) {
        case kCmdRowsFromTop:
            RowsFromTop();
            break;
        case kCmdRowsFromBottom:
            RowsFromBottom();
            break;
        case kCmdDeblockLumaTopHalf:
        case kCmdDeblockLumaBottomHalf:
            DeblockRows(kLuma, command.rangeStart / mbWidth, command.rangeEnd / mbWidth);
            break;
        case kCmdDeblockCb:
            DeblockRows(kChroma, command.rangeStart / mbWidth, command.rangeEnd / mbWidth);
            break;
        case kCmdPackRows:
            PackRows(command);
            break;
        default:
            if (command.type >= kCmdDeblockEdgeGroup1 && command.type <= kCmdDeblockEdgeGroup32 &&
                (command.type - kCmdDeblockEdgeGroup1) % 2 == 0) {
                // Edge groups 1 and 4 carry a row of the luma and of both
                // chroma planes, both edge directions in the filter's order;
                // the other groups have nothing left to do.
                const int row = command.rangeStart / std::max(mbWidth, 1);
                const int plane = (command.type - kCmdDeblockEdgeGroup1) / 2;
                if (plane < kPlaneKinds) {
                    DeblockRows(static_cast<Plane>(plane), row, row + 1);
                }
            }
            break;
    }
}

int Decoder::Impl::ClaimRow(bool fromTop) {
    uint64_t claims = rowClaims.load(std::memory_order_relaxed);
    for (;;) {
        const auto top = static_cast<uint32_t>(claims >> 32);
        const auto bottom = static_cast<uint32_t>(claims);
        if (top >= bottom) {
            return -1;
        }
        const uint64_t next = fromTop ? claims + (uint64_t{1} << 32) : claims - 1;
        if (rowClaims.compare_exchange_weak(claims, next, std::memory_order_relaxed)) {
            return static_cast<int>(fromTop ? top : bottom - 1);
        }
    }
}

void Decoder::Impl::RowsFromTop() {
    // Rows from the top are claimed in order, so the row above each one was
    // finished here before it: the deblocking never waits, and filters and
    // packs the samples this core has just written.
    for (int row = ClaimRow(true); row >= 0; row = ClaimRow(true)) {
        DecodeRow(row);
        if (finishRowsEarly) {
            FinishRow(row);
        }
    }
}

void Decoder::Impl::RowsFromBottom() {
    for (int row = ClaimRow(false); row >= 0; row = ClaimRow(false)) {
        DecodeRow(row);
    }
}

void Decoder::Impl::DecodeRow(int row) {
    const int lease = rowRecords->Take();
    MacroblockRecord* records = rowRecords->Row(lease);
    if (rowUnit[row] != nullptr) {
        // One slice per row: a row's macroblocks depend on no other row
        // until deblocking, so the row is reconstructed at once, while its
        // coefficients are still in the cache.
        EntropyDecodeSlice(row, records);
        EdgeInfoReady(row);
    } else {
        // A row no unit reached: it repeats the reference.
        for (int x = 0; x < mbWidth; ++x) {
            records[x].kind = MacroblockKind::NotDecoded;
        }
    }
    ReconstructRow(row, records);
    rowRecords->Give(lease);
}

void Decoder::Impl::FinishRow(int row) {
    // Its strengths need its own edge information and the row above's,
    // both this thread's.
    WaitFor(rowPartsPending[row], [](int parts) { return parts == 0; });
    if (rowFilters[row] != 0) {
        DeblockRows(kLuma, row, row + 1);
        DeblockRows(kChroma, row, row + 1);
    } else {
        PublishRowDeblocked(kLuma, row);
        PublishRowDeblocked(kChroma, row);
    }
    if (packOutput == nullptr) {
        return;
    }
    // Filtering a row's top edge changes the last rows of the row above,
    // which is final now; the last row has no row below to change it.
    const int first = std::max(row - 1, 0) * 16;
    const int end = row + 1 == mbHeight ? height : std::min(row * 16, height);
    if (first < end) {
        PackPicture(*packSource, width, height, first, end, packOutput, ActivePackingKernels(),
                    packLayout);
    }
}

int Decoder::Impl::RowsFinishedEarly() const {
    // Once every row is claimed, the claims from the top end where those
    // from the bottom do.
    return finishRowsEarly
               ? static_cast<int>(static_cast<uint32_t>(rowClaims.load(std::memory_order_relaxed)))
               : 0;
}

void Decoder::Impl::PublishRowDeblocked(Plane plane, int row) {
    std::atomic<int>& rowProgress = progress[static_cast<size_t>(plane) * mbHeight + row];
    rowProgress.store(mbWidth, std::memory_order_release);
    rowProgress.notify_all();
}

void Decoder::Impl::EntropyDecodeSlice(int row, MacroblockRecord* rowRecords) {
    SliceEntropyDecoder& slice = *sliceDecoders[row];
    rowDecoded[row] = slice.DecodeRow(rowUnit[row], rowUnitSize[row], rowRecords, mbWidth);
    rowClean[row] = slice.EndedCleanly() ? 1 : 0;
    rowIntra[row] = slice.IsIntraSlice() ? 1 : 0;
    const size_t rowStart = static_cast<size_t>(row) * mbWidth;
    for (int x = 0; x < mbWidth; ++x) {
        StoreEdgeInfo(rowRecords[x], edgeInfo[rowStart + x]);
        deblockingQp[rowStart + x] = static_cast<uint8_t>(DeblockingQpOf(rowRecords[x]));
    }
}

void Decoder::Impl::ReconstructRow(int row, const MacroblockRecord* rowRecords) {
    const PictureView& currentView = Current();
    const PictureView& referenceView = Reference();
    for (int x = 0; x < mbWidth; ++x) {
        const MacroblockRecord& mb = rowRecords[x];
        const bool decoded = mb.kind != MacroblockKind::NotDecoded;
        ReconstructMacroblock(mb, decoded && x > 0, x, row, currentView, referenceView);
    }
    RowPartReady(row);
}

void Decoder::Impl::RowPartReady(int row) {
    // acq_rel: whoever sees 0 sees both parts' stores.
    if (rowPartsPending[row].fetch_sub(1, std::memory_order_acq_rel) == 1) {
        rowPartsPending[row].notify_all();
    }
}

void Decoder::Impl::EdgeInfoReady(int row) {
    const int last = std::min(row + 1, mbHeight - 1);
    for (int waiting = row; waiting <= last; ++waiting) {
        // acq_rel: the thread that brings the count to 0 sees the other
        // row's edge information.
        if (strengthsPending[waiting].fetch_sub(1, std::memory_order_acq_rel) == 1) {
            ComputeRowStrengths(waiting);
        }
    }
}

void Decoder::Impl::ComputeRowStrengths(int row) {
    const size_t rowStart = static_cast<size_t>(row) * mbWidth;
    bool anyToFilter = false;
    for (int x = 0; x < mbWidth; ++x) {
        const size_t at = rowStart + x;
        int maxQp = deblockingQp[at];
        maxQp = std::max<int>(maxQp, x > 0 ? deblockingQp[at - 1] : 0);
        maxQp = std::max<int>(maxQp, row > 0 ? deblockingQp[at - mbWidth] : 0);
        if (!QpAllowsFiltering(maxQp)) {
            // Strength 0 everywhere: deblocking passes the macroblock by.
            strengths[at] = BoundaryStrengths{};
            continue;
        }
        anyToFilter = true;
        const MacroblockEdgeInfo* info = &edgeInfo[at];
        ComputeBoundaryStrengths(*info, x > 0 ? info - 1 : nullptr,
                                 row > 0 ? info - mbWidth : nullptr, strengths[at]);
    }
    rowFilters[row] = anyToFilter ? 1 : 0;
    RowPartReady(row);
}

void Decoder::Impl::DeblockRows(Plane plane, int rowBegin, int rowEnd) {
    constexpr int kProgressStep = 8;
    const PictureView& view = Current();
    const DeblockingFilters& filters = ActiveDeblockingFilters();
    std::atomic<int>* planeProgress = &progress[static_cast<size_t>(plane) * mbHeight];
    for (int row = rowBegin; row < rowEnd; ++row) {
        const size_t rowStart = static_cast<size_t>(row) * mbWidth;
        int aboveDone = row > 0 ? 0 : mbWidth;  // as last read
        for (int x = 0; x < mbWidth; ++x) {
            // The row above must be done up to the macroblock above right,
            // whose left edge filtering reaches into ours.
            const int needed = std::min(x + 2, mbWidth);
            if (aboveDone < needed) {
                aboveDone =
                    WaitFor(planeProgress[row - 1], [needed](int done) { return done >= needed; });
            }
            const size_t at = rowStart + x;
            if (AnyEdgeStrength(strengths[at])) {
                DeblockMacroblockIn(filters, plane, view, x, row, at);
            }
            // Filtering a macroblock takes about as long as fetching a cache
            // line another core wrote: publishing each one would keep the
            // row below waiting on this counter's line.
            if ((x + 1) % kProgressStep == 0 || x + 1 == mbWidth) {
                planeProgress[row].store(x + 1, std::memory_order_release);
                planeProgress[row].notify_all();
            }
        }
    }
}

void Decoder::Impl::DeblockMacroblockIn(const DeblockingFilters& filters, Plane plane,
                                        const PictureView& view, int x, int row, size_t at) {
    const int qp = deblockingQp[at];
    const int leftQp = x > 0 ? deblockingQp[at - 1] : qp;
    const int topQp = row > 0 ? deblockingQp[at - mbWidth] : qp;
    switch (plane) {
        case kLuma:
            DeblockMacroblockLuma(filters, view.luma, x, row, strengths[at], qp, leftQp, topQp);
            break;
        case kChroma:
            DeblockMacroblockChromaPlanes(filters, view.cb, &view.cr, x, row, strengths[at], qp,
                                          leftQp, topQp);
            break;
    }
}

bool Decoder::Impl::Deblock(uint8_t* output) {
    static constexpr char kKick[] =
        "Waiting for worker threads to finish doing deblocking, kicking threads....\n";
    // The first phase finished rows [0, first), and packed the output rows
    // above the last of them.
    const int first = RowsFinishedEarly();
    const int packedRows = std::max(first - 1, 0) * 16;
    if (first == mbHeight) {
        return output != nullptr;
    }
    // After the first phase's barrier every row's flag is final. Streams
    // coded at low QPs have no edge to filter: what is left is packing.
    const bool anyToFilter =
        std::any_of(rowFilters.begin() + first, rowFilters.end(), [](uint8_t f) { return f != 0; });
    if (!anyToFilter && (output == nullptr || !DeblocksOnPool())) {
        return false;
    }
    if (anyToFilter && !QueueDeblocking(first)) {
        return false;
    }
    // Packing joins the phase: each band starts as soon as its rows are
    // final, while the rows below are still being filtered (at once when
    // nothing is).
    if (output != nullptr) {
        QueuePacking(Current(), output, anyToFilter ? PackWhen::AfterDeblocking : PackWhen::Now,
                     packedRows);
    }
    SubmitPending();
    pool->RunPhase(kDeblockingPhase, kKick);
    return output != nullptr;
}

bool Decoder::Impl::QueueDeblocking(int first) {
    // One command for luma in two halves and one for chroma: the bottom
    // half follows the top half's progress, so it comes last, after the
    // chroma that can run beside the top half.
    const auto queueByPlane = [this, first] {
        const int middle = (first + mbHeight + 1) / 2;
        pending.push_back({nullptr, 0, first * mbWidth, middle * mbWidth, kCmdDeblockLumaTopHalf});
        pending.push_back({nullptr, 0, first * mbWidth, mbHeight * mbWidth, kCmdDeblockCb});
        pending.push_back(
            {nullptr, 0, middle * mbWidth, mbHeight * mbWidth, kCmdDeblockLumaBottomHalf});
    };
    switch (mode) {
        case DeblockingMode::Normal:
            queueByPlane();
            break;
        case DeblockingMode::Testing:
            DeblockRows(kLuma, 0, mbHeight);
            DeblockRows(kChroma, 0, mbHeight);
            return false;
        case DeblockingMode::Reference:
            if (pool->WorkerCount() <= 1) {
                // With two threads, rows handed out one by one alternate
                // between the threads, and each row first fetches the
                // samples the row above left in the other core's cache: the
                // phase took 0.21 ms at 720p against 0.25 ms on one thread.
                // Whole planes keep each thread on its own samples (0.14 ms).
                queueByPlane();
                break;
            }
            for (int row = first; row < mbHeight; ++row) {
                for (int group = 0; group < kPlaneKinds; ++group) {
                    pending.push_back({nullptr, row, row * mbWidth, (row + 1) * mbWidth,
                                       kCmdDeblockEdgeGroup1 + 2 * group});
                }
            }
            break;
        default:
            return false;
    }
    return true;
}

bool Decoder::Impl::DeblocksOnPool() const {
    return mode == DeblockingMode::Normal || mode == DeblockingMode::Reference;
}

void Decoder::Impl::QueuePacking(const PictureView& source, uint8_t* output, PackWhen when,
                                 int firstRow) {
    // Bands of 64 rows: enough of them to share among the threads, few
    // enough to keep the queue short.
    packOutput = output;
    packSource = &source;
    packWhen = when;
    for (int row = firstRow; row < height; row += kPackBandRows) {
        pending.push_back({nullptr, 0, row, std::min(row + kPackBandRows, height), kCmdPackRows});
    }
}

void Decoder::Impl::SubmitPending() {
    pool->Queue(pending.data(), pending.size());
    pending.clear();
}

void Decoder::Impl::PackRows(const DecodingThreadCmd& command) {
    if (packWhen == PackWhen::AfterDeblocking) {
        // The band's last macroblock row is final once the row below it has
        // been deblocked (its top edge reaches three samples up), in every
        // plane; a finished row implies the rows above it are finished.
        const int lastRow = std::min((command.rangeEnd - 1) / 16 + 1, mbHeight - 1);
        for (int plane = 0; plane < kPlaneKinds; ++plane) {
            WaitFor(progress[static_cast<size_t>(plane) * mbHeight + lastRow],
                    [this](int done) { return done >= mbWidth; });
        }
    }
    PackPicture(*packSource, width, height, command.rangeStart, command.rangeEnd, packOutput,
                ActivePackingKernels(), packLayout);
}

void Decoder::Impl::Pack(const PictureView& source, uint8_t* output) {
    QueuePacking(source, output, PackWhen::Now, 0);
    SubmitPending();
    pool->RunPhase(kDeblockingPhase,
                   "Waiting for worker threads to finish packing, kicking threads....\n");
    pool->ResetEvents();
    packOutput = nullptr;
}

DecodeOutcome Decoder::Impl::Outcome() const {
    DecodeOutcome outcome;
    outcome.complete = std::all_of(rowClean.begin(), rowClean.end(), [](uint8_t c) { return c; });
    outcome.intra = std::all_of(rowIntra.begin(), rowIntra.end(), [](uint8_t i) { return i; });
    return outcome;
}

DecodeOutcome Decoder::Impl::DecodePicture(const uint8_t* payload, size_t size, uint8_t* output) {
    if (payload == nullptr || size < kPayloadHeaderBytes || mbWidth == 0 || mbHeight == 0 ||
        static_cast<int>(ReadLittleEndian(payload, 2)) != width ||
        static_cast<int>(ReadLittleEndian(payload + 2, 2)) != height) {
        // Nothing to decode: the output shows the last picture again.
        if (output != nullptr && mbWidth > 0 && mbHeight > 0) {
            Pack(Reference(), output);
        }
        return DecodeOutcome{};
    }
    // The workers wake while the units are sorted out below.
    pool->WakeWorkersAhead();
    // Each row takes the first unit that starts it; units that start
    // elsewhere, or repeat a row, break the stream's rules and are dropped.
    std::fill(rowUnit.begin(), rowUnit.end(), nullptr);
    std::fill(rowUnitSize.begin(), rowUnitSize.end(), 0);
    std::fill(rowDecoded.begin(), rowDecoded.end(), 0);
    std::fill(rowClean.begin(), rowClean.end(), 0);
    std::fill(rowIntra.begin(), rowIntra.end(), 0);
    size_t offset = kPayloadHeaderBytes;
    while (size - offset >= 4) {
        const size_t declared = ReadLittleEndian(payload + offset, 4);
        offset += 4;
        const size_t unitSize = std::min(declared, size - offset);
        const uint8_t* unit = payload + offset;
        offset += unitSize;
        uint32_t firstMb = 0;
        if (unitSize > 0 && ReadFirstMacroblock(unit, unitSize, &firstMb) &&
            firstMb % static_cast<uint32_t>(mbWidth) == 0 &&
            firstMb / static_cast<uint32_t>(mbWidth) < static_cast<uint32_t>(mbHeight)) {
            const int row = static_cast<int>(firstMb / static_cast<uint32_t>(mbWidth));
            if (rowUnit[row] == nullptr) {
                rowUnit[row] = unit;
                rowUnitSize[row] = unitSize;
            }
        }
    }
    for (int row = 0; row < mbHeight; ++row) {
        strengthsPending[row].store(row == 0 ? 1 : 2, std::memory_order_relaxed);
        rowPartsPending[row].store(2, std::memory_order_relaxed);
    }
    for (size_t i = 0; i < kPlaneKinds * static_cast<size_t>(mbHeight); ++i) {
        progress[i].store(0, std::memory_order_relaxed);
    }
    // Rows without a unit have their edge information cleared before any
    // row is queued: a worker starts on a row as soon as it is queued, and
    // the strengths of the row below read it.
    for (int row = 0; row < mbHeight; ++row) {
        if (rowUnit[row] == nullptr) {
            const size_t rowStart = static_cast<size_t>(row) * mbWidth;
            for (int x = 0; x < mbWidth; ++x) {
                edgeInfo[rowStart + x] = MacroblockEdgeInfo{};
                deblockingQp[rowStart + x] = 0;  // as for a macroblock no slice reached
            }
            EdgeInfoReady(row);
        }
    }
    // The decoding thread takes rows from the top and finishes each one
    // (deblocking and packing it) as it goes; the workers take rows from
    // the bottom and reconstruct them, and the deblocking phase finishes
    // those. The claims meet wherever the work balances. Each thread keeps
    // its end of the picture from frame to frame, so the reference samples
    // a row reads were mostly written by the same core (with rows handed
    // out in any order, each thread spent about a tenth longer on its rows
    // fetching lines from the other core's cache).
    rowClaims.store(static_cast<uint64_t>(mbHeight), std::memory_order_relaxed);
    finishRowsEarly = DeblocksOnPool();
    packOutput = finishRowsEarly ? output : nullptr;
    packSource = &Current();
    for (int worker = 0; worker < pool->WorkerCount(); ++worker) {
        pending.push_back({nullptr, 0, 0, 0, kCmdRowsFromBottom});
    }
    SubmitPending();
    pool->RunPhase(kRowPhase,
                   "Waiting for worker threads to finish doing CABAC, kicking threads....\n",
                   {nullptr, 0, 0, 0, kCmdRowsFromTop});
    const bool packed = Deblock(output);
    pool->ResetEvents();
    if (output != nullptr && !packed) {
        Pack(Current(), output);
    }
    packOutput = nullptr;
    packSource = nullptr;
    // The finished picture is the next one's reference.
    current = 1 - current;
    return Outcome();
}

Decoder::Decoder(int width, int height, int threads)
    : impl_(std::make_unique<Impl>(width, height, threads)) {}

Decoder::~Decoder() = default;

int Decoder::Width() const {
    return impl_->width;
}

int Decoder::Height() const {
    return impl_->height;
}

int Decoder::WorkerCount() const {
    return impl_->pool->WorkerCount();
}

DecodeOutcome Decoder::DecodeFrame(const uint8_t* payload, size_t size, uint8_t* output,
                                   PackedLayout layout) {
    impl_->packLayout = layout;
    const bool pack = impl_->width > 0 && impl_->height > 0;
    return impl_->DecodePicture(payload, size, pack ? output : nullptr);
}

DecodeOutcome Decoder::DecodePicture(const uint8_t* payload, size_t size) {
    return impl_->DecodePicture(payload, size, nullptr);
}

const PictureView& Decoder::DecodedPicture() const {
    return impl_->Reference();
}

size_t Decoder::MemoryBytes() const {
    const Impl& impl = *impl_;
    size_t bytes = sizeof(Impl);
    for (const auto& picture : impl.pictures) {
        bytes += picture->Bytes();
    }
    bytes += impl.rowRecords->Bytes();
    bytes += impl.edgeInfo.capacity() * sizeof(MacroblockEdgeInfo);
    bytes += impl.strengths.capacity() * sizeof(BoundaryStrengths);
    bytes += impl.deblockingQp.capacity();
    for (const auto& slice : impl.sliceDecoders) {
        bytes += slice->MemoryBytes();
    }
    bytes += impl.rowUnit.capacity() * sizeof(const uint8_t*);
    bytes +=
        impl.rowUnitSize.capacity() * sizeof(size_t) + impl.rowDecoded.capacity() * sizeof(int);
    bytes += impl.rowClean.capacity() + impl.rowIntra.capacity();
    bytes += (kPlaneKinds + 2) * static_cast<size_t>(impl.mbHeight) * sizeof(std::atomic<int>);
    bytes += impl.rowFilters.capacity();
    return bytes;
}

DeblockingMode Decoder::GetDeblockingMode() const {
    return impl_->mode;
}

void Decoder::SetDeblockingMode(DeblockingMode mode) {
    impl_->mode = mode;
}

DeblockingMode Decoder::CycleDeblockingMode() {
    impl_->mode = NextDeblockingMode(impl_->mode);
    return impl_->mode;
}

}  // namespace hexar::h264
