// Win32: the small progress window of a long download.
#include "support/scoped_handle_win32.h"
#include "update/download_progress.h"

#include <commctrl.h>
#include <string>
#include <utility>

namespace {

constexpr char windowClass[] = "OrvaneStarterProgress";
// The layout at 96 dots per inch; scaled to the monitor's DPI (the manifest
// declares the starter DPI aware, so Windows does not stretch the window).
constexpr int width = 360;
constexpr int height = 110;
constexpr int defaultDpi = 96;
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

int scaled(int length, int dpi) {
    return MulDiv(length, dpi, defaultDpi);
}

// The DPI of the monitor the window is on: GetDpiForWindow from Windows 10 1607,
// else the system DPI of the screen's device context.
int dpiOf(HWND window) {
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    static auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow != nullptr && window != nullptr) {
        UINT dpi = getDpiForWindow(window);
        if (dpi != 0)
            return static_cast<int>(dpi);
    }
    HDC screen = GetDC(nullptr);
    int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : defaultDpi;
    if (screen != nullptr)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : defaultDpi;
}

// The window's two children: the text and the bar.
struct Children {
    HWND text = nullptr;
    HWND bar = nullptr;
};

void layOut(const Children& children, int dpi) {
    SetWindowPos(children.text, nullptr, scaled(16, dpi), scaled(14, dpi), scaled(width - 40, dpi),
                 scaled(20, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(children.bar, nullptr, scaled(16, dpi), scaled(42, dpi), scaled(width - 40, dpi),
                 scaled(18, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
}

// Messages from the download to the window's own thread.
constexpr UINT setPosition = WM_APP;
constexpr UINT closeWindow = WM_APP + 1;

LRESULT CALLBACK progressProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_CLOSE: // the window cannot be closed by the user: the download ends it
        return 0;
    case setPosition: {
        auto* children = reinterpret_cast<Children*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (children != nullptr)
            SendMessageA(children->bar, PBM_SETPOS, w, 0);
        return 0;
    }
    case WM_DPICHANGED: { // moved to a monitor of another DPI: Windows suggests the new frame
        const RECT* frame = reinterpret_cast<const RECT*>(l);
        SetWindowPos(window, nullptr, frame->left, frame->top, frame->right - frame->left,
                     frame->bottom - frame->top, SWP_NOZORDER | SWP_NOACTIVATE);
        auto* children = reinterpret_cast<Children*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (children != nullptr)
            layOut(*children, HIWORD(w));
        return 0;
    }
    case closeWindow:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, w, l);
    }
}

bool registerClass(HINSTANCE instance) {
    static bool registered = false;
    if (registered)
        return true;
    WNDCLASSA wc{};
    wc.lpfnWndProc = progressProcedure;
    wc.hInstance = instance;
    // Wine refuses a class without a cursor.
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = windowClass;
    registered = RegisterClassA(&wc) != 0;
    return registered;
}

// What the window's thread is started with and gives back once it is up.
struct WindowStart {
    std::string caption;
    HANDLE ready = nullptr;
    HWND window = nullptr;
};

HWND createWindow(const std::string& caption, Children& children) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    if (!registerClass(instance))
        return nullptr;
    int dpi = dpiOf(nullptr);
    int x = (GetSystemMetrics(SM_CXSCREEN) - scaled(width, dpi)) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - scaled(height, dpi)) / 2;
    HWND window = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, windowClass, caption.c_str(),
                                  WS_POPUP | WS_CAPTION | WS_VISIBLE, x, y, scaled(width, dpi),
                                  scaled(height, dpi), nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
        return nullptr;
    children.text =
        CreateWindowExA(0, "STATIC", "The viewer is being updated. Please wait ...",
                        WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window, nullptr, instance, nullptr);
    children.bar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                                   window, nullptr, instance, nullptr);
    if (children.bar == nullptr) {
        DestroyWindow(window);
        return nullptr;
    }
    // The window may have opened on a monitor whose DPI differs from the system's.
    int windowDpi = dpiOf(window);
    if (windowDpi != dpi)
        SetWindowPos(window, nullptr, 0, 0, scaled(width, windowDpi), scaled(height, windowDpi),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    layOut(children, windowDpi);
    SendMessageA(children.bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&children));
    return window;
}

// The window lives on a thread of its own that does nothing but pump its
// messages, so it stays responsive while the transfer waits for data.
DWORD WINAPI windowThread(LPVOID parameter) {
    auto* start = static_cast<WindowStart*>(parameter);
    Children children; // lives as long as the window: this thread ends only after it
    HWND window = createWindow(start->caption, children);
    start->window = window;
    SetEvent(start->ready);
    if (window == nullptr)
        return 1;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}

class Win32ProgressWindow : public ProgressWindow {
  public:
    Win32ProgressWindow(ScopedKernelHandle thread, HWND window)
        : thread_(std::move(thread)), window_(window) {}
    ~Win32ProgressWindow() override {
        PostMessageA(window_, closeWindow, 0, 0);
        WaitForSingleObject(thread_.get(), 5000);
    }

    void show(int percent, bool lengthKnown, int phase) override {
        // Without an announced length a bar that keeps moving says the
        // download is alive (the marquee style needs a newer common-controls
        // library than a plain executable gets).
        PostMessageA(window_, setPosition, static_cast<WPARAM>(lengthKnown ? percent : phase), 0);
    }

  private:
    ScopedKernelHandle thread_;
    HWND window_;
};

} // namespace

std::unique_ptr<ProgressWindow> ProgressWindow::create(const std::string& caption) {
    WindowStart start;
    start.caption = caption;
    ScopedKernelHandle ready(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!ready)
        return nullptr;
    start.ready = ready.get();
    ScopedKernelHandle thread(CreateThread(nullptr, 0, windowThread, &start, 0, nullptr));
    if (!thread)
        return nullptr;
    WaitForSingleObject(ready.get(), INFINITE);
    if (start.window == nullptr) {
        WaitForSingleObject(thread.get(), INFINITE);
        return nullptr;
    }
    return std::make_unique<Win32ProgressWindow>(std::move(thread), start.window);
}
