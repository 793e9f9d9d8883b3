// The one window of each test program and its message loop.
#pragma once

#include <windows.h>

// Icon group of both programs.
#define IDI_PROGRAM_ICON 107

HRESULT CreateMainWindow(HINSTANCE instance, int showCommand, int clientWidth, int clientHeight, const wchar_t* title,
                         HWND* window);
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int RunMessageLoop(void (*renderFrame)());

// The client size that CreateMainWindow was asked for, recorded on the window;
// false for a window it did not make.
bool GetRequestedClientSize(HWND window, UINT* width, UINT* height);
