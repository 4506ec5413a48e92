// The VTA archive reader: opens archives held in files or memory, checks and unpacks their directory
// block, finds files and directories by path (ASCII case ignored) and lists directories by wildcard.
// Every size and offset taken from an archive is checked against the archive before use. Stands on
// the decoders, the plain file set, the memory layer, the log and the code pages.
#include <cstring>
#include <initializer_list>
#include "foundation/VtArchive.h"
#include "foundation/VtArchiveInternal.h"
#include "foundation/VtCharCode.h"
#include "foundation/VtFileWin.h"
#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "foundation/VtThread.h"

namespace Vantrel {

// ---- Characters of the archive's code page ----

uint32_t Archive_UnitSize(int32_t codePage)
{
    // Code pages 1200 and 1201 are UTF-16 and use 2-byte units. 32766 and 32767 use 4-byte units.
    // Every other code page, including the multi-byte ones, steps one byte at a time. The unit is
    // also the size of a terminator and of each separator or wildcard character that the lookups
    // compare.
    switch (codePage) {
    case 1200:
    case 1201: return 2;
    case 32766:
    case 32767: return 4;
    default: return 1;
    }
}

// Reads one unit as a number. 1200 and 32766 take the lowest byte first, while 1201 and 32767 take
// the highest byte first. For example, bytes 41 00 give 0x41 under 1200 but 0x4100 under 1201.
uint32_t Archive_UnitValue(int32_t codePage, const uint8_t* p)
{
    switch (codePage) {
    case 1200: return uint32_t(p[0]) | uint32_t(p[1]) << 8;
    case 1201: return uint32_t(p[1]) | uint32_t(p[0]) << 8;
    case 32766: return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    case 32767: return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
    default: return p[0];
    }
}

// Bytes of the character at p (at most `room`); 0 at a terminator unit.
uint32_t Archive_CharBytes(int32_t codePage, const uint8_t* p, uint64_t room)
{
    // A room smaller than one unit is treated like a terminator, so callers can pass the bytes
    // left in a buffer and never read past it.
    uint32_t u = Archive_UnitSize(codePage);
    if (room < u) return 0;
    if (Archive_UnitValue(codePage, p) == 0) return 0;
    // Wide units are always one character here. Only single-byte code pages go on to decode lead
    // bytes.
    if (u != 1) return u;
    uint8_t b = p[0];
    uint32_t n = 1;
    switch (codePage) {
    // Under 932, lead bytes 0x81-0x9F and 0xE0-0xFC start a two-byte character. Under 936, 949 and
    // 950, any byte in 0x81-0xFE does. Under 65001 the length follows the UTF-8 lead byte, e.g.
    // 0xE3 gives 3. A stray continuation byte (0x80-0xBF) counts as one.
    case 932: n = ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) ? 2 : 1; break;
    case 936:
    case 949:
    case 950: n = b >= 0x81 && b <= 0xFE ? 2 : 1; break;
    case 65001: n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6; break;
    default: break;
    }
    // A cut-off multi-byte character (or a terminator inside it) ends the text.
    if (n > room) return 0;
    // A zero inside the character makes the lead byte count alone. The next call then lands on the
    // zero and ends the text there, instead of stepping over the terminator.
    for (uint32_t i = 1; i < n; ++i)
        if (p[i] == 0) return 1;
    return n;
}

// Byte length of a terminated text in the archive's code page, at most `limit`.
uint64_t Archive_TextBytes(int32_t codePage, const uint8_t* p, uint64_t limit)
{
    // Steps whole units until a zero unit or until another unit would pass `limit`. With u = 4 and
    // limit 7, at most 4 bytes are counted. Multi-byte characters are not decoded, because a
    // terminator is always one zero unit.
    uint32_t u = Archive_UnitSize(codePage);
    uint64_t n = 0;
    while (n + u <= limit && Archive_UnitValue(codePage, p + n) != 0) n += u;
    return n;
}

// Rewrites a-z as A-Z in place (one-unit characters only).
static void Archive_UpperChar(int32_t codePage, uint8_t* p, uint32_t bytes)
{
    // Only one-unit characters are changed, so a trail byte of a two-byte character that happens
    // to equal a-z is left alone.
    uint32_t u = Archive_UnitSize(codePage);
    if (bytes != u) return;
    uint32_t v = Archive_UnitValue(codePage, p);
    if (v < 'a' || v > 'z') return;
    v -= 0x20;
    // The upper-case value is below 0x100, so only the least significant byte changes. That byte
    // is the last one for the big-endian code pages and the first otherwise. For example, 1201
    // bytes 00 61 become 00 41.
    if (codePage == 1201) p[1] = uint8_t(v);
    else if (codePage == 32767) p[3] = uint8_t(v);
    else p[0] = uint8_t(v);
}

static bool Archive_IsSeparatorChar(int32_t codePage, const uint8_t* p, uint32_t bytes)
{
    // A separator must be a whole one-unit character. A two-byte character whose second byte is
    // 0x5C is therefore never split as a path separator.
    if (bytes != Archive_UnitSize(codePage)) return false;
    uint32_t v = Archive_UnitValue(codePage, p);
    return v == '\\' || v == '/';
}

void Archive_LogDamaged(const ArchiveContext* context)
{
    // Archives opened from memory without a directory path have an all-zero Path, so they get the
    // line without a name.
    if (context && context->Path[0])
        Log_AddFormatUTF16(L"アーカイブファイルのデータが壊れています : %s", context->Path);
    else
        Log_AddTextUTF16(L"アーカイブファイルのデータが壊れています\n");
}

// ---- Directory block access ----

ArchiveFileEntry* Archive_EntryAt(ArchiveContext* c, uint64_t fileTableOffset)
{
    // No bounds check is done here. The offsets come from entries that Archive_CheckDirectory
    // verified when the archive was opened.
    return reinterpret_cast<ArchiveFileEntry*>(c->FileTable + fileTableOffset);
}

// Same as above: the offset is a directory-table offset that was checked when the archive was
// opened.
ArchiveDirEntry* Archive_DirAt(ArchiveContext* c, uint64_t dirTableOffset)
{
    return reinterpret_cast<ArchiveDirEntry*>(c->DirTable + dirTableOffset);
}

const uint8_t* Archive_NameAt(ArchiveContext* c, uint64_t nameOffset)
{
    // Name offsets count from the start of the directory block, which is also where the name table
    // begins.
    return c->NameTable + nameOffset;
}

