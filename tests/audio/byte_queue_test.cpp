/*
 * Tests ByteQueue by checking its unread bytes against a plain vector that receives the same
 * appends and reads. The first test mixes Append and Reserve writes with partial Consume calls
 * over 200 rounds and compares after every round. The other tests check three things: Reserve
 * reclaims the consumed prefix before growing the buffer, DropTail trims from the end and Clear
 * empties the queue, and an impossible Reserve returns null without changing the contents.
 */
#include "audio/byte_queue.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace hexar {
namespace {

// Copies the unread span into a vector so gtest can compare it and print it when it differs.
std::vector<uint8_t> Unread(const ByteQueue& queue) {
    return std::vector<uint8_t>(queue.Unread(), queue.Unread() + queue.UnreadSize());
}

TEST(ByteQueueTest, KeepsOrderAcrossConsumeCompactionAndGrowth) {
    ByteQueue queue;
    std::vector<uint8_t> expected;
    uint8_t next = 0;
    // Irregular appends and reads exercise all three ways of fitting new bytes.
    for (int round = 0; round < 200; ++round) {
        // Sizes cycle through 1 to 53. Round 0 adds 1 byte and round 1 adds 8.
        const uint32_t add = uint32_t(round * 7 % 53 + 1);
        std::vector<uint8_t> piece(add);
        for (auto& byte : piece)
            byte = next++;
        if (round % 2 == 0) {
            ASSERT_TRUE(queue.Append(piece.data(), add));
        } else {
            // The bytes written into the reserved area count as unread data straight away, because
            // the model vector takes them without any further call.
            uint8_t* area = queue.Reserve(add);
            ASSERT_NE(area, nullptr);
            std::copy(piece.begin(), piece.end(), area);
        }
        expected.insert(expected.end(), piece.begin(), piece.end());
        // The take is capped at what is unread. In round 1, 9 bytes are unread, so min(11, 9)
        // consumes all 9.
        const uint32_t take = std::min<uint32_t>(uint32_t(round * 11 % 61), queue.UnreadSize());
        queue.Consume(take);
        expected.erase(expected.begin(), expected.begin() + take);
        ASSERT_EQ(Unread(queue), expected) << "round " << round;
    }
}

TEST(ByteQueueTest, CompactsInsteadOfGrowingWhenTheConsumedPrefixMakesRoom) {
    ByteQueue queue;
    std::vector<uint8_t> bytes(100);
    std::iota(bytes.begin(), bytes.end(), 0);
    queue.Append(bytes.data(), 100);
    const uint32_t capacity = queue.Capacity();
    queue.Consume(90);
    // 10 bytes stay unread and capacity - 20 more are asked for, so capacity - 10 bytes are
    // needed. The free tail is only capacity - 100, so the request fits only if the 90 consumed
    // bytes are reclaimed by moving the rest to offset 0.
    ASSERT_NE(queue.Reserve(capacity - 20), nullptr);
    EXPECT_EQ(queue.Capacity(), capacity);
    EXPECT_EQ(queue.ReadOffset(), 0u);
    EXPECT_EQ(queue.Unread()[0], 90);
}

TEST(ByteQueueTest, DropTailAndClear) {
    ByteQueue queue;
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    queue.Append(bytes, 5);
    queue.DropTail(2);
    EXPECT_EQ(Unread(queue), (std::vector<uint8_t>{1, 2, 3}));
    queue.Clear();
    EXPECT_EQ(queue.UnreadSize(), 0u);
    EXPECT_NE(queue.Reserve(0), nullptr);  // an empty reservation is still an area
}

TEST(ByteQueueTest, ImpossibleReservationReturnsNullAndKeepsTheQueue) {
    ByteQueue queue;
    const uint8_t bytes[] = {1, 2};
    queue.Append(bytes, 2);
    // The queue is expected to refuse this size rather than grow to it.
    EXPECT_EQ(queue.Reserve(UINT32_MAX), nullptr);
    EXPECT_EQ(Unread(queue), (std::vector<uint8_t>{1, 2}));
}

}  // namespace
}  // namespace hexar
