// The movie players' YUV helpers: the video-range widening tables and the search for a planar frame's
// layout. Stands on nothing but the standard integer types.
#include "movie/VtMovieYuv.h"

namespace Vantrel {

namespace {

// round((k - offset) x 255 / span) + base, held to 0..255, for every sample k.
constexpr std::array<uint8_t, 256> MovieYuv_RangeTable(int offset, int span, int base) {
    std::array<uint8_t, 256> table{};
    for (int k = 0; k < 256; ++k) {
        const int scaled = (k - offset) * 255 * 2;
        const int rounded = (scaled >= 0 ? scaled + span : scaled - span) / (2 * span) + base;
        table[k] = (uint8_t)(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
    }
    return table;
}

int64_t MovieYuv_AlignUp(int64_t value, int64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

}  // namespace

constinit const std::array<uint8_t, 256> MovieYuv_FullRangeLuma = MovieYuv_RangeTable(16, 219, 0);
constinit const std::array<uint8_t, 256> MovieYuv_FullRangeChroma = MovieYuv_RangeTable(128, 224, 128);
constinit const std::array<uint8_t, 256> MovieYuv_Identity = MovieYuv_RangeTable(0, 255, 0);

int64_t MovieYuv_LayoutBytes(const MovieYuvShape& shape, const MovieYuvLayout& layout) {
    return layout.LumaPitch * layout.LumaRows + shape.ChromaPlanes * layout.ChromaPitch * layout.ChromaRows;
}

bool MovieYuv_FindLayout(const MovieYuvShape& shape, int64_t length, int64_t lumaPitchHint, MovieYuvLayout* out) {
    if (shape.Width <= 0 || shape.Height <= 0 || shape.ChromaRowBytes <= 0 || length <= 0) return false;
    static const int64_t Alignments[] = {1, 2, 4, 8, 16, 32, 64};
    constexpr int AlignmentCount = sizeof(Alignments) / sizeof(Alignments[0]);
    int64_t lumaPitches[1 + AlignmentCount];
    int lumaCount = 0;
    if (lumaPitchHint >= shape.Width) lumaPitches[lumaCount++] = lumaPitchHint;
    for (int64_t alignment : Alignments) lumaPitches[lumaCount++] = MovieYuv_AlignUp(shape.Width, alignment);
    const int64_t rowCounts[] = {shape.Height, MovieYuv_AlignUp(shape.Height, 2), MovieYuv_AlignUp(shape.Height, 16),
                                 MovieYuv_AlignUp(shape.Height, 32)};
    // First the chroma pitch that follows the luma pitch (half of it, or all of it for interleaved
    // chroma), then chroma rows of their own alignment.
    for (int pass = 0; pass < 2; ++pass) {
        for (int p = 0; p < lumaCount; ++p) {
            const int64_t lumaPitch = lumaPitches[p];
            int64_t chromaPitches[AlignmentCount];
            int chromaCount = 0;
            if (pass == 0) {
                const int64_t following = shape.ChromaPlanes == 1 ? lumaPitch : (lumaPitch % 2 == 0 ? lumaPitch / 2 : 0);
                if (following >= shape.ChromaRowBytes) chromaPitches[chromaCount++] = following;
            } else {
                for (int64_t alignment : Alignments)
                    chromaPitches[chromaCount++] = MovieYuv_AlignUp(shape.ChromaRowBytes, alignment);
            }
            for (int64_t rows : rowCounts) {
                for (int c = 0; c < chromaCount; ++c) {
                    const MovieYuvLayout layout = {lumaPitch, rows, chromaPitches[c],
                                                   shape.ChromaHalfRows ? (rows + 1) / 2 : rows};
                    if (MovieYuv_LayoutBytes(shape, layout) != length) continue;
                    *out = layout;
                    return true;
                }
            }
        }
    }
    return false;
}

}  // namespace Vantrel