// Name records sit at any offset of the name table: their front is copied out, not cast.
static ArchiveNameEntry Archive_NameEntryAt(const uint8_t* name)
{
    ArchiveNameEntry entry;
    // The copy avoids an unaligned 16-bit read, because a record can start at any byte.
    memcpy(&entry, name, sizeof(entry));
    return entry;
}
static uint16_t Archive_NameUnits(const uint8_t* name) { return Archive_NameEntryAt(name).Units; }
static uint16_t Archive_NameParity(const uint8_t* name) { return Archive_NameEntryAt(name).Parity; }
// The upper-case copy starts right after the 4-byte front of the record.
const uint8_t* Archive_NameUpper(const uint8_t* name) { return name + sizeof(ArchiveNameEntry); }
const uint8_t* Archive_NameOriginal(const uint8_t* name)
{
    // The case-preserving copy follows the upper-case one, which is Units x 4 bytes long. With
    // Units 3 it starts at name + 16.
    return name + sizeof(ArchiveNameEntry) + 4 * Archive_NameUnits(name);
}

// ---- Walking the directory tree ----
// Directories still to visit are kept on the heap, in a stack that lives with the context: an
// archive's width and depth never cost thread stack. The check at open grows it to what a walk from
// the root needs, so the walks at close (which scramble a caller's block back) take no memory.

static bool Archive_WalkPush(ArchiveContext* c, uint64_t* depth, uint64_t dirOffset)
{
    // The stack starts at 64 slots and doubles each time it fills. On failure the old stack and
    // depth are kept, and false makes the caller give up the walk.
    if (*depth == c->WalkCapacity) {
        const uint64_t capacity = c->WalkCapacity < 64 ? 64 : c->WalkCapacity * 2;
        const uint64_t bytes = capacity * sizeof(uint64_t);
        // The size goes to the allocator as 32 bits, so larger requests are refused instead of
        // wrapping.
        if (bytes > 0x7FFFFFFF) return false;
        void* grown = Memory_Reallocate(c->WalkStack, uint32_t(bytes), "VtArchive", __LINE__);
        if (grown == nullptr) return false;
        c->WalkStack = static_cast<uint64_t*>(grown);
        c->WalkCapacity = capacity;
    }
    c->WalkStack[(*depth)++] = dirOffset;
    return true;
}

static void Archive_WalkRelease(ArchiveContext* c)
{
    // Called at close and after a failed directory check, so a reopened context starts with no
    // stack.
    Memory_Free(c->WalkStack);
    c->WalkStack = nullptr;
    c->WalkCapacity = 0;
}

