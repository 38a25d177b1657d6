#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "../icon/libpng_reference.h"
#include "icon/compose.h"
#include "icon/png.h"
#include "steam/art.h"
#include "support/expect.h"
#include "support/rgba.h"

namespace ec::steam {
namespace {

using icon::Image;
using test::at;
using test::Rgba;
using test::solid;

void expect_size(const Image& image, uint32_t w, uint32_t h) {
  EXPECT_EQ(image.width, w);
  EXPECT_EQ(image.height, h);
  EXPECT_EQ(image.pixels.size(), size_t{w} * h * 4);
}

const Rgba kIconColour{200, 40, 90, 255};

// Pixels that must be the icon's own colour (well inside the card) and pixels that must not
// (just outside it), along the card's middle row and column.
struct CardProbe {
  const char* name;
  std::vector<std::pair<uint32_t, uint32_t>> inside, outside;
};

void expect_card(const Image& image, const CardProbe& probe) {
  SCOPED_TRACE(probe.name);
  for (auto [x, y] : probe.inside) EXPECT_EQ(at(image, x, y), kIconColour) << x << "," << y;
  for (auto [x, y] : probe.outside) EXPECT_NE(at(image, x, y), kIconColour) << x << "," << y;
}

TEST(Draw, SquareIconCardsWithoutBackground) {
  const Images art = draw(solid(16, 16, kIconColour), nullptr);
  expect_size(art.portrait, 600, 900);
  expect_size(art.wide, 920, 430);
  expect_size(art.hero, 1920, 620);
  expect_size(art.icon, 256, 256);
  // Portrait: about 504 x 504 centred at (300, 414): columns 48..551, rows 162..665.
  expect_card(art.portrait, {"portrait",
                             {{300, 414}, {51, 414}, {548, 414}, {300, 165}, {300, 662}},
                             {{46, 414}, {553, 414}, {300, 160}}});
  // Wide: 266.6 x 266.6 centred at (460, 202.1): x 326.7..593.3, y 68.8..335.4.
  expect_card(art.wide, {"wide",
                         {{460, 202}, {330, 202}, {589, 202}, {460, 72}, {460, 331}},
                         {{324, 202}, {595, 202}, {460, 66}}});
  // Hero without a background gets a card: 372 x 372 centred at (960, 291.4).
  expect_card(art.hero, {"hero",
                         {{960, 291}, {777, 291}, {1142, 291}, {960, 109}, {960, 473}},
                         {{771, 291}, {1148, 291}, {960, 102}}});
  EXPECT_EQ(art.icon.pixels, icon::compose(solid(16, 16, kIconColour), 256).pixels);
}

TEST(Draw, VeryWideIconCapsTheWideCard) {
  // 3:1 gives 799.8 pixels, capped at 552 x 184: x 184..736, y 110.1..294.1.
  const Images art = draw(solid(30, 10, kIconColour), nullptr);
  expect_card(art.wide, {"wide 3:1",
                         {{460, 202}, {187, 202}, {732, 202}, {460, 113}, {460, 290}},
                         {{181, 202}, {739, 202}, {460, 107}, {460, 297}}});
}

TEST(Draw, WithoutBackgroundTheIconIsTheBackdrop) {
  Image icon = solid(12, 9, kIconColour);
  for (size_t i = 0; i < icon.pixels.size(); i += 12) icon.pixels[i] = 30;  // some texture
  const Images alone = draw(icon, nullptr);
  const Images with_itself = draw(icon, &icon);
  EXPECT_EQ(alone.portrait.pixels, with_itself.portrait.pixels);
  EXPECT_EQ(alone.wide.pixels, with_itself.wide.pixels);
}

TEST(Draw, TransparentIconPixelsShowTheBaseColourNotTheBackground) {
  Image icon = solid(8, 8, {255, 255, 255, 255});
  for (uint32_t y = 2; y < 6; ++y) {
    for (uint32_t x = 2; x < 6; ++x) icon.pixels[(y * 8 + x) * 4 + 3] = 0;
  }
  const Image background = solid(4, 4, {250, 250, 250, 255});
  const Images art = draw(icon, &background);
  EXPECT_EQ(at(art.portrait, 300, 414), (Rgba{10, 11, 13, 255}));
  EXPECT_EQ(at(art.wide, 460, 202), (Rgba{10, 11, 13, 255}));
}

// Double-precision model of a capsule's backdrop (uniform background colour) with darkening,
// glow, shadow and accent bar, for pixels away from the card.
struct CapsuleModel {
  double w, h, card_w, card_y, aspect;  // aspect: icon height / icon width

