// The test driver's side of the launcher's windows, registry value, update
// server and screenshots (see LauncherDriver.h).
#include "LauncherDriver.h"

#include "support/TestServers.h"

#include <cstring>

#ifndef UI_SCREENSHOTS_RELATIVE
#error "UI_SCREENSHOTS_RELATIVE: the screenshot folder relative to the test program"
#endif

namespace {

constexpr wchar_t kTermsKey[] = L"SOFTWARE\\Korvane";
constexpr wchar_t kTermsValue[] = L"EULA";
constexpr wchar_t kWineX11Key[] = L"Software\\Wine\\X11 Driver";
constexpr wchar_t kDecoratedValue[] = L"Decorated";

// Reads a value of the current user as raw bytes, terminators included. present is set only after
// both queries succeed, so a missing key and a missing value look the same to the caller.
RegistryValue ReadValue(const wchar_t* keyName, const wchar_t* valueName)
{
    RegistryValue value;
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, keyName, 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return value;
    const UniqueRegKey key(opened);
    DWORD size = 0;
    if (::RegQueryValueExW(key.get(), valueName, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS)
        return value;
    value.data.resize(size);
    if (::RegQueryValueExW(key.get(), valueName, nullptr, &value.type, reinterpret_cast<BYTE*>(&value.data[0]),
                           &size) != ERROR_SUCCESS)
        return value;
    // The second query reports the bytes it really copied, which may be fewer than the first one
    // announced.
    value.data.resize(size);
    value.present = true;
    return value;
}

// Creates the key if needed and stores the bytes as they are: for REG_SZ the caller supplies
// UTF-16 text with its two-byte terminator. Failures are not reported.
void WriteValue(const wchar_t* keyName, const wchar_t* valueName, DWORD type, const std::string& data)
{
    HKEY created = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, keyName, 0, nullptr, 0, KEY_WRITE, nullptr, &created, nullptr) !=
        ERROR_SUCCESS)
        return;
    const UniqueRegKey key(created);
    ::RegSetValueExW(key.get(), valueName, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                     static_cast<DWORD>(data.size()));
}

std::wstring TestProgramFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L'\\'));
}

// Widens the path one byte at a time, so the macro must hold plain ASCII. Slashes become
// backslashes on the way.
std::wstring ScreenshotFolder()
{
    std::wstring relative;
    for (const char* c = UI_SCREENSHOTS_RELATIVE; *c; ++c)
        relative += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return BesideTestProgram(relative);
}

}  // namespace

std::wstring BesideTestProgram(const std::wstring& relativePath)
{
    return TestProgramFolder() + L"\\" + relativePath;
}

// Tests the condition before the clock, so it runs at least once even with a timeout of 0, and
// once more after the last sleep. The condition runs on the calling thread; the time it takes
// itself can carry the wait past the deadline.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs)
{
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition())
            return true;
        if (::GetTickCount64() >= deadline)
            return false;
        ::Sleep(5);
    }
}

LauncherProcess::LauncherProcess(const std::wstring& program, const std::wstring& arguments,
                                 const std::wstring& folder)
{
    // The quotes keep a program path with spaces in one piece. The arguments are appended
    // unchanged, so the caller quotes those that need it.
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!arguments.empty())
        commandLine += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // A failed start leaves process_ empty instead of throwing; running() and waitForExit() ask
    // started() before they touch the handle.
    if (!::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                          process_.put()))
        process_.reset();
}

LauncherProcess::~LauncherProcess()
{
    // A launcher still running when the test ends is stopped here, so it cannot show windows or
    // hold files during the next test. The wait is needed because TerminateProcess returns before
    // the process is gone.
    if (running()) {
        ::TerminateProcess(process_.get().hProcess, 99);
        ::WaitForSingleObject(process_.get().hProcess, 10000);
    }
}

bool LauncherProcess::running() const
{
    // A wait of 0 ms is a poll: WAIT_TIMEOUT means the handle is not signalled yet, so the process
    // still runs.
    return started() && ::WaitForSingleObject(process_.get().hProcess, 0) == WAIT_TIMEOUT;
}

// Unlike RunAndWait, a timeout leaves the process running, so the caller may wait again.
bool LauncherProcess::waitForExit(DWORD& exitCode, DWORD timeoutMs)
{
    if (!started() || ::WaitForSingleObject(process_.get().hProcess, timeoutMs) != WAIT_OBJECT_0)
        return false;
    return ::GetExitCodeProcess(process_.get().hProcess, &exitCode) != 0;
}

