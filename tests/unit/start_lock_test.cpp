// The start lock: calls of one folder take turns, a call that waited says so, a
// holder that keeps it past the bound is passed by, and a lock file that someone
// else planted is never used (nor waited on).
#include "log_capture.h"
#include "startup/start_lock.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Another call: it takes the lock on a thread of its own (a mutex belongs to the
// thread that took it) and keeps it until told to let go.
class OtherCall {
  public:
    explicit OtherCall(const std::string& viewerPath) {
        thread_ = std::thread([this, viewerPath] {
            StartLock lock(viewerPath);
            holding_ = true;
            while (!release_)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        // Bounded, so that a lock that cannot be taken fails the test instead of hanging it.
        for (int waited = 0; !holding_ && waited < 10000; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~OtherCall() {
        letGo();
        if (releaser_.joinable())
            releaser_.join();
        thread_.join();
    }
    OtherCall(const OtherCall&) = delete;
    OtherCall& operator=(const OtherCall&) = delete;

    bool holding() const { return holding_; }
    void letGo() { release_ = true; }
    // Also the bound of a test whose call should not wait that long: it ends, and fails.
    void letGoAfter(int milliseconds) {
        releaser_ = std::thread([this, milliseconds] {
            for (int waited = 0; !release_ && waited < milliseconds; waited += 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            letGo();
        });
    }

  private:
    std::thread thread_;
    std::thread releaser_;
    std::atomic<bool> holding_{false};
    std::atomic<bool> release_{false};
};

const char* const passedBy = "; this call goes on without it.";

TEST(StartLock, AFreeLockIsTakenAtOnceWithoutAWord) {
    TestFolder folder("start-lock");
    const std::string viewer = folder.file("orvane64.exe");
    LogCapture log;
    {
        StartLock lock(viewer);
        EXPECT_FALSE(lock.waited());
    }
    StartLock again(viewer); // released by the first call's end
    EXPECT_FALSE(again.waited());
    EXPECT_EQ(log.text(), "");
#ifndef _WIN32
    struct stat info {};
    ASSERT_EQ(lstat(startlock::name(viewer).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
#endif
}

TEST(StartLock, ACallWaitsForTheHolderWithinTheBound) {
    TestFolder folder("start-lock");
    const std::string viewer = folder.file("orvane64.exe");
    OtherCall other(viewer);
    ASSERT_TRUE(other.holding());
    other.letGoAfter(300);
    LogCapture log;
    StartLock lock(viewer, 30);
    EXPECT_TRUE(lock.waited());
    EXPECT_EQ(log.text(), "");
}

TEST(StartLock, AHolderPastTheBoundIsPassedByWithAWarning) {
    TestFolder folder("start-lock");
    const std::string viewer = folder.file("orvane64.exe");
    OtherCall other(viewer);
    ASSERT_TRUE(other.holding());
    other.letGoAfter(20000);
    LogCapture log;
    {
        StartLock lock(viewer, 1);
        EXPECT_TRUE(lock.waited());
    }
    EXPECT_NE(log.text().find("WARNING: Another call has held the start lock " +
                              startlock::name(viewer) + " for 1 seconds" + passedBy + "\n"),
              std::string::npos)
        << log.text();
    // The call that passed by never held it: the other call still does.
    StartLock third(viewer, 1);
    EXPECT_TRUE(third.waited());
}

#ifndef _WIN32
// What a stranger (or an accident) left where the lock file goes; the test holds a
// flock on it, so that a call that used it anyway would wait and time out.
enum class Planted { SymlinkToAFile, DanglingSymlink, Fifo, OtherUsersFile, Folder };

TEST(StartLock, APlantedLockFileIsNeitherUsedNorWaitedOn) {
    struct Case {
        const char* name;
        Planted planted;
    } cases[] = {
        {"a symlink to the victim's file", Planted::SymlinkToAFile},
        {"a symlink to nothing yet", Planted::DanglingSymlink},
        {"a FIFO", Planted::Fifo},
        {"another user's file", Planted::OtherUsersFile},
        {"a folder", Planted::Folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.planted == Planted::OtherUsersFile && geteuid() != 0)
            continue; // only root can give a file to another user
        TestFolder folder("start-lock");
        const std::string viewer = folder.file("orvane64.exe");
        const std::string lockFile = startlock::name(viewer);
        const std::string target = folder.file("precious");
        int held = -1;
        switch (c.planted) {
        case Planted::SymlinkToAFile:
            TestFolder::write(target, "the victim's own file");
            ASSERT_EQ(symlink(target.c_str(), lockFile.c_str()), 0);
            held = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
            break;
        case Planted::DanglingSymlink:
            ASSERT_EQ(symlink(target.c_str(), lockFile.c_str()), 0);
            break;
        case Planted::Fifo:
            ASSERT_EQ(mkfifo(lockFile.c_str(), 0600), 0);
            held = ::open(lockFile.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            break;
        case Planted::OtherUsersFile:
            TestFolder::write(lockFile, "");
            ASSERT_EQ(chown(lockFile.c_str(), 5102, 5102), 0);
            ASSERT_EQ(chmod(lockFile.c_str(), 0666), 0);
            held = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
            break;
        case Planted::Folder:
            ASSERT_EQ(mkdir(lockFile.c_str(), 0700), 0);
            break;
        }
        if (held >= 0) {
            ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
        }

        LogCapture log;
        {
            StartLock lock(viewer, 1);
            EXPECT_FALSE(lock.waited());
        }
        const std::string text = log.text();
        const std::string warning = "WARNING: The start lock " + lockFile + " could not be had (";
        EXPECT_NE(text.find(warning), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(")") + passedBy + "\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("Another call"), std::string::npos) << text;

        struct stat info {};
        if (c.planted == Planted::SymlinkToAFile) {
            EXPECT_EQ(TestFolder::read(target), "the victim's own file");
        } else if (c.planted == Planted::DanglingSymlink) {
            EXPECT_NE(lstat(target.c_str(), &info), 0) << "created through the symlink";
        } else if (c.planted == Planted::OtherUsersFile) {
            ASSERT_EQ(lstat(lockFile.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0666u) << "its mode was changed";
            EXPECT_EQ(info.st_uid, 5102u);
        }
        if (held >= 0)
            ::close(held);
    }
}
#endif

} // namespace
