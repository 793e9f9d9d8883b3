#pragma once

// The few Windows, DXGI and Direct3D 11 names that the platform-free loader code
// uses, for the native Linux build only. Names are spelled as the platform spells
// them and carry the platform's values, so the same sources compile against the
// real headers in the Windows build. Never include this next to <windows.h>.

#ifdef _WIN32
#error "native_platform_names.h is for the native build; use the Windows headers"
#endif

#include "dds_format_table.h"

#include <cstdint>

typedef int32_t HRESULT;
typedef unsigned int UINT;

#define S_OK ((HRESULT)0)
#define E_FAIL ((HRESULT)0x80004005)
#define E_POINTER ((HRESULT)0x80004003)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_INVALID_DATA 13L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L

#define FACILITY_WIN32 7

inline HRESULT HRESULT_FROM_WIN32(long x)
{
    return x <= 0 ? (HRESULT)x : (HRESULT)(((uint32_t)x & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// Spelled from the loader's own format table, so a format added there is named here too.
#define DDS_NATIVE_FORMAT_NAME(name, number, bitsPerPixel, layout) DXGI_FORMAT_##name = number,
enum DXGI_FORMAT {
    DXGI_FORMAT_UNKNOWN = 0,
    DXGI_FORMAT_FORCE_UINT = 0xffffffff,
    DDS_KNOWN_FORMATS(DDS_NATIVE_FORMAT_NAME)
};
#undef DDS_NATIVE_FORMAT_NAME

enum D3D11_RESOURCE_DIMENSION {
    D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
    D3D11_RESOURCE_DIMENSION_BUFFER = 1,
    D3D11_RESOURCE_DIMENSION_TEXTURE1D = 2,
    D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
    D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4
};

enum D3D_FEATURE_LEVEL {
    D3D_FEATURE_LEVEL_9_1 = 0x9100,
    D3D_FEATURE_LEVEL_9_2 = 0x9200,
    D3D_FEATURE_LEVEL_9_3 = 0x9300,
    D3D_FEATURE_LEVEL_10_0 = 0xa000,
    D3D_FEATURE_LEVEL_10_1 = 0xa100,
    D3D_FEATURE_LEVEL_11_0 = 0xb000,
    D3D_FEATURE_LEVEL_11_1 = 0xb100
};

struct D3D11_SUBRESOURCE_DATA {
    const void* pSysMem;
    UINT SysMemPitch;
    UINT SysMemSlicePitch;
};

#define D3D11_REQ_MIP_LEVELS (15)
#define D3D11_REQ_TEXTURE1D_ARRAY_AXIS_DIMENSION (2048)
#define D3D11_REQ_TEXTURE1D_U_DIMENSION (16384)
#define D3D11_REQ_TEXTURE2D_ARRAY_AXIS_DIMENSION (2048)
#define D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION (16384)
#define D3D11_REQ_TEXTURE3D_U_V_OR_W_DIMENSION (2048)
