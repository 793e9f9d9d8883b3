/*
 * Reads a GPU buffer on the CPU: ReadBackBuffer copies it into a temporary staging buffer and maps
 * that, and ReadBackFloats copies the resulting bytes into floats.
 */
#include "buffer_read_back.h"

#include <cstring>

std::vector<uint8_t> ReadBackBuffer(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Buffer* buffer)
{
    std::vector<uint8_t> bytes;
    D3D11_BUFFER_DESC desc;
    buffer->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    // Staging resources cannot be bound to the pipeline, so bind flags kept from the source would
    // make CreateBuffer fail.
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    desc.StructureByteStride = 0;
    ID3D11Buffer* staging = nullptr;
    if (FAILED(device->CreateBuffer(&desc, nullptr, &staging))) return bytes;
    context->CopyResource(staging, buffer);
    D3D11_MAPPED_SUBRESOURCE mapped;
    // With no DO_NOT_WAIT flag, Map blocks until the GPU has finished the copy.
    if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
        bytes.resize(desc.ByteWidth);
        std::memcpy(bytes.data(), mapped.pData, desc.ByteWidth);
        context->Unmap(staging, 0);
    }
    staging->Release();
    return bytes;
}

std::vector<float> ReadBackFloats(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Buffer* buffer)
{
    const std::vector<uint8_t> bytes = ReadBackBuffer(device, context, buffer);
    // The division rounds down: 10 bytes give 2 floats and the last 2 bytes are dropped.
    std::vector<float> floats(bytes.size() / sizeof(float));
    if (!floats.empty()) std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
    return floats;
}
