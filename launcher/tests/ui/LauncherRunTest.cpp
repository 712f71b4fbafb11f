// The built launcher as a player meets it: a test copy of Wexmoor, named
// torvessa_KV.exe beside a game stand-in and a client host, talking to a
// loopback update server. The driver finds its windows, presses their
// buttons and reads what the run leaves behind.
#include "LauncherDriver.h"

#include "../launch/RecordFile.h"
#include "core/Sha1.h"
#include "core/Sha1Hex.h"
#include "core/TermsText.h"
#include "support/TestServers.h"
#include "win32/FileDigests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifndef UI_LAUNCH_TOKEN
#error "UI_LAUNCH_TOKEN: the launch token the patcher passes"
#endif

namespace {

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr wchar_t kLauncherManifest[] = L"launcher\\manifest.json";
constexpr wchar_t kLibraryOnServer[] = L"ui\\VUVozero.dll";

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

std::string DwordBytes(DWORD value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

std::string HexOf(const std::string& bytes)
{
    Sha1 sha1;
    sha1.update(bytes.data(), bytes.size());
    return Narrow(Sha1ToHex(sha1.finish()));
}

void WriteServerFile(const std::wstring& relativePath, const std::string& bytes)
{
    const std::wstring path = TestServerRoot() + L"\\" + relativePath;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(WriteFileBytes(path, bytes)) << Narrow(path);
}

std::string Manifest(const std::string& sha1, const std::wstring& url)
{
    return "{\"sha1\": \"" + sha1 + "\", \"url\": \"" + Narrow(url) + "\"}";
}

int TextWidthInGuiFont(const std::wstring& text)
{
    const HDC screen = ::GetDC(nullptr);
    const HGDIOBJ previous = ::SelectObject(screen, ::GetStockObject(DEFAULT_GUI_FONT));
    SIZE size{};
    ::GetTextExtentPoint32W(screen, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(screen, previous);
    ::ReleaseDC(nullptr, screen);
    return size.cx;
}

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Describe(const RECT& r)
{
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ")-(" + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + ")";
}

// Wine's library load order for the launchers started while the object
// lives: native first, as Windows searches, for the given libraries. Set per
// program in the registry (HKCU\Software\Wine\AppDefaults\<program>\
// DllOverrides): a Windows process cannot hand WINEDLLOVERRIDES on to the
// processes it starts.
class WineNativeFirst {
public:
    WineNativeFirst(const std::wstring& program, const std::vector<std::wstring>& libraries)
        : key_(L"Software\\Wine\\AppDefaults\\" + program + L"\\DllOverrides")
    {
        HKEY created = nullptr;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &created,
                              nullptr) != ERROR_SUCCESS)
            return;
        const UniqueRegKey key(created);
        static const wchar_t kOrder[] = L"native,builtin";
        for (const std::wstring& library : libraries)
            ok_ &= ::RegSetValueExW(key.get(), library.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(kOrder),
                                    sizeof(kOrder)) == ERROR_SUCCESS;
    }
    ~WineNativeFirst() { ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }
    WineNativeFirst(const WineNativeFirst&) = delete;
    WineNativeFirst& operator=(const WineNativeFirst&) = delete;

    bool ok() const { return ok_; }

private:
    std::wstring key_;
    bool ok_ = true;
};

class LauncherRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { frames_ = std::make_unique<WineDrawnFrames>(); }
    static void TearDownTestSuite() { frames_.reset(); }

    void SetUp() override
    {
        DeleteTermsKey();
        folder_ = FreshTestFolder(L"ui-run");
        launcher_ = folder_ + L"\\torvessa_KV.exe";
        game_ = folder_ + L"\\torvessa.exe";
        for (const auto& [from, to] : {std::pair{L"run-files\\torvessa_KV.exe", launcher_},
                                       std::pair{L"run-files\\torvessa.exe", game_},
                                       std::pair{L"run-files\\korvane.bmp", folder_ + L"\\korvane.bmp"},
                                       std::pair{L"run-files\\host.exe", folder_ + L"\\client\\host.exe"}}) {
            std::filesystem::create_directories(std::filesystem::path(to).parent_path());
            ASSERT_TRUE(::CopyFileW(BesideTestProgram(from).c_str(), to.c_str(), FALSE)) << Narrow(from);
        }
        // The update server: this launcher is current, and the stub manifest
        // of the client host names the library the server holds.
        ASSERT_TRUE(ReadFileBytes(BesideTestProgram(L"run-files\\library.dll"), library_));
        library_ += "Korvane client library for the launcher run tests\n" + PatternBytes(4096);
        WriteServerFile(kLibraryOnServer, library_);
        publishLauncherManifest(Narrow(Sha1ToHex(Sha1OfFile(launcher_))), L"/status/404");
        publishStubManifest(HexOf(library_), updateOrigin() + L"/ui/VUVozero.dll");
    }

