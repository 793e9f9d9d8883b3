// Direct3D objects that both programs make the same way: the shaders and input
// layout of an effect file, default-usage buffers, and textures opened from a
// shared handle.
#pragma once

#include <d3d11.h>

#include "vantrel.h"

// Compiles "VS" (vs_4_0) and "PS" (ps_4_0) of the effect file and creates, in this
// order, the vertex shader, the input layout (bound to the input assembler at once)
// and the pixel shader. Stops at the first failure with its code; what was created
// before it stays in the outputs for the caller's release.
HRESULT CreateEffectShaders(ID3D11Device* device, ID3D11DeviceContext* context, const wchar_t* effectFile,
                            const D3D11_INPUT_ELEMENT_DESC* layout, UINT layoutElements,
                            ID3D11VertexShader** vertexShader, ID3D11InputLayout** inputLayout,
                            ID3D11PixelShader** pixelShader);

// A default-usage buffer without CPU access; initialData may be null.
HRESULT CreateDefaultBuffer(ID3D11Device* device, UINT byteWidth, UINT bindFlags, const void* initialData,
                            ID3D11Buffer** buffer);

// Opens a shared handle as a 2D texture held through one reference. On failure the
// texture is null and nothing else is held.
HRESULT OpenSharedTexture2D(ID3D11Device* device, SharedTextureHandle handle, ID3D11Texture2D** texture);
