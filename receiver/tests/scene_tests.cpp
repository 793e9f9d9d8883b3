/*
 * Checks the receiver's sine and cosine against the C library, then what its set-up leaves behind:
 * camera matrices, cube buffers and sampler, read back from the GPU where the contents matter.
 * Those scene tests start from the finished scene of ReceiverSceneTest. The set-up failure and
 * minimized start tests need other files or another show command, so they create the window, run
 * the set-up and release everything themselves. They share the receiver's globals and the
 * process's current directory, so they have to clean up before they end.
 */
#include "program_names.h"
#include "read_back.h"
#include "receiver_test_scene.h"
#include "table_rows.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// The tolerance is absolute and applies to each element. The checks are non-fatal, so one run
// reports every element that is off.
void ExpectRowsNear(const Matrix4& got, const float (&expected)[4][4], float tolerance, const char* what)
{
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column)
            EXPECT_NEAR(got.m[row][column], expected[row][column], tolerance)
                << what << " row " << row << " column " << column;
    }
}

// p · M for the point (x, y, z, 1).
Float4 TransformPoint(const Matrix4& m, float x, float y, float z)
{
    const float p[4] = {x, y, z, 1.0f};
    float out[4] = {};
    // The point is a row vector, so each output is its product with one column of the matrix, and
    // row 3 holds the translation.
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) out[column] += p[row] * m.m[row][column];
    }
    return {out[0], out[1], out[2], out[3]};
}

}  // namespace

TEST(ComputeSineCosine, StaysWithinItsBoundOverOneTurn)
{
    double worst = 0.0;
    float worstAngle = 0.0f;
    const int steps = 200000;
    // Both ends are included, which gives 400001 angles from -π to π.
    for (int i = -steps; i <= steps; ++i) {
        const float angle = static_cast<float>(3.14159265358979 * i / steps);
        float s = 0.0f;
        float c = 0.0f;
        ComputeSineCosine(angle, &s, &c);
        // The reference is taken at the float that was really passed, so rounding the angle to
        // float does not count as an error of the function.
        const double exact = static_cast<double>(angle);
        const double error = std::fmax(std::fabs(s - std::sin(exact)), std::fabs(c - std::cos(exact)));
        if (error > worst) {
            worst = error;
            worstAngle = angle;
        }
    }
    EXPECT_LT(worst, 3e-7) << "worst at " << worstAngle;
}

struct SineCosineCase : NamedRow<SineCosineCase> {
    float angle;
    double tolerance;
};

class SineCosineAngleTest : public ::testing::TestWithParam<SineCosineCase> {};

// Reduction in float32 loses about 6e-8 per radian of angle on top of the fit's error.
TEST_P(SineCosineAngleTest, GrowingAnglesLoseOnlyTheReductionsPrecision)
{
    const SineCosineCase& row = GetParam();
    for (const float angle : {row.angle, -row.angle}) {
        float s = 0.0f;
        float c = 0.0f;
        ComputeSineCosine(angle, &s, &c);
        EXPECT_NEAR(s, std::sin(static_cast<double>(angle)), row.tolerance) << "sine of " << angle;
        EXPECT_NEAR(c, std::cos(static_cast<double>(angle)), row.tolerance) << "cosine of " << angle;
    }
}

// Each tolerance is the 3e-7 bound of the one-turn test plus 6e-8 per radian: 6.3e-6 at 100, about
// 2.2e-4 at 3600 and about 6e-3 at 100000.
INSTANTIATE_TEST_SUITE_P(Angles, SineCosineAngleTest,
                         ::testing::Values(SineCosineCase{"Hundred", 100.0f, 3e-7 + 6e-8 * 100},
                                           SineCosineCase{"AnHourOfTurning", 3600.0f, 3e-7 + 6e-8 * 3600},
                                           SineCosineCase{"HundredThousand", 100000.0f, 3e-7 + 6e-8 * 100000}),
                         RowName());

