// The console's output queue over a console that the test lets take one
// line at a time: lines whole and in order while it keeps up, dropped and
// counted while it does not, and a bounded wait on the way out.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_host.h"
#include "host/output_queue.h"

static const char PREFIX[] = "[2026-12-31 07:05:09.042] ";
static const auto DEADLINE = std::chrono::seconds(20);  // for what must happen, not a timing

// A console that takes a line only when the test allows it (or always, once
// opened), and tells how far it has come.
static struct {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> writes;
    int permits;
    bool open;
    int entered;  // writes begun, the one waiting for a permit among them
} console;

static void gatedSink(const char *data, size_t len)
{
    std::unique_lock<std::mutex> held(console.lock);
    console.entered++;
    console.changed.notify_all();
    console.changed.wait(held, [] { return console.open || console.permits > 0; });
    if (!console.open)
        console.permits--;
    console.writes.push_back(std::string(data, len));
    console.changed.notify_all();
}

class OutputQueueTest : public ::testing::Test {
protected:
    OutputQueue *q = nullptr;

    void SetUp() override
    {
        fakeHostReset();
        // The writer is a thread of its own, as in the program.
        fakeHost.realThreads = true;
        std::lock_guard<std::mutex> held(console.lock);
        console.writes.clear();
        console.permits = 0;
        console.open = false;
        console.entered = 0;
    }
    void TearDown() override
    {
        openConsole();
        outputQueueDestroy(q);
    }

    void create(size_t capacity)
    {
        q = outputQueueCreate(gatedSink, capacity);
        ASSERT_NE(q, nullptr);
    }
    void push(const std::string &line) { outputQueuePush(q, line.data(), line.size()); }
    void openConsole()
    {
        std::lock_guard<std::mutex> held(console.lock);
        console.open = true;
        console.changed.notify_all();
    }
    // Waits until the writer has begun writes writes, the last of them held
    // at the console: from then on the queue's room is settled.
    bool waitEntered(int writes)
    {
        std::unique_lock<std::mutex> held(console.lock);
        return console.changed.wait_for(held, DEADLINE, [writes] { return console.entered >= writes; });
    }
    // Lets the console take n lines and waits until the writer holds the next.
    bool letTake(int n)
    {
        int target;
        {
            std::lock_guard<std::mutex> held(console.lock);
            console.permits += n;
            target = console.entered + n;
            console.changed.notify_all();
        }
        return waitEntered(target);
    }
    std::vector<std::string> writes()
    {
        std::lock_guard<std::mutex> held(console.lock);
        return console.writes;
    }
};

static std::string note(unsigned long n)
{
    return std::string(PREFIX) + "log: " + std::to_string(n) + (n == 1 ? " line" : " lines") +
           " dropped while the console did not take output\n";
}

TEST_F(OutputQueueTest, WhileTheConsoleKeepsUpEveryLineGoesOutWholeInOneWriteAndInOrder)
{
    create(64);
    openConsole();
    std::vector<std::string> lines = {
        std::string(PREFIX) + "mqtt: connect, rc=0\n",
        std::string(PREFIX) + "mqtt: subscribed (mid: 1): 0\r\n",
        std::string(PREFIX) + " 2",  // no line end of its own
        std::string(PREFIX) + "ctrl-c event\n\n",
        std::string(PREFIX) + std::string(5000, 'x') + "\n",  // longer than the whole room
        std::string(PREFIX) + "exit\n",
    };
    for (const std::string &l : lines) {
        push(l);
        // One at a time, as a console that keeps up takes them.
        ASSERT_TRUE(outputQueueFlush(q, 20000));
    }
    EXPECT_EQ(writes(), lines);
}