// Sorts the top-level windows of one process at this moment, hidden ones included; call it again
// to see later changes. EnumWindows takes a plain function pointer, so the lambda captures nothing
// and gets its state through the LPARAM.
LauncherWindows WindowsOf(DWORD processId)
{
    struct Search {
        DWORD processId;
        LauncherWindows found;
    } search{processId, {}};
    ::EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner != search.processId)
                return TRUE;
            // "#32770" is the system's dialog class, which message boxes use. The splash and the
            // terms window share a class, so the missing caption tells the splash apart first, and
            // the title then identifies the terms window. A captioned "Korvane" window with
            // another title goes to others.
            const std::wstring className = ClassOf(window);
            if (className == L"#32770")
                search.found.messageBoxes.push_back(window);
            else if (className == L"Korvane" && (::GetWindowLongW(window, GWL_STYLE) & WS_CAPTION) == 0)
                search.found.splash = window;
            else if (className == L"Korvane" && TextOf(window) == L"Korvane Launcher")
                search.found.terms = window;
            else
                search.found.others.push_back(window);
            // TRUE keeps the enumeration going; FALSE would end it at this window.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Empty when the window is already gone.
std::wstring ClassOf(HWND window)
{
    wchar_t name[256] = {};
    const int length = ::GetClassNameW(window, name, 256);
    return std::wstring(name, length > 0 ? length : 0);
}

std::wstring TextOf(HWND window)
{
    // WM_GETTEXT with a time limit: a window of a stopped process must not
    // hang the driver.
    const DWORD_PTR capacity = 8192;
    // The capacity counts the terminator, so at most 8191 characters arrive; copied leaves the
    // terminator out.
    std::wstring text(capacity, L'\0');
    DWORD_PTR copied = 0;
    // A window that does not answer gives an empty text, just like one without text.
    if (!::SendMessageTimeoutW(window, WM_GETTEXT, capacity, reinterpret_cast<LPARAM>(&text[0]), SMTO_ABORTIFHUNG,
                               5000, &copied))
        return {};
    text.resize(copied);
    return text;
}

// Returns the first match, or null. The text must match exactly, including case and any "&" that
// marks a shortcut: "Yes" does not find "&Yes".
HWND ChildWindow(HWND parent, const std::wstring& className, const std::wstring& text)
{
    for (HWND child : ChildWindows(parent, className)) {
        if (TextOf(child) == text)
            return child;
    }
    return nullptr;
}