namespace {

bool Archive_RangeFits(uint64_t offset, uint64_t length, uint64_t total)
{
    // Subtraction instead of offset + length keeps a huge length from wrapping round and passing.
    // For example, offset 10, length ~0, total 100 fails because ~0 > 90.
    return offset <= total && length <= total - offset;
}

// A name record lies in the block, has at least one unit per copy and ends each copy with a zero unit.
bool Archive_CheckName(ArchiveContext* c, uint64_t nameOffset)
{
    uint64_t size = c->Header.DirectorySize;
    // The 4-byte front must fit before Units can be read.
    if (!Archive_RangeFits(nameOffset, 4, size)) return false;
    const uint8_t* n = c->NameTable + nameOffset;
    uint64_t units = Archive_NameUnits(n);
    // Units * 8 covers both copies. Units is at most 65535, so the product cannot overflow.
    if (units == 0 || !Archive_RangeFits(nameOffset + 4, units * 8, size)) return false;
    uint32_t u = Archive_UnitSize(c->CodePage);
    for (int copy = 0; copy < 2; ++copy) {
        // Points at the final unit of each copy: n + 4 + Units*4 - u for the upper-case copy and n
        // + 4 + Units*8 - u for the original. Requiring zeros there keeps every text scan of a
        // name inside its record. For example, with Units 2 and u 2, bytes 10-11 and 18-19 must be
        // zero.
        const uint8_t* last = n + 4 + units * 4 * (copy + 1) - u;
        for (uint32_t i = 0; i < u; ++i)
            if (last[i] != 0) return false;
    }
    return true;
}

bool Archive_CheckFile(ArchiveContext* c, const ArchiveFileEntry& e)
{
    // Empty files are accepted without checking their offsets or packed sizes.
    // Archive_UnscrambleImage skips them for the same reason.
    if (e.Size == 0) return true;
    uint64_t stored;
    const uint64_t none = ArchiveNone;
    // An LZ size, when present, must lie between 9 and 0x7FFFFFFF.
    if (e.LzSize != none && (e.LzSize < 9 || e.LzSize > 0x7FFFFFFF)) return false;
    if (e.LzSize != none || e.HuffmanSize != none) {
        // Packed files are decoded whole in memory.
        if (e.Size > 0x7FFFFFFF) return false;
    }
    // Mirrors Archive_StoredLength. Suppose HuffmanKB is 4 and the LZ size is 20000. The edge is
    // then 4096, and since 20000 > 8192 the stored length is HuffmanSize + 11808.
    if (e.HuffmanSize == none) {
        stored = e.LzSize == none ? e.Size : e.LzSize;
    } else {
        uint64_t s = e.LzSize == none ? e.Size : e.LzSize;
        uint64_t edge = uint64_t(c->Header.HuffmanKB) * 1024;
        if (e.HuffmanSize > 0x7FFFFFFF) return false;
        if (c->Header.HuffmanKB != ArchiveHuffmanWhole && s > 2 * edge) stored = e.HuffmanSize + (s - 2 * edge);
        else stored = e.HuffmanSize;
    }
    // Data offsets count from DataStart, so the range is checked against the bytes after it.
    if (c->Header.DataStart > c->ArchiveSize) return false;
    return Archive_RangeFits(e.DataOffset, stored, c->ArchiveSize - c->Header.DataStart);
}

// Walks the whole tree once: every directory, entry, name and data range must lie inside the
// archive, and every directory must name the directory it is listed in as its parent (no cycles).
int Archive_CheckDirectory(ArchiveContext* c)
{
    uint64_t size = c->Header.DirectorySize;
    // Both tables must start inside the block. The bytes from each start to the block's end are
    // what its entries may use.
    if (c->Header.FileTableOffset > size || c->Header.DirTableOffset > size) return -1;
    uint64_t fileBytes = size - c->Header.FileTableOffset;
    uint64_t dirBytes = size - c->Header.DirTableOffset;
    if (dirBytes < sizeof(ArchiveDirEntry)) return -1;
    ArchiveDirEntry root;
    memcpy(&root, c->DirTable, sizeof(root));
    // The root record sits at directory-table offset 0 and alone has no parent.
    if (root.Parent != ArchiveNone) return -1;
    // Each popped directory costs one unit of budget. The budget is the number of file entries
    // that fit plus one for the root, so a directory that lists itself or is listed repeatedly
    // still ends the walk.
    uint64_t budget = fileBytes / sizeof(ArchiveFileEntry) + 1;
    uint64_t depth = 0;
    if (!Archive_WalkPush(c, &depth, 0)) return -1;
    while (depth > 0) {
        // The root's offset is 0. Every other offset was range-checked before it was pushed.
        uint64_t dirOffset = c->WalkStack[--depth];
        if (budget-- == 0) return -1;
        ArchiveDirEntry d;
        memcpy(&d, c->DirTable + dirOffset, sizeof(d));
        // Capping Count first keeps Count * 72 on the next line from overflowing.
        if (d.Count > fileBytes / sizeof(ArchiveFileEntry)) return -1;
        if (!Archive_RangeFits(d.FirstEntry, d.Count * sizeof(ArchiveFileEntry), fileBytes)) return -1;
        // Checks that a non-root directory has a valid own entry and name.
        // Archive_BuildFileKeyText later reads these names while climbing to the root.
        if (dirOffset != 0) {
            if (!Archive_RangeFits(d.OwnEntry, sizeof(ArchiveFileEntry), fileBytes)) return -1;
            ArchiveFileEntry own;
            memcpy(&own, c->FileTable + d.OwnEntry, sizeof(own));
            if (!Archive_CheckName(c, own.NameOffset)) return -1;
        }
        for (uint64_t i = 0; i < d.Count; ++i) {
            ArchiveFileEntry e;
            memcpy(&e, c->FileTable + d.FirstEntry + i * sizeof(ArchiveFileEntry), sizeof(e));
            if (!Archive_CheckName(c, e.NameOffset)) return -1;
            if (e.Attributes & ArchiveAttribute_Directory) {
                if (!Archive_RangeFits(e.DataOffset, sizeof(ArchiveDirEntry), dirBytes)) return -1;
                ArchiveDirEntry sub;
                memcpy(&sub, c->DirTable + e.DataOffset, sizeof(sub));
                // A subdirectory must point back to the directory listing it and must not be the
                // root. This rejects a walk that re-enters the root and any directory reached
                // through the wrong parent.
                if (sub.Parent != dirOffset || e.DataOffset == 0) return -1;
                if (!Archive_WalkPush(c, &depth, e.DataOffset)) return -1;
            } else if (!Archive_CheckFile(c, e)) {
                return -1;
            }
        }
    }
    return 0;
}

void Archive_KeySetup(ArchiveContext* c, const char* keyText)
{
    // A null key text falls back to the default. Longer texts are cut to 63 characters, so KeyText
    // holds the text plus its terminator.
    const char* t = keyText ? keyText : ArchiveDefaultKeyText;
    size_t n = strlen(t);
    if (n > ArchiveKeyTextMax) n = ArchiveKeyTextMax;
    memcpy(c->KeyText, t, n);
    c->KeyText[n] = 0;
    c->KeyTextLength = int32_t(n);
    Archive_DeriveKey(c->KeyText, uint32_t(n), &c->Key);
}

int32_t Archive_HeaderCodePage(uint32_t cp)
{
    // Any code page not in this list is read as 932.
    switch (cp) {
    case 932: case 936: case 949: case 950: case 1200: case 1201: case 1252:
    case 32764: case 32766: case 32767: case 65001: return int32_t(cp);
    default: return 932;
    }
}

bool Archive_HeaderValid(const ArchiveHeader& h)
{
    return h.Magic[0] == 'V' && h.Magic[1] == 'T' && h.Version == ArchiveVersion;
}

// Reads the stored directory block (from the file when `image` is null), unscrambles and unpacks it,
// points the tables into it and checks it. -1 with a log line for a damaged block.
int Archive_LoadDirectory(ArchiveContext* c, const uint8_t* image)
{
    const ArchiveHeader& h = c->Header;
    uint64_t storedBytes;
    // An unpacked block is exactly DirectorySize bytes. A packed block is taken to run from
    // DirectoryOffset to the archive's end, and the decoders find where it actually stops.
    if (h.Flags & ArchiveFlag_DirectoryUnpacked) {
        storedBytes = h.DirectorySize;
    } else {
        if (h.DirectoryOffset > c->ArchiveSize) return -1;
        storedBytes = c->ArchiveSize - h.DirectoryOffset;
    }
    // The stored bytes must lie in the archive and fit a 32-bit allocation. The unpacked block
    // must at least hold the root record.
    if (!Archive_RangeFits(h.DirectoryOffset, storedBytes, c->ArchiveSize) || storedBytes > 0x7FFFFFFF ||
        h.DirectorySize < sizeof(ArchiveDirEntry))
        return -1;
    // At least one byte is requested, so an empty stored range still gets a buffer.
    uint8_t* stored = static_cast<uint8_t*>(Memory_Allocate(uint32_t(storedBytes ? storedBytes : 1), "VtArchive", __LINE__));
    if (stored == nullptr) return -1;
    if (image) {
        memcpy(stored, image + h.DirectoryOffset, size_t(storedBytes));
    } else if (File_Plain_Seek(c->File, int64_t(h.DirectoryOffset), SeekOrigin_Start) < 0 ||
               Archive_ReadScrambled(stored, storedBytes, c->File, nullptr, 0) < 0) {
        Memory_Free(stored);
        return -1;
    }
    if (!c->NoKey) Archive_ApplyKey(stored, storedBytes, 0, &c->Key);
    if (h.Flags & ArchiveFlag_DirectoryUnpacked) {
        c->DirectoryBlock = stored;
    } else {
        // A call with no output only measures. The Huffman output is measured, allocated and
        // decoded, and its LZ output must measure exactly DirectorySize before the final block is
        // allocated.
        int64_t lzBytes = Archive_HuffmanDecodeChecked(stored, storedBytes, nullptr, 0);
        uint8_t* lz = nullptr;
        if (lzBytes > 0 && lzBytes <= 0x7FFFFFFF) lz = static_cast<uint8_t*>(Memory_Allocate(uint32_t(lzBytes), "VtArchive", __LINE__));
        bool ok = lz && Archive_HuffmanDecodeChecked(stored, storedBytes, lz, uint64_t(lzBytes)) == lzBytes &&
                  Archive_LzDecompressChecked(lz, uint64_t(lzBytes), nullptr, 0) == int64_t(h.DirectorySize);
        if (ok) {
            c->DirectoryBlock = static_cast<uint8_t*>(Memory_Allocate(h.DirectorySize, "VtArchive", __LINE__));
            ok = c->DirectoryBlock &&
                 Archive_LzDecompressChecked(lz, uint64_t(lzBytes), c->DirectoryBlock, h.DirectorySize) == int64_t(h.DirectorySize);
        }
        Memory_Free(lz);
        Memory_Free(stored);
        if (!ok) {
            Memory_Free(c->DirectoryBlock);
            c->DirectoryBlock = nullptr;
            return -1;
        }
    }
    c->NameTable = c->DirectoryBlock;
    // An out-of-block table offset falls back to the block start. Archive_CheckDirectory then
    // rejects it, so no table pointer ever points past the block.
    c->FileTable = c->DirectoryBlock + (h.FileTableOffset <= h.DirectorySize ? h.FileTableOffset : 0);
    c->DirTable = c->DirectoryBlock + (h.DirTableOffset <= h.DirectorySize ? h.DirTableOffset : 0);
    c->CurrentDir = c->DirTable;
    // On a failed check, both the block and the walk stack grown during the check are freed.
    if (Archive_CheckDirectory(c) < 0) {
        Memory_Free(c->DirectoryBlock);
        c->DirectoryBlock = nullptr;
        Archive_WalkRelease(c);
        return -1;
    }
    return 0;
}

} // namespace

