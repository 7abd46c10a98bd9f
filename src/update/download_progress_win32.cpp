// Win32: the small progress window of a long download.
#include "support/scoped_handle_win32.h"
#include "update/download_progress.h"

#include <commctrl.h>
#include <string>
#include <utility>

namespace {

constexpr char windowClass[] = "OrvaneStarterProgress";
constexpr int width = 360;
constexpr int height = 110;

// Messages from the download to the window's own thread.
constexpr UINT setPosition = WM_APP;
constexpr UINT closeWindow = WM_APP + 1;

LRESULT CALLBACK progressProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_CLOSE: // the window cannot be closed by the user: the download ends it
        return 0;
    case setPosition:
        SendMessageA(reinterpret_cast<HWND>(GetWindowLongPtrA(window, GWLP_USERDATA)), PBM_SETPOS,
                     w, 0);
        return 0;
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

HWND createWindow(const std::string& caption) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    if (!registerClass(instance))
        return nullptr;
    int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    HWND window = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, windowClass, caption.c_str(),
                                  WS_POPUP | WS_CAPTION | WS_VISIBLE, x, y, width, height, nullptr,
                                  nullptr, instance, nullptr);
    if (window == nullptr)
        return nullptr;
    CreateWindowExA(0, "STATIC", "The viewer is being updated. Please wait ...",
                    WS_CHILD | WS_VISIBLE, 16, 14, width - 40, 20, window, nullptr, instance,
                    nullptr);
    HWND bar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 16, 42, width - 40,
                               18, window, nullptr, instance, nullptr);
    if (bar == nullptr) {
        DestroyWindow(window);
        return nullptr;
    }
    SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(bar));
    return window;
}

// The window lives on a thread of its own that does nothing but pump its
// messages, so it stays responsive while the transfer waits for data.
DWORD WINAPI windowThread(LPVOID parameter) {
    auto* start = static_cast<WindowStart*>(parameter);
    HWND window = createWindow(start->caption);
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
