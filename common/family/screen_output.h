// The texture sender-test publishes, as it asks the interop library for it and
// announces it; the checker asks and announces the same in the sender's place.
#pragma once

#include <d3d9.h>
#include <dxgiformat.h>

#include <stdint.h>

// The sender's window client size. The texture takes the size of the window's back
// buffer, which is this unless the window came up at another size.
constexpr uint32_t ScreenOutputWidth = 320;
constexpr uint32_t ScreenOutputHeight = 240;
// Direct3D 9 codes, as the interop library and the partner library take them.
constexpr uint32_t ScreenOutputFormat = D3DFMT_A32B32G32R32F;
constexpr uint32_t ScreenOutputUsage = D3DUSAGE_RENDERTARGET;
// What the format opens as in Direct3D 11, and how messages name it.
constexpr DXGI_FORMAT ScreenOutputOpenedFormat = DXGI_FORMAT_R32G32B32A32_FLOAT;
constexpr char ScreenOutputOpenedFormatName[] = "R32G32B32A32_FLOAT";
constexpr wchar_t ScreenOutputDescription[] = L"screen output";