void Archive_FinishLoad(ArchiveContext* c)
{
    while (Archive_CheckLoaded(c) == 0) Thread_Sleep(0);
}

int Archive_ResetContext(ArchiveContext* context)
{
    // Leaves every pointer null and every flag zero, which Archive_Close reads as not open.
    memset(context, 0, sizeof(*context));
    return 0;
}

int Archive_ReadScrambled(void* destination, uint64_t bytes, FileAccessHandle file, const ArchiveKey* key, uint64_t keyPosition)
{
    // ArchiveNone means the key position is the file's current position.
    if (keyPosition == ArchiveNone) keyPosition = uint64_t(File_Plain_Tell(file));
    uint8_t* d = static_cast<uint8_t*>(destination);
    uint64_t done = 0;
    while (done < bytes) {
        // Reads in pieces of at most 1 GiB, because one read takes a 32-bit count.
        uint32_t chunk = bytes - done > 0x40000000 ? 0x40000000 : uint32_t(bytes - done);
        uint32_t got = File_Plain_Read(d + done, 1, chunk, file);
        while (File_Plain_IdleCheck(file) == 0) Thread_Sleep(1);
        // A zero-byte read ends the loop early. The short count then returns -1.
        if (got == 0) break;
        done += got;
    }
    // Only the bytes actually read are unscrambled, starting at keyPosition of the key stream.
    if (key) Archive_ApplyKey(destination, done, keyPosition, key);
    return done == bytes ? 0 : -1;
}

int Archive_OpenFromFile(ArchiveContext* c, const wchar_t* path, const char* keyText)
{
    // A context that already holds a file or an image is refused.
    if (c->File || c->Image) return -1;
    memset(&c->Header, 0, sizeof(c->Header));
    c->File = File_Plain_Open(path, 0, 1, 0);
    if (c->File == 0) return -1;
    size_t n = 0;
    while (n < 1023 && path[n]) ++n;
    memcpy(c->Path, path, n * sizeof(wchar_t));
    c->Path[n] = 0;
    Archive_KeySetup(c, keyText);
    File_Plain_Seek(c->File, 0, SeekOrigin_End);
    // The archive size comes from seeking to the end. It bounds every offset checked later.
    c->ArchiveSize = uint64_t(File_Plain_Tell(c->File));
    File_Plain_Seek(c->File, 0, SeekOrigin_Start);
    // The header is stored unscrambled.
    bool ok = Archive_ReadScrambled(&c->Header, sizeof(c->Header), c->File, nullptr, 0) == 0 && Archive_HeaderValid(c->Header);
    if (ok) {
        c->NoKey = (c->Header.Flags & ArchiveFlag_NoKey) ? 1 : 0;
        c->CodePage = Archive_HeaderCodePage(c->Header.CodePage);
        if (Archive_LoadDirectory(c, nullptr) < 0) {
            Archive_LogDamaged(c);
            ok = false;
        }
    }
    // Archive_LoadDirectory has already freed its own buffers on failure. This closes the file and
    // zeroes the context.
    if (!ok) {
        File_Plain_Close(c->File);
        Archive_ResetContext(c);
        return -1;
    }
    // The data is read from the file on demand; only the directory block is in memory.
    c->MemoryBacked = 0;
    return 0;
}

int Archive_OpenFromFileIntoMemory(ArchiveContext* c, const wchar_t* path, const char* keyText, int asynchronous)
{
    if (c->File || c->Image) return -1;
    Archive_KeySetup(c, keyText);
    FileAccessHandle f = File_Plain_Open(path, 0, 1, 0);
    if (f == 0) {
        Archive_ResetContext(c);
        return -1;
    }
    size_t n = 0;
    while (n < 1023 && path[n]) ++n;
    memcpy(c->Path, path, n * sizeof(wchar_t));
    c->Path[n] = 0;
    File_Plain_Seek(f, 0, SeekOrigin_End);
    uint64_t size = uint64_t(File_Plain_Tell(f));
    File_Plain_Seek(f, 0, SeekOrigin_Start);
    // The whole archive must hold a header and fit a 32-bit allocation.
    bool ok = size >= sizeof(ArchiveHeader) && size <= 0x7FFFFFFF;
    if (ok) c->Image = static_cast<uint8_t*>(Memory_Allocate(uint32_t(size), "VtArchive", __LINE__));
    // The read may still be running. The idle wait below makes its bytes usable before the header
    // is copied.
    ok = ok && c->Image && File_Plain_Read(c->Image, 1, uint32_t(size), f) == size;
    while (ok && File_Plain_IdleCheck(f) == 0) Thread_Sleep(1);
    // The header is needed at once; asynchronous reads have completed after the idle wait above.
    if (ok) {
        memcpy(&c->Header, c->Image, sizeof(c->Header));
        ok = Archive_HeaderValid(c->Header);
    }
    if (ok) {
        c->ImageSize = int64_t(size);
        c->ArchiveSize = size;
        c->NoKey = (c->Header.Flags & ArchiveFlag_NoKey) ? 1 : 0;
        c->CodePage = Archive_HeaderCodePage(c->Header.CodePage);
        if (Archive_LoadDirectory(c, c->Image) < 0) {
            Archive_LogDamaged(c);
            ok = false;
        }
    }
    if (!ok) {
        File_Plain_Close(f);
        Memory_Free(c->Image);
        Archive_ResetContext(c);
        return -1;
    }
    // The file stays open until Archive_CheckLoaded sees it idle. That call closes the file and
    // unscrambles the image.
    c->LoadFile = f;
    c->Loading = 1;
    c->MemoryBacked = 1;
    c->FromCallerMemory = 0;
    c->Copied = 0;
    c->KeptScrambled = 0;
    // A synchronous open waits for the load and the unscrambling before returning.
    if (!asynchronous) Archive_FinishLoad(c);
    return 0;
}

