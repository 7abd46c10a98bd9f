// An owner of one operating-system handle that closes it when it ends. The
// traits name the handle type, its invalid value and how it is closed, so that
// each kind (a descriptor, a HANDLE that is invalid as INVALID_HANDLE_VALUE or
// as nullptr, a search handle) gets its own owner type.
#pragma once

#include <utility>

template <typename Traits> class ScopedHandle {
  public:
    using Handle = typename Traits::Handle;

    ScopedHandle() = default;
    explicit ScopedHandle(Handle handle) : handle_(handle) {}
    ~ScopedHandle() { reset(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        reset(other.release());
        return *this;
    }

    Handle get() const { return handle_; }
    bool valid() const { return handle_ != Traits::invalid(); }
    explicit operator bool() const { return valid(); }

    // Gives the handle up without closing it.
    Handle release() { return std::exchange(handle_, Traits::invalid()); }

    void reset(Handle handle = Traits::invalid()) {
        if (valid())
            Traits::close(handle_);
        handle_ = handle;
    }

    // Closes the handle now; false when the close failed (for a file, data
    // that may not have reached it).
    bool close() {
        bool closed = !valid() || Traits::close(handle_);
        handle_ = Traits::invalid();
        return closed;
    }

  private:
    Handle handle_ = Traits::invalid();
};