  static double smooth(double t) { return t * t * (3 - 2 * t); }
  static double box(double px, double py, double cx, double cy, double hx, double hy, double r) {
    const double qx = std::abs(px - cx) - (hx - r), qy = std::abs(py - cy) - (hy - r);
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
  }

  // The backdrop colour c darkened, lit, shaded and barred at (x, y), before rounding.
  std::array<double, 3> below(std::array<double, 3> c, uint32_t x, uint32_t y) const {
    const double px = x + 0.5, py = y + 0.5, u = card_w / 500, half_h = card_w * aspect / 2;
    const double top = std::min(4 * py / h, 1.0);
    const double bottom = std::clamp((py / h - 0.5) * 2, 0.0, 1.0);
    const double k = std::min(0.42 + 0.38 * smooth(bottom) + 0.1 * (1 - smooth(top)), 0.94);
    const double s = 0.55 * std::max(w, h);
    const double r0 = std::clamp(1 - std::hypot((px - w / 2) / s, (py - card_y) / s), 0.0, 1.0);
    const double light = 0.36 * r0 * r0;
    const std::array<double, 3> glow{light * (150 + 82 * r0 * r0), light * (44 + 41 * r0 * r0),
                                     light * (26 + 32 * r0 * r0)};
    const double ds = box(px, py, w / 2, card_y + 12 * u, card_w / 2, half_h, 12 * u);
    const double shade = ds <= 0 ? 0.4 : 1 - 0.6 * std::pow(1 - std::min(ds / (34 * u), 1.0), 2);
    const double db = box(px, py, w / 2, card_y + half_h + 34 * u, 60 * u, 1.6 * u, 1.6 * u);
    const double bar =
        std::min(std::clamp(0.5 - db, 0.0, 1.0) +
                     0.35 * std::pow(1 - std::min(std::max(db, 0.0) / (8 * u), 1.0), 2),
                 1.0);
    std::array<double, 3> out{};
    for (int i = 0; i < 3; ++i) {
      double v = c[i] + (kBase[i] - c[i]) * k;
      v = 255 - (1 - glow[i] / 255) * (255 - v);
      v *= shade;
      out[i] = v + (kAccentColour[i] - v) * bar;
    }
    return out;
  }

  Rgba pixel(std::array<double, 3> c, uint32_t x, uint32_t y) const {
    return bytes(below(c, x, y));
  }

  // The whole pixel with the card of a one-colour icon (premultiplied colour `icon`, alpha
  // `icon_alpha`) over a backdrop of colour c.
  Rgba with_card(std::array<double, 3> c, std::array<double, 3> icon, double icon_alpha, uint32_t x,
                 uint32_t y) const {
    std::array<double, 3> out = below(c, x, y);
    const double px = x + 0.5, py = y + 0.5, u = card_w / 500;
    const double d = box(px, py, w / 2, card_y, card_w / 2, card_w * aspect / 2, 12 * u);
    const double e = std::clamp(0.5 - d, 0.0, 1.0);
    if (e > 0) {
      const double inner = std::clamp(0.5 - (d + 2 * u), 0.0, 1.0);
      const double rim = 0.7 * std::clamp((e - inner) / std::max(e, 1e-6), 0.0, 1.0);
      for (int i = 0; i < 3; ++i) {
        double card = icon[i] + kBase[i] * (1 - icon_alpha);
        card += (kAccentColour[i] - card) * rim;
        out[i] += (card - out[i]) * e;
      }
    }
    return bytes(out);
  }

  static constexpr std::array<double, 3> kBase{10, 11, 13}, kAccentColour{232, 85, 58};
  static Rgba bytes(std::array<double, 3> v) {
    Rgba out{0, 0, 0, 255};
    for (int i = 0; i < 3; ++i)
      out[i] = static_cast<int>(std::lround(std::clamp(v[i], 0.0, 255.0)));
    return out;
  }
};

void expect_near(Rgba got, Rgba want, const char* where) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1) << where << " channel " << i;
}