TEST(ComputeSineCosine, GivesTheKnownValues)
{
    float s = 0.0f;
    float c = 0.0f;
    ComputeSineCosine(3.14159265f / 8.0f, &s, &c);
    EXPECT_NEAR(s, 0.382683, 5e-7);
    EXPECT_NEAR(c, 0.923880, 5e-7);
    ComputeSineCosine(100.0f, &s, &c);  // 16 whole turns off
    // 100 / 2π is about 15.92, so the nearest whole turn is the 16th and the remainder is 100 -
    // 100.53097 = -0.53097. That is why the sine is negative.
    EXPECT_NEAR(s, -0.50637, 5e-6);
    EXPECT_NEAR(c, 0.86232, 5e-6);
    ComputeSineCosine(0.0f, &s, &c);
    // Zero must come out exactly for the sine, while the cosine may be off by its last bits.
    EXPECT_EQ(s, 0.0f);
    EXPECT_NEAR(c, 1.0f, 1e-7);
}

TEST_F(ReceiverSceneTest, CameraMatricesAreBuiltAndUploadedTransposed)
{
    // 2.41421 is 1 / tan(22.5°), a vertical field of view of 45 degrees, and 1.81066 is that times
    // 480 / 640. The depth terms fit a near plane of 0.01 and a far plane of 100: 100 / 99.99 =
    // 1.00010, and -0.01 times that is -0.010001.
    const float projection[4][4] = {
        {1.81066f, 0, 0, 0}, {0, 2.41421f, 0, 0}, {0, 0, 1.00010f, 1}, {0, 0, -0.010001f, 0}};
    ExpectRowsNear(ProjectionMatrix, projection, 1e-5f, "projection");
    // A left-handed view from (0, 3, -6) towards (0, 1, 0). The forward direction is (0, -2, 6) /
    // 6.32456 = (0, -0.31623, 0.94868), which is the third column; the last row moves the eye to
    // the origin.
    const float view[4][4] = {
        {1, 0, 0, 0}, {0, 0.94868f, -0.31623f, 0}, {0, 0.31623f, 0.94868f, 0}, {0, -0.94868f, 6.64078f, 1}};
    ExpectRowsNear(ViewMatrix, view, 1e-5f, "view");

    const Float4 eye = TransformPoint(ViewMatrix, 0, 3, -6);
    EXPECT_NEAR(eye.x, 0.0f, 1e-5f);
    EXPECT_NEAR(eye.y, 0.0f, 1e-5f);
    EXPECT_NEAR(eye.z, 0.0f, 1e-5f);
    // The target must land straight ahead on the z axis, at its distance from the eye: sqrt(2² +
    // 6²) = 6.32456.
    const Float4 target = TransformPoint(ViewMatrix, 0, 1, 0);
    EXPECT_NEAR(target.x, 0.0f, 1e-5f);
    EXPECT_NEAR(target.y, 0.0f, 1e-5f);
    EXPECT_NEAR(target.z, 6.32456f, 1e-5f);

    const std::vector<float> viewConstants =
        ReadBack(innerDevice_.Get(), ReceiverGraphics.immediateContext, ViewConstantBuffer).Values<float>();
    const std::vector<float> projectionConstants =
        ReadBack(innerDevice_.Get(), ReceiverGraphics.immediateContext, ProjectionConstantBuffer).Values<float>();
    ASSERT_EQ(viewConstants.size(), 16u);
    ASSERT_EQ(projectionConstants.size(), 16u);
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            // Each register holds one column of the matrix in memory, the layout HLSL expects by
            // default. The comparison is exact because an upload copies the floats without
            // computing anything.
            EXPECT_EQ(viewConstants[4 * row + column], ViewMatrix.m[column][row]) << "view register " << row;
            EXPECT_EQ(projectionConstants[4 * row + column], ProjectionMatrix.m[column][row])
                << "projection register " << row;
        }
    }
    // Spells out the second register, since the loop alone would accept any ViewMatrix. Without
    // the transposition elements 6 and 7 would be -0.31623 and 0.
    EXPECT_NEAR(viewConstants[5], 0.94868f, 1e-5f);
    EXPECT_NEAR(viewConstants[6], 0.31623f, 1e-5f);
    EXPECT_NEAR(viewConstants[7], -0.94868f, 1e-5f);

    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(WorldMatrix.m[row][column], row == column ? 1.0f : 0.0f) << "world starts as the identity";
    }
}

