// One small RAII owner for every kind of Win32 handle that the launcher and
// the patcher open, so that each is closed on every path of the function that
// opened it. Only <windows.h>: the handle types of a particular library (the
// launcher's WinHTTP handles) are declared beside their one user.
#pragma once

#include <windows.h>

#include <utility>

// Closer: a type with `static void close(T)` and `static T invalid()`.
template <typename T, typename Closer>
class UniqueHandle {
public:
    UniqueHandle() noexcept : value_(Closer::invalid()) {}
    explicit UniqueHandle(T value) noexcept : value_(value) {}
    ~UniqueHandle() { reset(); }

    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    T get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != Closer::invalid(); }

    // For APIs that return the handle through an out-parameter.
    T* put() noexcept
    {
        reset();
        return &value_;
    }

    T release() noexcept { return std::exchange(value_, Closer::invalid()); }

    void reset(T value = Closer::invalid()) noexcept
    {
        if (value_ != Closer::invalid())
            Closer::close(value_);
        value_ = value;
    }

private:
    T value_;
};

struct KernelHandleCloser {
    static HANDLE invalid() { return nullptr; }
    static void close(HANDLE h) { ::CloseHandle(h); }
};
// CreateFileW reports failure as INVALID_HANDLE_VALUE, not null.
struct FileHandleCloser {
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { ::CloseHandle(h); }
};
struct FindHandleCloser {
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { ::FindClose(h); }
};
struct RegKeyCloser {
    static HKEY invalid() { return nullptr; }
    static void close(HKEY h) { ::RegCloseKey(h); }
};
struct GdiObjectCloser {
    static HGDIOBJ invalid() { return nullptr; }
    static void close(HGDIOBJ h) { ::DeleteObject(h); }
};
// A memory device context from CreateCompatibleDC.
struct MemoryDcCloser {
    static HDC invalid() { return nullptr; }
    static void close(HDC h) { ::DeleteDC(h); }
};
struct LocalMemoryCloser {
    static HLOCAL invalid() { return nullptr; }
    static void close(HLOCAL h) { ::LocalFree(h); }
};

using UniqueKernelHandle = UniqueHandle<HANDLE, KernelHandleCloser>;
using UniqueFileHandle = UniqueHandle<HANDLE, FileHandleCloser>;
using UniqueFindHandle = UniqueHandle<HANDLE, FindHandleCloser>;
using UniqueRegKey = UniqueHandle<HKEY, RegKeyCloser>;
using UniqueGdiObject = UniqueHandle<HGDIOBJ, GdiObjectCloser>;
using UniqueLocalMemory = UniqueHandle<HLOCAL, LocalMemoryCloser>;
using UniqueMemoryDc = UniqueHandle<HDC, MemoryDcCloser>;

// Both handles of a started process, closed thread first.
class UniqueProcessInformation {
public:
    UniqueProcessInformation() noexcept : info_{} {}
    ~UniqueProcessInformation() { reset(); }
    UniqueProcessInformation(const UniqueProcessInformation&) = delete;
    UniqueProcessInformation& operator=(const UniqueProcessInformation&) = delete;

    PROCESS_INFORMATION* put() noexcept
    {
        reset();
        return &info_;
    }
    const PROCESS_INFORMATION& get() const noexcept { return info_; }

    void reset() noexcept
    {
        if (info_.hThread)
            ::CloseHandle(info_.hThread);
        if (info_.hProcess)
            ::CloseHandle(info_.hProcess);
        info_ = PROCESS_INFORMATION{};
    }

private:
    PROCESS_INFORMATION info_;
};
