// PNG decoding: the library's own decoder against libpng (when the build has it) and the Windows
// Imaging Component on the same files, in one run: photographic and flat-colour images of 1, 2 and
// 4 megapixels written at start. Prints milliseconds per image (the best of seven rounds taken turn about)
// and the ratio other / own (the median of the rounds' ratios; above 1: the own decoder is faster), and
// beside them the time zlib alone takes to inflate the image data (into a 64 KB block used again and
// again), the part that both the own decoder and libpng spend alike.
#include <windows.h>
#include <objbase.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "bench/BenchBuild.h"
#include "foundation/VtStream.h"
#include "image/VtImageLoad.h"
#include "tests/image/ImageLoadFixtures.h"

using namespace Vantrel;
using namespace ImageFixtures;

namespace {

double Now()
{
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

// Milliseconds per run of each decoder, measured turn about in seven rounds of at least 0.1 s each, so
// that a change in the machine's load falls on all of them alike: the best of each, and the median over
// the rounds of other / own. A decoder that fails gets -1.
struct Timings {
    std::vector<double> best;
    std::vector<double> medianRatio;   // [i]: decoder i against decoder 0
};

Timings TimeTogether(const std::vector<std::function<bool()>>& bodies)
{
    std::vector<bool> works;
    for (const auto& body : bodies) works.push_back(body());
    std::vector<std::vector<double>> rounds(bodies.size());
    for (int round = 0; round < 7; round++) {
        for (size_t b = 0; b < bodies.size(); b++) {
            if (!works[b]) continue;
            int count = 0;
            const double start = Now();
            do {
                bodies[b]();
                count++;
            } while (Now() - start < 0.1);
            rounds[b].push_back((Now() - start) * 1000.0 / count);
        }
    }
    Timings t;
    for (size_t b = 0; b < bodies.size(); b++) {
        t.best.push_back(works[b] ? *std::min_element(rounds[b].begin(), rounds[b].end()) : -1);
        std::vector<double> ratios;
        for (size_t r = 0; works[b] && works[0] && r < rounds[b].size(); r++) ratios.push_back(rounds[b][r] / rounds[0][r]);
        std::sort(ratios.begin(), ratios.end());
        t.medianRatio.push_back(ratios.empty() ? 0 : ratios[ratios.size() / 2]);
    }
    return t;
}

bool Decode(ImageLoaderProc loader, const Bytes& file)
{
    Stream stream = {*File_GetMemStreamOps(), File_MemStream_Open(file.data(), (uint32_t)file.size())};
    BaseImage image = {};
    const int result = loader(&stream, &image, 0);
    stream.ops.Close(stream.data);
    BaseImage_Release(&image);
    return result == 0;
}

// The image data of a PNG file (its IDAT chunks joined).
Bytes ImageData(const Bytes& file)
{
    Bytes data;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = (uint32_t)file[at] << 24 | (uint32_t)file[at + 1] << 16 | (uint32_t)file[at + 2] << 8 | file[at + 3];
        if (memcmp(&file[at + 4], "IDAT", 4) == 0) data.insert(data.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
        at += 12 + (size_t)length;
    }
    return data;
}

// Inflates the data whole into a 64 KB block, again and again: true when the stream ends cleanly.
bool InflateAlone(const Bytes& data)
{
    static Bytes block(64 * 1024);
    z_stream z = {};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = (uInt)data.size();
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = block.data();
        z.avail_out = (uInt)block.size();
        status = inflate(&z, Z_NO_FLUSH);
    }
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

// A smooth picture with sensor noise (RGB) or large areas of a few colours (RGB + alpha).
PngSpec Picture(int width, int height, bool photographic)
{
    PngSpec s;
    s.width = width, s.height = height, s.bitDepth = 8, s.colorType = photographic ? 2 : 6;
    s.samples.reserve((size_t)width * height * (photographic ? 3 : 4));
    std::mt19937 random(7);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            if (photographic) {
                const double u = (double)x / width, v = (double)y / height;
                const int noise = (int)(random() % 9) - 4;
                s.samples.push_back((uint16_t)std::clamp((int)(128 + 100 * std::sin(u * 7 + v * 3)) + noise, 0, 255));
                s.samples.push_back((uint16_t)std::clamp((int)(128 + 90 * std::cos(u * 4 - v * 5)) + noise, 0, 255));
                s.samples.push_back((uint16_t)std::clamp((int)(60 + 150 * u * v) + noise, 0, 255));
            } else {
                const int cell = ((x / 97) + (y / 61) * 3) % 5;
                const uint16_t colours[5][4] = {{255, 255, 255, 255}, {30, 60, 200, 255}, {200, 40, 40, 255},
                                                {0, 0, 0, 0}, {240, 200, 0, 128}};
                for (int c = 0; c < 4; c++) s.samples.push_back(colours[cell][c]);
            }
        }
    }
    return s;
}

}  // namespace

int main()
{
    Bench_PrintBuild("bench_png_decode");
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    BaseImage_Platform_Initialize();
    printf("PNG decoding, milliseconds per image (ratio = other / own, median of seven rounds taken turn about; above 1: own is faster)\n");
    printf("%-14s %6s %9s %9s %7s %9s %7s %9s\n", "image", "MP", "own", "libpng", "ratio", "WIC", "ratio", "inflate");
    const struct {
        int width, height;
    } sizes[] = {{1024, 1024}, {1600, 1250}, {2048, 2048}};
    for (bool photographic : {true, false}) {
        for (auto size : sizes) {
            const Bytes file = Png(Picture(size.width, size.height, photographic), 4);
            const Bytes data = ImageData(file);
            const Timings t = TimeTogether({[&] { return Decode(BaseImage_LoadPngOwn, file); },
                                            [&] { return BaseImage_HasLibPng() && Decode(BaseImage_LoadPngLib, file); },
                                            [&] { return BaseImage_Platform_HasFactory() && Decode(BaseImage_LoadByWic, file); },
                                            [&] { return InflateAlone(data); }});
            printf("%-14s %6.1f %9.2f %9.2f %7.2f %9.2f %7.2f %9.2f\n", photographic ? "photographic" : "flat colour",
                   size.width * size.height / 1e6, t.best[0], t.best[1], t.medianRatio[1], t.best[2], t.medianRatio[2], t.best[3]);
            fflush(stdout);
        }
    }
    BaseImage_Platform_Terminate();
    return 0;
}
