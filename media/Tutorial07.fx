// receiver-test: one textured face of the cube per draw.
// The program writes each row-vector matrix transposed, so with the default
// column-major packing mul(row, matrix) applies it the way it was built.

cbuffer ViewConstants : register(b0)
{
    float4x4 view;
};

cbuffer ProjectionConstants : register(b1)
{
    float4x4 projection;
};

cbuffer FrameConstants : register(b2)
{
    float4x4 world;
    float4 colour;
};

Texture2D faceTexture : register(t0);
SamplerState faceSampler : register(s0);

struct CubeVertexInput
{
    float3 position : POSITION;
    float2 texCoord : TEXCOORD0;
};

struct FacePixelInput
{
    float4 position : SV_POSITION;
    float2 texCoord : TEXCOORD0;
};

FacePixelInput VS(CubeVertexInput input)
{
    FacePixelInput output;
    float4 position = mul(float4(input.position, 1.0f), world);
    position = mul(position, view);
    output.position = mul(position, projection);
    output.texCoord = input.texCoord;
    return output;
}

float4 PS(FacePixelInput input) : SV_Target
{
    return faceTexture.Sample(faceSampler, input.texCoord) * colour;
}