int Archive_OpenFromMemory(ArchiveContext* c, void* image, uint64_t imageSize, int copy, int keepScrambled,
                           const char* keyText, const wchar_t* directoryPath)
{
    // A copy is private, so it is always unscrambled. Keeping it scrambled only applies to a
    // caller's own block.
    if (copy) keepScrambled = 0;
    if (c->File || c->Image) return -1;
    if (image == nullptr || imageSize < sizeof(ArchiveHeader)) return -1;
    // A copy must fit a 32-bit allocation. An uncopied block may be larger.
    if (copy && imageSize > 0x7FFFFFFF) return -1;
    Archive_KeySetup(c, keyText);
    memset(c->Path, 0, sizeof(c->Path));
    if (directoryPath) {
        size_t n = 0;
        while (n < 1023 && directoryPath[n]) ++n;
        memcpy(c->Path, directoryPath, n * sizeof(wchar_t));
    }
    c->ImageSize = int64_t(imageSize);
    c->ArchiveSize = imageSize;
    if (copy) {
        c->Image = static_cast<uint8_t*>(Memory_Allocate(uint32_t(imageSize), "VtArchive", __LINE__));
        if (c->Image == nullptr) {
            Archive_ResetContext(c);
            return -1;
        }
        memcpy(c->Image, image, size_t(imageSize));
        // Stores the caller's block pointer in CallerBlock.
        c->CallerBlock = image;
    } else {
        c->Image = static_cast<uint8_t*>(image);
    }
    memcpy(&c->Header, c->Image, sizeof(c->Header));
    bool ok = Archive_HeaderValid(c->Header);
    if (ok) {
        // Memory images are always read in code page 932, whatever their header says.
        c->Header.CodePage = 0;
        c->CodePage = 932;
        c->NoKey = (c->Header.Flags & ArchiveFlag_NoKey) ? 1 : 0;
        if (Archive_LoadDirectory(c, c->Image) < 0) {
            Archive_LogDamaged(c);
            ok = false;
        }
    }
    if (!ok) {
        if (copy) Memory_Free(c->Image);
        Archive_ResetContext(c);
        return -1;
    }
    c->MemoryBacked = 1;
    c->FromCallerMemory = 1;
    c->Copied = copy;
    c->KeptScrambled = keepScrambled;
    // Unscrambles every file in place from the root. For an uncopied caller block, this changes
    // the caller's memory until Archive_Close applies the same walk again.
    if (!c->NoKey && !keepScrambled) Archive_UnscrambleImage(c, c->DirTable);
    return 0;
}

int Archive_CheckLoaded(ArchiveContext* c)
{
    // 1 means ready. 0 means the whole-file read is still running.
    if (!c->Loading) return 1;
    if (File_Plain_IdleCheck(c->LoadFile) == 0) return 0;
    File_Plain_Close(c->LoadFile);
    c->LoadFile = 0;
    // File data keys depend on names from the directory block, which Archive_LoadDirectory has
    // already unscrambled and unpacked.
    if (!c->NoKey) Archive_UnscrambleImage(c, c->DirTable);
    c->Loading = 0;
    return 1;
}

int Archive_Close(ArchiveContext* c)
{
    // Closing an unopened context does nothing and returns 0.
    if (c->File == 0 && c->Image == nullptr) return 0;
    // Waits out a pending whole-file load so that the image is not freed while the read is still
    // writing to it.
    Archive_FinishLoad(c);
    if (c->MemoryBacked) {
        // Images read from a file and private copies are owned by the context and freed. A
        // caller's uncopied block is only scrambled back, unless it was kept scrambled or has no
        // key.
        if (!c->FromCallerMemory) {
            Memory_Free(c->Image);
        } else if (c->Copied) {
            Memory_Free(c->Image);
        } else if (!c->NoKey && !c->KeptScrambled) {
            Archive_UnscrambleImage(c, c->DirTable);
        }
    } else {
        File_Plain_Close(c->File);
    }
    Memory_Free(c->DirectoryBlock);
    Archive_WalkRelease(c);
    // After zeroing, the context reads as not open, so a second close returns 0.
    memset(c, 0, sizeof(*c));
    return 0;
}

int Archive_CloseAndReset(ArchiveContext* c)
{
    Archive_Close(c);
    return Archive_ResetContext(c);
}

// Waits for a pending load first. File-backed archives have no image and give null.
void* Archive_GetMemoryImage(ArchiveContext* c)
{
    Archive_FinishLoad(c);
    return c->MemoryBacked ? c->Image : nullptr;
}

int32_t Archive_BuildFileKeyText(ArchiveContext* c, const uint8_t* directory, const ArchiveFileEntry* entry, char* buffer)
{
    const uint32_t u = Archive_UnitSize(c->CodePage);
    // The text is capped at 2040 bytes, leaving room for one terminator unit in a 2048-byte
    // buffer.
    const uint64_t limit = 2040 - u;  // room for a terminator within 2040 bytes
    uint64_t pos = uint64_t(c->KeyTextLength);
    memcpy(buffer, c->KeyText, size_t(pos));
    // Appends a name's upper-case copy, cut to whole units when the room runs out.
    auto append = [&](uint64_t nameOffset) {
        const uint8_t* upper = Archive_NameUpper(Archive_NameAt(c, nameOffset));
        uint64_t n = Archive_TextBytes(c->CodePage, upper, uint64_t(Archive_NameUnits(Archive_NameAt(c, nameOffset))) * 4);
        if (pos + n > limit) n = limit > pos ? (limit - pos) / u * u : 0;
        memcpy(buffer + pos, upper, size_t(n));
        pos += n;
    };
    // The order is key text, the file's name, then each enclosing directory's name up to, but not
    // including, the root. For example, key text "ABC" and file A.TXT in DATA under the root give
    // "ABCA.TXTDATA", which is 12 bytes.
    append(entry->NameOffset);
    // The chain up to the root was checked at open; the bound only guards against a directory
    // pointer from elsewhere. Once the text is full no further name can count.
    const ArchiveDirEntry* d = reinterpret_cast<const ArchiveDirEntry*>(directory);
    // Bounds the climb by the number of directory records the table can hold.
    const uint64_t tableOffset = uint64_t(c->DirTable - c->DirectoryBlock);
    const uint64_t directories = tableOffset < c->Header.DirectorySize ? (c->Header.DirectorySize - tableOffset) / sizeof(ArchiveDirEntry) : 0;
    for (uint64_t level = 0; d->Parent != ArchiveNone && level < directories && limit - pos >= u; ++level) {
        append(Archive_EntryAt(c, d->OwnEntry)->NameOffset);
        d = Archive_DirAt(c, d->Parent);
    }
    // The terminator is written but not counted. The returned length is what Archive_DeriveKey
    // uses.
    memset(buffer + pos, 0, u);
    return int32_t(pos);
}

