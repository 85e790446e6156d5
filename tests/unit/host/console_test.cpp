// Console output written while signals arrive, as Ctrl-C does during a long
// display into a terminal that drains slowly.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "console.hxx"

namespace {

void ignoreSignal(int) {}

// Standard output sent into a pipe for the life of the object.
class StdoutIntoPipe {
public:
    StdoutIntoPipe()
    {
        std::fflush(stdout);
        EXPECT_EQ(pipe(fds_), 0);
        saved_ = dup(STDOUT_FILENO);
        dup2(fds_[1], STDOUT_FILENO);
        close(fds_[1]);
    }
    ~StdoutIntoPipe()
    {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        close(fds_[0]);
    }
    int readEnd() const { return fds_[0]; }
    void closeWriteEnd() { dup2(saved_, STDOUT_FILENO); }

private:
    int fds_[2] = {-1, -1};
    int saved_ = -1;
};

TEST(ConsoleTest, AWriteCutBySignalsStillWritesEverythingAndLeavesStdoutSound)
{
    // A handler without SA_RESTART, like the shell's: a blocked write returns EINTR.
    struct sigaction action {}, previous {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    std::string text;
    for (int i = 0; text.size() < (std::size_t(1) << 19); ++i)
        text += "line " + std::to_string(i) + " of the display\n";

    std::string received;
    {
        StdoutIntoPipe redirect;
        std::atomic<bool> writing{true};
        const pthread_t writer = pthread_self();
        // The pipe holds 64 KiB and the reader drains it slowly: the write blocks,
        // and a signal then often comes before it has written anything.
        std::thread reader([&] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = read(redirect.readEnd(), buffer, sizeof buffer);
                if (n <= 0) break;
                received.append(buffer, static_cast<std::size_t>(n));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::thread interrupter([&] {
            while (writing.load()) {
                pthread_kill(writer, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        orvane::consoleWrite(text);
        writing = false;
        interrupter.join();
        EXPECT_EQ(std::ferror(stdout), 0);
        clearerr(stdout);
        redirect.closeWriteEnd();
        reader.join();
    }
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(received.size(), text.size());
    EXPECT_TRUE(received == text);
}

}  // namespace
