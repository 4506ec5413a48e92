// IME entry over the real main window with fake IMM32 entries in the system function table and a fake
// text-services thread manager handing out scripted candidate-list UI elements (Wine never composes):
// composition and result strings, IMM and TSF candidate lists and their pages, reconversion requests,
// attaching and detaching, and the reopen steps.
#include <gtest/gtest.h>
#include <windows.h>
#include <msctf.h>

#include <cstring>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "foundation/VtWinAPI.h"
#include "system/VtIme.h"
#include "system/VtKeyInput.h"

using namespace Vantrel;

namespace {

// ----- fake IMM32 -----
const HIMC FakeContext = reinterpret_cast<HIMC>(static_cast<intptr_t>(0x5150));
// Returned by FakeImmAssociateContext when a window is detached (given a null context), so tests
// can check that the program saves it and hands it back.
const HIMC WindowContext = reinterpret_cast<HIMC>(static_cast<intptr_t>(0x7070));

// The single state behind all the fake IMM entries; SetUp resets it to these defaults before each
// test.
struct FakeImmState {
    std::wstring Composition;
    std::wstring Result;
    LONG CursorUnits = 0;
    std::vector<int32_t> Clauses;
    std::vector<uint8_t> Attributes;
    std::vector<uint8_t> CandidateList;  // the block ImmGetCandidateListW hands out
    DWORD CandidateSizeOverride = 0;     // a size to report instead of the block's
    // When nonzero, data reads return 0 while the size query still succeeds.
    int CandidateReadFails = 0;
    // Counts both size queries and data reads.
    int CandidateCalls = 0;
    BOOL Open = TRUE;
    BOOL SetCompositionResult = TRUE;
    // An ordered log of notify, open and set calls, in the text form the reopen test compares
    // against.
    std::vector<std::string> Calls;
    std::vector<std::wstring> SetStrings;
    std::vector<HIMC> Associated;
} Imm;

HIMC WINAPI FakeImmGetContext(HWND) { return FakeContext; }
BOOL WINAPI FakeImmReleaseContext(HWND, HIMC) { return TRUE; }

// Follows the IMM convention: a null buffer or zero size returns the byte count needed; otherwise
// it copies at most size bytes and returns how many were copied. For example, a three-unit
// composition reports 6.
LONG Copy(const void* data, size_t bytes, LPVOID buffer, DWORD size) {
    if (size == 0 || buffer == nullptr) return (LONG)bytes;
    if (bytes > size) bytes = size;
    memcpy(buffer, data, bytes);
    return (LONG)bytes;
}

LONG WINAPI FakeImmGetCompositionStringW(HIMC, DWORD kind, LPVOID buffer, DWORD size) {
    switch (kind) {
        case GCS_COMPSTR: return Copy(Imm.Composition.data(), Imm.Composition.size() * 2, buffer, size);
        case GCS_RESULTSTR: return Copy(Imm.Result.data(), Imm.Result.size() * 2, buffer, size);
        // The cursor is returned as a count of UTF-16 units, not bytes.
        case GCS_CURSORPOS: return Imm.CursorUnits;
        case GCS_COMPCLAUSE: return Copy(Imm.Clauses.data(), Imm.Clauses.size() * 4, buffer, size);
        case GCS_COMPATTR: return Copy(Imm.Attributes.data(), Imm.Attributes.size(), buffer, size);
        default: return 0;
    }
}

BOOL WINAPI FakeImmNotifyIME(HIMC, DWORD action, DWORD index, DWORD value) {
    Imm.Calls.push_back("notify " + std::to_string(action) + " " + std::to_string(index) + " " + std::to_string(value));
    return TRUE;
}

BOOL WINAPI FakeImmSetOpenStatus(HIMC, BOOL open) {
    Imm.Calls.push_back("open " + std::to_string(open));
    return TRUE;
}

BOOL WINAPI FakeImmGetOpenStatus(HIMC) { return Imm.Open; }

BOOL WINAPI FakeImmSetCompositionStringW(HIMC, DWORD index, LPVOID composition, DWORD bytes, LPVOID, DWORD) {
    Imm.Calls.push_back("set " + std::to_string(index) + " " + std::to_string(bytes));
    // bytes / 2 gives the count of UTF-16 units stored.
    if (index == SCS_SETSTR) Imm.SetStrings.push_back(std::wstring(static_cast<const wchar_t*>(composition), bytes / 2));
    return Imm.SetCompositionResult;
}

DWORD WINAPI FakeImmGetCandidateListW(HIMC, DWORD, LPCANDIDATELIST list, DWORD size) {
    ++Imm.CandidateCalls;
    // A null list is the size query; the override lets a test report a size the program cannot
    // allocate.
    if (list == nullptr) return Imm.CandidateSizeOverride ? Imm.CandidateSizeOverride : (DWORD)Imm.CandidateList.size();
    if (Imm.CandidateReadFails) return 0;
    return (DWORD)Copy(Imm.CandidateList.data(), Imm.CandidateList.size(), list, size);
}

HIMC WINAPI FakeImmAssociateContext(HWND, HIMC context) {
    Imm.Associated.push_back(context);
    // Detaching (null) returns the window's context as the old one; reattaching returns null.
    return context == nullptr ? WindowContext : nullptr;
}

// Lays out a CANDIDATELIST: a 24-byte header of six DWORDs, then one offset per text, then the
// null-terminated UTF-16 texts. Style, page start and page size stay 0. For example, three
// two-character texts give 24 + 12 = 36, and offsets 36, 42 and 48 for a total of 54 bytes.
std::vector<uint8_t> BuildCandidateList(const std::vector<std::wstring>& texts, DWORD selection) {
    size_t size = 24 + 4 * texts.size();
    for (const auto& text : texts) size += (text.size() + 1) * 2;
    std::vector<uint8_t> block(size, 0);
    CANDIDATELIST* header = reinterpret_cast<CANDIDATELIST*>(block.data());
    header->dwSize = (DWORD)size;
    header->dwCount = (DWORD)texts.size();
    header->dwSelection = selection;
    uint32_t offset = (uint32_t)(24 + 4 * texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        reinterpret_cast<uint32_t*>(block.data() + 24)[i] = offset;
        memcpy(block.data() + offset, texts[i].c_str(), (texts[i].size() + 1) * 2);
        offset += (uint32_t)(texts[i].size() + 1) * 2;
    }
    return block;
}

// Candidate i of the captured list.
std::wstring Captured(int index) {
    // Reads the captured block with the same layout: the offset table at byte 24, then the string
    // at that offset.
    const uint8_t* list = ImeState.CandidateList;
    const uint32_t offset = reinterpret_cast<const uint32_t*>(list + 24)[index];
    return std::wstring(reinterpret_cast<const wchar_t*>(list + offset));
}
DWORD CapturedCount() { return reinterpret_cast<const CANDIDATELIST*>(ImeState.CandidateList)->dwCount; }
DWORD CapturedSelection() { return reinterpret_cast<const CANDIDATELIST*>(ImeState.CandidateList)->dwSelection; }

// ----- fake text services -----
class FakeCandidateElement : public D_ITfCandidateListUIElement {
public:
    std::vector<std::wstring> Texts;
    // The index GetSelection reports; tests move it to walk through the pages.
    UINT Selection = 0;
    // When nonzero, GetCount fails.
    int FailCount = 0;
    // The one index whose GetString fails; −1 fails none.
    int FailStringIndex = -1;
    // Starts at 1 for the stack-owned object; the test checks that it returns to 1 once the
    // program has released everything it took.
    LONG References = 1;
    // When false, the candidate-list interface is refused, so the element looks like some other UI
    // element.
    bool IsCandidateList = true;

