// The capture file the sound tests' ALSA file device writes (tests/sound/device-run.sh), as the sound
// benchmarks read it back.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

namespace BenchSound {

// The first channel of the capture file as values of the 16-bit scale, and its rate.
inline std::vector<int> ReadCapture(const char* path, int* rate)
{
    std::vector<int> samples;
    FILE* file = fopen(path, "rb");
    if (file == nullptr) return samples;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    int channels = 0, bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size;
        memcpy(&size, &bytes[at + 4], 4);
        if (memcmp(&bytes[at], "fmt ", 4) == 0 && at + 24 <= bytes.size()) {
            channels = bytes[at + 10] | bytes[at + 11] << 8;
            memcpy(rate, &bytes[at + 12], 4);
            bits = bytes[at + 22] | bytes[at + 23] << 8;
        } else if (memcmp(&bytes[at], "data", 4) == 0) {
            const size_t step = (size_t)channels * bits / 8;
            for (size_t p = at + 8; step != 0 && p + step <= bytes.size(); p += step) {
                int32_t value = 0;
                memcpy((uint8_t*)&value + (4 - bits / 8), &bytes[p], (size_t)bits / 8);
                samples.push_back(value >> 16);
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

}  // namespace BenchSound