// The console holds the first line until the steps let it take more; the
// room is 30 bytes and every line below is 10.
TEST_F(OutputQueueTest, AFullQueueDropsAndCountsAndTheCountStandsInTheGap)
{
    struct Step {
        const char *push;  // a line to hand in, or NULL
        int take;          // then let the console take this many lines
    };
    struct {
        const char *label;
        std::vector<Step> steps;
        std::vector<std::string> expected;  // NOTE<n> for the count of n
    } cases[] = {
        {"room for three, then one dropped",
         {{"line-0001\n", 0}, {"line-0002\n", 0}, {"line-0003\n", 0}, {"line-0004\n", 0}},
         {"line-0001\n", "line-0002\n", "line-0003\n", "NOTE1"}},
        {"drops in a row share one count, later lines follow it",
         {{"line-0001\n", 0}, {"line-0002\n", 0}, {"line-0003\n", 0}, {"line-0004\n", 0},
          {"line-0005\n", 0}, {"line-0006\n", 0}, {nullptr, 3}, {"line-0007\n", 0}},
         {"line-0001\n", "line-0002\n", "line-0003\n", "NOTE3", "line-0007\n"}},
        {"lines taken make room again after the count",
         {{"line-0001\n", 0}, {"line-0002\n", 0}, {"line-0003\n", 0}, {"line-0004\n", 1},
          {"line-0005\n", 0}, {"line-0006\n", 0}},
         {"line-0001\n", "line-0002\n", "line-0003\n", "NOTE1", "line-0005\n", "NOTE1"}},
        {"two gaps, two counts",
         {{"line-0001\n", 0}, {"line-0002\n", 0}, {"line-0003\n", 0}, {"line-0004\n", 3},
          {"line-0005\n", 0}, {"line-0006\n", 0}, {"line-0007\n", 0}, {"line-0008\n", 0},
          {"line-0009\n", 0}},
         {"line-0001\n", "line-0002\n", "line-0003\n", "NOTE1", "line-0005\n", "line-0006\n",
          "line-0007\n", "NOTE2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        create(30);
        bool first = true;
        for (const Step &s : c.steps) {
            if (s.push)
                push(s.push);
            if (first) {
                ASSERT_TRUE(waitEntered(1));  // the first line is held at the console
                first = false;
            }
            if (s.take) {
                ASSERT_TRUE(letTake(s.take));
            }
        }
        EXPECT_FALSE(outputQueueFlush(q, 50)) << "the console holds a line, yet all is out";
        openConsole();
        EXPECT_TRUE(outputQueueFlush(q, 20000));
        std::vector<std::string> expected;
        for (const std::string &e : c.expected)
            expected.push_back(e.rfind("NOTE", 0) == 0 ? note(std::stoul(e.substr(4))) : e);
        EXPECT_EQ(writes(), expected);
        outputQueueDestroy(q);
        q = nullptr;
    }
}

TEST_F(OutputQueueTest, LinesFromTwoThreadsStayWholeAndEachThreadsOrderStays)
{
    openConsole();
    // With a writer thread, and written by the callers themselves.
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct" : "writer thread");
        {
            std::lock_guard<std::mutex> held(console.lock);
            console.writes.clear();
        }
        outputQueueDestroy(q);
        q = direct ? outputQueueCreateDirect(gatedSink) : outputQueueCreate(gatedSink, 1 << 20);
        ASSERT_NE(q, nullptr);
        const int N = 2000;
        auto from = [this](char who) {
            for (int i = 0; i < N; i++)
                push(std::string(1, who) + std::to_string(i) + "\n");
        };
        std::thread a(from, 'a'), b(from, 'b');
        a.join();
        b.join();
        ASSERT_TRUE(outputQueueFlush(q, 20000));
        int next[2] = {0, 0};
        std::vector<std::string> w = writes();
        ASSERT_EQ(w.size(), (size_t)(2 * N));
        for (const std::string &line : w) {
            int who = line[0] == 'a' ? 0 : 1;
            EXPECT_EQ(line, std::string(1, line[0]) + std::to_string(next[who]) + "\n");
            next[who]++;
        }
    }
}

static std::thread::id sinkThread;
static std::vector<std::string> sunk;
static void recordingSink(const char *data, size_t len)
{
    sinkThread = std::this_thread::get_id();
    sunk.push_back(std::string(data, len));
}

TEST_F(OutputQueueTest, ADirectQueueWritesEachLineOnTheCallersThreadBeforeThePushReturns)
{
    // Asked for, and where the writer thread cannot be started.
    for (bool threadFails : {false, true}) {
        SCOPED_TRACE(threadFails ? "no thread for the writer" : "direct");
        sunk.clear();
        fakeHost.threadStartFails = threadFails;
        q = threadFails ? outputQueueCreate(recordingSink, 1 << 20) : outputQueueCreateDirect(recordingSink);
        ASSERT_NE(q, nullptr);
        std::vector<std::string> lines = {std::string(PREFIX) + "ZemtoMqtt R61TB55555 pask.exe\n",
                                          std::string(PREFIX) + std::string(5000, 'x') + "\n",
                                          std::string(PREFIX) + "exit\n"};
        for (size_t i = 0; i < lines.size(); i++) {
            push(lines[i]);
            ASSERT_EQ(sunk.size(), i + 1);
            EXPECT_EQ(sunk[i], lines[i]);
            EXPECT_EQ(sinkThread, std::this_thread::get_id());
        }
        EXPECT_TRUE(outputQueueFlush(q, 0));
        outputQueueDestroy(q);
        q = nullptr;
    }
}

TEST(DroppedNote, SaysHowManyWithItsOwnPrefix)
{
    fakeHostReset();
    struct {
        unsigned long count;
        const char *text;
    } cases[] = {
        {1, "log: 1 line dropped while the console did not take output\n"},
        {2, "log: 2 lines dropped while the console did not take output\n"},
        {4294967295ul, "log: 4294967295 lines dropped while the console did not take output\n"},
    };
    for (const auto &c : cases) {
        char out[160];
        size_t n = formatDroppedNote(c.count, out, sizeof out);
        EXPECT_EQ(std::string(out, n), std::string(PREFIX) + c.text);
    }
    // The log file's queue names what did not take its lines.
    char out[160];
    size_t n = formatDroppedNote(3, out, sizeof out, "the log file");
    EXPECT_EQ(std::string(out, n),
              std::string(PREFIX) + "log: 3 lines dropped while the log file did not take output\n");
}