    // Answers every IID with the object itself, except the candidate-list IID when IsCandidateList
    // is false, and counts a reference for each success.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (IsEqualGUID(iid, VT_IID_ITfCandidateListUIElement) && !IsCandidateList) return E_NOINTERFACE;
        *out = this;
        ++References;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++References; }
    // Never deletes: the objects live on the test's stack, and the count only records the balance.
    ULONG STDMETHODCALLTYPE Release() override { return --References; }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Show(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsShown(BOOL* shown) override { *shown = FALSE; return S_OK; }
    HRESULT STDMETHODCALLTYPE GetUpdatedFlags(DWORD* flags) override { *flags = 0; return S_OK; }
    HRESULT STDMETHODCALLTYPE GetDocumentMgr(IUnknown** manager) override { *manager = nullptr; return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
        if (FailCount) return E_FAIL;
        *count = (UINT)Texts.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSelection(UINT* index) override { *index = Selection; return S_OK; }
    // Fails for FailStringIndex or an out-of-range index. On success it allocates a BSTR that the
    // caller frees.
    HRESULT STDMETHODCALLTYPE GetString(UINT index, BSTR* text) override {
        if ((int)index == FailStringIndex || index >= Texts.size()) return E_FAIL;
        *text = SysAllocString(Texts[index].c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageIndex(UINT*, UINT, UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPageIndex(UINT*, UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPage(UINT*) override { return E_NOTIMPL; }
};

// One object plays thread manager, event source and UI-element manager, so any interface the
// program asks for leads back to the same state.
class FakeThreadMgr : public ITfThreadMgrEx, public ITfSource, public ITfUIElementMgr {
public:
    // Maps UI element ids to the elements GetUIElement hands out.
    std::vector<std::pair<DWORD, FakeCandidateElement*>> Elements;
    // The sink the program advised; it is held with its own reference until it is unadvised.
    IUnknown* Sink = nullptr;
    DWORD ActivateFlags = 0;
    int Deactivated = 0;
    int Unadvised = 0;
    LONG References = 1;

    // IUnknown, shared by the three faces
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        // The static_cast picks the right base subobject, so each interface pointer has its own
        // vtable.
        if (IsEqualGUID(iid, VT_IID_ITfSource))
            *out = static_cast<ITfSource*>(this);
        else if (IsEqualGUID(iid, VT_IID_ITfUIElementMgr))
            *out = static_cast<ITfUIElementMgr*>(this);
        else if (IsEqualGUID(iid, VT_IID_ITfThreadMgrEx) || IsEqualGUID(iid, VT_IID_IUnknown))
            *out = static_cast<ITfThreadMgrEx*>(this);
        else
            return E_NOINTERFACE;
        ++References;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++References; }
    ULONG STDMETHODCALLTYPE Release() override { return --References; }
    // ITfThreadMgr
    HRESULT STDMETHODCALLTYPE Activate(TfClientId* id) override { *id = 42; return S_OK; }
    HRESULT STDMETHODCALLTYPE Deactivate() override { ++Deactivated; return S_OK; }
    HRESULT STDMETHODCALLTYPE CreateDocumentMgr(ITfDocumentMgr**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDocumentMgrs(IEnumTfDocumentMgrs**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFocus(ITfDocumentMgr**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetFocus(ITfDocumentMgr*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AssociateFocus(HWND, ITfDocumentMgr*, ITfDocumentMgr**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsThreadFocus(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFunctionProvider(REFCLSID, ITfFunctionProvider**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFunctionProviders(IEnumTfFunctionProviders**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetGlobalCompartment(ITfCompartmentMgr**) override { return E_NOTIMPL; }
    // ITfThreadMgrEx
    HRESULT STDMETHODCALLTYPE ActivateEx(TfClientId* id, DWORD flags) override {
        *id = 42;
        // Recorded so the test can check the flags the program activated with.
        ActivateFlags = flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetActiveFlags(DWORD* flags) override { *flags = ActivateFlags; return S_OK; }
    // ITfSource
    HRESULT STDMETHODCALLTYPE AdviseSink(REFIID iid, IUnknown* sink, DWORD* cookie) override {
        // Only the UI-element sink is accepted, and it always gets cookie 77.
        if (!IsEqualGUID(iid, VT_IID_ITfUIElementSink)) return E_INVALIDARG;
        Sink = sink;
        sink->AddRef();
        *cookie = 77;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnadviseSink(DWORD cookie) override {
        // Only cookie 77 with a sink in place succeeds; the reference AdviseSink took is released.
        if (cookie != 77 || Sink == nullptr) return E_INVALIDARG;
        ++Unadvised;
        Sink->Release();
        Sink = nullptr;
        return S_OK;
    }
    // ITfUIElementMgr
    HRESULT STDMETHODCALLTYPE BeginUIElement(ITfUIElement*, BOOL*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UpdateUIElement(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndUIElement(DWORD) override { return E_NOTIMPL; }
    // Finds the element by id and adds a reference. The cast goes through D_ITfUIElement to reach
    // that base's vtable before it is reinterpreted as the SDK type.
    HRESULT STDMETHODCALLTYPE GetUIElement(DWORD id, ITfUIElement** element) override {
        *element = nullptr;
        for (auto& entry : Elements) {
            if (entry.first != id) continue;
            entry.second->AddRef();
            *element = reinterpret_cast<ITfUIElement*>(static_cast<D_ITfUIElement*>(entry.second));
            return S_OK;
        }
        // An unknown id fails here; the program's sink passes this error on, as BeginUIElement(99)
        // shows.
        return E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE EnumUIElements(IEnumTfUIElements**) override { return E_NOTIMPL; }
};

// While null, creating the thread manager fails as an unregistered class.
FakeThreadMgr* CurrentThreadMgr = nullptr;
decltype(WinAPITableRecord::CoCreateInstance) RealCoCreateInstance = nullptr;

// Intercepts only the thread-manager class; every other class goes to the real CoCreateInstance.
HRESULT WINAPI FakeCoCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* out) {
    if (IsEqualGUID(classId, VT_CLSID_TF_ThreadMgr)) {
        if (CurrentThreadMgr == nullptr) return REGDB_E_CLASSNOTREG;
        return CurrentThreadMgr->QueryInterface(iid, out);
    }
    return RealCoCreateInstance(classId, outer, context, iid, out);
}

// The whole function table as it stood before the fakes; TearDown copies it back.
WinAPITableRecord SavedTable;

}  // namespace

// The library and its main window start once for the suite; each test then swaps IMM32 and
// CoCreateInstance for fakes.
class ImeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { WindowTest::StartLibraryForSuite(); }
    static void TearDownTestSuite() { TerminateLibrary(); }

    void SetUp() override {
        Ime_TextServices_Remove();  // whatever the system's text services gave at start-up
        // Saved before any entry is replaced, so TearDown puts back the real functions.
        SavedTable = WinAPITable;
        Imm = FakeImmState{};
        WinAPITable.ImmGetContext = FakeImmGetContext;
        WinAPITable.ImmReleaseContext = FakeImmReleaseContext;
        WinAPITable.ImmGetCompositionStringW = FakeImmGetCompositionStringW;
        WinAPITable.ImmNotifyIME = FakeImmNotifyIME;
        WinAPITable.ImmSetOpenStatus = FakeImmSetOpenStatus;
        WinAPITable.ImmGetOpenStatus = FakeImmGetOpenStatus;
        WinAPITable.ImmSetCompositionStringW = FakeImmSetCompositionStringW;
        WinAPITable.ImmGetCandidateListW = FakeImmGetCandidateListW;
        WinAPITable.ImmAssociateContext = FakeImmAssociateContext;
        // Taken from the saved copy before the entry is replaced, so the fake's forward does not
        // call itself.
        RealCoCreateInstance = SavedTable.CoCreateInstance;
        WinAPITable.CoCreateInstance = FakeCoCreateInstance;
        CurrentThreadMgr = nullptr;
    }
    void TearDown() override {
        // Cleanup runs before the table is restored, so any IMM calls it makes still go to the
        // fakes.
        ActivateKeyInput(-1);
        KeyInput_DeleteAll();
        Ime_TextServices_Remove();
        Ime_FreeCandidateList();
        WinAPITable = SavedTable;
    }

    static HWND MainWindow() { return Window_GetMainHandle(); }
    static LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) {
        return SendMessageW(MainWindow(), message, wParam, lParam);
    }
    // Creates a field with the given maximum and single-byte flag, makes it active, and checks
    // both steps.
    static int NewActiveField(int maximum, int singleByte = 0) {
        const int handle = CreateKeyInput(maximum, 0, singleByte, 0, 0, 0);
        EXPECT_NE(handle, -1);
        EXPECT_EQ(ActivateKeyInput(handle), 0);
        return handle;
    }
    static std::wstring Text(int handle) {
        const KeyInputRecord* field = KeyInput_GetRecord(handle);
        // A missing record gives "<invalid>", so a comparison fails visibly instead of reading
        // through a null pointer.
        return field == nullptr ? L"<invalid>" : std::wstring(field->Text, field->Length);
    }
    // With Imm.Open at its default TRUE, the open-status notification is expected to leave
    // OpenStatus at 1.
    static void OpenTheIme() {
        Send(WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
        ASSERT_EQ(ImeState.OpenStatus, 1);
    }
};

TEST_F(ImeTest, CompositionResultFromTheFakesLandsInTheField) {
    const int field = NewActiveField(16);
    Send(WM_IME_STARTCOMPOSITION, 0, 0);
    EXPECT_EQ(ImeState.Composing, 1);
    EXPECT_EQ(Ime_IsCompositionActive(), 1);

    // Four UTF-16 units: one kana, a surrogate pair that forms one character, and another kana.
    Imm.Composition = L"か\xD842\xDFB7じ";
    Imm.CursorUnits = 3;  // after the surrogate pair: two characters
    // Clause boundaries 0, 1 and 4 give three entries; the attributes have one byte per unit, four
    // in all.
    Imm.Clauses = {0, 1, 4};
    Imm.Attributes = {1, 1, 1, 0};
    Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS | GCS_COMPCLAUSE | GCS_COMPATTR);
    EXPECT_EQ(std::wstring(ImeState.Composition), Imm.Composition);
    // Cursor unit 3 falls after the first kana and the pair, which is 2 characters.
    EXPECT_EQ(ImeState.CompositionCursor, 2);
    EXPECT_EQ(ImeState.ClauseCount, 3);
    EXPECT_EQ(ImeState.AttributeCount, 4);

    Imm.Result = L"漢字";
    Imm.Composition = L"";
    Send(WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
    // A result clears the composition buffer.
    EXPECT_EQ(ImeState.Composition[0], 0);
    Send(WM_IME_ENDCOMPOSITION, 0, 0);
    EXPECT_EQ(ImeState.Composing, 0);
    PollMessages();  // the next frame takes the two units into the field
    EXPECT_EQ(Text(field), L"漢字");
    char copied[17] = {};
    EXPECT_EQ(CopyKeyInputText(copied, field), 0);
    EXPECT_STREQ(copied, "漢字");  // Shift-JIS bytes of the narrow literal

    // A composition longer than 1024 bytes is cut there and stays terminated.
    Imm.Composition = std::wstring(700, L'あ');
    // 700 units are 1400 bytes; cut at 1024 bytes, 512 units remain.
    Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR);
    EXPECT_EQ(wcslen(ImeState.Composition), 512u);
}

TEST_F(ImeTest, ImmCandidateListIsCapturedAndAFailedAllocationOnlyDropsIt) {
    NewActiveField(16);
    // Selection index 1 is the second text.
    Imm.CandidateList = BuildCandidateList({L"感じ", L"漢字", L"幹事"}, 1);
    // The handler returns 0 for the notification.
    EXPECT_EQ(Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE, 1), 0);
    ASSERT_NE(ImeState.CandidateList, nullptr);
    EXPECT_EQ(CapturedCount(), 3u);
    EXPECT_EQ(CapturedSelection(), 1u);
    EXPECT_EQ(Captured(2), L"幹事");
    // Closing the candidate window frees the captured list.
    Send(WM_IME_NOTIFY, IMN_CLOSECANDIDATE, 1);
    EXPECT_EQ(ImeState.CandidateList, nullptr);

    // The list cannot be held: the program goes on without it.
    Imm.CandidateSizeOverride = 0xFFFFFFF0u;
    // The override is reported as the size, so the allocation fails; the log prints it as a signed
    // 32-bit value, and 0xFFFFFFF0 shows as −16.
    EXPECT_EQ(Send(WM_IME_NOTIFY, IMN_CHANGECANDIDATE, 1), 0);
    EXPECT_EQ(ImeState.CandidateList, nullptr);
    EXPECT_EQ(ImeState.CandidateListSize, 0);
    EXPECT_TRUE(WindowTest::LogLineEndsOnce(WindowTest::ReadLog(),
                                            u8"漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ -16 バイト )"));
    // The list cannot be read.
    Imm.CandidateSizeOverride = 0;
    Imm.CandidateReadFails = 1;
    // The size query succeeds but the read returns 0, so nothing is kept and a failure line is
    // logged.
    Send(WM_IME_NOTIFY, IMN_SETCANDIDATEPOS, 1);
    EXPECT_EQ(ImeState.CandidateList, nullptr);
    EXPECT_TRUE(WindowTest::LogLineEndsOnce(WindowTest::ReadLog(), u8"漢字変換候補の取得に失敗しました  BufSize:"));
}

TEST_F(ImeTest, CandidateListFollowsThePagesOfTheTextServicesElement) {
    FakeThreadMgr manager;
    FakeCandidateElement candidates, other, second;
    for (int i = 1; i <= 12; ++i) candidates.Texts.push_back(L"候補" + std::to_wstring(i));
    other.IsCandidateList = false;
    second.Texts = {L"x"};
    manager.Elements = {{7, &candidates}, {8, &other}, {9, &second}};
    CurrentThreadMgr = &manager;
    // Setup creates the thread manager through the faked CoCreateInstance, activates it with the
    // UI-element-only flag, and advises its sink on the manager.
    ASSERT_EQ(Ime_TextServices_Setup(), 0);
    EXPECT_EQ(manager.ActivateFlags, VT_TF_TMAE_UIELEMENTENABLEDONLY);
    ASSERT_NE(manager.Sink, nullptr);
    // The sink is the program's own; the test calls it directly to play the text services.
    D_ITfUIElementSink* sink = reinterpret_cast<D_ITfUIElementSink*>(manager.Sink);
    NewActiveField(16);

    // With the sink in place the IMM notification fetches nothing.
    Imm.CandidateList = BuildCandidateList({L"imm"}, 0);
    Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE, 1);
    // With a text-services sink in place the IMM path never queries the list.
    EXPECT_EQ(Imm.CandidateCalls, 0);
    EXPECT_EQ(ImeState.CandidateList, nullptr);

    BOOL show = TRUE;
    // For an unknown id the element lookup fails and show is left as it was.
    EXPECT_EQ(sink->BeginUIElement(99, &show), E_INVALIDARG);
    EXPECT_EQ(show, TRUE);
    EXPECT_EQ(sink->BeginUIElement(8, &show), S_OK);  // not a candidate list: hidden, nothing captured
    EXPECT_EQ(show, FALSE);
    EXPECT_EQ(ImeState.CandidateList, nullptr);

    // Start is the expected first candidate of the page; OnPage is how many candidates that page
    // holds.
    struct Page {
        UINT Selection;
        int Start;
        int OnPage;
    };
    // At 5 per page: selection 0 is on page 0; 7 is on the page starting at 5; 11 is on the page
    // starting at 10, which holds only 12 − 10 = 2; 4 goes back to page 0.
    const Page pages[] = {{0, 0, 5}, {7, 5, 5}, {11, 10, 2}, {4, 0, 5}};
    show = TRUE;
    ASSERT_EQ(sink->BeginUIElement(7, &show), S_OK);
    EXPECT_EQ(show, FALSE);
    EXPECT_EQ(ImeState.OpenCandidateElements, 1);
    for (const Page& page : pages) {
        candidates.Selection = page.Selection;
        ASSERT_EQ(sink->UpdateUIElement(7), S_OK);
        ASSERT_NE(ImeState.CandidateList, nullptr);
        EXPECT_EQ(CapturedCount(), 12u);
        EXPECT_EQ(CapturedSelection(), page.Selection);
        int start = -1, perPage = 0;
        // A 560-pixel area easily holds 5 rows of 16 pixels, since (5 + 1) × 16 + 2 × 5 = 106, so
        // perPage stays 5.
        Ime_CandidatePage((int)CapturedSelection(), 5, 16, 560, &start, &perPage);
        EXPECT_EQ(start, page.Start) << page.Selection;
        EXPECT_EQ(perPage, 5);
        // The last page holds min(count − start, perPage).
        const int onPage = (int)CapturedCount() - start < perPage ? (int)CapturedCount() - start : perPage;
        EXPECT_EQ(onPage, page.OnPage);
        EXPECT_EQ(Captured(start), L"候補" + std::to_wstring(start + 1));
    }
    EXPECT_EQ(candidates.References, 1);  // every interface handed out was released

    // A failed string is an empty one; a failed count gives an empty list.
    candidates.FailStringIndex = 3;
    sink->UpdateUIElement(7);
    // The string that failed becomes empty, and the strings after it are still read.
    EXPECT_EQ(Captured(3), L"");
    EXPECT_EQ(Captured(4), L"候補5");
    candidates.FailCount = 1;
    sink->UpdateUIElement(7);
    EXPECT_EQ(CapturedCount(), 0u);
    // A failed count leaves only the 24-byte header, with a count of 0.
    EXPECT_EQ(ImeState.CandidateListSize, 24);
    candidates.FailCount = 0;
    candidates.FailStringIndex = -1;
    // Refills the full list before the next section.
    sink->UpdateUIElement(7);

    // Two open lists: the end of the first keeps the captured list, the end of the second frees it.
    ASSERT_EQ(sink->BeginUIElement(9, &show), S_OK);
    // Each open candidate-list element is counted; the list is freed only when the count drops to
    // zero.
    EXPECT_EQ(ImeState.OpenCandidateElements, 2);
    EXPECT_EQ(sink->EndUIElement(7), S_OK);
    EXPECT_NE(ImeState.CandidateList, nullptr);
    EXPECT_EQ(sink->EndUIElement(9), S_OK);
    EXPECT_EQ(ImeState.CandidateList, nullptr);

    // The sink answers for its own interfaces only.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(sink->QueryInterface(VT_IID_ITfSource, &out), E_NOINTERFACE);
    // On failure the output is cleared, so a stale pointer is not left behind.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(sink->QueryInterface(VT_IID_ITfUIElementSink, nullptr), E_INVALIDARG);

    // Removal unadvises the sink, deactivates the manager and releases every reference, which
    // brings References back to 1.
    Ime_TextServices_Remove();
    EXPECT_EQ(manager.Unadvised, 1);
    EXPECT_EQ(manager.Deactivated, 1);
    EXPECT_EQ(manager.References, 1);
    EXPECT_EQ(ImeState.ThreadMgr, nullptr);
}

TEST_F(ImeTest, CandidatePageShrinksToTheDrawArea) {
    struct Case {
        int Selection, PerPage, FontSize, Height, Start, Fitted;
    };
    const Case cases[] = {
        {7, 5, 16, 560, 5, 5},   // fits
        {7, 5, 16, 106, 5, 5},   // (5 + 1) x 16 + 2 x 5 exactly
        {7, 5, 16, 105, 4, 4},   // one line fewer: (105 - 10) / 16 - 1 = 4
        {7, 5, 16, 20, 7, 1},    // never below one
    };
    // Start is the first index of the selection's page at the fitted size. With selection 7:
    // fitted 5 gives start 5, fitted 4 gives start 4, and fitted 1 gives start 7.
    for (const Case& c : cases) {
        int start = -1, fitted = -1;
        Ime_CandidatePage(c.Selection, c.PerPage, c.FontSize, c.Height, &start, &fitted);
        EXPECT_EQ(fitted, c.Fitted) << c.Height;
        EXPECT_EQ(start, c.Start) << c.Height;
    }
}

TEST_F(ImeTest, ReconversionChecksTheCallersSizeBeforeWriting) {
    const int field = NewActiveField(16);
    KeyInputRecord* record = KeyInput_GetRecord(field);
    for (wchar_t c : std::wstring(L"abcdef")) KeyInput_StockChar(c);
    PollMessages();
    ASSERT_EQ(Text(field), L"abcdef");
    record->Cursor = 2;

    // A size query (lParam 0) returns the 32-byte RECONVERTSTRING header plus 6 units and a
    // terminator: 32 + 12 + 2 = 46.
    EXPECT_EQ(Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, 0), 6 * 2 + 34);
    std::vector<uint8_t> small(64, 0xCC);
    // One byte short of 46, so the request is refused, and every byte after dwSize keeps its 0xCC
    // fill.
    reinterpret_cast<RECONVERTSTRING*>(small.data())->dwSize = 45;
    EXPECT_EQ(Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, (LPARAM)small.data()), 0);
    for (size_t i = 4; i < small.size(); ++i) ASSERT_EQ(small[i], 0xCC) << i;
    EXPECT_EQ(Text(field), L"abcdef");

    std::vector<uint8_t> block(46, 0xCC);
    RECONVERTSTRING* request = reinterpret_cast<RECONVERTSTRING*>(block.data());
    request->dwSize = 46;
    Imm.SetCompositionResult = FALSE;  // the IME declines: the field stays as it is
    Imm.Calls.clear();
    EXPECT_EQ(Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, (LPARAM)request), 0);
    // The string is placed right after the 32-byte header.
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(block.data() + 32)), L"abcdef");
    EXPECT_EQ(request->dwStrLen, 6u);
    EXPECT_EQ(request->dwStrOffset, 32u);
    EXPECT_EQ(request->dwCompStrLen, 6u);
    // The offset is in bytes: cursor unit 2 × 2 = 4.
    EXPECT_EQ(request->dwCompStrOffset, 4u);  // the range starts at the cursor
    EXPECT_EQ(request->dwTargetStrLen, 0u);
    EXPECT_EQ(Text(field), L"abcdef");
    EXPECT_EQ(Imm.Calls.size(), 2u);  // the query, then the set

    // Accepted: the range (kept inside the text) leaves the field for the IME's result.
    Imm.SetCompositionResult = TRUE;
    EXPECT_EQ(Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, (LPARAM)request), 0);
    // The accepted range is removed from the cursor to the end of the text, units 2 to 5, which
    // leaves "ab".
    EXPECT_EQ(Text(field), L"ab");
    EXPECT_EQ(record->Cursor, 2);

    // With a selection only the selection is offered.
    record->SelectAnchor = 2;
    record->SelectEnd = 0;
    EXPECT_EQ(Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, 0), 2 * 2 + 34);
    EXPECT_EQ(Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, (LPARAM)request), 0);
    EXPECT_EQ(request->dwCompStrLen, 2u);
    EXPECT_EQ(request->dwCompStrOffset, 0u);
    EXPECT_EQ(Text(field), L"");
}

TEST_F(ImeTest, AttachingFollowsTheFieldAndReopeningRestoresTheComposition) {
    ImeState.Attached = 1;  // as after an earlier field that allowed double-byte text
    // A single-byte field detaches the IME: the context is associated with null, and the window
    // context that comes back is saved.
    const int single = NewActiveField(8, 1);
    EXPECT_EQ(KeyInputState.ActiveHandle, single);
    EXPECT_EQ(ImeState.Attached, 0);
    ASSERT_FALSE(Imm.Associated.empty());
    EXPECT_EQ(Imm.Associated.back(), nullptr);
    EXPECT_EQ(ImeState.SavedContext, WindowContext);
    // A field that allows double-byte text reattaches with the saved window context.
    NewActiveField(8);
    EXPECT_EQ(ImeState.Attached, 1);
    EXPECT_EQ(Imm.Associated.back(), WindowContext);

    OpenTheIme();
    EXPECT_EQ(Ime_IsConversionOpen(), 1);
    Imm.Composition = L"へんかん";
    Imm.Calls.clear();
    // The request only sets step 1; the steps run during PollMessages. They cancel the
    // composition, close and reopen the IME, then set the saved string again, which is 4 units or
    // 8 bytes.
    Ime_RequestReopenIfOpen();
    EXPECT_EQ(ImeState.ReopenStep, 1);
    PollMessages();
    EXPECT_EQ(ImeState.ReopenStep, 0);
    const std::vector<std::string> expected = {
        "notify " + std::to_string(NI_COMPOSITIONSTR) + " " + std::to_string(CPS_CANCEL) + " 0",
        "open 0", "open 1", "open 1", "set " + std::to_string(SCS_SETSTR) + " 8"};
    EXPECT_EQ(Imm.Calls, expected);
    ASSERT_EQ(Imm.SetStrings.size(), 1u);
    EXPECT_EQ(Imm.SetStrings[0], L"へんかん");

    // Detaching drops the candidates and the composition.
    Imm.CandidateList = BuildCandidateList({L"候補"}, 0);
    Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE, 1);
    ASSERT_NE(ImeState.CandidateList, nullptr);
    // Deactivating every field detaches the IME and drops the candidate list and the composition
    // together.
    ActivateKeyInput(-1);
    EXPECT_EQ(ImeState.Attached, 0);
    EXPECT_EQ(ImeState.CandidateList, nullptr);
    EXPECT_EQ(ImeState.Composition[0], 0);
}

namespace {

// One record of each WINNLSEnableIME call, in the order the calls were made.
struct EnableImeCall {
    HWND Window;
    BOOL Enable;
};
std::vector<EnableImeCall> EnableImeCalls;

BOOL WINAPI RecordingEnableIme(HWND window, BOOL enable) {
    EnableImeCalls.push_back({window, enable});
    return TRUE;
}

}  // namespace

TEST_F(ImeTest, EndingWithAFieldThatUsesTheImeFreesItsCandidatesAndTheRestartKeepsTheImeOn) {
    NewActiveField(16);
    ASSERT_EQ(ImeState.Attached, 1);
    Imm.CandidateList = BuildCandidateList({L"感じ", L"漢字"}, 0);
    ASSERT_EQ(Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE, 1), 0);
    ASSERT_NE(ImeState.CandidateList, nullptr);

    // The program ends while the list is shown: nothing of the memory layer is left behind.
    ASSERT_EQ(TerminateLibrary(), 0);
    EXPECT_EQ(ImeState.CandidateList, nullptr);
    EXPECT_EQ(System_GetLeftoverBlockCount(), 0);

    // Started again, the new window gets its IME back, as the field it will show needs it.
    WinAPI_EnsureLoaded();
    SavedTable = WinAPITable;  // the fresh table of this start, for the tear-down
    EnableImeCalls.clear();
    WinAPITable.WINNLSEnableIME = RecordingEnableIme;
    WindowTest::StartLibraryForSuite();
    EXPECT_EQ(ImeState.CandidateList, nullptr);
    HWND window = MainWindow();
    // Only the last call for the new window counts, so a disable that came after an enable would
    // give 0.
    int lastForWindow = -1;
    for (const EnableImeCall& call : EnableImeCalls)
        if (call.Window == window) lastForWindow = call.Enable ? 1 : 0;
    EXPECT_EQ(lastForWindow, 1);
    // Restores the real entry here; TearDown copies the saved table back as well.
    WinAPITable.WINNLSEnableIME = SavedTable.WINNLSEnableIME;
}
