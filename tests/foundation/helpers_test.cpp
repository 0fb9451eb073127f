/*
 * Unit tests for the foundation helpers: product-version parsing, ordering and text; bit-rate,
 * printf-style and replace-all formatting; process-wide counters; single events and indexed event
 * sets; thread naming; and the debug print that writes to stderr and, once enabled, also to
 * stdout. Most cases sit in tables walked in a loop, with SCOPED_TRACE or a streamed note so a
 * failure names its input. Counters, the client-version record and debug output are process-wide,
 * so each test zeroes, isolates or captures what it checks first. The threaded tests join every
 * worker before asserting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/debug_print.h"
#include "foundation/process_counters.h"
#include "foundation/text_format.h"
#include "foundation/thread_name.h"
#include "foundation/threading_event.h"
#include "foundation/version.h"

namespace hexar {
namespace {

using namespace std::chrono_literals;

// ---- Versions -------------------------------------------------------------

TEST(ProductVersionTest, ParsesLikeTheIntegerPattern) {
    // Each row gives the text, whether ParseProductVersion reports success, and all four fields it
    // must leave. The rows show leading blanks, '+', octal "0" and hex "0x" prefixes accepted, at
    // least two numbers required, a fifth number ignored, and any number above 65535 or below zero
    // failing the whole text.
    const struct {
        const char* text;
        bool valid;
        ProductVersion version;
    } cases[] = {
        {"1.2", true, {1, 2, 0, 0}},
        {"1.2.3", true, {1, 2, 3, 0}},
        {"1.2.3.4", true, {1, 2, 3, 4}},
        {"1.2.3.4.5", true, {1, 2, 3, 4}},
        {"1", false, {1, 0, 0, 0}},
        {"7", false, {7, 0, 0, 0}},
        {"", false, {}},
        {"junk", false, {}},
        {"v1.2", false, {}},
        {"1.x", false, {1, 0, 0, 0}},
        {"1..2", false, {1, 0, 0, 0}},
        {"1.2abc", true, {1, 2, 0, 0}},
        {"1.2.", true, {1, 2, 0, 0}},
        {" 1. 2", true, {1, 2, 0, 0}},
        {"+1.+2", true, {1, 2, 0, 0}},
        {"010.0x10", true, {8, 16, 0, 0}},
        {"0X1f.017.0.0", true, {31, 15, 0, 0}},
        {"08.1", false, {0, 0, 0, 0}},  // 8 is not an octal digit: reading stops at it
        {"0.0", true, {0, 0, 0, 0}},
        {"0x.1", false, {0, 0, 0, 0}},  // "0" then "x" ends the text
        {"65535.65535.65535.65535", true, {65535, 65535, 65535, 65535}},
        // Numbers beyond 16 bits make the text invalid instead of wrapping around.
        {"65536.0", false, {}},
        {"1.2.3.99999999999999999999999999", false, {1, 2, 3, 0}},
        {"1.0x10000", false, {1, 0, 0, 0}},
        {"-1.2", false, {}},
        {"-0.2", true, {0, 2, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Seeding every field with 9 proves the parse writes all four fields even when it fails.
        // "junk" must leave zeros, and "1.x" must keep the 1 it read before stopping.
        ProductVersion version{9, 9, 9, 9};
        EXPECT_EQ(ParseProductVersion(c.text, &version), c.valid);
        // The fields are streamed in dotted form so a mismatch shows the numbers that were
        // actually parsed.
        EXPECT_EQ(version, c.version) << version.major << "." << version.minor << "."
                                      << version.build << "." << version.revision;
    }
}

TEST(ProductVersionTest, ComparesNumberByNumber) {
    const ProductVersion running{1, 2, 3, 4};
    EXPECT_LT(running, (ProductVersion{1, 2, 3, 5}));
    EXPECT_FALSE(running < (ProductVersion{1, 2, 3, 4}));
    EXPECT_FALSE(running < (ProductVersion{1, 2, 2, 9}));
    // A maximal minor still sorts below the next major, and a maximal revision below the next
    // build. Ordering goes field by field from major down to revision, with no carry between
    // fields.
    EXPECT_LT((ProductVersion{1, 65535, 0, 0}), (ProductVersion{2, 0, 0, 0}));
    EXPECT_LT((ProductVersion{0, 0, 0, 65535}), (ProductVersion{0, 0, 1, 0}));
    ProductVersion twoNumbers;
    // Two numbers are enough to succeed, and build and revision then read as zero.
    ASSERT_TRUE(ParseProductVersion("1.2", &twoNumbers));
    EXPECT_EQ(twoNumbers, (ProductVersion{1, 2, 0, 0}));
}

TEST(ProductVersionTest, TextShowsThreeNumbers) {
    // Only major, minor and build appear, so the revision 4 is dropped.
    EXPECT_EQ(VersionText({1, 2, 3, 4}), "1.2.3");
    EXPECT_EQ(VersionText({}), "0.0.0");
    EXPECT_EQ(VersionText({65535, 0, 65535, 1}), "65535.0.65535");
}

TEST(ProductVersionTest, RunningVersionIsTheBuildVersion) {
    // VersionText prints exactly three numbers. The build macro must therefore hold exactly three
    // dotted numbers for this to pass.
    EXPECT_EQ(VersionText(RunningProductVersion()), QORVAN_VERSION);
}

TEST(ProductVersionTest, ClientVersionIsZeroUntilRecorded) {
    // The record is process-wide: look at a fresh process, which re-runs only this test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child answers through its exit code. It returns 0 only if the record is still invalid
    // and its version reads 0.0.0.
    EXPECT_EXIT(
        {
            const ClientVersionRecord fresh = ClientVersion();
            std::exit(!fresh.valid && VersionText(fresh.version) == "0.0.0" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");

    // In the child, std::exit ends the run before this line, so only the parent records a version.
    // All four numbers, revision included, must come back with valid set.
    SetClientVersion({1, 4, 2, 7});
    const ClientVersionRecord recorded = ClientVersion();
    EXPECT_TRUE(recorded.valid);
    EXPECT_EQ(recorded.version, (ProductVersion{1, 4, 2, 7}));
}

// ---- Text helpers ---------------------------------------------------------

TEST(TextFormatTest, BitRateText) {
    // Rows show a divisor of 1024 and two decimals. The next unit is chosen only when the value is
    // strictly above 1024: 1024 stays "1024.00 bps", while 1025/1024 = 1.0009 prints as "1.00
    // Kbps". Ebps is the last unit, so 8 x 1024^7 prints as 8192.00 Ebps rather than moving on.
    const struct {
        double bitsPerSecond;
        const char* text;
    } cases[] = {
        {0, "0.00 bps"},
        {1, "1.00 bps"},
        {1023.5, "1023.50 bps"},
        {1024, "1024.00 bps"},
        {1025, "1.00 Kbps"},
        {1536, "1.50 Kbps"},
        {1024.0 * 1024, "1024.00 Kbps"},
        {1024.0 * 1024 + 1, "1.00 Mbps"},
        {5.5 * 1024 * 1024 * 1024, "5.50 Gbps"},
        {2.0 * 1024 * 1024 * 1024 * 1024 * 1024 * 1024, "2.00 Ebps"},
        {8.0 * 1024 * 1024 * 1024 * 1024 * 1024 * 1024 * 1024, "8192.00 Ebps"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BitRateText(c.bitsPerSecond), c.text) << c.bitsPerSecond;
    }
}

TEST(TextFormatTest, FormatStringOfAnyLength) {
    // Lengths just below, at and above 1024, plus one far larger, must all come back whole, so no
    // output size cuts the result.
    for (size_t length : {0u, 1u, 1022u, 1023u, 1024u, 1025u, 70000u}) {
        const std::string text(length, 'x');
        EXPECT_EQ(FormatString("%s", text.c_str()), text) << length;
    }
    const std::string big(3000, 'y');
    // Arguments that follow a 3000-byte string must still land in place and in order.
    EXPECT_EQ(FormatString("<%s|%d|%s>", big.c_str(), 42, "end"), "<" + big + "|42|end>");
}

TEST(TextFormatTest, ReplaceAllContinuesAfterTheReplacement) {
    // Rows show that every match is replaced and the search resumes after the inserted text. Thus
    // "aaa" with "a"->"aa" gives six a's instead of looping forever. An empty search string leaves
    // the text unchanged, and an empty replacement deletes each match.
    const struct {
        const char* text;
        const char* from;
        const char* to;
        const char* expected;
    } cases[] = {
        {"a-b-c", "-", "+", "a+b+c"},
        {"aaa", "a", "aa", "aaaaaa"},  // the inserted text is not searched again
        {"%s", "%s", "%s%s", "%s%s"},
        {"abab", "ab", "", ""},
        {"aXbX", "X", "XX", "aXXbXX"},
        {"nothing", "z", "y", "nothing"},
        {"", "a", "b", ""},
        {"text", "", "y", "text"},
        {"\\\\server\\share", "\\", "/", "//server/share"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        ReplaceAll(text, c.from, c.to);
        EXPECT_EQ(text, c.expected) << c.text << " / " << c.from << " -> " << c.to;
    }
}

// ---- Process counters -----------------------------------------------------

TEST(ProcessCountersTest, AddReadAndTake) {
    using counters::Counter;
    // Counters are shared by the whole process, so every one is zeroed first. A TakeAndReset whose
    // result is discarded serves as the reset.
    for (int i = 0; i < counters::kCounterCount; ++i) {
        counters::TakeAndReset(Counter(i));
    }
    counters::Add(Counter::VideoBytesReceived, 1000);
    counters::Add(Counter::VideoBytesReceived, 24);
    // Add without an amount adds one, as the take of FramesPresented below confirms.
    counters::Add(Counter::FramesPresented);
    EXPECT_EQ(counters::Read(Counter::VideoBytesReceived), 1024u);
    EXPECT_EQ(counters::Read(Counter::AudioBytesReceived), 0u);
    // The Read above left the value in place, so the take still returns 1024. The take then clears
    // it, and the next Read sees 0.
    EXPECT_EQ(counters::TakeAndReset(Counter::VideoBytesReceived), 1024u);
    EXPECT_EQ(counters::Read(Counter::VideoBytesReceived), 0u);
    EXPECT_EQ(counters::TakeAndReset(Counter::FramesPresented), 1u);

    // 32-bit counters wrap around.
    counters::Add(Counter::OtherBytesReceived, 0xFFFFFFFFu);
    // 0xFFFFFFFF + 2 is 2^32 + 1, which wraps to 1 in a 32-bit counter.
    counters::Add(Counter::OtherBytesReceived, 2);
    EXPECT_EQ(counters::TakeAndReset(Counter::OtherBytesReceived), 1u);
}

TEST(ProcessCountersTest, NoIncrementIsLostWhileTaking) {
    using counters::Counter;
    counters::TakeAndReset(Counter::AudioBytesReceived);
    constexpr int kThreads = 4;
    constexpr int kAddsPerThread = 100000;
    std::atomic<bool> adding{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Four adders each add 3 a hundred thousand times while one reader keeps taking. Any Add
        // lost between a take's read and its reset would leave the total short.
        threads.emplace_back([] {
            for (int i = 0; i < kAddsPerThread; ++i) {
                counters::Add(Counter::AudioBytesReceived, 3);
            }
        });
    }
    // Only the reader thread writes taken until reader.join(). The main thread touches it only
    // after the join.
    uint64_t taken = 0;
    std::thread reader([&] {
        while (adding.load()) {
            taken += counters::TakeAndReset(Counter::AudioBytesReceived);
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    // adding turns false only after every adder has joined. The reader's last take can still miss
    // late adds, which the final take below collects.
    adding = false;
    reader.join();
    taken += counters::TakeAndReset(Counter::AudioBytesReceived);
    // 4 threads x 100000 adds x 3 = 1,200,000. This must equal the sum of every take.
    EXPECT_EQ(taken, uint64_t(kThreads) * kAddsPerThread * 3);
}

// ---- Events ---------------------------------------------------------------

using threading::Event;
using threading::MultiEvent;

// Waits (up to a generous limit) until `condition` holds.
template <typename Condition>
bool Eventually(Condition condition) {
    // Polls up to 1000 times with 5 ms sleeps, about five seconds in all, then checks once more so
    // the result reflects the final state.
    for (int i = 0; i < 1000 && !condition(); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

TEST(EventTest, TimesOutWhenNotSignalled) {
    Event manual(true);
    Event automatic(false);
    // Wait reports false on timeout, both for a zero-timeout poll and for a short wait, whichever
    // reset mode the event has.
    EXPECT_FALSE(manual.Wait(0));
    EXPECT_FALSE(automatic.Wait(20));
}

TEST(EventTest, ManualResetStaysSignalledUntilReset) {
    Event event(true);
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
    // The second constructor argument starts the event signalled.
    Event initiallySet(true, true);
    EXPECT_TRUE(initiallySet.Wait(0));
}

TEST(EventTest, AutoResetReleasesOneWaitPerSet) {
    Event event(false, true);
    // Starting signalled lets the first poll through, and auto-reset clears it for the second.
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    event.Set();  // setting twice still releases one waiter
    EXPECT_TRUE(event.Wait(0));
    // The two Sets collapsed into one signal, so only one poll succeeds.
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, AutoResetWakesOneOfTwoWaiters) {
    Event event(false);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            if (event.Wait(10000)) {
                ++woken;
            }
        });
    }
    // The pause lets both waiters block before the Set. A waiter arriving later would still find
    // at most one pass available.
    std::this_thread::sleep_for(20ms);
    event.Set();
    ASSERT_TRUE(Eventually([&] { return woken.load() == 1; }));
    // Holding on for 50 ms after the first wake shows the second waiter stays blocked rather than
    // being released late.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(woken.load(), 1);
    // The second Set frees the remaining waiter. Without it, that waiter would return false after
    // its timeout and the count would stay at 1.
    event.Set();
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(woken.load(), 2);
}

TEST(EventTest, ManualResetWakesEveryWaiter) {
    Event event(true);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            // A waiter reaching Wait after the Set also passes, since a manual-reset event stays
            // signalled. All three therefore count whatever the timing.
            if (event.Wait()) {
                ++woken;
            }
        });
    }
    event.Set();
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(woken.load(), 3);
}

TEST(MultiEventTest, EventsAreIndependentAndStartNonSignalled) {
    // Indices run from 0 to Size()-1, and each one starts unsignalled.
    MultiEvent events(3);
    ASSERT_EQ(events.Size(), 3u);
    for (size_t i = 0; i < events.Size(); ++i) {
        EXPECT_FALSE(events.Wait(i, 0)) << i;
    }
    EXPECT_FALSE(events.WaitAll(10));
    events.Set(1);
    EXPECT_TRUE(events.Wait(1, 0));
    EXPECT_TRUE(events.Wait(1, 0));  // manual reset: stays set
    EXPECT_FALSE(events.Wait(0, 0));
    // One set index is not enough for WaitAll, even with a zero timeout.
    EXPECT_FALSE(events.WaitAll(0));
    events.Reset(1);
    EXPECT_FALSE(events.Wait(1, 0));
    events.SetAll();
    EXPECT_TRUE(events.WaitAll(0));
    events.ResetAll();
    EXPECT_FALSE(events.Wait(2, 0));
}

TEST(MultiEventTest, WaitAllReturnsOnceTheLastIsSet) {
    MultiEvent events(4);
    std::atomic<bool> done{false};
    std::thread waiter([&] { done = events.WaitAll(10000); });
    for (size_t i = 0; i < 3; ++i) {
        events.Set(i);
    }
    // Three of the four are set, and after 30 ms the waiter must still be blocked. Only the last
    // Set may release it.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(done.load());
    events.Set(3);
    waiter.join();
    EXPECT_TRUE(done.load());
}

TEST(MultiEventTest, WaitForOneWakesOnItsSet) {
    MultiEvent events(2);
    std::atomic<bool> result{false};
    std::thread waiter([&] { result = events.Wait(1); });
    std::this_thread::sleep_for(10ms);
    // Setting a different index first must not disturb the wait. Only index 1 decides the result.
    events.Set(0);
    events.Set(1);
    waiter.join();
    EXPECT_TRUE(result.load());
}

// ---- Thread names ---------------------------------------------------------

std::string NameInNewThread(const char* name) {
    // The name is set and read inside a fresh thread, so the test runner's own thread keeps its
    // name. The join orders the write of result before the return.
    std::string result;
    std::thread thread([&] {
        SetThreadName(name);
        result = GetThreadName();
    });
    thread.join();
    return result;
}

TEST(ThreadNameTest, NamesTheCallingThread) {
    EXPECT_EQ(NameInNewThread("Lobby"), "Lobby");
    EXPECT_EQ(NameInNewThread("H264Decoder3"), "H264Decoder3");
    // Fifteen bytes is the longest name kept whole.
    EXPECT_EQ(NameInNewThread("ExactlyFifteen!"), "ExactlyFifteen!");
}

TEST(ThreadNameTest, LongNamesAreCutToFifteenBytes) {
    // The 18-byte name keeps its first 15 bytes, and a 16-byte name loses only its last byte.
    EXPECT_EQ(NameInNewThread("HexarSocketManager"), "HexarSocketMana");
    EXPECT_EQ(NameInNewThread("Sixteen-bytes-xx"), "Sixteen-bytes-x");
}

// ---- Debug output ---------------------------------------------------------

TEST(DebugPrintTest, TrimsTrailingSpaceAndEndsTheLine) {
    // Rows show trailing spaces, tabs, CRs and newlines trimmed and exactly one newline appended.
    // Leading blanks are kept, and empty or all-blank input prints a bare newline.
    const struct {
        const char* value;
        const char* expected;
    } cases[] = {
        {"value", "value\n"},
        {"value \t\r\n\n", "value\n"},
        {"  leading stays", "  leading stays\n"},
        {" \t", "\n"},
        {"", "\n"},
    };
    for (const auto& c : cases) {
        // Capture starts fresh for each row, so each expected string covers one DebugPrint only.
        testing::internal::CaptureStderr();
        DebugPrint("%s", c.value);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
    testing::internal::CaptureStderr();
    DebugPrint("%d arguments\n", 3);
    // The all-blank text trims to nothing and still prints one newline, giving the second "\n" in
    // the expected output.
    DebugPrint("   \n\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "3 arguments\n\n");
}

TEST(DebugPrintTest, LongTextIsCut) {
    const std::string text(10000, 'z');
    testing::internal::CaptureStderr();
    DebugPrint("%s", text.c_str());
    const std::string output = testing::internal::GetCapturedStderr();
    // Output is cut to 4095 bytes before the newline is added, so the line is 4096 bytes in all.
    EXPECT_EQ(output, std::string(4095, 'z') + "\n");
}

TEST(DebugPrintTest, ConsoleGetsTheSameLineOnceEnabled) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Before console output is enabled, this line goes to stderr only, which is why stdout lacks
    // "before".
    DebugPrint("before");
    SetDebugPrintToConsole(true);
    DebugPrint("Try to connect to Lobby IP='%s' Host='%s' \n", "lobby", "127.0.0.1");
    // Switching console output off again keeps later tests from writing to stdout.
    SetDebugPrintToConsole(false);
    const std::string error = testing::internal::GetCapturedStderr();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "before\nTry to connect to Lobby IP='lobby' Host='127.0.0.1'\n");
    EXPECT_EQ(console, "Try to connect to Lobby IP='lobby' Host='127.0.0.1'\n");
}

TEST(DebugPrintTest, LinesFromThreadsDoNotInterleave) {
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    const std::string payload(300, 'q');
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value so each thread prints its own index. payload is shared by
        // reference, which is safe because the threads only read it until joined.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                DebugPrint("%d:%s", t, payload.c_str());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::string output = testing::internal::GetCapturedStderr();
    int lines = 0;
    size_t start = 0;
    for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = output.substr(start, end - start);
        // Thread ids 0 to 3 are one digit, so every whole line is the digit, a colon and the
        // 300-byte payload. A torn or merged line fails on length.
        ASSERT_EQ(line.size(), 2 + payload.size()) << line;
        ASSERT_EQ(line.substr(2), payload);
        ++lines;
    }
    // The output must end exactly at a newline, leaving no partial line after the last one.
    EXPECT_EQ(start, output.size());
    EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
}  // namespace hexar