TEST(Capsule, BackdropDarkeningGlowShadowAndBar) {
  const Image icon = solid(10, 10, kIconColour);
  const Image background = solid(32, 18, {120, 80, 40, 255});
  const Images art = draw(icon, &background);
  const CapsuleModel portrait{600, 900, 503.99997, 414, 1};
  const std::array<double, 3> bg{120, 80, 40};
  struct Probe {
    uint32_t x, y;
    const char* what;
  };
  for (const Probe& p : {Probe{0, 0, "top corner: darkening only"},
                         Probe{599, 899, "bottom corner"}, Probe{300, 760, "glow below the bar"},
                         Probe{300, 670, "full shadow"}, Probe{300, 685, "shadow's soft edge"},
                         Probe{300, 695, "bar's halo"}, Probe{20, 414, "glow beside the card"}}) {
    expect_near(at(art.portrait, p.x, p.y), portrait.pixel(bg, p.x, p.y), p.what);
  }
  // The middle of the bar is the accent colour itself.
  EXPECT_EQ(at(art.portrait, 300, 700), (Rgba{232, 85, 58, 255}));
  const CapsuleModel wide{920, 430, 266.6, 202.1, 1};
  for (const Probe& p : {Probe{5, 5, "wide top"}, Probe{900, 420, "wide bottom"},
                         Probe{460, 400, "wide below the bar"}}) {
    expect_near(at(art.wide, p.x, p.y), wide.pixel(bg, p.x, p.y), p.what);
  }
}

