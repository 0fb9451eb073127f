#pragma once

// The client's own input-to-photon figure: from a key press going out on the
// game connection to the first presented picture that shows the game had
// received it. The game connection numbers the input event records it sends
// (1, 2, ... per connection, the order the server receives them in); a
// picture of a game that shows the number of the last record it received
// (protocol/picture_code.h) says which presses it answers.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace hexar {

class InputToPhoton {
public:
    // A new game connection: the numbering starts again, and presses not
    // answered yet are forgotten.
    void Reset();
    // An input event record went out at `sentAt` (CounterSeconds); key
    // presses are timed. Returns the record's number.
    uint64_t RecordSent(bool keyPress, double sentAt);
    // A picture showing `shownRecords` (modulo 2^24) was presented at
    // `presentedAt`: every timed press up to that record is answered, and
    // the newest of them gives the figure.
    void PicturePresented(uint32_t shownRecords, double presentedAt);
    // Seconds from the last answered press to its picture; nothing until
    // one was measured on this connection.
    std::optional<double> Last() const;

private:
    // Presses older than this many unanswered ones are dropped: a game
    // that does not show its input never answers them.
    static constexpr size_t kMaxPending = 256;

    struct Press {
        uint64_t record;
        double sentAt;
    };
    mutable std::mutex lock_;
    uint64_t sent_ = 0;
    std::deque<Press> pending_;
    std::optional<double> last_;
};

}  // namespace hexar