// EnumChildWindows also visits children of children, so nested controls are found too. Class names
// compare without case, as Windows treats them: "Button" finds "BUTTON".
std::vector<HWND> ChildWindows(HWND parent, const std::wstring& className)
{
    struct Search {
        const std::wstring* className;
        std::vector<HWND> found;
    } search{&className, {}};
    ::EnumChildWindows(
        parent,
        [](HWND child, LPARAM parameter) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(parameter);
            if (_wcsicmp(ClassOf(child).c_str(), search.className->c_str()) == 0)
                search.found.push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Converts both corners from screen coordinates to the parent's client area. With that area
// starting at (100, 50) on the screen, a child at (110, 70) gets left 10 and top 20.
RECT RectInParent(HWND child)
{
    RECT rect{};
    ::GetWindowRect(child, &rect);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Posted, not sent: a click that opens a message box would otherwise block the driver until that
// box closes, and the driver is the one that has to close it.
void Press(HWND button)
{
    ::PostMessageW(button, BM_CLICK, 0, 0);
}

MessageBoxContent ReadMessageBox(HWND box)
{
    MessageBoxContent content;
    content.title = TextOf(box);
    // The message text is in the control with the id 0xFFFF; without such a control, text stays
    // empty.
    if (const HWND text = ::GetDlgItem(box, 0xFFFF))
        content.text = TextOf(text);
    for (HWND button : ChildWindows(box, L"Button")) {
        if (::IsWindowVisible(button))
            content.buttons.push_back(TextOf(button));
    }
    return content;
}

RegistryValue ReadTermsValue()
{
    return ReadValue(kTermsKey, kTermsValue);
}

void WriteTermsValue(DWORD type, const std::string& data)
{
    WriteValue(kTermsKey, kTermsValue, type, data);
}

// The first call empties the key, since RegDeleteKeyW refuses a key that has subkeys. Results are
// ignored, so a key that is already missing is fine.
void DeleteTermsKey()
{
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kTermsKey);
    ::RegDeleteKeyW(HKEY_CURRENT_USER, kTermsKey);
}

// The old value is read in the initializer, before the body overwrites it, so that the destructor
// can put it back. The setting lives in the user's registry and would otherwise outlast the test.
WineDrawnFrames::WineDrawnFrames() : previous_(ReadValue(kWineX11Key, kDecoratedValue))
{
    // "N" and its terminator in UTF-16, 4 bytes. The length is passed because the string would
    // otherwise end at the first zero byte.
    WriteValue(kWineX11Key, kDecoratedValue, REG_SZ, std::string("N\0\0\0", 4));
}

WineDrawnFrames::~WineDrawnFrames()
{
    // An earlier value returns with its own type and bytes. If there was none, only the value is
    // deleted and the key stays.
    if (previous_.present) {
        WriteValue(kWineX11Key, kDecoratedValue, previous_.type, previous_.data);
        return;
    }
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kWineX11Key, 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS)
        return;
    const UniqueRegKey key(opened);
    ::RegDeleteValueW(key.get(), kDecoratedValue);
}

// Two files beside the requested one carry the signals: ".hold" exists until release(), and
// ".held" is what waitUntilArrived() looks for. A ".held" left from an earlier run is deleted
// first, or the wait would end at once. Create the object before the request is made.
HeldRequest::HeldRequest(const std::wstring& relativePath)
    : hold_(TestServerRoot() + L"\\" + relativePath + L".hold"),
      arrived_(TestServerRoot() + L"\\" + relativePath + L".held")
{
    ::DeleteFileW(arrived_.c_str());
    WriteFileBytes(hold_, "");
}

HeldRequest::~HeldRequest()
{
    // Releasing a second time is harmless: deleting a missing file just fails.
    release();
    ::DeleteFileW(arrived_.c_str());
}

bool HeldRequest::waitUntilArrived(DWORD timeoutMs) const
{
    return WaitUntil([this] { return FileExists(arrived_); }, timeoutMs);
}

void HeldRequest::release()
{
    ::DeleteFileW(hold_.c_str());
}

// Accepts uncompressed 24-bit bitmaps only. The 54 bytes are the 14-byte file header and the
// 40-byte info header. The caller's bitmap is not touched until all checks have passed.
bool ReadBitmap(const std::wstring& path, Bitmap& bitmap)
{
    std::string bytes;
    if (!ReadFileBytes(path, bytes) || bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0)
        return false;
    // Copies instead of casting because header fields such as the one at offset 10 are not
    // aligned. value starts at 0, so a 2-byte field leaves the upper half clear.
    auto number = [&bytes](std::size_t offset, std::size_t size) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data() + offset, size);
        return value;
    };
    const std::uint32_t offset = number(10, 4);
    const auto width = static_cast<std::int32_t>(number(18, 4));
    const auto rawHeight = static_cast<std::int32_t>(number(22, 4));
    // A positive height means the bottom row is stored first, a negative one the top row.
    const bool bottomUp = rawHeight > 0;
    const std::int32_t height = bottomUp ? rawHeight : -rawHeight;
    if (number(28, 2) != 24 || number(30, 4) != BI_RGB || width <= 0 || height <= 0)
        return false;
    // Each stored row is padded to a multiple of 4 bytes: a width of 5 needs 15 and takes 16.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    if (bytes.size() < offset + stride * height)
        return false;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.pixels.resize(static_cast<std::size_t>(width) * height);
    for (std::int32_t y = 0; y < height; ++y) {
        // pixels runs from the top row down. In a bottom-up file of height 3, y = 0 reads stored
        // row 2.
        const std::size_t row = offset + stride * (bottomUp ? height - 1 - y : y);
        for (std::int32_t x = 0; x < width; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + row + 3 * x);
            // The file stores blue, green, red; RGB takes them the other way round.
            bitmap.pixels[static_cast<std::size_t>(y) * width + x] = RGB(p[2], p[1], p[0]);
        }
    }
    return true;
}

// Asks another process for the picture through files sharing one base name: ".request" goes out,
// ".done" or ".failed" comes back, and the pixels are in ".bmp".
bool TakeScreenshot(const std::wstring& name, Bitmap& shot, std::string& error)
{
    const std::wstring base = ScreenshotFolder() + L"\\" + name;
    // Old answers must go before the request is written, or the wait below would take them for the
    // new one.
    for (const wchar_t* suffix : {L".done", L".failed", L".bmp"})
        ::DeleteFileW((base + suffix).c_str());
    ::CreateDirectoryW(ScreenshotFolder().c_str(), nullptr);
    if (!WriteFileBytes(base + L".request", "")) {
        error = "cannot ask the ui services for a screenshot (is the fixture ui_services up?)";
        return false;
    }
    if (!WaitUntil([&] { return FileExists(base + L".done") || FileExists(base + L".failed"); })) {
        error = "the ui services took no screenshot within 20 s";
        return false;
    }
    // The ".failed" file holds the reason, which is read straight into error and then given its
    // prefix.
    if (FileExists(base + L".failed")) {
        ReadFileBytes(base + L".failed", error);
        error = "screenshot failed: " + error;
        return false;
    }
    // Read before the files are deleted; they go whether or not reading worked.
    const bool read = ReadBitmap(base + L".bmp", shot);
    // The PNG is the artifact; the bitmap was only the driver's copy.
    ::DeleteFileW((base + L".bmp").c_str());
    ::DeleteFileW((base + L".done").c_str());
    if (!read)
        error = "the screenshot bitmap could not be read";
    return read;
}