    void TearDown() override
    {
        DeleteTermsKey();
        // A game started by the run may still be on its way out: its files
        // stay locked until it has gone.
        WaitUntil([this] {
            std::error_code error;
            std::filesystem::remove_all(folder_, error);
            return !error;
        });
    }

    // The origin compiled into the test copy: the ui services listen there.
    static std::wstring updateOrigin() { return L"https://localhost:" + Widen(UI_UPDATE_PORT); }

    void publishLauncherManifest(const std::string& sha1, const std::wstring& url)
    {
        WriteServerFile(kLauncherManifest, Manifest(sha1, url));
    }

    void publishStubManifest(const std::string& sha1, const std::wstring& url)
    {
        const std::wstring code = Sha1ToHex(Sha1OfCodeSection(folder_ + L"\\client\\host.exe"));
        WriteServerFile(L"stub\\" + code + L"\\manifest.json", Manifest(sha1, url));
    }

    std::unique_ptr<LauncherProcess> start()
    {
        auto process = std::make_unique<LauncherProcess>(launcher_, forwarded(), folder_);
        EXPECT_TRUE(process->started());
        return process;
    }

    static std::wstring forwarded() { return L"--" + Widen(UI_LAUNCH_TOKEN) + L" \"two words\""; }

    HWND waitForTerms(const LauncherProcess& process)
    {
        HWND terms = nullptr;
        EXPECT_TRUE(WaitUntil([&] { return (terms = WindowsOf(process.id()).terms) != nullptr || !process.running(); }));
        EXPECT_NE(terms, nullptr) << "no terms dialog came up";
        return terms;
    }

    HWND waitForVisibleSplash(const LauncherProcess& process)
    {
        HWND splash = nullptr;
        EXPECT_TRUE(WaitUntil([&] {
            splash = WindowsOf(process.id()).splash;
            return (splash && ::IsWindowVisible(splash)) || !process.running();
        }));
        EXPECT_TRUE(splash && ::IsWindowVisible(splash)) << "no visible splash";
        return splash;
    }

    // A run that ends with one message box: only that box (the splash is gone
    // by then, no terms dialog), with its title, its text and an OK button
    // alone; pressing OK ends the process with exit code 1.
    void expectOnlyMessageBox(LauncherProcess& process, HWND splash, const std::wstring& title,
                              const std::wstring& text)
    {
        LauncherWindows windows;
        ASSERT_TRUE(WaitUntil([&] {
            windows = WindowsOf(process.id());
            return !windows.messageBoxes.empty() || !process.running();
        }));
        ASSERT_EQ(windows.messageBoxes.size(), 1u);
        EXPECT_FALSE(splash && ::IsWindow(splash)) << "the splash still exists under the message box";
        EXPECT_EQ(windows.splash, nullptr);
        EXPECT_EQ(windows.terms, nullptr);
        const MessageBoxContent box = ReadMessageBox(windows.messageBoxes[0]);
        EXPECT_EQ(box.title, title);
        EXPECT_EQ(box.text, text);
        EXPECT_EQ(box.buttons, std::vector<std::wstring>{L"OK"});
        Press(ChildWindow(windows.messageBoxes[0], L"Button", L"OK"));
        expectExit(process, 1);
    }

    // The game stand-in records its start beside itself.
    Record expectGameStarted()
    {
        Record record;
        EXPECT_TRUE(WaitForRecord(game_ + L".record", record, 20000)) << "the game was not started";
        return record;
    }

    static void expectExit(LauncherProcess& process, DWORD expected)
    {
        DWORD exitCode = 0;
        ASSERT_TRUE(process.waitForExit(exitCode)) << "the launcher did not end";
        EXPECT_EQ(exitCode, expected);
    }

