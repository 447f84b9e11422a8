/*
 * Computes the icon's pixels instead of loading an image. Concentric discs are sampled for each
 * pixel: the largest gives the alpha, and the difference of the other two gives the white blended
 * over the base colour. The result is drawn on the first call and shared afterwards.
 */
#include "casca/icone.hpp"

#include <algorithm>
#include <cmath>

namespace brivo::casca {

namespace {

// Cobertura (0..1) de um disco de raio r centrado no meio do ícone, amostrada 4x4 por pixel.
double cobertura(int x, int y, double raio) {
    const double centro = lado_icone / 2.0;
    int dentro = 0;
    for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
            // Samples sit at the centres of a 4x4 subgrid: x = 0, sx = 0 gives 0.125 - 16 =
            // -15.875.
            double px = x + (sx + 0.5) / 4 - centro, py = y + (sy + 0.5) / 4 - centro;
            if (px * px + py * py <= raio * raio) ++dentro;
        }
    return dentro / 16.0;
}

PixelsIcone desenhar() {
    PixelsIcone p{};
    for (int y = 0; y < lado_icone; ++y)
        for (int x = 0; x < lado_icone; ++x) {
            const double disco = cobertura(x, y, 15.5);
            const double anel = cobertura(x, y, 10.5) - cobertura(x, y, 7.5);
            const double branco = std::clamp(anel, 0.0, 1.0);
            std::uint8_t* px = &p[(y * lado_icone + x) * 4];
            // Each channel moves from base to white; with branco = 0.5, red is 15 + 120 = 135.
            px[0] = std::uint8_t(std::lround(15 + (255 - 15) * branco));
            px[1] = std::uint8_t(std::lround(118 + (255 - 118) * branco));
            px[2] = std::uint8_t(std::lround(110 + (255 - 110) * branco));
            px[3] = std::uint8_t(std::lround(255 * disco));
        }
    return p;
}

}  // namespace

const PixelsIcone& pixels_icone() {
    static const PixelsIcone pixels = desenhar();
    return pixels;
}

}  // namespace brivo::casca
