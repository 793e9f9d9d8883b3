/*
 * Draws frames with a controlled clock and checks the angle, the uploaded constants and the
 * finished picture. Tests set FixedTickCount, call RenderReceiverFrame directly or through
 * RenderAndReadBack, and then inspect the receiver's globals or single pixels. The first frame
 * after the fixture's set-up fixes the start tick, so angles count from there and order matters
 * within a test. Picture checks rely on screen positions worked out for a 640 x 480 target at
 * angle 0.
 */
#include "read_back.h"
#include "receiver_test_scene.h"
#include "table_rows.h"

#include <cmath>
#include <vector>

namespace {

// Must equal ClearColour in receiver_frame.cpp, which is private to that file.
const Rgba Background = {0.0f, 0.125f, 0.3f, 1.0f};
// Two steps of an 8-bit channel, to allow for rounding.
const float PictureTolerance = 2.0f / 255;

// Frame tick sequences and the angles they must give.
struct AngleCase : NamedRow<AngleCase> {
    // One entry per frame, paired by index with angles.
    std::vector<DWORD> ticks;
    std::vector<float> angles;
};

class AngleRuleTest : public ReceiverSceneTest, public ::testing::WithParamInterface<AngleCase> {};

// Each row is one continuous run: the start tick taken by an early frame carries over to the later
// ones.
TEST_P(AngleRuleTest, FollowsTheMillisecondsSinceTheFirstTimedFrame)
{
    const AngleCase& row = GetParam();
    ASSERT_EQ(row.ticks.size(), row.angles.size());
    for (size_t frame = 0; frame < row.ticks.size(); ++frame) {
        FixedTickCount = row.ticks[frame];
        RenderReceiverFrame();
        EXPECT_NEAR(RotationAngle, row.angles[frame], 1e-6f) << "frame " << frame << " at tick " << row.ticks[frame];

        float s = 0.0f;
        float c = 0.0f;
        // Expected values come from the same function the frame uses, so this part checks the
        // matrix layout and the upload, not the accuracy of the sine.
        ComputeSineCosine(row.angles[frame], &s, &c);
        // The 80 bytes of FrameConstants read as 20 floats: 16 for the world matrix, then 4 for
        // the colour.
        const std::vector<float> uploaded =
            ReadBack(innerDevice_.Get(), ReceiverGraphics.immediateContext, FrameConstantBuffer).Values<float>();
        ASSERT_EQ(uploaded.size(), 20u);
        const float expectedWorld[16] = {c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1};  // transposed
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(uploaded[i], expectedWorld[i], 1e-6f) << "frame " << frame << " world element " << i;
        for (int i = 16; i < 20; ++i) EXPECT_EQ(uploaded[i], 1.0f) << "colour is opaque white";
    }
}

// In the wrapping row the start is 500 ms short of 2^32; tick 999 is then 1499 ms later, hence
// 1.499. In the row that begins at 0, the start is taken at 250, so 1250 is one second on.
const AngleCase AngleCases[] = {
    {"FirstTimedFrameIsAtZero", {5000}, {0.0f}},
    {"OneSecondLaterIsOneRadian", {5000, 5400, 6000}, {0.0f, 0.4f, 1.0f}},
    {"ATickCountWrappingPastTwoToTheThirtyTwoStaysContinuous",
     {0xFFFFFE0Cu, 0xFFFFFFFFu, 0x000003E7u},
     {0.0f, 0.499f, 1.499f}},
    {"AFirstTickOfZeroLeavesTheStartToTheNextFrame", {0, 250, 1250}, {0.0f, 0.0f, 1.0f}},
    {"LateFramesDoNotSlowTheTurn", {100, 100, 3100}, {0.0f, 0.0f, 3.0f}},
};

INSTANTIATE_TEST_SUITE_P(Ticks, AngleRuleTest, ::testing::ValuesIn(AngleCases), RowName());

// Long runs: the cube must keep turning smoothly however long the program has run.
struct LongRunCase : NamedRow<LongRunCase> {
    DWORD elapsedMs;
};

class LongRunTest : public ReceiverSceneTest, public ::testing::WithParamInterface<LongRunCase> {};

// The world matrix's angle about y.
double WorldAngle()
{
    // Row 2 begins with the sine and row 0 with the cosine, so atan2 recovers the angle that was
    // really drawn, within [-π, π].
    return std::atan2(static_cast<double>(WorldMatrix.m[2][0]), static_cast<double>(WorldMatrix.m[0][0]));
}

// a - b brought into [-π, π), so a step across the seam stays small: from 3.14 to -3.133185 the
// plain difference is -6.273185, and adding a turn gives 0.01.
double WrappedDifference(double a, double b)
{
    const double twoPi = 6.283185307179586;
    return a - b - twoPi * std::floor((a - b + twoPi / 2) / twoPi);
}

// Jumps to the given age in a single frame, then takes twenty steps of 10 ms. Both the step
// between frames and the absolute angle are checked, so neither jerks nor slow drift would pass.
TEST_P(LongRunTest, FramesTenMillisecondsApartTurnOneHundredthOfARadian)
{
    const LongRunCase& row = GetParam();
    // A start late in the tick count's range, so the longer runs also wrap it.
    const DWORD startTick = 0x10000000u;
    // Only the 49-day run goes past 2^32: 268,435,456 + 4,233,600,000 comes round to 207,068,160.
    FixedTickCount = startTick;
    RenderReceiverFrame();

    FixedTickCount = startTick + row.elapsedMs;
    RenderReceiverFrame();
    for (int frame = 1; frame <= 20; ++frame) {
        const double before = WorldAngle();
        FixedTickCount += 10;
        RenderReceiverFrame();
        EXPECT_NEAR(WrappedDifference(WorldAngle(), before), 0.01, 1e-5) << "frame " << frame;

        // Counted from the start rather than read from the tick, so it does not wrap with it.
        const DWORD elapsed = row.elapsedMs + 10u * static_cast<DWORD>(frame);
        EXPECT_LE(std::fabs(RotationAngle), 3.1416f) << "within one turn";
        // Near π neighbouring floats lie about 2.4e-7 apart, so the limit leaves room for little
        // more than rounding.
        EXPECT_NEAR(WrappedDifference(RotationAngle, elapsed * 0.001), 0.0, 5e-7) << "frame " << frame;
        const double angle = static_cast<double>(RotationAngle);
        EXPECT_NEAR(WorldMatrix.m[2][0], std::sin(angle), 3e-7) << "sine, frame " << frame;
        EXPECT_NEAR(WorldMatrix.m[0][0], std::cos(angle), 3e-7) << "cosine, frame " << frame;
    }
}

const DWORD MillisecondsPerDay = 24u * 60u * 60u * 1000u;

// 49 is the largest whole number of days whose milliseconds fit a DWORD; 50 days would be
// 4,320,000,000.
INSTANTIATE_TEST_SUITE_P(Runs, LongRunTest,
                         ::testing::Values(LongRunCase{"OneMinute", 60u * 1000u},
                                           LongRunCase{"OneDay", MillisecondsPerDay},
                                           LongRunCase{"OneWeek", 7u * MillisecondsPerDay},
                                           LongRunCase{"ThirtyDays", 30u * MillisecondsPerDay},
                                           LongRunCase{"FortyNineDays", 49u * MillisecondsPerDay}),
                         RowName());

class ReceiverFrameTest : public ReceiverSceneTest {};

// Literal cosine and sine of 1, independent of ComputeSineCosine. The minus sign in row 0 fixes
// the direction of the turn.
TEST_F(ReceiverFrameTest, OneSecondInTheWorldRowsAreThoseOfOneRadian)
{
    FixedTickCount = 7000;
    RenderReceiverFrame();
    FixedTickCount = 8000;
    RenderReceiverFrame();
    EXPECT_NEAR(WorldMatrix.m[0][0], 0.54030f, 1e-5f);
    EXPECT_EQ(WorldMatrix.m[0][1], 0.0f);
    EXPECT_NEAR(WorldMatrix.m[0][2], -0.84147f, 1e-5f);
    EXPECT_EQ(WorldMatrix.m[0][3], 0.0f);
    EXPECT_EQ(WorldMatrix.m[1][1], 1.0f);
    EXPECT_NEAR(WorldMatrix.m[2][0], 0.84147f, 1e-5f);
}

// Global because SleepEntry is a plain function pointer and its target cannot capture anything.
std::vector<DWORD> Pauses;

void WINAPI RecordPause(DWORD milliseconds)
{
    Pauses.push_back(milliseconds);
}

// ADD_FAILURE marks the test as failed but lets it go on, so a tick still has to be returned.
DWORD WINAPI TickThatMustNotBeRead()
{
    ADD_FAILURE() << "the reference driver's frames do not read the clock";
    return 1234;
}

// The reference branch adds a step before drawing and does not reduce the angle, so frame 1 is
// already at one step and frame 160 reaches a full 2π instead of returning to 0.
TEST_F(ReceiverFrameTest, TheReferenceDriverTurnsAFixedStepEachFrameAndEveryFramePauses)
{
    // Wine has no reference driver; the frame only looks at the recorded type.
    ReceiverGraphics.driverType = D3D_DRIVER_TYPE_REFERENCE;
    GetTickCountEntry = TickThatMustNotBeRead;
    SleepEntry = RecordPause;
    Pauses.clear();
    RenderReceiverFrame();
    EXPECT_NEAR(RotationAngle, 0.03926991f, 1e-7f) << "the first frame already turned one step";
    // Starts at 1 because one frame has already been drawn.
    for (int frame = 1; frame < 160; ++frame) RenderReceiverFrame();
    EXPECT_NEAR(RotationAngle, 6.2831853f, 1e-5f) << "160 frames make a turn";
    EXPECT_EQ(Pauses, std::vector<DWORD>(160, 10));
    EXPECT_EQ(presented_->Presents(), 160);
}

// Where the front face (z = -1) lands at angle 0 in the 640 x 480 picture: its top
// edge near y = 274 from x = 212 to 428, its bottom near y = 453 from x = 224 to 416,
// with the texture's middle near (320, 369). The top face lies above it, up to y = 215.
struct ScreenPoint {
    UINT x, y;
};
// These four points lie well inside the quadrants of the front face's texture, away from its
// middle at (320, 369), where linear filtering would mix colours.
const ScreenPoint FrontTopLeft = {265, 315};
const ScreenPoint FrontTopRight = {375, 315};
const ScreenPoint FrontBottomLeft = {270, 420};
const ScreenPoint FrontBottomRight = {370, 420};
// The camera looks straight at (0, 1, 0), which lands on the picture's centre (320, 240). That
// point is on the axis of rotation, so the top face covers this pixel at every angle.
const ScreenPoint TopFaceMiddle = {320, 244};
// The corners, then one point above the cube and one on either side.
const ScreenPoint BackgroundPoints[] = {{3, 3}, {636, 3}, {3, 476}, {636, 476}, {320, 100}, {100, 360}, {540, 360}};

// Four different quadrant colours, each in its own place, rule out a mirrored or upside-down
// texture.
TEST_F(ReceiverFrameTest, AtAngleZeroTheFrontFaceShowsTheFallbackUprightOverTheClearColour)
{
    const TexelImage picture = RenderAndReadBack();
    ASSERT_EQ(picture.width, 640u);
    ASSERT_EQ(picture.height, 480u);
    EXPECT_EQ(RotationAngle, 0.0f);
    for (const ScreenPoint& p : BackgroundPoints) EXPECT_TEXEL_NEAR(picture, p.x, p.y, Background, PictureTolerance);
    EXPECT_TEXEL_NEAR(picture, FrontTopLeft.x, FrontTopLeft.y, QuadrantTopLeft, PictureTolerance);
    EXPECT_TEXEL_NEAR(picture, FrontTopRight.x, FrontTopRight.y, QuadrantTopRight, PictureTolerance);
    EXPECT_TEXEL_NEAR(picture, FrontBottomLeft.x, FrontBottomLeft.y, QuadrantBottomLeft, PictureTolerance);
    EXPECT_TEXEL_NEAR(picture, FrontBottomRight.x, FrontBottomRight.y, QuadrantBottomRight, PictureTolerance);
}

// Fills all five slots, looks at angle 0 and after a quarter turn, then unshares everything and
// returns to angle 0.
TEST_F(ReceiverFrameTest, ReceivedTexturesShowOnTheirFacesUntilUnshared)
{
    const Rgba colours[5] = {{1.0f, 0.0f, 1.0f, 1.0f},
                             {0.0f, 1.0f, 1.0f, 1.0f},
                             {1.0f, 0.5f, 0.0f, 1.0f},
                             {0.5f, 0.0f, 1.0f, 1.0f},
                             {1.0f, 1.0f, 1.0f, 1.0f}};
    SharedTextureHandle handles[5];
    for (int i = 0; i < 5; ++i) {
        handles[i] = ShareSolidTexture(device_, colours[i]);
        OnTextureShared(nullptr, L"partner", handles[i], 4, 4, 21, 1, L"screen output");
    }

    // Slot and face numbers differ: slot 0 shows on face 0 (y = +1), but slot 3 on face 4 (z = -1)
    // and slot 2 on face 3 (x = +1).
    TexelImage picture = RenderAndReadBack();
    EXPECT_TEXEL_NEAR(picture, TopFaceMiddle.x, TopFaceMiddle.y, colours[0], PictureTolerance) << "slot 0 on top";
    EXPECT_TEXEL_NEAR(picture, FrontTopLeft.x, FrontTopLeft.y, colours[3], PictureTolerance) << "slot 3 in front";
    EXPECT_TEXEL_NEAR(picture, FrontBottomRight.x, FrontBottomRight.y, colours[3], PictureTolerance);
    EXPECT_TEXEL_NEAR(picture, BackgroundPoints[0].x, BackgroundPoints[0].y, Background, PictureTolerance);

    // A quarter turn later the face at x = +1, slot 2's, has come round to the front.
    FixedTickCount += 1571;
    picture = RenderAndReadBack();
    EXPECT_TEXEL_NEAR(picture, 320, 380, colours[2], PictureTolerance) << "slot 2 in front after a quarter turn";
    EXPECT_TEXEL_NEAR(picture, TopFaceMiddle.x, TopFaceMiddle.y, colours[0], PictureTolerance);

    for (const SharedTextureHandle handle : handles) OnTextureUnshared(nullptr, L"partner", handle);
    // Back to the tick of the first picture, since the four front points are valid for angle 0
    // only.
    FixedTickCount -= 1571;
    picture = RenderAndReadBack();
    EXPECT_TEXEL_NEAR(picture, FrontTopLeft.x, FrontTopLeft.y, QuadrantTopLeft, PictureTolerance)
        << "the fall-back is back in front";
    EXPECT_TEXEL_NEAR(picture, FrontBottomRight.x, FrontBottomRight.y, QuadrantBottomRight, PictureTolerance);
    // This pixel is near the middle of the fall-back, where its quadrants meet, so no exact colour
    // is expected; one channel at least 0.1 away from slot 0's colour is enough.
    const Rgba top = picture.At(TopFaceMiddle.x, TopFaceMiddle.y);
    EXPECT_FALSE(std::fabs(top.r - colours[0].r) < 0.1f && std::fabs(top.g - colours[0].g) < 0.1f &&
                 std::fabs(top.b - colours[0].b) < 0.1f)
        << "the top face no longer shows slot 0's texture";
}

}  // namespace
