#pragma once

// One place that decides where the platform's names come from: the real Windows
// headers in the Windows build, our own small stand-in in the native build.

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <dxgiformat.h>
#include <d3d11.h>
#else
#include "native_platform_names.h"
#endif