// One file's stored bytes.
static void Archive_UnscrambleFile(ArchiveContext* c, const uint8_t* directory, const ArchiveFileEntry* e)
{
    // The buffer matches the 2040-byte cap plus one terminator.
    char keyText[2048];
    int32_t n = Archive_BuildFileKeyText(c, directory, e, keyText);
    ArchiveKey key;
    Archive_DeriveKey(keyText, uint32_t(n), &key);
    // Applies the file's own key over its stored range. The range begins at DataStart + DataOffset
    // and is Archive_StoredLength bytes long, which covers packed files too.
    Archive_ApplyKey(c->Image + c->Header.DataStart + e->DataOffset, Archive_StoredLength(*e, c->Header.HuffmanKB), e->Size, &key);
}

// Walks the tree below `directory` (the order of the files does not matter: each has its own key).
int Archive_UnscrambleImage(ArchiveContext* c, const uint8_t* directory)
{
    // Files of a file-backed archive are never unscrambled in place. Without a key there is
    // nothing to do.
    if (!c->MemoryBacked || c->NoKey) return -1;
    uint64_t depth = 0;
    // The start directory is given as a pointer into the directory table and pushed as its offset.
    if (!Archive_WalkPush(c, &depth, uint64_t(directory - c->DirTable))) return -1;
    while (depth > 0) {
        const uint8_t* dir = c->DirTable + c->WalkStack[--depth];
        const ArchiveDirEntry* d = reinterpret_cast<const ArchiveDirEntry*>(dir);
        for (uint64_t i = 0; i < d->Count; ++i) {
            const ArchiveFileEntry* e = Archive_EntryAt(c, d->FirstEntry + i * sizeof(ArchiveFileEntry));
            if (e->Attributes & ArchiveAttribute_Directory) {
                if (!Archive_WalkPush(c, &depth, e->DataOffset)) return -1;
            } else if (e->Size != 0) {
                Archive_UnscrambleFile(c, dir, e);
            }
        }
    }
    return 0;
}

// ---- Names and lookups ----

int Archive_MakeNameRecord(ArchiveContext* c, ArchiveNameKey* out, const char* component, uint32_t* bytesRead)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(component);
    uint32_t read = 0, written = 0;
    uint32_t parity = 0;
    for (;;) {
        // Reads one path component, up to a separator or terminator. It keeps at most 1024 bytes
        // but goes on reading, so bytesRead reports the whole component.
        uint32_t n = Archive_CharBytes(c->CodePage, p + read, 1u << 20);
        if (n == 0 || Archive_IsSeparatorChar(c->CodePage, p + read, n)) break;
        if (written + n <= 1024) {
            memcpy(out->Name + written, p + read, n);
            Archive_UpperChar(c->CodePage, out->Name + written, n);
            // The parity is summed over the upper-case bytes, as in a stored name record. The
            // 16-bit cast keeps it modulo 65536.
            for (uint32_t i = 0; i < n; ++i) parity += out->Name[written + i];
            written += n;
        }
        read += n;
    }
    // Pads with zeros to the next multiple of 4, always adding at least one zero unit. This
    // matches the zero-ended copies that Archive_CheckName requires: written 5 pads to 8, and
    // written 8 pads to 12. Name therefore needs 1028 bytes.
    uint32_t padded = (written / 4 + 1) * 4;
    memset(out->Name + written, 0, padded - written);
    out->Parity = uint16_t(parity);
    out->Units = uint16_t(padded / 4);
    if (bytesRead) *bytesRead = read;
    return 0;
}

static bool Archive_NameMatches(ArchiveContext* c, const ArchiveFileEntry* e, const ArchiveNameKey* key)
{
    const uint8_t* n = Archive_NameAt(c, e->NameOffset);
    // Units and parity are cheap filters. The byte compare includes the zero padding, so only a
    // name of the same length matches.
    return Archive_NameUnits(n) == key->Units && Archive_NameParity(n) == key->Parity &&
           memcmp(Archive_NameUpper(n), key->Name, size_t(key->Units) * 4) == 0;
}

int Archive_EnterSubdir(ArchiveContext* c, const ArchiveNameKey* key)
{
    const ArchiveDirEntry* d = reinterpret_cast<const ArchiveDirEntry*>(c->CurrentDir);
    // Only directory entries match. The first match becomes the current directory. On a miss,
    // CurrentDir is unchanged.
    for (uint64_t i = 0; i < d->Count; ++i) {
        const ArchiveFileEntry* e = Archive_EntryAt(c, d->FirstEntry + i * sizeof(ArchiveFileEntry));
        if ((e->Attributes & ArchiveAttribute_Directory) && Archive_NameMatches(c, e, key)) {
            c->CurrentDir = c->DirTable + e->DataOffset;
            return 0;
        }
    }
    return -1;
}

