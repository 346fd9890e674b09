// Lines read from one full line list by two threads at once, with so few
// blocks kept that every read of one thread pushes the other's block out:
// each thread's line must stay readable while it uses it.
#include "test_freeform_load_support.h"

#include "textLines.h"
#include "zvTestWatchdog.h"

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using namespace loadtest;

namespace {

constexpr int32_t FileLines = 5000;

std::string ExpectedText(int32_t i) {
    return "line " + std::to_string(i) + " of the shared file";
}

class LineListThreadsTest : public LocalFilesTest {
protected:
    void TearDown() override {
        list.Clear();
        MaxFileChunks = DefaultMaxFileChunks;
        LocalFilesTest::TearDown();
    }
    void Open(int32_t maxChunks) {
        MaxFileChunks = maxChunks;
        list.Clear();
        std::string text;
        for (int32_t i = 0; i < FileLines; ++i)
            text += ExpectedText(i) + "\n";
        rules.OpenForLoading(File("shared.txt", text), false);
        list.SetRules(&rules);
        ASSERT_TRUE(list.HasLine(FileLines - 1));
    }

    // Each thread reads random lines (seeded apart) and checks their text;
    // read(list, index, text) fetches one line and copies its text.
    template <class Read> void RunReaders(int reads, Read read) {
        std::atomic<int> wrong{0};
        auto body = [&](uint32_t seed) {
            std::mt19937 random(seed);
            std::uniform_int_distribution<int32_t> pick(0, FileLines - 1);
            for (int k = 0; k < reads; ++k) {
                const int32_t i = pick(random);
                std::string text;
                if (!read(i, text) || text != ExpectedText(i)) ++wrong;
            }
        };
        std::thread other(body, 7u);
        body(11u);
        other.join();
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_FALSE(list.IsStale());
    }

    Watchdog watchdog{std::chrono::seconds(60)};
    TFreeForm1Rules rules;
    TFullLineList list;
};

TEST_F(LineListThreadsTest, EachThreadsLineStaysReadableWhileOthersPushItsBlockOut) {
    for (int32_t maxChunks : {1, 2}) {
        SCOPED_TRACE("blocks kept " + std::to_string(maxChunks));
        Open(maxChunks);
        // The raw record is read after GetLine returned, as the aligner and
        // the viewer do, with a pause for the other thread to read meanwhile.
        RunReaders(300, [&](int32_t i, std::string& text) {
            const TLineRecord* record = list.GetLine(i);
            if (!record) return false;
            std::this_thread::yield();
            text = TextOf(record);
            return true;
        });
    }
}

TEST_F(LineListThreadsTest, AHandleKeepsItsLineAcrossOtherReads) {
    for (int32_t maxChunks : {1, 2}) {
        SCOPED_TRACE("blocks kept " + std::to_string(maxChunks));
        Open(maxChunks);
        // Several lines of different blocks held at once by one thread.
        RunReaders(150, [&](int32_t i, std::string& text) {
            const int32_t far = (i + FileLines / 2) % FileLines;
            TLineRef line = list.AcquireLine(i);
            TLineRef other = list.AcquireLine(far);
            if (!line || !other) return false;
            text = TextOf(line.get());
            return TextOf(other.get()) == ExpectedText(far);
        });
    }
}

} // namespace