// What the GPU got: every face flat on its own plane, wound clockwise from outside,
// and textured with its top-left corner first and without mirroring.
TEST_F(ReceiverSceneTest, CubeBuffersHoldSixOutwardFacingUnmirroredFaces)
{
    D3D11_BUFFER_DESC desc;
    CubeVertexBuffer->GetDesc(&desc);
    // 24 vertices of 20 bytes each: three position floats and two texture coordinates.
    EXPECT_EQ(desc.ByteWidth, 480u);
    EXPECT_EQ(desc.Usage, D3D11_USAGE_DEFAULT);
    EXPECT_EQ(desc.BindFlags, static_cast<UINT>(D3D11_BIND_VERTEX_BUFFER));
    CubeIndexBuffer->GetDesc(&desc);
    // 36 indices of 16 bits each.
    EXPECT_EQ(desc.ByteWidth, 72u);
    EXPECT_EQ(desc.BindFlags, static_cast<UINT>(D3D11_BIND_INDEX_BUFFER));
    // A 4 x 4 float matrix takes 64 bytes; the frame buffer has one more 16-byte register, and
    // constant buffer sizes must be multiples of 16.
    const UINT constantSizes[3] = {64, 64, 80};
    ID3D11Buffer* constants[3] = {ViewConstantBuffer, ProjectionConstantBuffer, FrameConstantBuffer};
    for (int i = 0; i < 3; ++i) {
        constants[i]->GetDesc(&desc);
        EXPECT_EQ(desc.ByteWidth, constantSizes[i]) << "constant buffer " << i;
        EXPECT_EQ(desc.Usage, D3D11_USAGE_DEFAULT);
        EXPECT_EQ(desc.CPUAccessFlags, 0u);
    }

    const std::vector<uint8_t> vertexBytes =
        ReadBack(innerDevice_.Get(), ReceiverGraphics.immediateContext, CubeVertexBuffer).bytes;
    const std::vector<uint8_t> indexBytes =
        ReadBack(innerDevice_.Get(), ReceiverGraphics.immediateContext, CubeIndexBuffer).bytes;
    // These must be fatal, because the copies below take fixed sizes from the two vectors.
    ASSERT_EQ(vertexBytes.size(), 480u);
    ASSERT_EQ(indexBytes.size(), 72u);
    CubeVertex vertices[24];
    uint16_t indices[36];
    std::memcpy(vertices, vertexBytes.data(), sizeof(vertices));
    std::memcpy(indices, indexBytes.data(), sizeof(indices));

    // Outward normal of each face, in draw order.
    const float normals[6][3] = {{0, 1, 0}, {0, -1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}};
    // Each face owns four vertices from 4 * face and six indices from 6 * face, so the order of
    // the normals above has to follow the buffers.
    for (int face = 0; face < 6; ++face) {
        const float* n = normals[face];
        int cornersSeen = 0;
        for (int v = 4 * face; v < 4 * face + 4; ++v) {
            const float* p = vertices[v].position;
            // A product of exactly 1 puts the corner on the plane one unit out along the normal.
            // Coordinates of ±1 are exact in float, so no tolerance is needed.
            EXPECT_EQ(p[0] * n[0] + p[1] * n[1] + p[2] * n[2], 1.0f) << "vertex " << v << " on face " << face;
            for (int axis = 0; axis < 3; ++axis)
                EXPECT_EQ(std::fabs(p[axis]), 1.0f) << "vertex " << v << " is a corner";
            const float* t = vertices[v].texCoord;
            ASSERT_TRUE((t[0] == 0 || t[0] == 1) && (t[1] == 0 || t[1] == 1)) << "vertex " << v;
            // Sets one bit for each texture corner: (0,0) is bit 0, (1,0) bit 1, (0,1) bit 2 and
            // (1,1) bit 3. All four give 15, and a repeated corner leaves a bit clear.
            cornersSeen |= 1 << static_cast<int>(t[0] + 2 * t[1]);
        }
        EXPECT_EQ(cornersSeen, 15) << "face " << face << " spans the whole texture";

        for (int triangle = 0; triangle < 2; ++triangle) {
            const uint16_t* tri = indices + 6 * face + 3 * triangle;
            float e[2][3];
            float du[2];
            float dv[2];
            // Fatal, because the indices are used to read vertices next. Face 4, for example, may
            // use only 16 to 19.
            for (int k = 0; k < 3; ++k)
                ASSERT_TRUE(tri[k] >= 4 * face && tri[k] < 4 * face + 4) << "face " << face << " index " << tri[k];
            for (int k = 0; k < 2; ++k) {
                for (int axis = 0; axis < 3; ++axis)
                    e[k][axis] = vertices[tri[k + 1]].position[axis] - vertices[tri[0]].position[axis];
                du[k] = vertices[tri[k + 1]].texCoord[0] - vertices[tri[0]].texCoord[0];
                dv[k] = vertices[tri[k + 1]].texCoord[1] - vertices[tri[0]].texCoord[1];
            }
            // In left-handed space the cross product of the two edges points at a viewer who sees
            // the corners clockwise. On the front face (-1,1), (1,1), (1,-1) give the edges
            // (2,0,0) and (2,-2,0), so z is -4, and times the normal's -1 that is 4.
            const float cross[3] = {e[0][1] * e[1][2] - e[0][2] * e[1][1], e[0][2] * e[1][0] - e[0][0] * e[1][2],
                                    e[0][0] * e[1][1] - e[0][1] * e[1][0]};
            EXPECT_GT(cross[0] * n[0] + cross[1] * n[1] + cross[2] * n[2], 0.0f)
                << "face " << face << " triangle " << triangle << " is clockwise from outside";
            // Same turning sense in texture space (u right, v down) as in space seen
            // from outside: the picture is not mirrored.
            EXPECT_GT(du[0] * dv[1] - dv[0] * du[1], 0.0f) << "face " << face << " triangle " << triangle;
        }
    }
    // Vertex 19 is the last of face 4, the one facing -z. The loop above would also accept a
    // picture turned by a quarter, so this fixes which way up it is.
    EXPECT_EQ(vertices[19].position[0], -1.0f);
    EXPECT_EQ(vertices[19].position[1], 1.0f);
    EXPECT_EQ(vertices[19].texCoord[0], 0.0f) << "the front face's top-left corner is the texture's";
    EXPECT_EQ(vertices[19].texCoord[1], 0.0f);
}