int Archive_ChangeDir(ArchiveContext* c, const char* path, int restore, ArchiveNameKey* failedKey)
{
    uint8_t* saved = c->CurrentDir;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(path);
    const uint32_t u = Archive_UnitSize(c->CodePage);
    uint64_t length = Archive_TextBytes(c->CodePage, p, 1u << 20);
    auto unitIs = [&](uint64_t at, char ch) { return at + u <= length && Archive_UnitValue(c->CodePage, p + at) == uint32_t(uint8_t(ch)); };
    // A lone "." stays put, and a lone separator goes to the root.
    if (length == u && unitIs(0, '.')) return 0;
    if (length == u && (unitIs(0, '\\') || unitIs(0, '/'))) {
        c->CurrentDir = c->DirTable;
        return 0;
    }
    // A lone ".." climbs one level and fails at the root. Inside a longer path, "." and ".." are
    // looked up as ordinary names.
    if (length == 2 * u && unitIs(0, '.') && unitIs(u, '.')) {
        const ArchiveDirEntry* d = reinterpret_cast<const ArchiveDirEntry*>(c->CurrentDir);
        if (d->Parent == ArchiveNone) return -1;
        c->CurrentDir = c->DirTable + d->Parent;
        return 0;
    }
    uint64_t at = 0;
    if (unitIs(0, '\\') || unitIs(0, '/')) {
        c->CurrentDir = c->DirTable;
        at = u;
    }
    ArchiveNameKey key;
    while (at < length) {
        uint32_t read = 0;
        Archive_MakeNameRecord(c, &key, path + at, &read);
        // On a miss, failedKey receives that component's key. Without restore, CurrentDir stays at
        // the last directory entered.
        if (Archive_EnterSubdir(c, &key) < 0) {
            if (failedKey) *failedKey = key;
            if (restore) c->CurrentDir = saved;
            return -1;
        }
        at += read;
        // Steps over one separator. A trailing separator then ends the loop with success.
        if (at < length) at += u;  // the separator
    }
    return 0;
}

ArchiveFileEntry* Archive_FindFileEntry(ArchiveContext* c, const char* path, uint8_t** directory)
{
    Archive_FinishLoad(c);
    uint8_t* saved = c->CurrentDir;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(path);
    const uint32_t u = Archive_UnitSize(c->CodePage);
    uint64_t length = Archive_TextBytes(c->CodePage, p, 1u << 20);
    uint64_t at = 0;
    ArchiveNameKey key;
    ArchiveFileEntry* found = nullptr;
    // A leading separator starts from the root. Otherwise the search starts from the current
    // directory, which is restored before returning.
    if (length >= u && (Archive_UnitValue(c->CodePage, p) == '\\' || Archive_UnitValue(c->CodePage, p) == '/')) {
        c->CurrentDir = c->DirTable;
        at = u;
    }
    for (;;) {
        uint32_t read = 0;
        Archive_MakeNameRecord(c, &key, path + at, &read);
        at += read;
        // Every component but the last must be a directory. Take "DATA\A.TXT": DATA is read with 4
        // bytes, 4 < 10, so the search enters DATA and skips the separator.
        if (at < length) {
            // A directory component.
            if (Archive_EnterSubdir(c, &key) < 0) break;
            at += u;
            continue;
        }
        // An empty path, or one that ends in a separator, leaves no file name and finds nothing.
        if (read == 0) break;
        const ArchiveDirEntry* d = reinterpret_cast<const ArchiveDirEntry*>(c->CurrentDir);
        for (uint64_t i = 0; i < d->Count; ++i) {
            ArchiveFileEntry* e = Archive_EntryAt(c, d->FirstEntry + i * sizeof(ArchiveFileEntry));
            // The last component must name a non-directory entry in the directory reached.
            if (!(e->Attributes & ArchiveAttribute_Directory) && Archive_NameMatches(c, e, &key)) {
                found = e;
                if (directory) *directory = c->CurrentDir;
                break;
            }
        }
        break;
    }
    c->CurrentDir = saved;
    return found;
}

int Archive_LocateFile(ArchiveContext* c, int codePage, const void* name, uint64_t* dataOffset, uint64_t* size)
{
    Archive_FinishLoad(c);
    char converted[4096];
    const char* n = static_cast<const char*>(name);
    // Names in another code page are converted into the archive's code page first, into a
    // 4096-byte buffer. A failed conversion gives -1.
    if (codePage != c->CodePage) {
        if (CharCode_ConvertString(name, -1, codePage, converted, sizeof(converted), c->CodePage) <= 0) return -1;
        n = converted;
    }
    ArchiveFileEntry* e = Archive_FindFileEntry(c, n, nullptr);
    if (e == nullptr) return -1;
    // The offset is absolute in the archive. The size is the unpacked size.
    if (dataOffset) *dataOffset = c->Header.DataStart + e->DataOffset;
    if (size) *size = e->Size;
    return 0;
}

// ---- Directory search ----

int Archive_SplitPattern(ArchiveContext* c, const char* pattern, char* name, uint32_t nameBytes, char* dir, uint32_t dirBytes)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pattern);
    const uint32_t u = Archive_UnitSize(c->CodePage);
    uint64_t at = 0;
    int64_t last = -1;
    for (;;) {
        // Remembers the last one-unit '\', '/' or ':'. Everything after it is the name pattern,
        // and everything before it is the directory.
        uint32_t n = Archive_CharBytes(c->CodePage, p + at, 1u << 20);
        if (n == 0) break;
        uint32_t v = n == u ? Archive_UnitValue(c->CodePage, p + at) : 0;
        if (v == '\\' || v == '/' || v == ':') last = int64_t(at);
        at += n;
    }
    auto copy = [&](char* out, uint32_t outBytes, const uint8_t* from, uint64_t bytes) {
        if (!out || outBytes < u) return;
        // Copies are cut to whole units and zero-ended. An output smaller than one unit is left
        // untouched.
        if (bytes > outBytes - u) bytes = (outBytes - u) / u * u;
        memcpy(out, from, size_t(bytes));
        memset(out + bytes, 0, u);
    };
    // With no separator, the directory part is empty and the whole text is the pattern.
    // "DATA\*.TXT" splits into DATA and *.TXT.
    if (last < 0) {
        copy(name, nameBytes, p, at);
        copy(dir, dirBytes, p, 0);
    } else {
        copy(name, nameBytes, p + last + u, at - uint64_t(last) - u);
        copy(dir, dirBytes, p, uint64_t(last));
    }
    return 0;
}