TEST(Capsule, EveryPixelMatchesTheDefinition) {
  // One-colour icons and backgrounds keep the model's backdrop one colour, so the model can
  // follow the definition pixel by pixel: darkening, glow, shadow, bar, card, rim.
  struct Case {
    const char* name;
    Rgba icon;
    uint32_t iw, ih;
    bool own_backdrop;  // the icon stands in for the background
    uint32_t w, h;
    float card_w, card_y;
  };
  const Case cases[] = {
      {"portrait", {200, 40, 90, 255}, 10, 10, false, 600, 900, 503.99997f, 414},
      {"wide, half-transparent wide icon",
       {200, 40, 90, 128},
       30,
       14,
       false,
       920,
       430,
       552,
       202.1f},
      {"hero without background", {30, 160, 220, 255}, 16, 9, true, 1920, 620, 661.3333f, 291.4f},
      {"small and odd", {250, 250, 250, 60}, 5, 7, true, 97, 61, 40, 25.5f},
      {"under 8 pixels across: no backdrop", {90, 90, 200, 255}, 4, 4, true, 7, 40, 5, 20}};
  const Image background = solid(32, 18, {120, 80, 40, 255});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image icon = solid(c.iw, c.ih, c.icon);
    const Image out =
        capsule(icon, c.own_backdrop ? icon : background, c.w, c.h, c.card_w, c.card_y);
    const double a = c.icon[3] / 255.0;
    const std::array<double, 3> premul{c.icon[0] * a, c.icon[1] * a, c.icon[2] * a};
    std::array<double, 3> backdrop{120, 80, 40};
    if (c.w < 8 || c.h < 8) {
      backdrop = {0, 0, 0};
    } else if (c.own_backdrop) {  // the icon over the base colour, rounded to bytes as the blur's
                                  // result
      for (int i = 0; i < 3; ++i) {
        backdrop[i] = std::lround(premul[i] + CapsuleModel::kBase[i] * (1 - a));
      }
    }
    const CapsuleModel model{double(c.w), double(c.h), c.card_w, c.card_y, double(c.ih) / c.iw};
    int wrong = 0;
    for (uint32_t y = 0; y < c.h; ++y) {
      for (uint32_t x = 0; x < c.w; ++x) {
        const Rgba got = at(out, x, y), want = model.with_card(backdrop, premul, a, x, y);
        for (int i = 0; i < 4; ++i) {
          if (std::abs(got[i] - want[i]) > 1 && ++wrong <= 5) {
            ADD_FAILURE() << "pixel " << x << "," << y << " channel " << i << ": " << got[i]
                          << " instead of " << want[i];
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(Draw, HeroWithBackgroundIsTheDarkenedCover) {
  const Image icon = solid(10, 10, kIconColour);
  const Image background = solid(16, 9, {100, 100, 100, 255});
  const Images art = draw(icon, &background);
  expect_size(art.hero, 1920, 620);
  auto row = [](uint32_t j) {
    double t = std::clamp(((j + 0.5) / 620 - 0.45) / 0.55, 0.0, 1.0);
    t = 0.08 + 0.32 * t * t * (3 - 2 * t);
    return Rgba{static_cast<int>(std::lround(100 + (10 - 100) * t)),
                static_cast<int>(std::lround(100 + (11 - 100) * t)),
                static_cast<int>(std::lround(100 + (13 - 100) * t)), 255};
  };
  EXPECT_EQ(row(0), (Rgba{93, 93, 93, 255}));    // 8% at the top
  EXPECT_EQ(row(619), (Rgba{64, 64, 65, 255}));  // 40% at the bottom
  for (uint32_t j : {0u, 150u, 278u, 279u, 350u, 450u, 550u, 619u}) {
    for (uint32_t i : {0u, 960u, 1919u}) EXPECT_EQ(at(art.hero, i, j), row(j)) << i << "," << j;
  }
  // No card: the middle is the background, not the icon.
  EXPECT_EQ(at(art.hero, 960, 291), row(291));
}

TEST(Draw, HeroKeepsMoreOfTheTopOfATallerBackground) {
  // 1920 x 1240 with its top half white and bottom half black: covered at scale 1, the anchor
  // 0.33 shows source rows from 204.6 on, so the white/black edge is near output row 415
  // (centred, it would be at row 310).
  Image background = solid(1920, 1240, {255, 255, 255, 255});
  std::fill(background.pixels.begin() + 1920 * 620 * 4, background.pixels.end(), 0);
  for (size_t i = 1920 * 620 * 4 + 3; i < background.pixels.size(); i += 4)
    background.pixels[i] = 255;
  const Images art = draw(solid(4, 4, kIconColour), &background);
  EXPECT_GT(at(art.hero, 960, 410)[0], 200);
  EXPECT_LT(at(art.hero, 960, 420)[0], 20);
}

// A picture with what disc art has: soft gradients, fine noise, flat shapes, a transparent margin.
Image disc_art(uint32_t w, uint32_t h, bool margin) {
  Image image{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  uint32_t state = 99;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      const uint32_t noise = (state >> 24) % 12;
      uint8_t* p = &image.pixels[(size_t{y} * w + x) * 4];
      const bool shape = (x / (w / 6) + y / (h / 4)) % 3 == 0;
      p[0] = static_cast<uint8_t>(shape ? 230 : 40 + y * 100 / h + noise);
      p[1] = static_cast<uint8_t>(shape ? 120 : 80 + (x >> 4) % 40 + noise);
      p[2] = static_cast<uint8_t>(shape ? 30 : 200 - y * 60 / h + noise / 2);
      p[3] = margin && (x < w / 20 || y < h / 20 || x >= w - w / 20 || y >= h - h / 20) ? 0 : 255;
    }
  }
  return image;
}

TEST(Draw, GridFilesStayWithinATenthOfLibpngsSize) {
  // What the grid files and the composed icon took with libpng's defaults, against ours.
  const Image icon = disc_art(320, 176, true);
  const Image background = disc_art(1920, 1080, false);
  const Images with = draw(icon, &background);
  const Images alone = draw(solid(64, 64, kIconColour), nullptr);  // a flat logo: the least noise
  const Image app_icon = icon::compose(icon, 1024);
  struct Case {
    const char* name;
    std::vector<const Image*> images;
  };
  for (const Case& c :
       {Case{"textured, with background", {&with.portrait, &with.wide, &with.hero, &with.icon}},
        Case{"flat icon alone", {&alone.portrait, &alone.wide, &alone.hero, &alone.icon}},
        Case{"app icon", {&app_icon}}}) {
    size_t ours = 0, reference = 0;
    for (const Image* image : c.images) {
      auto png = icon::encode_png(*image);
      ASSERT_OK(png);
      ours += png->size();
      reference += test::libpng_encode(*image).size();
    }
    EXPECT_LE(ours, reference * 11 / 10) << c.name << ": " << ours << " against " << reference;
  }
}

}  // namespace
}  // namespace ec::steam
