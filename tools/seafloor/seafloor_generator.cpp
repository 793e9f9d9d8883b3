// Makes media/seafloor.dds, the receiver's fall-back texture: sandy sea floor with
// wind-blown ripples, a few pebbles, a darker top-left corner and an orange
// starfish there, so that a mirrored or upside-down mapping is easy to see.
// Integer arithmetic only, so every compiler produces the same bytes.
// Legacy header, 32-bit RGBA masks (DXGI_FORMAT_R8G8B8A8_UNORM), full mip chain.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int Size = 256;
constexpr int MipLevels = 9;  // 256 down to 1

struct Rgb {
    int r, g, b;
};

uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// Smooth value noise in 0..65535 over cells of `cell` texels.
int ValueNoise(int x, int y, int cell, uint32_t seed)
{
    const int cx = x / cell;
    const int cy = y / cell;
    const int fx = (x % cell) * 65536 / cell;
    const int fy = (y % cell) * 65536 / cell;
    // Smoothstep 3t² − 2t³ in 16.16 fixed point.
    const int64_t sx = (int64_t(fx) * fx >> 16) * (3 * 65536 - 2 * int64_t(fx)) >> 16;
    const int64_t sy = (int64_t(fy) * fy >> 16) * (3 * 65536 - 2 * int64_t(fy)) >> 16;
    const int64_t v00 = Hash(cx, cy, seed) >> 16;
    const int64_t v10 = Hash(cx + 1, cy, seed) >> 16;
    const int64_t v01 = Hash(cx, cy + 1, seed) >> 16;
    const int64_t v11 = Hash(cx + 1, cy + 1, seed) >> 16;
    const int64_t top = v00 + ((v10 - v00) * sx >> 16);
    const int64_t bottom = v01 + ((v11 - v01) * sx >> 16);
    return static_cast<int>(top + ((bottom - top) * sy >> 16));
}

// Several octaves, 0..65535.
int Fractal(int x, int y, uint32_t seed)
{
    int64_t sum = 0;
    sum += int64_t(ValueNoise(x, y, 64, seed)) * 8;
    sum += int64_t(ValueNoise(x, y, 32, seed + 1)) * 4;
    sum += int64_t(ValueNoise(x, y, 16, seed + 2)) * 2;
    sum += int64_t(ValueNoise(x, y, 8, seed + 3)) * 1;
    sum += int64_t(ValueNoise(x, y, 4, seed + 4)) * 1;
    return static_cast<int>(sum / 16);
}

// Sand ripples: a long gentle stoss side and a short steep lee side, 0..1023.
int RippleProfile(int phase)
{
    const int p = phase & 1023;
    if (p < 768) {
        const int t = p * 1024 / 768;
        return t * (2048 - t) / 1024;  // eases into the crest
    }
    const int t = (p - 768) * 1024 / 256;
    return 1023 - t * t / 1024;
}

// Sea-floor height at (x, y), in arbitrary units.
int Height(int x, int y)
{
    const int warp = Fractal(x, y, 11) - 32768;
    // Ripple crests run from lower left to upper right, bent by the noise.
    const int phase = (x * 3 + y * 7) * 1024 / 96 + warp / 14;
    const int ripple = RippleProfile(phase);
    const int bumps = Fractal(x, y, 23) / 32;
    return ripple * 2 + bumps;
}

int Clamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

struct Pebble {
    int x, y, rx, ry;
    Rgb colour;
};

const Pebble Pebbles[] = {
    {180, 60, 11, 8, {112, 108, 102}}, {205, 170, 7, 6, {92, 84, 78}},    {70, 190, 13, 9, {128, 118, 104}},
    {140, 215, 6, 5, {150, 140, 126}}, {228, 228, 9, 7, {84, 86, 90}},    {110, 120, 5, 4, {120, 100, 86}},
    {38, 120, 8, 6, {100, 104, 98}},   {160, 140, 4, 4, {140, 128, 110}}, {96, 238, 7, 5, {106, 96, 90}},
};

