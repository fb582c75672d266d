// Tasks on threads that stay for the next task: a finished thread takes the
// next one instead of a new thread being started, and tasks that overlap
// still each get a thread of their own.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "host/host.h"

namespace {

// One task's record: the thread it ran on, and a gate it may wait at.
struct Task {
    std::mutex lock;
    std::condition_variable changed;
    long tid = 0;
    bool done = false;
    bool gated = false;  // waits until opened
    bool open = false;

    bool waitDone()
    {
        std::unique_lock<std::mutex> held(lock);
        return changed.wait_for(held, std::chrono::seconds(10), [this] { return done; });
    }
    bool waitStarted()
    {
        std::unique_lock<std::mutex> held(lock);
        return changed.wait_for(held, std::chrono::seconds(10), [this] { return tid != 0; });
    }
    void openGate()
    {
        std::lock_guard<std::mutex> held(lock);
        open = true;
        changed.notify_all();
    }
};

void runTask(void *p)
{
    Task *t = (Task *)p;
    std::unique_lock<std::mutex> held(t->lock);
    t->tid = (long)syscall(SYS_gettid);
    t->changed.notify_all();
    if (t->gated)
        t->changed.wait(held, [t] { return t->open; });
    t->done = true;
    t->changed.notify_all();
}

int threadCount(void)
{
    DIR *d = opendir("/proc/self/task");
    int n = 0;
    while (struct dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// Until the thread sleeps: its task is over, and it waits for the next.
bool waitUntilAsleep(long tid)
{
    std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    for (int i = 0; i < 1000; i++) {
        FILE *f = fopen(path.c_str(), "r");
        char state = 0;
        if (f) {
            // pid (comm) state ...; comm is ours and holds no ')'
            if (fscanf(f, "%*d (%*[^)]) %c", &state) != 1)
                state = 0;
            fclose(f);
        }
        if (state == 'S')
            return true;
        usleep(10000);
    }
    return false;
}

bool start(Task *t)
{
    int error = 0;
    bool ok = hostStartThread(runTask, t, &error);
    EXPECT_TRUE(ok) << "error " << error;
    return ok;
}

}  // namespace

TEST(TaskThreads, AFinishedThreadTakesTheNextTaskAndOverlappingTasksEachGetOne)
{
    long self = (long)syscall(SYS_gettid);

    // The first task starts a thread of its own.
    Task first;
    ASSERT_TRUE(start(&first));
    ASSERT_TRUE(first.waitDone());
    EXPECT_NE(first.tid, self);
    ASSERT_TRUE(waitUntilAsleep(first.tid));
    int threads = threadCount();

    // Tasks one after the other: the same thread, no new one.
    for (int i = 0; i < 3; i++) {
        Task next;
        ASSERT_TRUE(start(&next));
        ASSERT_TRUE(next.waitDone());
        EXPECT_EQ(next.tid, first.tid) << "task " << i;
        ASSERT_TRUE(waitUntilAsleep(next.tid));
        EXPECT_EQ(threadCount(), threads) << "task " << i;
    }

    // A task handed over while the thread is busy runs at once on another.
    // Busy means running: a task only handed over may still be taken by
    // whichever thread comes free first.
    Task held, meanwhile;
    held.gated = true;
    ASSERT_TRUE(start(&held));
    ASSERT_TRUE(held.waitStarted());
    ASSERT_TRUE(start(&meanwhile));
    ASSERT_TRUE(meanwhile.waitDone());
    EXPECT_FALSE(held.done);
    EXPECT_NE(meanwhile.tid, held.tid);
    held.openGate();
    ASSERT_TRUE(held.waitDone());
    ASSERT_TRUE(waitUntilAsleep(held.tid));
    ASSERT_TRUE(waitUntilAsleep(meanwhile.tid));

    // Two threads wait now: two tasks that run at the same time take both,
    // and still no thread is added.
    threads = threadCount();
    Task a, b;
    a.gated = b.gated = true;
    ASSERT_TRUE(start(&a));
    ASSERT_TRUE(start(&b));
    ASSERT_TRUE(a.waitStarted());
    ASSERT_TRUE(b.waitStarted());
    EXPECT_EQ(threadCount(), threads);
    a.openGate();
    b.openGate();
    ASSERT_TRUE(a.waitDone());
    ASSERT_TRUE(b.waitDone());
    EXPECT_NE(a.tid, b.tid);
}
