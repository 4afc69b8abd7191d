/* The floor for the time-to-window benchmark: the smallest Win32 program with a window,
   painted white by its class brush. Build: x86_64-w64-mingw32-gcc -O2 -mwindows window-plain.c */
#include <windows.h>

static LRESULT CALLBACK windowProc (HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_DESTROY)
    {
        PostQuitMessage (0);
        return 0;
    }
    return DefWindowProcW (window, message, w, l);
}

int WINAPI WinMain (HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    (void) previous; (void) commandLine;
    WNDCLASSW windowClass = {0};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = (HBRUSH) GetStockObject (WHITE_BRUSH);
    windowClass.lpszClassName = L"PlainWindow";
    RegisterClassW (&windowClass);

    HWND window = CreateWindowExW (0, L"PlainWindow", L"Plain Window", WS_OVERLAPPEDWINDOW, 100, 100, 495, 660,
                                   NULL, NULL, instance, NULL);
    ShowWindow (window, show);
    UpdateWindow (window);

    MSG message;
    while (GetMessageW (&message, NULL, 0, 0) > 0)
    {
        TranslateMessage (&message);
        DispatchMessageW (&message);
    }
    return 0;
}