// Where a pebble covers (x, y): its shaded colour and 1; else 0.
int PebbleAt(int x, int y, Rgb& out)
{
    for (const Pebble& p : Pebbles) {
        const int64_t dx = (x - p.x) * 1024 / p.rx;
        const int64_t dy = (y - p.y) * 1024 / p.ry;
        const int64_t d2 = (dx * dx + dy * dy) / 1024;  // 1024 at the rim
        if (d2 >= 1024) continue;
        // Lit from the top left: brighter where the surface faces up and left.
        const int light = static_cast<int>(1024 - d2 / 2 - (dx + dy) / 5);
        const int grain = static_cast<int>(Hash(x, y, 77) >> 28) - 8;
        out.r = Clamp(p.colour.r * light / 1024 + grain, 0, 255);
        out.g = Clamp(p.colour.g * light / 1024 + grain, 0, 255);
        out.b = Clamp(p.colour.b * light / 1024 + grain, 0, 255);
        return 1;
    }
    return 0;
}

// Pebbles cast a soft shadow towards the lower right; 0 (none) to 1024.
int PebbleShadow(int x, int y)
{
    int shadow = 0;
    for (const Pebble& p : Pebbles) {
        const int64_t dx = (x - p.x - 3) * 1024 / (p.rx + 3);
        const int64_t dy = (y - p.y - 3) * 1024 / (p.ry + 3);
        const int64_t d2 = (dx * dx + dy * dy) / 1024;
        if (d2 < 1024 && 1024 - d2 > shadow) shadow = static_cast<int>(1024 - d2);
    }
    return shadow;
}

// Distance from (px, py) to the segment (0, 0)–(ex, ey), times 16.
int SegmentDistance16(int px, int py, int ex, int ey, int& along1024)
{
    const int64_t len2 = int64_t(ex) * ex + int64_t(ey) * ey;
    int64_t t = (int64_t(px) * ex + int64_t(py) * ey) * 1024 / len2;
    t = t < 0 ? 0 : (t > 1024 ? 1024 : t);
    along1024 = static_cast<int>(t);
    const int64_t qx = px * 16 - ex * 16 * t / 1024;
    const int64_t qy = py * 16 - ey * 16 * t / 1024;
    int64_t d2 = qx * qx + qy * qy;
    int64_t r = 0;
    while ((r + 1) * (r + 1) <= d2) ++r;  // small values only
    return static_cast<int>(r);
}

// A five-armed starfish near the top-left corner, turned a little off the axes.
int StarfishAt(int x, int y, Rgb& out)
{
    const int cx = 40;
    const int cy = 34;
    // Arm directions at 72° steps, starting 20° off vertical, length 17 texels.
    const int arms[5][2] = {{6, -16}, {17, -1}, {7, 15}, {-12, 12}, {-14, -8}};
    const int px = x - cx;
    const int py = y - cy;
    if (px * px + py * py > 20 * 20) return 0;
    int best = 1 << 30;
    int bestAlong = 0;
    for (const auto& arm : arms) {
        int along = 0;
        const int d = SegmentDistance16(px, py, arm[0], arm[1], along);
        // Arms taper from 5 texels wide at the centre to 1 at the tip.
        const int halfWidth16 = 16 * 5 - (16 * 4 * along) / 1024;
        const int inside = halfWidth16 - d;
        if (inside > 0 && d - halfWidth16 < best) {
            best = d - halfWidth16;
            bestAlong = along;
        }
    }
    if (best > 0) return 0;
    const int edge = Clamp(-best * 64, 0, 1024);  // darker rim
    const int dots = (Hash(x / 2, y / 2, 5) >> 29) == 0 ? 40 : 0;
    out.r = Clamp(200 + 40 * edge / 1024 - bestAlong / 40 + dots, 0, 255);
    out.g = Clamp(70 + 50 * edge / 1024 + dots, 0, 255);
    out.b = Clamp(30 + 10 * edge / 1024 + dots / 2, 0, 255);
    return 1;
}

