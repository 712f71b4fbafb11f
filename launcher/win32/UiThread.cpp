// The UI thread: window class "Korvane", the splash picture and the terms
// dialog. The main thread reaches it only through a posted thread message,
// two events and ShowWindow on the splash.
#include "win32/UiThread.h"

#include "common/win32/UniqueHandle.h"
#include "core/TermsText.h"

#include <windows.h>

#include <atomic>

namespace {

// Posted to the UI thread (both parameters 0): put up the terms dialog.
constexpr UINT ShowTermsMessage = WM_USER + 1;

constexpr wchar_t kClassName[] = L"Korvane";
constexpr wchar_t kSplashFile[] = L"korvane.bmp";
constexpr wchar_t kTermsTitle[] = L"Korvane Launcher";
constexpr int kTermsWidth = 500;
constexpr int kTermsHeight = 400;
// Sent by CloseSplash to the splash itself: only the thread that created a
// window may destroy it.
constexpr UINT kDestroySplashMessage = WM_APP + 1;

// Shared with the main thread. The ids and handles the main thread reads are
// written before the event that it waits for is signalled.
std::atomic<DWORD> g_uiThreadId{0};
std::atomic<HANDLE> g_readyEvent{nullptr};
std::atomic<HWND> g_splash{nullptr};
std::atomic<HANDLE> g_answerEvent{nullptr};
std::atomic<bool> g_answer{false};

// UI thread only.
HBITMAP g_splashBitmap = nullptr;
HWND g_termsDialog = nullptr;
HWND g_label = nullptr;
HWND g_termsBox = nullptr;
HWND g_acceptButton = nullptr;
HWND g_cancelButton = nullptr;

// Run on the UI thread: its thread procedure, the window procedure of both
// windows, and the creation of the terms dialog.
DWORD WINAPI UiThreadMain(LPVOID);
LRESULT CALLBACK LauncherWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void CreateTermsDialog();

class WindowClassRegistration {
public:
    explicit WindowClassRegistration(HINSTANCE instance) : instance_(instance)
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = LauncherWndProc;
        windowClass.hInstance = instance;
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
        windowClass.lpszClassName = kClassName;
        registered_ = ::RegisterClassW(&windowClass) != 0;
    }
    ~WindowClassRegistration()
    {
        if (registered_)
            ::UnregisterClassW(kClassName, instance_);
    }
    WindowClassRegistration(const WindowClassRegistration&) = delete;
    WindowClassRegistration& operator=(const WindowClassRegistration&) = delete;

private:
    HINSTANCE instance_;
    bool registered_ = false;
};

class PaintScope {
public:
    explicit PaintScope(HWND window) : window_(window) { dc_ = ::BeginPaint(window, &paint_); }
    ~PaintScope() { ::EndPaint(window_, &paint_); }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;
    HDC dc() const { return dc_; }

private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC dc_ = nullptr;
};

SIZE BitmapSize(HBITMAP bitmap)
{
    BITMAP info{};
    ::GetObjectW(bitmap, sizeof(info), &info);
    return SIZE{info.bmWidth, info.bmHeight};
}

// Centred on the primary screen; each half drops its remainder.
POINT CentredOrigin(int width, int height)
{
    return POINT{::GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2, ::GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2};
}

void CreateSplashWindow(HINSTANCE instance)
{
    const SIZE size = BitmapSize(g_splashBitmap);
    const POINT origin = CentredOrigin(size.cx, size.cy);
    const HWND splash = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClassName, nullptr, WS_POPUP, origin.x,
                                          origin.y, size.cx, size.cy, nullptr, nullptr, instance, nullptr);
    // Stored before the first WM_PAINT, which LauncherWndProc tells by handle.
    g_splash = splash;
    if (!splash)
        return;
    ::ShowWindow(splash, SW_SHOW);
    ::UpdateWindow(splash);
}

void PaintSplash(HWND window)
{
    PaintScope paint(window);
    if (!g_splashBitmap)
        return;
    UniqueMemoryDc memory(::CreateCompatibleDC(paint.dc()));
    if (!memory)
        return;
    const HGDIOBJ previous = ::SelectObject(memory.get(), g_splashBitmap);
    const SIZE size = BitmapSize(g_splashBitmap);
    ::BitBlt(paint.dc(), 0, 0, size.cx, size.cy, memory.get(), 0, 0, SRCCOPY);
    ::SelectObject(memory.get(), previous);
}

void AnswerTerms(bool accepted)
{
    g_answer = accepted;
    if (const HANDLE answered = g_answerEvent.load())
        ::SetEvent(answered);
    if (g_termsDialog)
        ::DestroyWindow(g_termsDialog);
}

LRESULT SplashProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        PaintSplash(window);
        return 0;
    case WM_SETCURSOR:
        if (LOWORD(lParam) == HTCLIENT) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
            return TRUE;
        }
        break;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT TermsDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND: {
        const HWND control = reinterpret_cast<HWND>(lParam);
        if (control && control == g_acceptButton) {
            AnswerTerms(true);
            return 0;
        }
        if (control && control == g_cancelButton) {
            AnswerTerms(false);
            return 0;
        }
        break;
    }
    case WM_CLOSE:
        AnswerTerms(false);
        return 0;
    case WM_DESTROY:
        g_termsDialog = g_label = g_termsBox = g_acceptButton = g_cancelButton = nullptr;
        return 0;
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lParam) == g_label) {
            ::SetBkColor(reinterpret_cast<HDC>(wParam), RGB(0xFF, 0xFF, 0xFF));
            return reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
        }
        break;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

