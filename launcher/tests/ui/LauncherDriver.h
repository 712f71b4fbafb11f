// What the launcher run tests do as a player would: start the launcher, find
// its windows, read and press them, look at the registry value it keeps, hold
// a request at the update server, and take screenshots of the test display.
#pragma once

#include "common/win32/UniqueHandle.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// A file built beside the test program (the run files collected by the build).
std::wstring BesideTestProgram(const std::wstring& relativePath);

// Polls every few milliseconds until condition() holds; false after timeoutMs.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 20000);

// A launcher started with a command line in a working folder; one still
// running when the test ends is terminated (a failed test leaves no strays).
class LauncherProcess {
public:
    LauncherProcess(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder);
    ~LauncherProcess();
    LauncherProcess(const LauncherProcess&) = delete;
    LauncherProcess& operator=(const LauncherProcess&) = delete;

    bool started() const { return process_.get().hProcess != nullptr; }
    DWORD id() const { return process_.get().dwProcessId; }
    bool running() const;
    // False when it is still running after timeoutMs.
    bool waitForExit(DWORD& exitCode, DWORD timeoutMs = 30000);

private:
    UniqueProcessInformation process_;
};

// The top-level windows of one process, as the launcher makes them.
struct LauncherWindows {
    HWND splash = nullptr;          // class "Korvane", no caption
    HWND terms = nullptr;           // class "Korvane", titled "Korvane Launcher"
    std::vector<HWND> messageBoxes;  // class "#32770"
    std::vector<HWND> others;
};
LauncherWindows WindowsOf(DWORD processId);

struct MessageBoxContent {
    std::wstring title;
    std::wstring text;                  // the static control 0xFFFF
    std::vector<std::wstring> buttons;  // visible ones
};
MessageBoxContent ReadMessageBox(HWND box);

std::wstring ClassOf(HWND window);
std::wstring TextOf(HWND window);
// The first child of parent with the given class and text.
HWND ChildWindow(HWND parent, const std::wstring& className, const std::wstring& text);
// All children of parent with the given class.
std::vector<HWND> ChildWindows(HWND parent, const std::wstring& className);
// A child's rectangle in its parent's client coordinates.
RECT RectInParent(HWND child);
// Presses a push button the way a click does (posted BM_CLICK).
void Press(HWND button);

// HKCU "SOFTWARE\Korvane" value "EULA".
struct RegistryValue {
    bool present = false;
    DWORD type = REG_NONE;
    std::string data;
};
RegistryValue ReadTermsValue();
void WriteTermsValue(DWORD type, const std::string& data);
void DeleteTermsKey();

// Keeps the ui update server from answering a request for one file (a path
// below the test servers' root, e.g. L"launcher\\manifest.json") until
// released; the server marks the request's arrival. Released on destruction.
class HeldRequest {
public:
    explicit HeldRequest(const std::wstring& relativePath);
    ~HeldRequest();
    HeldRequest(const HeldRequest&) = delete;
    HeldRequest& operator=(const HeldRequest&) = delete;

    // True once the launcher's request is waiting at the server.
    bool waitUntilArrived(DWORD timeoutMs = 20000) const;
    void release();

private:
    std::wstring hold_;
    std::wstring arrived_;
};

// With no window manager on the test display, Wine's windows show no frame or
// caption unless Wine draws them itself: while this object lives, launchers
// started afterwards draw their own (registry HKCU\Software\Wine\X11 Driver,
// "Decorated" = "N"; the previous state is put back).
class WineDrawnFrames {
public:
    WineDrawnFrames();
    ~WineDrawnFrames();
    WineDrawnFrames(const WineDrawnFrames&) = delete;
    WineDrawnFrames& operator=(const WineDrawnFrames&) = delete;

private:
    RegistryValue previous_;
};

// A 24-bit bitmap read from a .bmp file.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels;  // top row first

    COLORREF at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
bool ReadBitmap(const std::wstring& path, Bitmap& bitmap);

// Asks the ui services for a screenshot of the whole test display, kept as
// <build>/artifacts/screenshots/<name>.png; the pixels come back in shot.
bool TakeScreenshot(const std::wstring& name, Bitmap& shot, std::string& error);
