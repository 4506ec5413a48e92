// The Ogg first-page probe: libogg's sync layer finds the first page and checks its checksum; a page
// that does not start at offset 0 (or none within the largest page's length) means a damaged start.
// Stands on libogg, streams and the memory layer.
#include "movie/VtUseCLibOggProbe.h"

#include <string.h>

#include <ogg/ogg.h>

namespace Vantrel {

namespace {

// The largest Ogg page: a 27-byte header, 255 lacing values and 255 segments of 255 bytes.
constexpr uint32_t OggProbe_PageLimit = 27 + 255 + 255 * 255;
constexpr uint32_t OggProbe_ReadBytes = 4096;

OggProbeResult Ogg_ClassifyPacket(const unsigned char* body, long length)
{
    if (length >= 7 && body[0] == 0x01 && memcmp(body + 1, "vorbis", 6) == 0) return OggProbe_Vorbis;
    if (length >= 8 && memcmp(body, "OpusHead", 8) == 0) return OggProbe_Opus;
    if (length >= 7 && body[0] == 0x80 && memcmp(body + 1, "theora", 6) == 0) return OggProbe_Theora;
    return OggProbe_Other;
}

}  // namespace

OggProbeResult Ogg_ProbeFirstPage(const Stream* source)
{
    void* data = source->data;
    source->ops.Seek(data, 0, SeekOrigin_Start);
    unsigned char pattern[4];
    if (source->ops.Read(pattern, 1, 4, data) != 4 || memcmp(pattern, "OggS", 4) != 0) {
        source->ops.Seek(data, 0, SeekOrigin_Start);
        return OggProbe_NotOgg;
    }
    source->ops.Seek(data, 0, SeekOrigin_Start);
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    OggProbeResult result = OggProbe_Damaged;
    for (uint32_t fed = 0; fed < OggProbe_PageLimit;) {
        char* buffer = ogg_sync_buffer(&sync, OggProbe_ReadBytes);
        if (buffer == nullptr) break;
        const uint32_t got = source->ops.Read(buffer, 1, OggProbe_ReadBytes, data);
        if (got == 0 || got > OggProbe_ReadBytes) break;
        ogg_sync_wrote(&sync, long(got));
        fed += got;
        ogg_page page;
        const long seek = ogg_sync_pageseek(&sync, &page);
        if (seek == 0) continue;  // the page is not complete yet
        // A page found after skipped bytes, or none where the first should be: the start is damaged.
        if (seek > 0 && ogg_page_version(&page) == 0 && ogg_page_bos(&page) && page.body_len > 0 &&
            page.header_len > 27)
            result = Ogg_ClassifyPacket(page.body, page.header[27] < page.body_len ? page.header[27] : page.body_len);
        break;
    }
    ogg_sync_clear(&sync);
    source->ops.Seek(data, 0, SeekOrigin_Start);
    return result;
}

}  // namespace Vantrel
