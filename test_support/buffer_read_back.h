// Read-back of Direct3D 11 buffers, for tests that check what a program uploaded.
#pragma once

#include <d3d11.h>

#include <stdint.h>
#include <vector>

// Copies a whole buffer through a staging buffer. Returns no bytes on failure.
std::vector<uint8_t> ReadBackBuffer(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Buffer* buffer);

// The same, as 32-bit floats.
std::vector<float> ReadBackFloats(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Buffer* buffer);
