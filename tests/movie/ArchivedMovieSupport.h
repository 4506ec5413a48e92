// A movie inside an archive for the platform players' tests: an archive standing in for the folder
// "packed" of the working folder, holding three movies of the set, and the size of a file.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TheoraTestSupport.h"
#include "tools/VtaEncode.h"

namespace TheoraTest {

// Writes "packed.vta" holding counted.avi, counted.webm and sound.avi; the folder the archive stands for, ending
// in "\\" (empty when the archive cannot be written).
inline std::wstring PackMoviesIntoArchive() {
    std::vector<VtaPack::FileSpec> files;
    for (const char* name : {"counted.avi", "counted.webm", "sound.avi"}) {
        VtaPack::FileSpec file;
        file.Path = name;
        file.Data = ReadFileBytes(PlatformMoviePath(name));
        file.StoreMode = VtaPack::Mode::Lz;
        files.push_back(file);
    }
    const VtaPack::Bytes archive = VtaPack::BuildArchive(files, VtaPack::Options());
    FILE* out = fopen("packed.vta", "wb");
    if (out == nullptr) return L"";
    fwrite(archive.data(), 1, archive.size(), out);
    fclose(out);
    wchar_t folder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, folder);
    return std::wstring(folder) + L"\\packed\\";
}

// The size of a file, -1 when there is none.
inline int64_t FileBytes(const wchar_t* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return -1;
    return (int64_t)data.nFileSizeHigh << 32 | data.nFileSizeLow;
}

}  // namespace TheoraTest