TEST_F(ReceiverSceneTest, SamplerWrapsAndFiltersLinearlyOverAllLevels)
{
    D3D11_SAMPLER_DESC desc;
    CubeSampler->GetDesc(&desc);
    EXPECT_EQ(desc.Filter, D3D11_FILTER_MIN_MAG_MIP_LINEAR);
    EXPECT_EQ(desc.AddressU, D3D11_TEXTURE_ADDRESS_WRAP);
    EXPECT_EQ(desc.AddressV, D3D11_TEXTURE_ADDRESS_WRAP);
    EXPECT_EQ(desc.AddressW, D3D11_TEXTURE_ADDRESS_WRAP);
    EXPECT_EQ(desc.ComparisonFunc, D3D11_COMPARISON_NEVER);
    // A range from 0 to FLT_MAX leaves no mip level of a texture out of reach.
    EXPECT_EQ(desc.MinLOD, 0.0f);
    EXPECT_EQ(desc.MaxLOD, FLT_MAX);
}

// Set-up stops at its first failure and leaves what it made for the release routine.
struct SetUpFailureCase : NamedRow<SetUpFailureCase> {
    const char* effect;  // null: no effect file; "": the shipped one
    // When false no texture file is written, whatever the next field says.
    bool withTexture;
    const char* texture;  // null: the quadrant file
    // How many message boxes titled "Error" the set-up has to show.
    int boxes;
    HRESULT result;  // 0: any failure
    // What must exist after the failure, in the order the set-up makes it. The last flag is
    // checked on the frame constant buffer alone.
    bool vertexShader, inputLayout, pixelShader, buffers;
};

