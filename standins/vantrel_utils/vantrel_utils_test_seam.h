// For the stand-in's own tests only: the programs never call these, and the DLL
// does not export them. The tests link the stand-in's code directly.
#pragma once

#include <windows.h>

#include <d3d9.h>
#include <stdint.h>

// Called instead of the device's CreateTexture, with the same arguments, so a
// test can give textures a handle where the platform shares nothing.
typedef HRESULT (*DX9ExTextureMaker)(IDirect3DDevice9Ex* device, UINT width, UINT height, UINT levels, DWORD usage,
                                     D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* sharedHandle);

// Null restores the device's own call.
void SetDX9ExTextureMakerForTests(DX9ExTextureMaker maker);

// Called instead of the Direct3D object's CreateDeviceEx, with the same arguments,
// so a test can fail the device, which no platform does on demand.
typedef HRESULT (*DX9ExDeviceMaker)(IDirect3D9Ex* direct3d, UINT adapter, D3DDEVTYPE type, HWND focusWindow,
                                    DWORD flags, D3DPRESENT_PARAMETERS* presentation, D3DDISPLAYMODEEX* fullscreenMode,
                                    IDirect3DDevice9Ex** device);

// Null restores the Direct3D object's own call.
void SetDX9ExDeviceMakerForTests(DX9ExDeviceMaker maker);

// Textures held until ReleaseDX9Ex.
uint32_t HeldDX9ExTextureCount();
