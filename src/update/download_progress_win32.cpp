// Win32: the small progress window of a long download.
#include "support/win32_support.h"
#include "update/download_progress.h"

#include <commctrl.h>

namespace {

constexpr char windowClass[] = "OrvaneStarterProgress";
constexpr int width = 360;
constexpr int height = 110;

LRESULT CALLBACK progressProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    // The window cannot be closed by the user: the download ends it.
    if (message == WM_CLOSE)
        return 0;
    return DefWindowProcA(window, message, w, l);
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

void pumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

class Win32ProgressWindow : public ProgressWindow {
  public:
    Win32ProgressWindow(HWND window, HWND bar) : window_(window), bar_(bar) {}
    ~Win32ProgressWindow() override {
        DestroyWindow(window_);
        pumpMessages();
    }

    void show(int percent, bool lengthKnown, int phase) override {
        // Without an announced length a bar that keeps moving says the
        // download is alive (the marquee style needs a newer common-controls
        // library than a plain executable gets).
        SendMessageA(bar_, PBM_SETPOS, static_cast<WPARAM>(lengthKnown ? percent : phase), 0);
        pumpMessages();
    }

  private:
    HWND window_;
    HWND bar_;
};

} // namespace

std::unique_ptr<ProgressWindow> ProgressWindow::create(const std::string& caption) {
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
    pumpMessages();
    return std::make_unique<Win32ProgressWindow>(window, bar);
}
