// Draws the default cover picture given to books that declare none: a calm blue gradient with
// a thin frame, a stylised open book and a few title lines. Writes a 600 x 800 JPEG.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Output size in pixels; all shape coordinates below are in this space.
constexpr int kW = 600;
constexpr int kH = 800;

// Channels from 0 to 1; values are clamped only when written out.
struct Rgb {
    double r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Coverage of a shape at a pixel, sampled 4 x 4 for smooth edges.
template <class Inside>
double Coverage(int x, int y, Inside inside) {
    // Sixteen subsamples at offsets 0.125, 0.375, 0.625 and 0.875 in each direction; 6 hits give a
    // coverage of 0.375.
    int hits = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (inside(x + (i + 0.5) / 4.0, y + (j + 0.5) / 4.0)) ++hits;
    return hits / 16.0;
}

}  // namespace

int main(int argc, char** argv) {
    // With no argument the picture goes to defaultCover.jpg in the working folder.
    const char* out = argc > 1 ? argv[1] : "defaultCover.jpg";
    const Rgb top{0.11, 0.20, 0.36}, bottom{0.16, 0.43, 0.50};
    const Rgb paper{0.97, 0.95, 0.89}, gold{0.86, 0.72, 0.42}, shadow{0.07, 0.12, 0.22};
    std::vector<unsigned char> pixels(kW * kH * 3);

    // A 4 px band lying between 28 and 32 px inside each edge.
    auto frame = [](double x, double y) {
        bool outer = x >= 28 && x <= kW - 28 && y >= 28 && y <= kH - 28;
        bool inner = x >= 32 && x <= kW - 32 && y >= 32 && y <= kH - 32;
        return outer && !inner;
    };
    // Two pages of an open book, each a slightly curved quadrilateral.
    auto page = [](double x, double y, int side) {
        // side -1 is the left page and 1 the right; dx is the distance from the middle on that
        // side, and 4 px next to the middle stay free for the spine.
        double cx = kW / 2.0, baseY = 470;
        double dx = (x - cx) * side;
        if (dx < 4 || dx > 170) return false;
        double lift = 26 * std::sin(dx / 170 * 3.14159265 / 2);  // pages rise toward the edges
        // At the outer edge (dx 170) lift is 26, so the top is 300 - 26 + 20.4 = 294.4 and the
        // bottom 470 - 15.6 + 3.4 = 457.8.
        double topY = 300 - lift + 0.12 * dx, botY = baseY - lift * 0.6 + 0.02 * dx;
        return y >= topY && y <= botY;
    };
    // Testing the pages at x - 6, y - 8 draws them moved 6 px right and 8 px down.
    auto pageShadow = [&](double x, double y) { return page(x - 6, y - 8, -1) || page(x - 6, y - 8, 1); };
    auto spine = [](double x, double y) { return std::fabs(x - kW / 2.0) < 3 && y > 296 && y < 476; };
    auto titleLine = [](double x, double y, double cy, double half) {
        return std::fabs(y - cy) < 3.5 && std::fabs(x - kW / 2.0) < half;
    };

    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            double t = static_cast<double>(y) / (kH - 1);
            // Smoothstep of the height: t 0.5 stays 0.5, while the change slows near the top and
            // bottom.
            Rgb c = Mix(top, bottom, t * t * (3 - 2 * t));
            // A soft light from the upper middle.
            double d = std::hypot(x - kW / 2.0, y - 260.0) / 520.0;
            // The glow's weight is 0.35 at the light's centre and falls to 0 at 520 px from it.
            c = Mix(c, Rgb{0.35, 0.55, 0.70}, std::max(0.0, 0.35 - d * 0.35));
            c = Mix(c, gold, Coverage(x, y, frame));
            // Layers are painted in order, each over the result so far: background, frame, shadow,
            // pages, lines, spine, title bars.
            c = Mix(c, shadow, 0.5 * Coverage(x, y, pageShadow));
            double left = Coverage(x, y, [&](double px, double py) { return page(px, py, -1); });
            double right = Coverage(x, y, [&](double px, double py) { return page(px, py, 1); });
            // Paper within 30 px of the middle is mixed 0.6 toward the darker tone, shading the
            // fold; the larger of the two pages' coverages is used.
            c = Mix(c, Mix(paper, Rgb{0.88, 0.85, 0.78}, std::fabs(x - kW / 2.0) < 30 ? 0.6 : 0.0),
                    std::max(left, right));
            // Faint text lines on the pages.
            for (int k = 0; k < 6; ++k) {
                // Six lines at y 335, 357 and so on to 445.
                double ly = 335 + k * 22;
                auto onLine = [&](double px, double py) {
                    double dx = std::fabs(px - kW / 2.0);
                    double lift = 26 * std::sin(dx / 170 * 3.14159265 / 2);
                    // Bent by the same lift as the pages but on a flatter 0.09 slope, kept 22 to
                    // 150 px from the middle and only where a page is.
                    return dx > 22 && dx < 150 && std::fabs(py - (ly - lift + 0.09 * dx)) < 1.2 &&
                           (page(px, py, -1) || page(px, py, 1));
                };
                c = Mix(c, Rgb{0.62, 0.60, 0.56}, 0.8 * Coverage(x, y, onLine));
            }
            c = Mix(c, gold, Coverage(x, y, spine));
            c = Mix(c, gold, Coverage(x, y, [&](double px, double py) { return titleLine(px, py, 580, 150); }));
            c = Mix(c, paper, 0.8 * Coverage(x, y, [&](double px, double py) { return titleLine(px, py, 620, 110); }));
            c = Mix(c, paper, 0.6 * Coverage(x, y, [&](double px, double py) { return titleLine(px, py, 650, 80); }));
            unsigned char* p = &pixels[(y * kW + x) * 3];
            // Adding 0.5 before truncation rounds to the nearest level, e.g. 0.5 × 255 + 0.5 =
            // 128.
            p[0] = static_cast<unsigned char>(std::clamp(c.r, 0.0, 1.0) * 255 + 0.5);
            p[1] = static_cast<unsigned char>(std::clamp(c.g, 0.0, 1.0) * 255 + 0.5);
            p[2] = static_cast<unsigned char>(std::clamp(c.b, 0.0, 1.0) * 255 + 0.5);
        }
    }
    // Quality 90; stbi_write_jpg returns 0 when it cannot write the file.
    if (!stbi_write_jpg(out, kW, kH, 3, pixels.data(), 90)) {
        std::fprintf(stderr, "cannot write %s\n", out);
        return 1;
    }
    return 0;
}