// Matches with backtracking: a star takes as few characters as it can, and more when the rest fails.
int Archive_MatchWildcard(ArchiveContext* c, const char* name, const char* pattern)
{
    // Returns 0 on a match and -1 otherwise. Characters other than '*' and '?' must be byte-equal,
    // so callers compare upper-case names against an upper-case pattern.
    const uint8_t* n = reinterpret_cast<const uint8_t*>(name);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pattern);
    const int32_t cp = c->CodePage;
    const uint32_t u = Archive_UnitSize(cp);
    auto isStar = [&](const uint8_t* at, uint32_t bytes) { return bytes == u && Archive_UnitValue(cp, at) == '*'; };
    auto isAny = [&](const uint8_t* at, uint32_t bytes) { return bytes == u && Archive_UnitValue(cp, at) == '?'; };
    const uint8_t* starP = nullptr;
    const uint8_t* starN = nullptr;
    for (int guard = 0; guard < 1 << 22; ++guard) {
        uint32_t nb = Archive_CharBytes(cp, n, 1u << 20);
        uint32_t pb = Archive_CharBytes(cp, p, 1u << 20);
        if (pb != 0 && isStar(p, pb)) {
            // A run of stars acts as one. Stars at the end of the pattern match whatever is left
            // of the name.
            while (pb != 0 && isStar(p, pb)) {
                p += pb;
                pb = Archive_CharBytes(cp, p, 1u << 20);
            }
            if (pb == 0) return 0;
            // Remembers where the star's match can be extended. For "A*C" against "ABBC", the
            // first retry fails on the second B, the second retry moves the star past it, and C
            // then matches.
            starP = p;
            starN = n;
            continue;
        }
        if (nb == 0 && pb == 0) return 0;
        if (nb != 0 && pb != 0 && (isAny(p, pb) || (nb == pb && memcmp(n, p, nb) == 0))) {
            n += nb;
            p += pb;
            continue;
        }
        // Mismatch: let the last star take one more character of the name.
        if (starP == nullptr) return -1;
        uint32_t sb = Archive_CharBytes(cp, starN, 1u << 20);
        // The star has already taken the whole name, so no match is possible.
        if (sb == 0) return -1;
        starN += sb;
        n = starN;
        p = starP;
    }
    // After 2^22 steps the name counts as not matching.
    return -1;
}

static void Archive_ReportEntry(ArchiveContext* c, const ArchiveFileEntry* e, FileFindData* out)
{
    memset(out, 0, sizeof(*out));
    // Lists the case-preserving name converted to UTF-16, while the matching uses the upper-case
    // copy.
    CharCode_ConvertString(Archive_NameOriginal(Archive_NameAt(c, e->NameOffset)), -1, c->CodePage, out->Name, 520, CodePage_Utf16LE);
    out->Directory = (e->Attributes & ArchiveAttribute_Directory) ? 1 : 0;
    out->Size = e->Size;
    File_FileTimeToLocalDate(e->CreationTime, &out->CreationTime);
    File_FileTimeToLocalDate(e->LastWriteTime, &out->LastWriteTime);
}

int Archive_FindNext(ArchiveFindState* s, FileFindData* out)
{
    ArchiveContext* c = s->Context;
    Archive_FinishLoad(c);
    const ArchiveDirEntry* d = reinterpret_cast<const ArchiveDirEntry*>(s->Directory);
    // Positions past the entries stand for "." and, except in the root, "..".
    const uint64_t total = d->Count + (d->Parent == ArchiveNone ? 1 : 2);
    const uint32_t u = Archive_UnitSize(c->CodePage);
    const char* pattern = reinterpret_cast<const char*>(s->Pattern);
    // Resumes at s->Index and stores the position of the entry it returns.
    for (uint64_t i = s->Index; i < total; ++i) {
        if (i < d->Count) {
            const ArchiveFileEntry* e = Archive_EntryAt(c, d->FirstEntry + i * sizeof(ArchiveFileEntry));
            const char* upper = reinterpret_cast<const char*>(Archive_NameUpper(Archive_NameAt(c, e->NameOffset)));
            if (Archive_MatchWildcard(c, upper, pattern) != 0) continue;
            s->Index = i;
            if (out) Archive_ReportEntry(c, e, out);
            return 0;
        }
        // "." and "..", written in the archive's code page.
        uint8_t dots[16] = {};
        int count = i == d->Count ? 1 : 2;
        for (int k = 0; k < count; ++k) {
            uint8_t* at = dots + k * u;
            if (c->CodePage == 1201) at[1] = '.';
            else if (c->CodePage == 32767) at[3] = '.';
            else at[0] = '.';
        }
        // The dots must match the pattern like names do, so "*.TXT" lists neither.
        if (Archive_MatchWildcard(c, reinterpret_cast<const char*>(dots), pattern) != 0) continue;
        s->Index = i;
        if (out) {
            memset(out, 0, sizeof(*out));
            out->Name[0] = L'.';
            if (count == 2) out->Name[1] = L'.';
            out->Directory = 1;
        }
        return 0;
    }
    return -1;
}

ArchiveFindState* Archive_FindFirst(ArchiveContext* c, const char* pattern, FileFindData* out)
{
    Archive_FinishLoad(c);
    char name[1536];
    char dir[1536];
    Archive_SplitPattern(c, pattern, name, sizeof(name), dir, sizeof(dir));
    // Upper-case both parts.
    for (char* part : {name, dir}) {
        uint8_t* p = reinterpret_cast<uint8_t*>(part);
        uint64_t at = 0;
        while (uint32_t n = Archive_CharBytes(c->CodePage, p + at, sizeof(name) - at)) {
            Archive_UpperChar(c->CodePage, p + at, n);
            at += n;
        }
    }
    uint8_t* directory = c->CurrentDir;
    // A non-empty directory part is resolved from the current directory, which is then put back,
    // so a search never moves it.
    if (Archive_UnitValue(c->CodePage, reinterpret_cast<uint8_t*>(dir)) != 0) {
        uint8_t* saved = c->CurrentDir;
        // Failures return the pointer value -1, not null.
        if (Archive_ChangeDir(c, dir, 1, nullptr) < 0) return reinterpret_cast<ArchiveFindState*>(intptr_t(-1));
        directory = c->CurrentDir;
        c->CurrentDir = saved;
    }
    ArchiveFindState* s = static_cast<ArchiveFindState*>(Memory_AllocateZeroed(sizeof(ArchiveFindState), "VtArchive", __LINE__));
    if (s == nullptr) return reinterpret_cast<ArchiveFindState*>(intptr_t(-1));
    s->Context = c;
    // The state keeps its own copy of the pattern, because name lives on this call's stack.
    memcpy(s->Pattern, name, sizeof(s->Pattern));
    s->Directory = directory;
    s->Index = 0;
    if (Archive_FindNext(s, out) < 0) {
        Memory_Free(s);
        return reinterpret_cast<ArchiveFindState*>(intptr_t(-1));
    }
    // Steps past the match just returned, so the next search starts after it.
    s->Index += 1;
    return s;
}

} // namespace Vantrel
