// sender-test: the triangle arrives in clip space, so the vertex stage only
// widens it to a homogeneous position.

float4 VS(float4 position : POSITION) : SV_POSITION
{
    return float4(position.xyz, 1.0f);
}

// A warm amber that stands out against every shade of the cycling background.
float4 PS(float4 position : SV_POSITION) : SV_Target
{
    return float4(1.0f, 0.75f, 0.1f, 1.0f);
}
