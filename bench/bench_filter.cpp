// Software graph filters on a 1024 x 1024 ARGB image against the same operations written plainly
// (a straight per-pixel loop in doubles, as a user would write it), in the same run: the Gaussian
// blur with 16 taps and bicubic resampling to 1536 x 1536.
// Prints milliseconds per image for each and the ratio plain / library (above 1: the library is faster).
#include <windows.h>
#include <stdint.h>
#include <stdio.h>

#include <cmath>
#include <functional>
#include <vector>

#include "bench/BenchBuild.h"
#include "graphics/VtGraphFilter.h"
#include "image/VtBaseImageStart.h"

using namespace Vantrel;

namespace {

// Both plain filters walk this side for the whole image instead of reading the source's width and
// height, so every image they touch must be Size x Size.
constexpr int Size = 1024;
constexpr int ScaledSize = 1536;

double Now()
{
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

// Milliseconds per run: the best of three.
double Time(const std::function<void()>& body)
{
    // Starting from 1e30 lets the first round always set best, so the result is the fastest of the
    // three rounds.
    double best = 1e30;
    for (int round = 0; round < 3; round++) {
        const double start = Now();
        body();
        const double ms = (Now() - start) * 1000.0;
        if (ms < best) best = ms;
    }
    return best;
}

// Address of byte 0 of pixel (x, y): pitch bytes per row, 4 bytes per pixel, with the row offset
// worked out in 64 bits; [c] then picks channel byte c in memory order.
uint8_t* Pixel(const BaseImage& image, int x, int y)
{
    return static_cast<uint8_t*>(image.pixels) + (int64_t)y * image.pitch + x * 4;
}

// Edge replication: taps past either border read the nearest edge pixel, e.g. Clamp(-3, 1024) = 0
// and Clamp(1030, 1024) = 1023.
int Clamp(int i, int count) { return i < 0 ? 0 : i >= count ? count - 1 : i; }

// The blur a user would write: a 31-tap kernel in doubles, horizontal then vertical, per pixel and channel.
void PlainGauss(const BaseImage& source, BaseImage& destination, const float* kernel, int n)
{
    // Each kernel entry k >= 1 covers two offsets per side, 2k-1 and 2k, at half its weight each.
    // With n = 8 the reach is 14, so weight holds 29 taps, and kernel[1] / 2 lands on offsets -2,
    // -1, 1 and 2.
    const int reach = 2 * (n - 1);
    std::vector<double> weight(2 * reach + 1, 0.0);
    weight[reach] = kernel[0];
    for (int k = 1; k < n; k++)
        for (int j : {2 * k - 1, 2 * k}) weight[reach + j] = weight[reach - j] = kernel[k] / 2.0;
    // The horizontal pass is kept unrounded in doubles, so the vertical pass reads full-precision
    // sums.
    std::vector<double> mid((size_t)Size * Size * 4);
    for (int y = 0; y < Size; y++)
        for (int x = 0; x < Size; x++)
            for (int c = 0; c < 4; c++) {
                double sum = 0;
                for (int j = -reach; j <= reach; j++) sum += weight[reach + j] * Pixel(source, Clamp(x + j, Size), y)[c];
                mid[((size_t)y * Size + x) * 4 + c] = sum;
            }
    for (int y = 0; y < Size; y++)
        for (int x = 0; x < Size; x++)
            for (int c = 0; c < 4; c++) {
                double sum = 0;
                for (int j = -reach; j <= reach; j++) sum += weight[reach + j] * mid[((size_t)Clamp(y + j, Size) * Size + x) * 4 + c];
                // The cast truncates the sum and does not clamp it.
                Pixel(destination, x, y)[c] = (uint8_t)sum;
            }
}

// Bicubic resampling a user would write: weights worked per output pixel, 16 taps per channel.
void PlainBicubic(const BaseImage& source, BaseImage& destination)
{
    const int sw = source.width, sh = source.height, dw = destination.width, dh = destination.height;
    for (int y = 0; y < dh; y++)
        for (int x = 0; x < dw; x++) {
            // Pixel centres are mapped onto source coordinates. For 1024 -> 1536 at x = 0, u = 0.5
            // * 1024 / 1536 - 0.5 = -0.167, so iu = -1 and the taps -2..1 clamp to columns 0..1.
            const double u = (x + 0.5) * sw / dw - 0.5, v = (y + 0.5) * sh / dh - 0.5;
            const int iu = (int)std::floor(u), iv = (int)std::floor(v);
            for (int c = 0; c < 4; c++) {
                double sum = 0;
                // The 4 x 4 neighbourhood runs from iv-1 to iv+2 and from iu-1 to iu+2, each tap
                // weighted by its distance from (u, v) on both axes.
                for (int j = iv - 1; j <= iv + 2; j++)
                    for (int i = iu - 1; i <= iu + 2; i++)
                        sum += GraphFilter_BicubicWeight(u - i) * GraphFilter_BicubicWeight(v - j) *
                               Pixel(source, Clamp(i, sw), Clamp(j, sh))[c];
                // Unlike PlainGauss, this clamps the sum to 0..255 and rounds it to the nearest
                // value.
                Pixel(destination, x, y)[c] = (uint8_t)(sum < 0 ? 0 : sum > 255 ? 255 : sum + 0.5);
            }
        }
}

}  // namespace

int main()
{
    Bench_PrintBuild("bench_filter");
    // This runs before any timing, so whatever it prepares is not charged to the first measured
    // run.
    BaseImage_EnsureTables();
    BaseImage source, middle, library, plain, scaledLibrary, scaledPlain;
    if (BaseImage_CreateARGB8(Size, Size, &source) != 0 || BaseImage_CreateARGB8(Size, Size, &middle) != 0 ||
        BaseImage_CreateARGB8(Size, Size, &library) != 0 || BaseImage_CreateARGB8(Size, Size, &plain) != 0 ||
        BaseImage_CreateARGB8(ScaledSize, ScaledSize, &scaledLibrary) != 0 ||
        BaseImage_CreateARGB8(ScaledSize, ScaledSize, &scaledPlain) != 0) {
        printf("could not create the images\n");
        return 1;
    }
    for (int y = 0; y < Size; y++)
        for (int x = 0; x < Size; x++) {
            // The source pattern is worked out from the coordinates alone, so every run filters
            // the same data; channel c uses the factor 7 + 6c and a shift of c + 1.
            const uint32_t seed = (uint32_t)(x * 73 + y * 151 + ((x * y) >> 3));
            for (int c = 0; c < 4; c++) Pixel(source, x, y)[c] = (uint8_t)(seed * (7 + c * 6) >> (c + 1));
        }

    const int taps = 16, n = taps / 2;
    const float* kernel = GraphFilter_GaussKernel(taps, 4.0f);
    int32_t weights[16];
    // The library takes 16.16 fixed-point weights, e.g. 0.25 becomes 16384; only the first n = 8
    // of the 16 slots are filled.
    for (int k = 0; k < n; k++) weights[k] = (int32_t)(kernel[k] * 65536.0f);
    // middle serves the library as its between-passes buffer, in the same role as mid in
    // PlainGauss.
    const double gaussLibrary = Time([&] { GraphFilter_GaussImage(&source, &middle, &library, weights, n); });
    const double gaussPlain = Time([&] { PlainGauss(source, plain, kernel, n); });
    const double bicubicLibrary = Time([&] { GraphFilter_BicubicImage(&source, &scaledLibrary); });
    const double bicubicPlain = Time([&] { PlainBicubic(source, scaledPlain); });

    int gaussWorst = 0, bicubicWorst = 0;
    // Pixel(image, 0, y)[x] reads byte x of row y, so x runs over 4 bytes per pixel and compares
    // every channel.
    for (int y = 0; y < Size; y++)
        for (int x = 0; x < Size * 4; x++) {
            const int d = std::abs((int)Pixel(library, 0, y)[x] - (int)Pixel(plain, 0, y)[x]);
            if (d > gaussWorst) gaussWorst = d;
        }
    for (int y = 0; y < ScaledSize; y++)
        for (int x = 0; x < ScaledSize * 4; x++) {
            const int d = std::abs((int)Pixel(scaledLibrary, 0, y)[x] - (int)Pixel(scaledPlain, 0, y)[x]);
            if (d > bicubicWorst) bicubicWorst = d;
        }
    // The ratio is plain / library, so a value above 1 means the library is faster.
    printf("gauss 16 taps 1024x1024:     library %8.2f ms  plain %8.2f ms  ratio %5.2f  (largest difference %d)\n",
           gaussLibrary, gaussPlain, gaussPlain / gaussLibrary, gaussWorst);
    printf("bicubic 1024x1024->1536x1536: library %8.2f ms  plain %8.2f ms  ratio %5.2f  (largest difference %d)\n",
           bicubicLibrary, bicubicPlain, bicubicPlain / bicubicLibrary, bicubicWorst);
    BaseImage_Release(&source);
    BaseImage_Release(&middle);
    BaseImage_Release(&library);
    BaseImage_Release(&plain);
    BaseImage_Release(&scaledLibrary);
    BaseImage_Release(&scaledPlain);
    return 0;
}
