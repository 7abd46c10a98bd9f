// The test viewer on Windows: a Winsock control port, a message-mode named
// pipe, and a top-level "QWidget" window that ends the program on WM_CLOSE.
#include "test_viewer.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <thread>
#include <vector>

namespace {

// Runs the viewer as a window with a message loop on the main thread, and the control port and
// pipe on detached threads beside it. A close request or the lifetime timer reaches
// windowProcedure, which posts a quit message whose code becomes the result of runViewer. The
// window procedure has no access to the settings, so this flag carries the one it needs; it is set
// before the window exists. Without a window, the viewer just serves until its lifetime is over.
bool ignoreClose = false;

void serveControlPort(SOCKET listener, std::string ack) {
    std::vector<SOCKET> unanswered;
    while (true) {
        SOCKET connection = accept(listener, nullptr, nullptr);
        if (connection == INVALID_SOCKET)
            return;
        std::string message;
        char buffer[4096];
        int got;
        // Collects bytes until the client ends its sending side or the connection fails, since TCP
        // itself marks no end of a message. The acknowledgement can only follow then.
        while ((got = recv(connection, buffer, sizeof buffer, 0)) > 0)
            message.append(buffer, static_cast<std::size_t>(got));
        record("message", message);
        if (ack == "never") {
            unanswered.push_back(connection); // neither a byte nor a close
            continue;
        }
        if (ack == "byte")
            send(connection, "A", 1, 0);
        closesocket(connection);
    }
}

// Serves one client per pipe instance: create, connect, read one message, answer, disconnect, and
// start over with a new instance. It gives up only when an instance can not be created.
void servePipe(std::string name, int replyLength) {
    std::string reply = replyText(replyLength);
    while (true) {
        HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                       PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            record("error", "pipe: " + std::to_string(GetLastError()));
            return;
        }
        // A client may open the pipe between its creation and this call. ConnectNamedPipe then
        // returns false with ERROR_PIPE_CONNECTED, which counts as connected.
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            CloseHandle(pipe);
            continue;
        }
        std::string message;
        char buffer[4096];
        DWORD got = 0;
        BOOL complete;
        // A message longer than the buffer makes ReadFile fail with ERROR_MORE_DATA and hand over
        // a part. One of 10000 bytes arrives as 4096, 4096 and 1808; any other failure ends the
        // loop.
        do {
            complete = ReadFile(pipe, buffer, sizeof buffer, &got, nullptr);
            message.append(buffer, got);
        } while (!complete && GetLastError() == ERROR_MORE_DATA);
        record("pipe", message);
        DWORD written = 0;
        if (replyLength >= 0) {
            WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr);
            // Blocks until the client has read the reply; DisconnectNamedPipe discards whatever is
            // still unread.
            FlushFileBuffers(pipe);
        } else { // a viewer that never replies: it holds the pipe until the client goes
            // Returns when the client closes its end or sends another message.
            ReadFile(pipe, buffer, sizeof buffer, &got, nullptr);
        }
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
    }
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    // Must not fall through to DefWindowProcA, which destroys the window on WM_CLOSE and would
    // defeat ignoreClose. DestroyWindow sends WM_DESTROY, which posts exit code 0.
    case WM_CLOSE:
        record("close");
        if (!ignoreClose)
            DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_TIMER:
        record("lifetime");
        PostQuitMessage(3);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

} // namespace

int runViewer(const ViewerSettings& settings, int, char**) {
    ignoreClose = settings.ignoreClose;
    record("pid", std::to_string(GetCurrentProcessId()));
    char exe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    std::string path = exe;
    record("name", path.substr(path.find_last_of('\\') + 1));
    record("cmdline", GetCommandLineA());
    // In UTF-8: every character, also those the ANSI code page does not hold.
    const wchar_t* wide = GetCommandLineW();
    // With length -1 the size includes the terminating NUL: "ab" needs 3 bytes, and the resize
    // below cuts the string back to 2. A failed conversion gives 0, which that resize checks for
    // because 0 - 1 would wrap around.
    std::string utf8(static_cast<std::size_t>(
                         WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr)),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), static_cast<int>(utf8.size()), nullptr,
                        nullptr);
    utf8.resize(utf8.empty() ? 0 : utf8.size() - 1);
    record("widecmdline", utf8);

    WSADATA data{};
    // Winsock must be started before the first socket call.
    WSAStartup(MAKEWORD(2, 2), &data);
    if (settings.port > 0) {
        SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(settings.port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(listener, 16) == 0)
            std::thread(serveControlPort, listener, settings.ack).detach();
        else
            record("error", "control port: " + std::to_string(WSAGetLastError()));
    }
    if (!settings.pipe.empty())
        std::thread(servePipe, settings.pipe, settings.replyLength).detach();

    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance;
    // Wine refuses a window class without a cursor.
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.lpszClassName = "QWidget";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, "QWidget", "Test viewer", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 200, 100, nullptr, nullptr, instance, nullptr);
    // With no window there is no WM_CLOSE to receive, so only the lifetime ends this branch.
    // "ready" is still recorded, and the server threads go on working during the Sleep.
    if (window == nullptr) {
        record("nowindow", std::to_string(GetLastError()));
        record("ready");
        Sleep(static_cast<DWORD>(settings.lifetimeSeconds) * 1000);
        record("lifetime");
        return 3;
    }
    record("window");
    // The timer takes milliseconds, so 60 seconds become 60000. Its WM_TIMER is delivered by the
    // loop below, which ends with code 3.
    SetTimer(window, 1, static_cast<UINT>(settings.lifetimeSeconds) * 1000, nullptr);
    record("ready");
    MSG message;
    // GetMessageA returns 0 for the quit message and -1 on an error; the comparison stops at both.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // The quit message carries the PostQuitMessage code here: 0 after a close, 3 after the
    // lifetime.
    return static_cast<int>(message.wParam);
}