class SetUpFailureTest : public ::testing::TestWithParam<SetUpFailureCase> {};

TEST_P(SetUpFailureTest, StopsAtTheFirstFailureAndTheReleaseTakesAllDown)
{
    const SetUpFailureCase& row = GetParam();
    TempFolder folder;
    // A null effect matches neither branch, so the folder stays without an effect file.
    if (row.effect && !*row.effect)
        folder.CopyFrom(ShippedEffectFile(), L"Tutorial07.fx");
    else if (row.effect)
        folder.Write(L"Tutorial07.fx", row.effect);
    if (row.withTexture) folder.Write(L"seafloor.dds", row.texture ? std::string(row.texture) : QuadrantDdsFile(16));
    ASSERT_TRUE(SetCurrentDirectoryW(folder.Path().c_str()));
    ASSERT_EQ(CreateMainWindow(GetModuleHandleW(nullptr), SW_SHOWNORMAL, 640, 480, OwnProgramNames.receiverWindowTitle,
                               &ReceiverWindow),
              S_OK);
    // Has to come before the set-up, which creates the device through the replaced entry.
    KeepCreatedDevices();
    HRESULT hr = S_OK;
    {
        // Must be alive before the set-up starts, because a message box blocks the calling thread
        // until something closes it.
        MessageBoxCloser closer(L"Error");
        hr = SetUpReceiverScene();
        EXPECT_EQ(closer.BoxesSeen(), row.boxes);
    }
    EXPECT_TRUE(FAILED(hr));
    // Zero is S_OK and can never be an expected failure, which leaves it free to mean that the
    // code does not matter.
    if (row.result) {
        EXPECT_EQ(hr, row.result);
    }
    EXPECT_EQ(CubeVertexShader != nullptr, row.vertexShader);
    EXPECT_EQ(CubeInputLayout != nullptr, row.inputLayout);
    EXPECT_EQ(CubePixelShader != nullptr, row.pixelShader);
    EXPECT_EQ(FrameConstantBuffer != nullptr, row.buffers);
    // Null in every row, since even the latest failure is at loading the texture.
    EXPECT_EQ(FallbackTextureView, nullptr);
    EXPECT_EQ(CubeSampler, nullptr);

    ReleaseReceiverScene();
    // Counted only after the scene is released. If no device had been created the result would be
    // 0xFFFFFFFF, which fails here too.
    EXPECT_EQ(ReleaseKeptDevice(), 0u) << "everything made before the failure was released";
    DestroyWindow(ReceiverWindow);
    // Leaves the temp folder before its object goes out of scope, as a current directory cannot be
    // removed.
    SetCurrentDirectoryW(ProgramFolder().c_str());
}

// Compiles, but asks the input assembler for a normal it does not get.
const char EffectWantingANormal[] = R"(
cbuffer ViewConstants : register(b0) { float4x4 view; };
struct Input { float3 position : POSITION; float3 normal : NORMAL; float2 texCoord : TEXCOORD0; };
struct Output { float4 position : SV_POSITION; float2 texCoord : TEXCOORD0; };
Output VS(Input input)
{
    Output output;
    output.position = mul(float4(input.position + input.normal, 1.0f), view);
    output.texCoord = input.texCoord;
    return output;
}
float4 PS(Output input) : SV_Target { return float4(input.texCoord, 0.0f, 1.0f); }
)";

