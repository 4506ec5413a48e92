// VtMovieYuv: what the movie players share about the YUV frames they receive: tables that widen
// video-range samples (luma 16..235, chroma 16..240) to full range, as the image module's converters and
// the YUV graph filter read them, and the layout of a planar frame (pitches and padded rows) found from
// the frame size and the bytes a sample holds. Stands on nothing but the standard integer types.
#pragma once

#include <stdint.h>

#include <array>

namespace Vantrel {

// Sample k of a video-range luma plane at full range: round((k - 16) x 255 / 219), held to 0..255.
extern const std::array<uint8_t, 256> MovieYuv_FullRangeLuma;
// Sample k of a video-range chroma plane at full range: round((k - 128) x 255 / 224) + 128, held to 0..255.
extern const std::array<uint8_t, 256> MovieYuv_FullRangeChroma;

// Every sample as it is (for callers that pick one of the tables above or none).
extern const std::array<uint8_t, 256> MovieYuv_Identity;

// Where the planes of a planar YUV frame lie: the luma plane (pitch x rows bytes) first, then one or two
// chroma planes (pitch x rows bytes each). Pitches and rows may be padded beyond the picture.
struct MovieYuvLayout {
    int64_t LumaPitch, LumaRows;
    int64_t ChromaPitch, ChromaRows;
};

// The shape of a planar frame: the picture's width and height, the bytes one chroma row carries (U or V
// samples of a separate plane, or U and V pairs of an interleaved one), whether chroma has half the rows
// (4:2:0) or as many (4:1:1), and whether there are two chroma planes or one interleaved one.
struct MovieYuvShape {
    int64_t Width, Height;
    int64_t ChromaRowBytes;
    int32_t ChromaHalfRows;
    int32_t ChromaPlanes;
};

// The layout whose planes take exactly `length` bytes: luma pitches of the width rounded up to 1 .. 64
// bytes (`lumaPitchHint` first when the platform named one), rows of the height or the height rounded up
// to 2, 16 or 32; chroma pitches first the one that follows the luma pitch (half of it, or all of it
// for interleaved chroma), then the chroma row's bytes rounded up to 1 .. 64. false when no layout gives
// that length.
bool MovieYuv_FindLayout(const MovieYuvShape& shape, int64_t length, int64_t lumaPitchHint, MovieYuvLayout* out);

// The bytes of a layout's planes.
int64_t MovieYuv_LayoutBytes(const MovieYuvShape& shape, const MovieYuvLayout& layout);

}  // namespace Vantrel