    static std::unique_ptr<WineDrawnFrames> frames_;
    std::wstring folder_;
    std::wstring launcher_;
    std::wstring game_;
    std::string library_;
};

std::unique_ptr<WineDrawnFrames> LauncherRun::frames_;

// ---------------------------------------------------------------------------
// One launcher per Windows login

TEST_F(LauncherRun, SecondInstanceOnlyShowsTheInformationBox)
{
    auto first = start();
    const HWND terms = waitForTerms(*first);
    ASSERT_NE(terms, nullptr);

    auto second = start();
    expectOnlyMessageBox(*second, nullptr, L"Korvane Launcher", L"Another instance is already running");

    Press(ChildWindow(terms, L"Button", L"Cancel"));
    expectExit(*first, 1);
    EXPECT_FALSE(ReadTermsValue().present);
}

// ---------------------------------------------------------------------------
// The terms, once per Windows user

TEST_F(LauncherRun, TermsDialogComesUpWithItsControlsWhileTheSplashIsHidden)
{
    auto launcher = start();
    const HWND terms = waitForTerms(*launcher);
    ASSERT_NE(terms, nullptr);

    // The splash was put up before the terms check and is hidden under it.
    const HWND splash = WindowsOf(launcher->id()).splash;
    ASSERT_NE(splash, nullptr);
    EXPECT_FALSE(::IsWindowVisible(splash));

    RECT frame{};
    ::GetWindowRect(terms, &frame);
    EXPECT_TRUE(SameRect(frame, RECT{kScreenWidth / 2 - 250, kScreenHeight / 2 - 200, kScreenWidth / 2 + 250,
                                     kScreenHeight / 2 + 200}))
        << Describe(frame);
    const LONG style = ::GetWindowLongW(terms, GWL_STYLE);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU), WS_CAPTION | WS_SYSMENU);
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
    EXPECT_TRUE(::GetWindowLongW(terms, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);

    struct Expected {
        const wchar_t* className;
        const wchar_t* text;
        RECT rect;
        LONG style;
    };
    constexpr LONG kChild = WS_CHILD | WS_VISIBLE;
    const Expected controls[] = {
        {L"Static", L"To install Korvane you must accept the terms of the EULA:", {10, 10, 470, 30}, kChild},
        {L"Edit", kTermsText, {10, 35, 470, 315}, kChild | WS_VSCROLL | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE},
        {L"Button", L"I Accept", {280, 330, 370, 355}, kChild},
        {L"Button", L"Cancel", {380, 330, 470, 355}, kChild},
    };
    for (const Expected& expected : controls) {
        SCOPED_TRACE(Narrow(expected.className) + " " + Narrow(std::wstring(expected.text).substr(0, 20)));
        const HWND control = ChildWindow(terms, expected.className, expected.text);
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(SameRect(RectInParent(control), expected.rect)) << Describe(RectInParent(control));
        // No tab stop, no default button: the styles are exactly these.
        EXPECT_EQ(::GetWindowLongW(control, GWL_STYLE) & ~WS_CLIPSIBLINGS, expected.style);
    }
    const HWND textBox = ChildWindow(terms, L"Edit", kTermsText);
    ASSERT_NE(textBox, nullptr);
    EXPECT_TRUE(::GetWindowLongW(textBox, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    EXPECT_EQ(::SendMessageW(textBox, EM_GETFIRSTVISIBLELINE, 0, 0), 0) << "the text box opens at the title line";

    // On screen: the label stands on white, not on the grey that statics get
    // by default, and its text is as wide as DEFAULT_GUI_FONT makes it (the
    // font cannot be asked for across processes under Wine).
    Bitmap shot;
    std::string error;
    ASSERT_TRUE(TakeScreenshot(L"terms-dialog", shot, error)) << error;
    RECT label = controls[0].rect;
    ::MapWindowPoints(terms, HWND_DESKTOP, reinterpret_cast<POINT*>(&label), 2);
    EXPECT_EQ(shot.at(label.right - 5, label.top + 5), RGB(255, 255, 255));
    int inkRight = label.left;
    for (int y = label.top; y < label.bottom; ++y) {
        for (int x = label.left; x < label.right; ++x) {
            if (shot.at(x, y) != RGB(255, 255, 255))
                inkRight = std::max(inkRight, x + 1);
        }
    }
    // The ink ends a few pixels short of the advance width (the colon's own
    // spacing); the System font would be some hundred pixels wider.
    const int guiFontWidth = TextWidthInGuiFont(controls[0].text);
    EXPECT_LE(inkRight - label.left, guiFontWidth);
    EXPECT_GE(inkRight - label.left, guiFontWidth - 6);

    Press(ChildWindow(terms, L"Button", L"Cancel"));
    expectExit(*launcher, 1);
}

TEST_F(LauncherRun, DecliningTheTermsEndsTheRunAndStoresNothing)
{
    const struct {
        const char* how;
        void (*answer)(HWND terms);
    } ways[] = {
        {"Cancel", [](HWND terms) { Press(ChildWindow(terms, L"Button", L"Cancel")); }},
        {"close box", [](HWND terms) { ::PostMessageW(terms, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        auto launcher = start();
        const HWND terms = waitForTerms(*launcher);
        ASSERT_NE(terms, nullptr);
        way.answer(terms);
        expectExit(*launcher, 1);
        EXPECT_FALSE(ReadTermsValue().present);
        EXPECT_FALSE(FileExists(game_ + L".record")) << "the game was started";
    }
}

TEST_F(LauncherRun, AcceptingTheTermsStoresThemAndBringsTheSplashBack)
{
    HeldRequest manifest(kLauncherManifest);
    auto launcher = start();
    const HWND terms = waitForTerms(*launcher);
    ASSERT_NE(terms, nullptr);

    // Enter and Escape, to the dialog and to each control: nothing answers.
    std::vector<HWND> targets = {terms};
    for (const wchar_t* className : {L"Static", L"Edit", L"Button"}) {
        for (HWND control : ChildWindows(terms, className))
            targets.push_back(control);
    }
    for (HWND target : targets) {
        for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
            ::PostMessageW(target, WM_KEYDOWN, key, 1);
            ::PostMessageW(target, WM_KEYUP, key, 0xC0000001);
        }
    }
    ::Sleep(500);
    ASSERT_TRUE(::IsWindow(terms)) << "a key answered the terms";
    ASSERT_TRUE(launcher->running());
    EXPECT_FALSE(ReadTermsValue().present);

    Press(ChildWindow(terms, L"Button", L"I Accept"));
    // The acceptance is stored before the run goes on to the update server.
    ASSERT_TRUE(manifest.waitUntilArrived());
    const RegistryValue stored = ReadTermsValue();
    EXPECT_TRUE(stored.present);
    EXPECT_EQ(stored.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(stored.data, DwordBytes(1));
    EXPECT_FALSE(::IsWindow(terms));
    EXPECT_NE(waitForVisibleSplash(*launcher), nullptr);

    manifest.release();
    expectExit(*launcher, 0);
    expectGameStarted();
}

TEST_F(LauncherRun, StoredTermsValueCountsOnlyAsTheNumberOne)
{
    const struct {
        const char* name;
        DWORD type;
        std::string data;
        bool accepted;
    } values[] = {
        {"REG_DWORD 0", REG_DWORD, DwordBytes(0), false},
        {"REG_SZ \"1\"", REG_SZ, std::string("1\0\0\0", 4), false},
        {"REG_BINARY 01 00 00 00", REG_BINARY, std::string("\x01\0\0\0", 4), true},
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value.name);
        WriteTermsValue(value.type, value.data);
        HeldRequest manifest(kLauncherManifest);
        auto launcher = start();
        if (value.accepted) {
            // Past the terms check with no dialog ever put up.
            ASSERT_TRUE(manifest.waitUntilArrived());
            EXPECT_EQ(WindowsOf(launcher->id()).terms, nullptr);
            manifest.release();
            expectExit(*launcher, 0);
            expectGameStarted();
        } else {
            const HWND terms = waitForTerms(*launcher);
            ASSERT_NE(terms, nullptr);
            Press(ChildWindow(terms, L"Button", L"Cancel"));
            expectExit(*launcher, 1);
        }
        const RegistryValue after = ReadTermsValue();
        EXPECT_EQ(after.type, value.type) << "the launcher rewrote the value";
        EXPECT_EQ(after.data, value.data);
        DeleteTermsKey();
    }
}

// ---------------------------------------------------------------------------
// The splash picture

TEST_F(LauncherRun, WithoutTheSplashPictureTheRunStillCompletes)
{
    ASSERT_TRUE(::DeleteFileW((folder_ + L"\\korvane.bmp").c_str()));
    auto launcher = start();
    const HWND terms = waitForTerms(*launcher);
    ASSERT_NE(terms, nullptr);
    EXPECT_EQ(WindowsOf(launcher->id()).splash, nullptr);

    HeldRequest manifest(kLauncherManifest);
    Press(ChildWindow(terms, L"Button", L"I Accept"));
    ASSERT_TRUE(manifest.waitUntilArrived());
    EXPECT_EQ(WindowsOf(launcher->id()).splash, nullptr);
    manifest.release();
    expectExit(*launcher, 0);
    expectGameStarted();
}

// ---------------------------------------------------------------------------
// Whole runs

TEST_F(LauncherRun, AcceptedTermsRunUnderTheCentredSplashUntilTheGameStarts)
{
    WriteTermsValue(REG_DWORD, DwordBytes(1));
    ASSERT_FALSE(FileExists(folder_ + L"\\VUVozero.dll"));
    HeldRequest manifest(kLauncherManifest);
    auto launcher = start();
    ASSERT_TRUE(manifest.waitUntilArrived());
    const HWND splash = waitForVisibleSplash(*launcher);
    ASSERT_NE(splash, nullptr);

    // 600 x 300 on 1920 x 1080: at (660, 390), topmost, a borderless tool
    // window (no taskbar button) with the arrow cursor over it.
    RECT frame{};
    ::GetWindowRect(splash, &frame);
    EXPECT_TRUE(SameRect(frame, RECT{660, 390, 1260, 690})) << Describe(frame);
    EXPECT_EQ(::GetWindowLongW(splash, GWL_STYLE) & (WS_POPUP | WS_CAPTION | WS_BORDER | WS_THICKFRAME), WS_POPUP);
    const LONG exStyle = ::GetWindowLongW(splash, GWL_EXSTYLE);
    EXPECT_EQ(exStyle & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_APPWINDOW), WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
    DWORD_PTR cursorSet = 0;
    ASSERT_TRUE(::SendMessageTimeoutW(splash, WM_SETCURSOR, reinterpret_cast<WPARAM>(splash),
                                      MAKELPARAM(HTCLIENT, WM_MOUSEMOVE), SMTO_ABORTIFHUNG, 5000, &cursorSet));
    EXPECT_TRUE(cursorSet) << "WM_SETCURSOR over the picture was left to the default";

    // What is on screen there is the picture, pixel for pixel.
    Bitmap picture;
    ASSERT_TRUE(ReadBitmap(folder_ + L"\\korvane.bmp", picture));
    Bitmap shot;
    std::string error;
    ASSERT_TRUE(TakeScreenshot(L"splash", shot, error)) << error;
    for (const POINT& p : {POINT{0, 0}, POINT{599, 0}, POINT{0, 299}, POINT{599, 299}, POINT{140, 150},
                           POINT{300, 120}, POINT{420, 230}}) {
        EXPECT_EQ(shot.at(660 + p.x, 390 + p.y), picture.at(p.x, p.y)) << "at " << p.x << ", " << p.y;
    }
    manifest.release();

    expectExit(*launcher, 0);
    // The library was missing: downloaded, then the game started with the
    // launcher's own arguments and the switch last.
    std::string library;
    EXPECT_TRUE(ReadFileBytes(folder_ + L"\\VUVozero.dll", library));
    EXPECT_EQ(library, library_);
    const Record record = expectGameStarted();
    EXPECT_EQ(record.value("commandLine"), L"\"" + game_ + L"\" " + forwarded() + L" --korvane-launcher");
    EXPECT_EQ(record.values("arg"),
              (std::vector<std::wstring>{L"--" + Widen(UI_LAUNCH_TOKEN), L"two words", L"--korvane-launcher"}));
    EXPECT_EQ(ReadTermsValue().data, DwordBytes(1));
}

TEST_F(LauncherRun, FailingSelfUpdateClosesTheSplashThenReportsItsCode)
{
    WriteTermsValue(REG_DWORD, DwordBytes(1));
    // Another launcher is announced; its download is answered with 404.
    publishLauncherManifest(HexOf("a newer launcher"), TestHttpsOrigin() + L"/status/404");
    HeldRequest manifest(kLauncherManifest);
    auto launcher = start();
    ASSERT_TRUE(manifest.waitUntilArrived());
    const HWND splash = waitForVisibleSplash(*launcher);
    manifest.release();

    expectOnlyMessageBox(*launcher, splash, L"Launcher Update Error", L"Failed to download launcher update.");
    EXPECT_FALSE(FileExists(game_ + L".record")) << "the game step ran";
}

// A client library whose digest matches its manifest but which is no Windows
// library is refused before it is put in place, in a build without keys too.
TEST_F(LauncherRun, DownloadThatIsNoLibraryIsRefusedWithItsOwnMessage)
{
    WriteTermsValue(REG_DWORD, DwordBytes(1));
    const std::string notALibrary = "MZ, and nothing a library has";
    WriteServerFile(L"ui\\not-a-library.dll", notALibrary);
    publishStubManifest(HexOf(notALibrary), updateOrigin() + L"/ui/not-a-library.dll");
    HeldRequest manifest(kLauncherManifest);
    auto launcher = start();
    ASSERT_TRUE(manifest.waitUntilArrived());
    const HWND splash = waitForVisibleSplash(*launcher);
    manifest.release();

    expectOnlyMessageBox(*launcher, splash, L"Game Update Error",
                         L"Game stub update refused: the download is not a Windows library for this computer.");
    EXPECT_FALSE(FileExists(folder_ + L"\\VUVozero.dll"));
    EXPECT_FALSE(FileExists(game_ + L".record")) << "the game was started";
}

TEST_F(LauncherRun, FailingGameStartClosesTheSplashThenReportsTheSystemError)
{
    WriteTermsValue(REG_DWORD, DwordBytes(1));
    // The game disappears while the library downloads: found by discovery,
    // gone when CreateProcessW looks for it (system error 2).
    HeldRequest download(kLibraryOnServer);
    auto launcher = start();
    const HWND splash = waitForVisibleSplash(*launcher);
    ASSERT_TRUE(download.waitUntilArrived());
    ASSERT_TRUE(::DeleteFileW(game_.c_str()));
    download.release();

    expectOnlyMessageBox(*launcher, splash, L"Game Update Error", L"CreateProcessW failed. Error=2");
}

// ---------------------------------------------------------------------------
// Windows' libraries come from the system folder only

// A stand-in for each of Windows' libraries that the launcher imports and
// that are not known libraries, planted in the launcher's folder, which is
// also the folder it runs in, with Wine told to prefer a library found there,
// as Windows' search order does. A whole run, through the self-update check
// and the library download to the game start, loads none of them. Each
// stand-in leaves a marker that says how it was loaded; "system" (an import
// of one of Wine's own libraries at the start, which Windows takes from the
// system folder) is not the launcher's doing.
TEST_F(LauncherRun, PlantedWindowsLibrariesAreNotLoaded)
{
    std::string names;
    ASSERT_TRUE(ReadFileBytes(BesideTestProgram(L"run-files\\planted\\libraries.txt"), names));
    std::vector<std::wstring> planted;
    for (std::size_t line = 0, end; (end = names.find('\n', line)) != std::string::npos; line = end + 1) {
        const std::wstring name = Widen(names.substr(line, end - line));
        const std::wstring file = L"\\" + name + L".dll";
        ASSERT_TRUE(::CopyFileW(BesideTestProgram(L"run-files\\planted" + file).c_str(), (folder_ + file).c_str(), FALSE))
            << Narrow(name);
        planted.push_back(name);
    }
    ASSERT_FALSE(planted.empty());
    const WineNativeFirst nativeFirst(L"torvessa_KV.exe", planted);
    ASSERT_TRUE(nativeFirst.ok());
    WriteTermsValue(REG_DWORD, DwordBytes(1));

    auto launcher = start();
    expectExit(*launcher, 0);
    expectGameStarted();
    for (const std::wstring& name : planted) {
        std::string how;
        if (ReadFileBytes(folder_ + L"\\" + name + L".dll.loaded", how))
            EXPECT_EQ(how, "system") << Narrow(name) << ".dll was loaded from the launcher's folder";
    }
}

}  // namespace