// The rows fail at later and later stages, so the flags that are true only grow from row to row.
// Compile failures show one box; a rejected input layout or texture shows none. The missing
// texture has to report the file error itself, not a general failure.
const SetUpFailureCase SetUpFailureCases[] = {
    {"MissingEffect", nullptr, true, nullptr, 1, 0, false, false, false, false},
    {"EffectThatDoesNotCompile", "float4 VS( : POSITION", true, nullptr, 1, 0, false, false, false, false},
    {"EffectWithoutAPixelShader",
     "float4 VS(float3 p : POSITION, float2 t : TEXCOORD0) : SV_POSITION "
     "{ return float4(p, 1.0f); }",
     true, nullptr, 1, 0, true, true, false, false},
    {"EffectWhoseInputsTheLayoutLacks", EffectWantingANormal, true, nullptr, 0, 0, true, false, false, false},
    {"MissingTexture", "", false, nullptr, 0, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), true, true, true, true},
    {"TextureThatIsNotADdsFile", "", true,
     "not a texture at all, and long enough to be read as a header....."
     "................................................................",
     0, E_FAIL, true, true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, SetUpFailureTest, ::testing::ValuesIn(SetUpFailureCases), RowName());

// The parameter is the show command passed to CreateMainWindow.
class MinimizedStartTest : public ::testing::TestWithParam<int> {};

// Started minimized (an empty client area) or hidden, the receiver sets up the
// projection of its 640 x 480 window, as a normal start does.
TEST_P(MinimizedStartTest, ProjectionRowsAreThoseOfANormalStart)
{
    TempFolder folder;
    folder.CopyFrom(ShippedEffectFile(), L"Tutorial07.fx");
    folder.Write(L"seafloor.dds", QuadrantDdsFile(16));
    ASSERT_TRUE(SetCurrentDirectoryW(folder.Path().c_str()));
    ASSERT_EQ(CreateMainWindow(GetModuleHandleW(nullptr), GetParam(), 640, 480, OwnProgramNames.receiverWindowTitle,
                               &ReceiverWindow),
              S_OK);
    ASSERT_EQ(SetUpReceiverScene(), S_OK);
    // The size must be the one asked for, because an empty client area has no aspect ratio to
    // build a projection from.
    EXPECT_EQ(ReceiverGraphics.clientWidth, 640u);
    EXPECT_EQ(ReceiverGraphics.clientHeight, 480u);
    const float projection[4][4] = {
        {1.81066f, 0, 0, 0}, {0, 2.41421f, 0, 0}, {0, 0, 1.00010f, 1}, {0, 0, -0.010001f, 0}};
    ExpectRowsNear(ProjectionMatrix, projection, 1e-5f, "projection");
    // No wrapper is installed in this test, so the record's device is the real one.
    const std::vector<float> uploaded =
        ReadBack(ReceiverGraphics.device, ReceiverGraphics.immediateContext, ProjectionConstantBuffer).Values<float>();
    ASSERT_EQ(uploaded.size(), 16u);
    // Elements 0 and 5 lie on the diagonal, so the transposition does not move them, and their
    // ratio is the aspect.
    EXPECT_NEAR(uploaded[0], 1.81066f, 1e-5f);
    EXPECT_NEAR(uploaded[5], 2.41421f, 1e-5f);

    ReleaseReceiverScene();
    DestroyWindow(ReceiverWindow);
    // ReceiverSceneTest::TearDown destroys any window this global still names, so it must not keep
    // a dead handle.
    ReceiverWindow = nullptr;
    SetCurrentDirectoryW(ProgramFolder().c_str());
}

INSTANTIATE_TEST_SUITE_P(StartedAs, MinimizedStartTest,
                         ::testing::Values(SW_SHOWMINIMIZED, SW_SHOWMINNOACTIVE, SW_MINIMIZE, SW_HIDE),
                         [](const ::testing::TestParamInfo<int>& testInfo) {
                             // Test names must be unique and made of letters, digits or
                             // underscores. The default stands for SW_HIDE, so another show
                             // command needs its own case.
                             switch (testInfo.param) {
                             case SW_SHOWMINIMIZED:
                                 return "Minimized";
                             case SW_SHOWMINNOACTIVE:
                                 return "MinimizedInactive";
                             case SW_MINIMIZE:
                                 return "Minimize";
                             default:
                                 return "Hidden";
                             }
                         });
