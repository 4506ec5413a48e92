// The process's own memory as the benchmarks read it under Wine: its anonymous memory (RssAnon of its entry
// in /proc: the Linux process; Mesa and Wine's Unix side allocate there through the C library, which only
// this shows) and the busy blocks of its system heaps (where Wine's DLLs, wined3d among them, allocate).
// Under Wine files are opened by its server, so /proc/self would be the server's: the program's own entry
// is the one whose status names it (the first 15 characters of its file name) and whose environment has
// this Wine prefix.
#pragma once

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace BenchProcessMemory {

// The status file of this process's /proc entry; empty when there is none (not under Wine on Linux).
inline std::string FindStatusPath() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring file(path);
    file = file.substr(file.find_last_of(L"\\/") + 1);
    const std::string name(file.begin(), file.begin() + (file.size() < 15 ? file.size() : 15));
    char prefixValue[MAX_PATH] = {};
    const DWORD prefixLength = GetEnvironmentVariableA("WINEPREFIX", prefixValue, MAX_PATH);
    const std::string prefix = prefixLength > 0 && prefixLength < MAX_PATH ? prefixValue : "";
    std::string found;
    WIN32_FIND_DATAA entryData;
    HANDLE search = FindFirstFileA("Z:\\proc\\*", &entryData);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        if (entryData.cFileName[0] < '1' || entryData.cFileName[0] > '9') continue;
        const std::string entry = std::string("Z:\\proc\\") + entryData.cFileName;
        FILE* stream = fopen((entry + "\\status").c_str(), "rb");
        if (stream == nullptr) continue;
        char line[256] = {};
        bool ours = fgets(line, sizeof(line), stream) != nullptr && strncmp(line, "Name:", 5) == 0 &&
                    strstr(line, name.c_str()) != nullptr;
        fclose(stream);
        if (ours && !prefix.empty()) {
            // Another copy of the program in another Wine prefix is not this one.
            stream = fopen((entry + "\\environ").c_str(), "rb");
            std::string text;
            char block[4096];
            size_t got;
            while (stream != nullptr && (got = fread(block, 1, sizeof(block), stream)) > 0) text.append(block, got);
            if (stream != nullptr) fclose(stream);
            ours = text.find("WINEPREFIX=" + prefix + '\0') != std::string::npos;
        }
        if (ours) {
            found = entry + "\\status";
            break;
        }
    } while (FindNextFileA(search, &entryData));
    FindClose(search);
    return found;
}

// RssAnon in kB from the status file; -1 when it cannot be read.
inline long long AnonymousKb(const std::string& statusPath) {
    FILE* file = statusPath.empty() ? nullptr : fopen(statusPath.c_str(), "rb");
    if (file == nullptr) return -1;
    char line[256];
    long long kb = -1;
    while (fgets(line, sizeof(line), file) != nullptr)
        if (strncmp(line, "RssAnon:", 8) == 0) kb = atoll(line + 8);
    fclose(file);
    return kb;
}

// The busy blocks of the process's system heaps: their count and bytes.
inline void SystemHeaps(long long* blocks, long long* bytes) {
    *blocks = 0;
    *bytes = 0;
    HANDLE heaps[256];
    const DWORD count = GetProcessHeaps(256, heaps);
    for (DWORD i = 0; i < count && i < 256; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) == 0) continue;
            ++*blocks;
            *bytes += entry.cbData;
        }
        HeapUnlock(heaps[i]);
    }
}

}  // namespace BenchProcessMemory
