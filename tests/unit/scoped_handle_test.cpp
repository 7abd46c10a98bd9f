// The owners close what they hold exactly once: at their end, not after it was
// given up or moved on, and never their kind's invalid value.
#ifdef _WIN32
#include "support/scoped_handle_win32.h"
#else
#include "support/file_descriptor_posix.h"

#include <cerrno>
#include <fcntl.h>
#endif

#include <gtest/gtest.h>

#include <utility>

namespace {

#ifdef _WIN32
using Owner = ScopedFileHandle;
using Raw = HANDLE;

Raw openSomething() {
    return CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

bool isOpen(Raw handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
}

void closeByHand(Raw handle) {
    CloseHandle(handle);
}

// Files are invalid as INVALID_HANDLE_VALUE, processes and threads as nullptr:
// each owner knows its own, so neither closes the other's "no handle".
TEST(ScopedHandles, EachKindKnowsItsInvalidValue) {
    EXPECT_FALSE(ScopedFileHandle(INVALID_HANDLE_VALUE).valid());
    EXPECT_FALSE(ScopedKernelHandle(nullptr).valid());
    EXPECT_FALSE(ScopedKernelHandle().valid());
    EXPECT_FALSE(ScopedFindHandle().valid());
    ScopedFileHandle none;
    EXPECT_TRUE(none.close());
}
#else
using Owner = FileDescriptor;
using Raw = int;

Raw openSomething() {
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool isOpen(Raw fd) {
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

void closeByHand(Raw fd) {
    ::close(fd);
}
#endif

TEST(ScopedHandles, ClosesAtItsEnd) {
    Raw raw = openSomething();
    {
        Owner owner(raw);
        ASSERT_TRUE(owner.valid());
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));
}

TEST(ScopedHandles, GivenUpIsLeftOpen) {
    Raw raw = openSomething();
    {
        Owner owner(raw);
        EXPECT_EQ(owner.release(), raw);
        EXPECT_FALSE(owner.valid());
    }
    EXPECT_TRUE(isOpen(raw));
    closeByHand(raw);
}

TEST(ScopedHandles, MovedOnIsClosedOnceByTheNewOwner) {
    Raw raw = openSomething();
    Owner second;
    {
        Owner first(raw);
        second = std::move(first);
        EXPECT_FALSE(first.valid());
    }
    EXPECT_TRUE(isOpen(raw));
    EXPECT_TRUE(second.close());
    EXPECT_FALSE(isOpen(raw));
    EXPECT_FALSE(second.valid());
}

TEST(ScopedHandles, ResetClosesTheOldAndHoldsTheNew) {
    Raw first = openSomething();
    Owner owner(first);
    Raw next = openSomething();
    owner.reset(next);
    EXPECT_FALSE(isOpen(first));
    EXPECT_TRUE(isOpen(next));
    EXPECT_EQ(owner.get(), next);
}

} // namespace
