#include "main_window.h"

HRESULT CreateMainWindow(HINSTANCE instance, int showCommand, int clientWidth, int clientHeight, const wchar_t* title,
                         HWND* window)
{
    *window = nullptr;

    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_PROGRAM_ICON));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = L"TutorialWindowClass";
    windowClass.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(IDI_PROGRAM_ICON));
    // A class name registers once per module, so a second call stops here with *window still null.
    if (!RegisterClassExW(&windowClass)) return E_FAIL;

    RECT rectangle = {0, 0, clientWidth, clientHeight};
    // Grows the rectangle outward by the frame and caption, so left and top turn negative and the
    // window size is taken from differences.
    AdjustWindowRect(&rectangle, WS_OVERLAPPEDWINDOW, FALSE);
    *window = CreateWindowExW(0, L"TutorialWindowClass", title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                              rectangle.right - rectangle.left, rectangle.bottom - rectangle.top, nullptr, nullptr,
                              instance, nullptr);
    if (!*window) return E_FAIL;

    // Kept on the window for bring-up: a window shown minimized has an empty client area.
    if (clientWidth > 0 && clientHeight > 0 && clientWidth <= 0xFFFF && clientHeight <= 0xFFFF)
        SetWindowLongPtrW(*window, GWLP_USERDATA, static_cast<LONG_PTR>(MAKELONG(clientWidth, clientHeight)));

    ShowWindow(*window, showCommand);
    return S_OK;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        // Only validates the update region; the frame routine draws the picture.
        PAINTSTRUCT paint;
        // Left invalid, the region would keep bringing WM_PAINT back, and RunMessageLoop would not
        // get to renderFrame.
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

int RunMessageLoop(void (*renderFrame)())
{
    MSG message = {};
    while (message.message != WM_QUIT) {
        if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        } else {
            renderFrame();
        }
    }
    return static_cast<int>(message.wParam);
}

bool GetRequestedClientSize(HWND window, UINT* width, UINT* height)
{
    // Width is the low half and height the high half: 320 by 240 is held as 0x00F00140.
    const DWORD recorded = static_cast<DWORD>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // A zero half means no size was recorded; the outputs then keep their values.
    if (LOWORD(recorded) == 0 || HIWORD(recorded) == 0) return false;
    *width = LOWORD(recorded);
    *height = HIWORD(recorded);
    return true;
}
