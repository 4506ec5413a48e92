// What an Ogg source begins with: its first page, checked by libogg (capture pattern, version,
// beginning-of-stream flag, checksum), and the codec its first packet names. The sound conversion and
// the movie front end use it to tell an Ogg file their own decoders refused as damaged (then no
// platform decoder is tried: under Wine they may get stuck on it) from one of a codec they leave to
// the platform. Stands on libogg and streams.
#pragma once

#include "foundation/VtStream.h"

namespace Vantrel {

enum OggProbeResult : int {
    OggProbe_NotOgg = 0,   // the source does not begin with the Ogg capture pattern
    OggProbe_Damaged = 1,  // it does, but its first page is cut short or does not check out
    OggProbe_Vorbis = 2,   // an intact first page whose first packet is a Vorbis identification header
    OggProbe_Opus = 3,     // ... an Opus head
    OggProbe_Theora = 4,   // ... a Theora identification header
    OggProbe_Other = 5,    // ... any other packet (a codec the library does not decode itself)
};

// Reads the source's first page from its start; the position is left at 0.
OggProbeResult Ogg_ProbeFirstPage(const Stream* source);

}  // namespace Vantrel