Rgb SandAt(int x, int y)
{
    const int h = Height(x, y);
    // Slope towards the top-left light.
    const int slope = Height(x - 1, y - 1) - Height(x + 1, y + 1);
    const int light = Clamp(1024 - slope * 3 / 2, 800, 1200);
    const int wet = Fractal(x, y, 41);  // darker, damper patches
    const int tint = (wet - 32768) / 512;
    const int grain = static_cast<int>(Hash(x, y, 3) >> 27) - 16;
    Rgb c = {206 + tint, 186 + tint, 142 + tint / 2};
    c.r = (c.r + h / 64) * light / 1024 + grain;
    c.g = (c.g + h / 64) * light / 1024 + grain;
    c.b = (c.b + h / 96) * light / 1024 + grain * 3 / 4;
    // The top-left corner lies in the shade of something large.
    const int corner = Clamp(1024 - (x * x + y * y) / 24, 0, 1024);
    const int shade = 1024 - corner * 5 / 10 - PebbleShadow(x, y) * 3 / 10;
    c.r = Clamp(c.r * shade / 1024, 0, 255);
    c.g = Clamp(c.g * shade / 1024, 0, 255);
    c.b = Clamp((c.b * shade / 1024) + corner / 40, 0, 255);
    return c;
}

void Put32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.dds>\n", argv[0]);
        return 2;
    }

    std::vector<uint8_t> level(Size * Size * 4);
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            Rgb c = SandAt(x, y);
            Rgb over = {0, 0, 0};
            if (StarfishAt(x, y, over) || PebbleAt(x, y, over)) c = over;
            uint8_t* texel = &level[(y * Size + x) * 4];
            texel[0] = static_cast<uint8_t>(c.r);
            texel[1] = static_cast<uint8_t>(c.g);
            texel[2] = static_cast<uint8_t>(c.b);
            texel[3] = 255;
        }
    }

    std::vector<uint8_t> file;
    Put32(file, 0x20534444);                                // "DDS "
    Put32(file, 124);                                       // dwSize
    Put32(file, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000 | 0x20000);  // caps, height, width, pitch, pixel format, mip count
    Put32(file, Size);                                      // dwHeight
    Put32(file, Size);                                      // dwWidth
    Put32(file, Size * 4);                                  // dwPitchOrLinearSize
    Put32(file, 0);                                         // dwDepth
    Put32(file, MipLevels);                                 // dwMipMapCount
    for (int i = 0; i < 11; ++i) Put32(file, 0);            // dwReserved1
    Put32(file, 32);                                        // ddspf.dwSize
    Put32(file, 0x40 | 0x1);                                // DDPF_RGB | DDPF_ALPHAPIXELS
    Put32(file, 0);                                         // dwFourCC
    Put32(file, 32);                                        // dwRGBBitCount
    Put32(file, 0x000000FF);
    Put32(file, 0x0000FF00);
    Put32(file, 0x00FF0000);
    Put32(file, 0xFF000000);
    Put32(file, 0x1000 | 0x8 | 0x400000);        // texture, complex, mipmap
    for (int i = 0; i < 4; ++i) Put32(file, 0);  // dwCaps2..dwReserved2

    int size = Size;
    for (int mip = 0; mip < MipLevels; ++mip) {
        file.insert(file.end(), level.begin(), level.end());
        if (size == 1) break;
        const int half = size / 2;
        std::vector<uint8_t> next(half * half * 4);
        for (int y = 0; y < half; ++y) {
            for (int x = 0; x < half; ++x) {
                for (int ch = 0; ch < 4; ++ch) {
                    const int sum =
                        level[((2 * y) * size + 2 * x) * 4 + ch] + level[((2 * y) * size + 2 * x + 1) * 4 + ch] +
                        level[((2 * y + 1) * size + 2 * x) * 4 + ch] + level[((2 * y + 1) * size + 2 * x + 1) * 4 + ch];
                    next[(y * half + x) * 4 + ch] = static_cast<uint8_t>((sum + 2) / 4);
                }
            }
        }
        level.swap(next);
        size = half;
    }

    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const size_t written = std::fwrite(file.data(), 1, file.size(), out);
    if (std::fclose(out) != 0 || written != file.size()) {
        std::fprintf(stderr, "%s: write failed\n", argv[1]);
        return 1;
    }
    return 0;
}
