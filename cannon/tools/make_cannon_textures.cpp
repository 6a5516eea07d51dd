// Build-time tool: draws the cannon textures that ship with the launcher
// (Default previews, four slots, the remove-shine preset) and writes them as
// DXT1 DDS files below the folder given on the command line. Every texture is
// our own simple pattern, so nothing from another program ships with us.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Color
{
    int r, g, b;
};

using Painter = std::function<Color(int x, int y)>;

const char* const kTextureA = "tex1_128x128_m_3c6ded49d64d30f2_14";
const char* const kTextureB = "tex1_128x128_m_bec6d78ea7dd739e_14";
const char* const kShine = "tex1_64x64_m_c7625e7ecd9cd5c2_14";

int Clamp(int v)
{
    return std::clamp(v, 0, 255);
}

std::uint16_t To565(const Color& c)
{
    return static_cast<std::uint16_t>(((Clamp(c.r) >> 3) << 11) | ((Clamp(c.g) >> 2) << 5) |
                                      (Clamp(c.b) >> 3));
}

Color From565(std::uint16_t v)
{
    return {((v >> 11) << 3) | (v >> 13), (((v >> 5) & 63) << 2) | ((v >> 9) & 3),
            ((v & 31) << 3) | ((v >> 2) & 7)};
}

int Distance(const Color& a, const Color& b)
{
    return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

int Luma(const Color& c)
{
    return c.r * 3 + c.g * 6 + c.b;
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A plain four-colour BC1 encoder: the darkest and brightest pixel of each
// block are the end points, every pixel takes the nearest of the four colours.
std::vector<std::uint8_t> EncodeDxt1(int width, int height, const Painter& paint)
{
    std::vector<std::uint8_t> out;
    out.insert(out.end(), {'D', 'D', 'S', ' '});
    PutU32(out, 124);                                // header size
    PutU32(out, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000); // caps, height, width, pixel format, linear size
    PutU32(out, static_cast<std::uint32_t>(height));
    PutU32(out, static_cast<std::uint32_t>(width));
    PutU32(out, static_cast<std::uint32_t>(((width + 3) / 4) * ((height + 3) / 4) * 8));
    PutU32(out, 0); // depth
    PutU32(out, 1); // mip-map count
    for (int i = 0; i < 11; ++i)
        PutU32(out, 0); // reserved
    PutU32(out, 32);    // pixel format size
    PutU32(out, 0x4);   // FourCC present
    out.insert(out.end(), {'D', 'X', 'T', '1'});
    for (int i = 0; i < 5; ++i)
        PutU32(out, 0);  // bit counts and masks
    PutU32(out, 0x1000); // texture
    for (int i = 0; i < 4; ++i)
        PutU32(out, 0);

    for (int by = 0; by < height; by += 4) {
        for (int bx = 0; bx < width; bx += 4) {
            std::array<Color, 16> pixels{};
            for (int i = 0; i < 16; ++i)
                pixels[i] = paint(std::min(bx + i % 4, width - 1), std::min(by + i / 4, height - 1));
            const auto [dark, bright] =
                std::minmax_element(pixels.begin(), pixels.end(),
                                    [](const Color& a, const Color& b) { return Luma(a) < Luma(b); });
            std::uint16_t c0 = To565(*bright);
            std::uint16_t c1 = To565(*dark);
            if (c0 < c1)
                std::swap(c0, c1);
            std::uint32_t indices = 0;
            if (c0 != c1) {
                const Color e0 = From565(c0), e1 = From565(c1);
                const Color palette[4] = {
                    e0,
                    e1,
                    {(2 * e0.r + e1.r) / 3, (2 * e0.g + e1.g) / 3, (2 * e0.b + e1.b) / 3},
                    {(e0.r + 2 * e1.r) / 3, (e0.g + 2 * e1.g) / 3, (e0.b + 2 * e1.b) / 3}};
                for (int i = 0; i < 16; ++i) {
                    int best = 0;
                    for (int p = 1; p < 4; ++p) {
                        if (Distance(pixels[i], palette[p]) < Distance(pixels[i], palette[best]))
                            best = p;
                    }
                    indices |= static_cast<std::uint32_t>(best) << (2 * i);
                }
            }
            out.push_back(static_cast<std::uint8_t>(c0));
            out.push_back(static_cast<std::uint8_t>(c0 >> 8));
            out.push_back(static_cast<std::uint8_t>(c1));
            out.push_back(static_cast<std::uint8_t>(c1 >> 8));
            PutU32(out, indices);
        }
    }
    return out;
}

bool WriteTexture(const fs::path& file, int size, const Painter& paint)
{
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    const std::vector<std::uint8_t> bytes = EncodeDxt1(size, size, paint);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", file.string().c_str());
        return false;
    }
    return true;
}

Color Scale(const Color& c, double f)
{
    return {static_cast<int>(c.r * f), static_cast<int>(c.g * f), static_cast<int>(c.b * f)};
}

// Armour plates: bands of the base colour with darker seams and a bevel.
Painter Plates(Color base)
{
    return [base](int x, int y) {
        if (y % 32 < 2 || x % 64 < 2)
            return Scale(base, 0.35);
        const double bevel = 0.75 + 0.25 * (1.0 - (y % 32) / 32.0);
        return Scale(base, bevel);
    };
}

// Trim: a checker of the base colour and a light accent.
Painter Trim(Color base, Color accent)
{
    return [base, accent](int x, int y) { return ((x / 16 + y / 16) % 2) ? accent : Scale(base, 0.85); };
}

// Shine mask: bright in the middle, falling off towards the edges.
Color ShineAt(int x, int y)
{
    const double dx = (x - 31.5) / 32.0, dy = (y - 20.0) / 40.0;
    const int v = Clamp(static_cast<int>(255.0 * std::max(0.0, 1.0 - std::sqrt(dx * dx + dy * dy))));
    return {v, v, v};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <cannon texture folder>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const auto name = [](const char* base) { return std::string(base) + ".dds"; };
    bool ok = true;

    const Color grey{150, 152, 158};
    ok &= WriteTexture(root / "default" / name(kTextureA), 128, Plates(grey));
    ok &= WriteTexture(root / "default" / name(kTextureB), 128, Trim(grey, {210, 210, 215}));
    ok &= WriteTexture(root / "default" / name(kShine), 64, ShineAt);

    const struct
    {
        Color base;
        Color accent;
    } slots[4] = {
        {{214, 110, 36}, {245, 196, 70}},  // amber
        {{46, 150, 88}, {170, 230, 120}},  // moss
        {{40, 96, 190}, {140, 200, 250}},  // cobalt
        {{120, 60, 160}, {220, 150, 235}}, // violet
    };
    for (int slot = 1; slot <= 4; ++slot) {
        const fs::path dir = root / ("slot_" + std::to_string(slot));
        ok &= WriteTexture(dir / name(kTextureA), 128, Plates(slots[slot - 1].base));
        ok &= WriteTexture(dir / name(kTextureB), 128, Trim(slots[slot - 1].base, slots[slot - 1].accent));
        ok &= WriteTexture(dir / name(kShine), 64, ShineAt);
    }

    // Without shine the mask is black everywhere.
    ok &= WriteTexture(root / "presets" / "remove_shine" / name(kShine), 64, [](int, int) {
        return Color{0, 0, 0};
    });
    return ok ? 0 : 1;
}