void RunMessageLoop()
{
    MSG message{};
    // GetMessageW gives -1 on failure: that ends the loop as well.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == nullptr && message.message == ShowTermsMessage) {
            CreateTermsDialog();
            continue;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

}  // namespace

void StartUiThread()
{
    // Without the ready event the splash handle could not be handed over
    // safely: run without a UI thread (no splash; the terms answer false).
    UniqueKernelHandle ready(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ready)
        return;
    g_readyEvent = ready.get();
    const UniqueKernelHandle thread(::CreateThread(nullptr, 0, UiThreadMain, nullptr, 0, nullptr));
    if (thread) {
        // A UI thread that ends before it is ready must not hang the launcher.
        const HANDLE waitFor[] = {ready.get(), thread.get()};
        ::WaitForMultipleObjects(2, waitFor, FALSE, INFINITE);
    }
    g_readyEvent = nullptr;
}

void ShowSplash()
{
    if (const HWND splash = g_splash.load())
        ::ShowWindow(splash, SW_SHOW);
}

void HideSplash()
{
    if (const HWND splash = g_splash.load())
        ::ShowWindow(splash, SW_HIDE);
}

void CloseSplash()
{
    const HWND splash = g_splash.exchange(nullptr);
    if (!splash)
        return;
    ::ShowWindow(splash, SW_HIDE);
    // Sent, not posted: the splash is gone when this returns, before any
    // message box of the main thread comes up.
    ::SendMessageW(splash, kDestroySplashMessage, 0, 0);
}

bool AskTermsAcceptance()
{
    UniqueKernelHandle answered(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!answered)
        return false;
    g_answer = false;
    g_answerEvent = answered.get();
    bool accepted = false;
    // Without a UI thread nobody could answer: waiting would hang for ever.
    const DWORD uiThread = g_uiThreadId.load();
    if (uiThread != 0 && ::PostThreadMessageW(uiThread, ShowTermsMessage, 0, 0)) {
        ::WaitForSingleObject(answered.get(), INFINITE);
        accepted = g_answer.load();
    }
    g_answerEvent = nullptr;
    return accepted;
}

namespace {

DWORD WINAPI UiThreadMain(LPVOID)
{
    g_uiThreadId = ::GetCurrentThreadId();
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const WindowClassRegistration windowClass(instance);
    const UniqueGdiObject bitmap(::LoadImageW(nullptr, kSplashFile, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    g_splashBitmap = static_cast<HBITMAP>(bitmap.get());
    if (bitmap)
        CreateSplashWindow(instance);

    // The queue must exist before the main thread can post ShowTermsMessage,
    // also when no window was created.
    MSG peeked{};
    ::PeekMessageW(&peeked, nullptr, 0, 0, PM_NOREMOVE);
    if (const HANDLE ready = g_readyEvent.load())
        ::SetEvent(ready);

    RunMessageLoop();

    if (const HWND splash = g_splash.exchange(nullptr))
        ::DestroyWindow(splash);
    if (g_termsDialog)
        ::DestroyWindow(g_termsDialog);
    g_splashBitmap = nullptr;
    return 0;
}

void CreateTermsDialog()
{
    // Created at most once per run.
    if (g_termsDialog)
        return;
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const HGDIOBJ font = ::GetStockObject(DEFAULT_GUI_FONT);
    const POINT origin = CentredOrigin(kTermsWidth, kTermsHeight);
    g_termsDialog = ::CreateWindowExW(WS_EX_DLGMODALFRAME, kClassName, kTermsTitle, WS_CAPTION | WS_SYSMENU, origin.x,
                                      origin.y, kTermsWidth, kTermsHeight, nullptr, nullptr, instance, nullptr);
    // Nobody could answer a dialog that is not there, or one without its
    // buttons or text: the terms count as not accepted rather than leaving
    // the main thread waiting with the single-instance mutex held.
    if (!g_termsDialog) {
        AnswerTerms(false);
        return;
    }

    struct Control {
        HWND* handle;
        DWORD extendedStyle;
        const wchar_t* className;
        DWORD style;
        const wchar_t* text;
        int x, y, width, height;
    };
    constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
    const Control controls[] = {
        {&g_label, 0, L"STATIC", kChild, L"To install Korvane you must accept the terms of the EULA:", 10, 10, 460, 20},
        {&g_termsBox, WS_EX_CLIENTEDGE, L"EDIT", kChild | WS_VSCROLL | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE,
         kTermsText, 10, 35, 460, 280},
        {&g_acceptButton, 0, L"BUTTON", kChild, L"I Accept", 280, 330, 90, 25},
        {&g_cancelButton, 0, L"BUTTON", kChild, L"Cancel", 380, 330, 90, 25},
    };
    for (const Control& control : controls) {
        *control.handle = ::CreateWindowExW(control.extendedStyle, control.className, control.text, control.style,
                                            control.x, control.y, control.width, control.height, g_termsDialog,
                                            nullptr, instance, nullptr);
        if (!*control.handle) {
            AnswerTerms(false);
            return;
        }
        ::SendMessageW(*control.handle, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    ::ShowWindow(g_termsDialog, SW_SHOW);
    ::UpdateWindow(g_termsDialog);
}

LRESULT CALLBACK LauncherWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kDestroySplashMessage) {
        ::DestroyWindow(window);
        return 0;
    }
    if (window == g_splash.load())
        return SplashProc(window, message, wParam, lParam);
    if (window == g_termsDialog)
        return TermsDialogProc(window, message, wParam, lParam);
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace
