// Watches the top-level window of a caption and asks it, again and again,
// whether it answers messages (as Windows does before it calls a window "Not
// Responding"):
//
//   window_probe CAPTION SECONDS    prints "asked=N answered=M"
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_probe CAPTION SECONDS\n");
        return 2;
    }
    const DWORD until = GetTickCount() + static_cast<DWORD>(std::atoi(argv[2]) * 1000);
    int asked = 0, answered = 0;
    while (static_cast<LONG>(until - GetTickCount()) > 0) {
        if (HWND window = FindWindowA(nullptr, argv[1])) {
            DWORD_PTR result = 0;
            ++asked;
            if (SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 500,
                                    &result) != 0)
                ++answered;
        }
        Sleep(200);
    }
    std::printf("asked=%d answered=%d\n", asked, answered);
    return 0;
}
