// VtSoundBufferWin: sound buffers as DirectSound secondary buffers or XAudio2 source voices: creation
// and release, lock, play, stop, position, rate and volume, the XAudio2 voice feeding and per-buffer
// reverb with its tail, and the 3D refresh through X3DAudio or the library's listener model.
// Stands on the sound state, the platform output (VtSoundWin), the generic buffer code, the log and
// the system function table.
#include "sound/VtSoundBufferWin.h"

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>
#include <xaudio2.h>
#include <string.h>

#include <new>

#include "foundation/VtBaseFunc.h"
#include "foundation/VtLog.h"
#include "foundation/VtWinAPI.h"
#include "sound/VtSound.h"
#include "sound/VtSoundWin.h"
#include "system/VtTime.h"

namespace Vantrel {

namespace {

// The reverb class of XAudio2 2.7, created through COM.
const CLSID SoundBufferWin_AudioReverb27 = {0x6a93130e, 0x1d53, 0x41d1, {0xa9, 0xcf, 0xe7, 0x58, 0x80, 0x0b, 0xb1, 0x79}};
// Passed to CoCreateInstance as the interface asked of the 2.7 reverb class; the effect is then
// held only as an IUnknown and placed in an effect chain.
const IID SoundBufferWin_IIDUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Shape of the 2.8 reverb creation entry kept in SoundWinState.CreateAudioReverbEntry; it writes
// the new effect through its one argument.
typedef HRESULT(WINAPI* SoundBufferWin_CreateAudioReverbProc)(IUnknown** effect);

// Flags of the first DirectSound creation attempt; a buffer that cannot have them is retried with
// pan and volume control only.
constexpr DWORD SOUNDBUFFERWIN_DS_FLAGS = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS |
                                          DSBCAPS_GETCURRENTPOSITION2;
// How long, in milliseconds, SoundBufferWin_ReverbTail keeps a stopped buffer's reverb effect
// enabled before disabling it, so the tail can ring out.
constexpr DWORD SOUNDBUFFERWIN_REVERB_TAIL_MS = 3000;
// Floats in the stack matrix of SoundBufferWin_Update3D: source channels times output channels
// must fit, e.g. 8 × 8 = 64, and a layout needing more than 256 makes the refresh return -1.
constexpr int SOUNDBUFFERWIN_MATRIX_SIZE = 256;
// A 3D voice has at most this many channels, matching the eight entries of EmitterAzimuths that
// the emitter's channel azimuth pointer covers.
constexpr int SOUNDBUFFERWIN_MAX_3D_CHANNELS = 8;
// Bit tested in the output channel mask; when it is set, X3DAudio is also asked to redirect to the
// low-frequency channel.
constexpr uint32_t SOUNDBUFFERWIN_SPEAKER_LOW_FREQUENCY = 0x8;

// Distance curves shared by every emitter (X3DAudio only reads them).
X3DAudioDistanceCurvePoint VolumeCurvePoints[2] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
X3DAudioDistanceCurvePoint LfeCurvePoints[3] = {{0.0f, 1.0f}, {0.25f, 0.0f}, {1.0f, 0.0f}};
X3DAudioDistanceCurvePoint ReverbCurvePoints[3] = {{0.0f, 0.5f}, {0.75f, 1.0f}, {1.0f, 0.0f}};
// Curve x values are fractions of the emitter's CurveDistanceScaler: with the default 14, volume
// falls linearly from 1 at distance 0 to 0 at 14, the LFE send reaches 0 at 3.5, and the reverb
// send climbs from 0.5 to 1 at 10.5 before falling to 0 at 14.
X3DAudioDistanceCurve VolumeCurve = {VolumeCurvePoints, 2};
X3DAudioDistanceCurve LfeCurve = {LfeCurvePoints, 3};
X3DAudioDistanceCurve ReverbCurve = {ReverbCurvePoints, 3};

// XAudio2 branches are taken only when the output both chose XAudio2 and finished setting it up;
// otherwise the entry points below use their DirectSound or listener-model branch.
bool SoundBufferWin_UsesXAudio2() { return SoundWinState.UseXAudio2 && SoundWinState.XAudio2Ready; }
// Whether the 2.8 mastering voice is set is what tells the two XAudio2 versions apart for voice
// creation, reverb creation and the reverb parameter size.
bool SoundBufferWin_IsXAudio28() { return SoundWinState.MasteringVoice28 != nullptr; }

IXAudio2Voice* SoundBufferWin_MasteringVoice()
{
    // The 2.7 and 2.8 voice tables agree in every slot used here.
    return SoundBufferWin_IsXAudio28() ? (IXAudio2Voice*)SoundWinState.MasteringVoice28
                                       : (IXAudio2Voice*)SoundWinState.MasteringVoice27;
}

// A buffer's voice, only while the output that made it is still open.
IXAudio2SourceVoice* SoundBufferWin_Voice(const SoundBuffer* buffer)
{
    // A voice stamped with an older output generation belongs to an output that has since closed,
    // so it counts as absent and callers return -1 instead of touching it.
    if (buffer->PlatformVoice == nullptr || buffer->OutputGeneration != SoundWinState.OutputGeneration) return nullptr;
    // The same pointer field holds either kind of object; which one it is follows the current
    // output mode, not anything stored in the buffer.
    return SoundBufferWin_UsesXAudio2() ? (IXAudio2SourceVoice*)buffer->PlatformVoice : nullptr;
}

IDirectSoundBuffer* SoundBufferWin_DirectSoundBuffer(const SoundBuffer* buffer)
{
    // Mirror of SoundBufferWin_Voice for DirectSound: null for a stale generation or while XAudio2
    // is in use.
    if (buffer->PlatformVoice == nullptr || buffer->OutputGeneration != SoundWinState.OutputGeneration) return nullptr;
    return SoundBufferWin_UsesXAudio2() ? nullptr : (IDirectSoundBuffer*)buffer->PlatformVoice;
}

// Hundredths of a decibel to a linear amplitude: -600 gives 10^(-0.3), about 0.50, 0 gives 1.0 and
// -10,000 gives 10^-5.
float SoundBufferWin_LevelToAmplitude(int level) { return BaseFunc_Pow(10.0f, (float)level / 100.0f / 20.0f); }

void SoundBufferWin_ReleaseXAudio2Objects(SoundBuffer* buffer)
{
    // Voices are destroyed before the effect they carry is released, and the pointers are cleared
    // so a second call does nothing; the callback object is left for the caller to delete.
    if (buffer->PlatformVoice != nullptr) ((IXAudio2SourceVoice*)buffer->PlatformVoice)->DestroyVoice();
    if (buffer->ReverbSubmix != nullptr) ((IXAudio2SubmixVoice*)buffer->ReverbSubmix)->DestroyVoice();
    if (buffer->ReverbEffect != nullptr) ((IUnknown*)buffer->ReverbEffect)->Release();
    buffer->PlatformVoice = nullptr;
    buffer->ReverbSubmix = nullptr;
    buffer->ReverbEffect = nullptr;
}

// The reverb of a 3D buffer: the effect, a submix voice carrying it (disabled until the buffer
// plays) and the first reverb environment.
int SoundBufferWin_CreateReverb(SoundBuffer* buffer, const WAVEFORMATEX& format)
{
    SoundWinStateRecord& win = SoundWinState;
    IUnknown* effect = nullptr;
    HRESULT hr;
    // XAudio2 2.8 makes the reverb through an exported creation entry, which may be missing (then
    // E_FAIL); 2.7 makes it through COM.
    if (SoundBufferWin_IsXAudio28()) {
        hr = win.CreateAudioReverbEntry != nullptr
                 ? ((SoundBufferWin_CreateAudioReverbProc)(void*)win.CreateAudioReverbEntry)(&effect)
                 : E_FAIL;
    } else {
        hr = WinAPITable.CoCreateInstance(SoundBufferWin_AudioReverb27, nullptr, CLSCTX_INPROC_SERVER, SoundBufferWin_IIDUnknown,
                                          (void**)&effect);
    }
    // Any failure returns -1 with whatever was already stored in the buffer left for the caller to
    // free through SoundBufferWin_ReleaseXAudio2Objects.
    if (hr != S_OK || effect == nullptr) return -1;
    buffer->ReverbEffect = effect;

    XAUDIO2_EFFECT_DESCRIPTOR descriptor;
    descriptor.pEffect = effect;
    descriptor.InitialState = TRUE;
    // The effect outputs as many channels as the source has, so the submix and the
    // source-to-submix matrix set in SoundBufferWin_Update3D are square, nChannels by nChannels.
    descriptor.OutputChannels = format.nChannels;
    XAUDIO2_EFFECT_CHAIN chain = {1, &descriptor};
    IXAudio2SubmixVoice* submix = nullptr;
    // The submix runs at the output rate rather than the data rate; XAudio2 resamples the source
    // voice into it.
    const UINT32 rate = (UINT32)SoundSystemState.OutputRate;
    if (SoundBufferWin_IsXAudio28())
        hr = ((IXAudio2*)win.OutputDevice)->CreateSubmixVoice(&submix, format.nChannels, rate, 0, 0, nullptr, &chain);
    else
        hr = ((IXAudio27*)win.OutputDevice)->CreateSubmixVoice(&submix, format.nChannels, rate, 0, 0,
                                                               nullptr, &chain);
    if (hr != S_OK || submix == nullptr) return -1;
    buffer->ReverbSubmix = submix;

    // Zeroed first so any field the preset call does not write stays zero.
    memset(&buffer->ReverbParameters, 0, sizeof(buffer->ReverbParameters));
    SoundWin_GetReverbPresetParam(&buffer->ReverbParameters, 0);
    // ReverbParameters is laid out for 2.8; a 2.7 effect is given the 2.7 parameter size instead.
    const UINT32 size = SoundBufferWin_IsXAudio28() ? sizeof(XAudio2ReverbParameters28) : sizeof(XAudio2ReverbParameters27);
    if (submix->SetEffectParameters(0, &buffer->ReverbParameters, size, XAUDIO2_COMMIT_NOW) != S_OK) return -1;
    // The effect is built enabled with its parameters and then disabled until SoundBufferWin_Start
    // enables it, so reverb is applied only while the buffer plays or its tail runs.
    submix->DisableEffect(0, XAUDIO2_COMMIT_NOW);
    return 0;
}

void SoundBufferWin_WidenRegion(const SoundBuffer* buffer, const void* region, uint32_t length);

int SoundBufferWin_CreateXAudio2(SoundBuffer* buffer, uint32_t byteSize, const WAVEFORMATEX& format, const SoundBuffer* source,
                                 int is3D)
{
    SoundWinStateRecord& win = SoundWinState;
    // 3D voices are capped at eight channels, the size of the per-buffer azimuth array.
    if (is3D && format.nChannels > SOUNDBUFFERWIN_MAX_3D_CHANNELS) return -1;
    // The reverb comes first because the 3D send list points at its submix; a failure releases the
    // partly made reverb objects.
    if (is3D && SoundBufferWin_CreateReverb(buffer, format) != 0) {
        SoundBufferWin_ReleaseXAudio2Objects(buffer);
        return -1;
    }
    WAVEFORMATEX voiceFormat = format;
    voiceFormat.cbSize = 0;
    // Only non-3D mono data gets a two-channel copy; its voice then plays stereo so the volume
    // code can pan it by scaling the two channels, while 3D mono stays mono and is placed by
    // X3DAudio's matrix.
    const int stereoCopy = !is3D && format.nChannels == 1;
    if (stereoCopy) {
        voiceFormat.nChannels = 2;
        // Example: 16-bit mono becomes a 4-byte stereo frame, and at 44,100 Hz an average of
        // 176,400 bytes per second.
        voiceFormat.nBlockAlign = (WORD)(2 * format.wBitsPerSample / 8);
        voiceFormat.nAvgBytesPerSec = voiceFormat.nBlockAlign * format.nSamplesPerSec;
    }
    // VoiceChannels, not Format.nChannels, is what the feeding callback and the volume code use
    // for frame size and channel count.
    buffer->VoiceChannels = voiceFormat.nChannels;

    // The source's block is shared only when it has a two-channel copy exactly when this voice
    // needs one, since the callback plays from the copy whenever it exists.
    if (source != nullptr && source->Wave != nullptr && (source->Wave->StereoCopy != nullptr) == (stereoCopy != 0)) {
        buffer->Wave = SoundWaveBlock_AddRef(source->Wave);
    } else {
        // A source whose block lacks (or has) the two-channel copy this voice needs lends its data.
        buffer->Wave = SoundWaveBlock_Allocate(byteSize, stereoCopy);
        if (buffer->Wave != nullptr && source != nullptr && source->Wave != nullptr) {
            // Only as many bytes as both blocks hold are copied; the mono data is then widened
            // over the new block's whole size into its copy.
            memcpy(buffer->Wave->Data, source->Wave->Data, byteSize < source->Wave->ByteSize ? byteSize : source->Wave->ByteSize);
            if (stereoCopy) SoundBufferWin_WidenRegion(buffer, buffer->Wave->Data, byteSize);
        }
    }
    if (buffer->Wave == nullptr) {
        SoundBufferWin_ReleaseXAudio2Objects(buffer);
        return -1;
    }

    // The callback keeps this buffer as its owner; nothrow lets an allocation failure come back as
    // -1 like the other failures.
    buffer->VoiceCallback = new (std::nothrow) SOUNDBUFFER_CALLBACK(buffer);
    if (buffer->VoiceCallback == nullptr) {
        SoundBufferWin_ReleaseXAudio2Objects(buffer);
        return -1;
    }
    // Both sends carry the filter flag that SetOutputFilterParameters in SoundBufferWin_Update3D
    // needs; the list is given only for 3D buffers, the ones with a reverb submix, so other voices
    // go to XAudio2's default output.
    XAUDIO2_SEND_DESCRIPTOR sends[2] = {{XAUDIO2_SEND_USEFILTER, SoundBufferWin_MasteringVoice()},
                                        {XAUDIO2_SEND_USEFILTER, (IXAudio2Voice*)buffer->ReverbSubmix}};
    XAUDIO2_VOICE_SENDS sendList = {2, sends};
    IXAudio2VoiceCallback* callback = reinterpret_cast<IXAudio2VoiceCallback*>(static_cast<D_IXAudio2VoiceCallback*>(buffer->VoiceCallback));
    IXAudio2SourceVoice* voice = nullptr;
    HRESULT hr;
    if (SoundBufferWin_IsXAudio28())
        hr = ((IXAudio2*)win.OutputDevice)->CreateSourceVoice(&voice, &voiceFormat, 0, 1024.0f, callback,
                                                              is3D ? &sendList : nullptr, nullptr);
    else
        hr = ((IXAudio27*)win.OutputDevice)->CreateSourceVoice(&voice, &voiceFormat, 0, 1024.0f,
                                                               callback, is3D ? &sendList : nullptr, nullptr);
    // A failed voice creation releases the reverb objects and deletes the callback, leaving
    // PlatformVoice null.
    if (hr != S_OK || voice == nullptr) {
        SoundBufferWin_ReleaseXAudio2Objects(buffer);
        delete buffer->VoiceCallback;
        buffer->VoiceCallback = nullptr;
        return -1;
    }
    buffer->PlatformVoice = voice;
    return 0;
}

int SoundBufferWin_CreateDirectSound(SoundBuffer* buffer, uint32_t byteSize, const WAVEFORMATEX& format)
{
    IDirectSound* sound = (IDirectSound*)SoundWinState.OutputDevice;
    // Software buffers when the output asks for them, otherwise static buffers, in both creation
    // attempts.
    const DWORD location = SoundWinState.UseSoftwareBuffers ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC;
    WAVEFORMATEX bufferFormat = format;
    // PCM formats carry no extra format bytes, so cbSize is forced to 0; other tags keep theirs.
    if (bufferFormat.wFormatTag == WAVE_FORMAT_PCM) bufferFormat.cbSize = 0;
    DSBUFFERDESC desc;
    memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    desc.dwFlags = SOUNDBUFFERWIN_DS_FLAGS | location;
    desc.dwBufferBytes = byteSize;
    desc.lpwfxFormat = &bufferFormat;
    IDirectSoundBuffer* created = nullptr;
    // The fallback drops frequency control, global focus and GETCURRENTPOSITION2, so on such a
    // buffer SetFrequency in SoundBufferWin_SetRate fails and returns -1.
    if (sound->CreateSoundBuffer(&desc, &created, nullptr) != S_OK || created == nullptr) {
        created = nullptr;
        desc.dwFlags = DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | location;
        if (sound->CreateSoundBuffer(&desc, &created, nullptr) != S_OK || created == nullptr) return -1;
    }
    buffer->PlatformVoice = created;
    // A DirectSound buffer plays its data's own format, so its voice channel count is the data's.
    buffer->VoiceChannels = format.nChannels;
    return 0;
}

// DirectSound buffers keep their own data: a buffer made from another starts with a copy of it.
void SoundBufferWin_CopyDirectSoundData(IDirectSoundBuffer* target, IDirectSoundBuffer* source, uint32_t byteSize)
{
    void* from = nullptr;
    void* to = nullptr;
    DWORD fromBytes = 0, toBytes = 0;
    // An empty size, or a source that cannot be locked, leaves the new buffer's data as
    // DirectSound created it.
    if (byteSize == 0 || source->Lock(0, byteSize, &from, &fromBytes, nullptr, nullptr, 0) != S_OK) return;
    if (target->Lock(0, byteSize, &to, &toBytes, nullptr, nullptr, 0) == S_OK) {
        // Copies the smaller of the two locked sizes; only first regions are asked for, since both
        // locks start at 0 and span byteSize.
        memcpy(to, from, fromBytes < toBytes ? fromBytes : toBytes);
        target->Unlock(to, toBytes, nullptr, 0);
    }
    // The source is unlocked whether or not the target could be locked.
    source->Unlock(from, fromBytes, nullptr, 0);
}

// Widens written mono samples into the two-channel copy, frame for frame.
void SoundBufferWin_WidenRegion(const SoundBuffer* buffer, const void* region, uint32_t length)
{
    const SoundWaveBlock* wave = buffer->Wave;
    if (region == nullptr || length == 0) return;
    const uint8_t* start = (const uint8_t*)region;
    // Only regions inside the block's mono data are widened: one starting outside it is ignored,
    // and one running past its end is cut at ByteSize.
    if (start < wave->Data || start >= wave->Data + wave->ByteSize) return;
    const uint64_t offset = (uint64_t)(start - wave->Data);
    uint64_t bytes = length;
    if (offset + bytes > wave->ByteSize) bytes = wave->ByteSize - offset;
    // 8-bit: each mono byte becomes one 2-byte stereo frame at the same frame index, the byte
    // repeated in both halves, e.g. 0x80 × 257 = 0x8080. Depths other than 8 and 16 bits are not
    // widened.
    if (buffer->Format.wBitsPerSample == 8) {
        uint16_t* copy = (uint16_t*)wave->StereoCopy + offset;
        for (uint64_t i = 0; i < bytes; i++) copy[i] = (uint16_t)(start[i] * 257u);
    } else if (buffer->Format.wBitsPerSample == 16) {
        const uint16_t* samples = (const uint16_t*)start;
        uint32_t* copy = (uint32_t*)wave->StereoCopy + offset / 2;
        for (uint64_t i = 0; i < bytes / 2; i++) copy[i] = samples[i] * 65537u;
    }
}

}  // namespace

// Voice feeding --------------------------------------------------------------------------------------

void STDMETHODCALLTYPE SOUNDBUFFER_CALLBACK::OnVoiceProcessingPassStart(UINT32 bytesRequired)
{
    SoundBuffer* buffer = Owner;
    IXAudio2SourceVoice* voice = (IXAudio2SourceVoice*)buffer->PlatformVoice;
    const SoundWaveBlock* wave = buffer->Wave;
    // A buffer whose voice or block is already gone is not fed.
    if (voice == nullptr || wave == nullptr) return;
    // Data goes to the voice in slices of about a sixtieth of a second at the data rate, e.g. 735
    // frames at 44,100 Hz; rates below 60 Hz still get one frame per slice.
    int slice = (int)(buffer->Format.nSamplesPerSec / 60);
    if (slice < 1) slice = 1;
    // Frame size of what the voice plays, taken from the two-channel copy's frame when there is
    // one: 16-bit mono widened gives 16 × 2 / 8 = 4 bytes.
    const uint32_t frameBytes = (uint32_t)buffer->Format.wBitsPerSample * (uint32_t)buffer->VoiceChannels / 8;
    const uint8_t* data = wave->StereoCopy != nullptr ? wave->StereoCopy : wave->Data;
    // Feeding starts at ReadCursor, the frame after everything submitted so far, and writes it
    // back at the end, so each pass picks up where the last one stopped.
    int position = buffer->ReadCursor;
    uint64_t submitted = 0;
    // Each submission is capped at bytesRequired and the loop ends once the total reaches it, so
    // the total can pass bytesRequired by less than one slice: with 4-byte frames and 4,000 bytes
    // asked, two slices of 735 frames give 5,880 bytes.
    while (submitted < bytesRequired) {
        // At the end of the data a looping buffer wraps to frame 0; otherwise the voice is stopped
        // without cutting its reverb, so the tail can still ring.
        if (position >= buffer->SampleCount) {
            // An empty sound has nothing to loop over.
            if (!buffer->Loop || buffer->SampleCount <= 0) {
                SoundBufferWin_Halt(buffer, 0);
                break;
            }
            position = 0;
        }
        int frames = buffer->SampleCount - position;
        if (frames > slice) frames = slice;
        // A slice is also cut to the frames bytesRequired holds: 4-byte frames with 1,000 bytes
        // asked allow 250 frames.
        if ((uint64_t)frames * frameBytes > bytesRequired) frames = (int)(bytesRequired / frameBytes);
        // Less than one frame asked for: it comes with the next pass.
        if (frames <= 0 || frameBytes == 0) break;
        XAUDIO2_BUFFER submission;
        memset(&submission, 0, sizeof(submission));
        submission.AudioBytes = (UINT32)frames * frameBytes;
        // Submissions point straight into the wave block, which XAudio2 reads in place, so the
        // block has to outlive whatever is still queued on the voice.
        submission.pAudioData = data + (uint64_t)position * frameBytes;
        // The buffer travels as the submission's context so OnBufferEnd can find it.
        submission.pContext = buffer;
        // A refused submission ends the pass; the cursor then counts only the frames actually
        // queued.
        if (voice->SubmitSourceBuffer(&submission, nullptr) != S_OK) break;
        position += frames;
        submitted += submission.AudioBytes;
    }
    buffer->ReadCursor = position;
}

void STDMETHODCALLTYPE SOUNDBUFFER_CALLBACK::OnBufferEnd(void* context)
{
    SoundBuffer* buffer = (SoundBuffer*)context;
    // When any queued slice ends, the play position jumps to the read cursor, the end of
    // everything submitted, so it can run ahead of what is heard by the slices still queued.
    if (buffer != nullptr) buffer->PlayPosition = buffer->ReadCursor;
}

// Creation and release -------------------------------------------------------------------------------

int SoundBufferWin_Create(SoundBuffer* buffer, uint32_t byteSize, const WAVEFORMATEX* format, const SoundBuffer* source,
                          int is3D)
{
    // Platform fields and the block pointer are cleared first, so an early -1 leaves no stale
    // pointers for a later release to act on.
    buffer->PlatformVoice = nullptr;
    buffer->ReverbSubmix = nullptr;
    buffer->ReverbEffect = nullptr;
    buffer->VoiceCallback = nullptr;
    buffer->Wave = nullptr;
    // With an output device value of 1 or below no platform object is made.
    if (SoundWinState.OutputDevice <= 1) return -1;
    WAVEFORMATEX chosen;
    if (source != nullptr) {
        chosen = source->Format;
        // A buffer made from a source takes its format and whole length in bytes, e.g. 4-byte
        // frames × 1,000,000 frames = 4,000,000 bytes; a length past 32 bits is refused.
        const uint64_t bytes = (uint64_t)source->Format.nBlockAlign * (uint64_t)(uint32_t)source->SampleCount;
        if (bytes > 0xFFFFFFFFull) return -1;
        byteSize = (uint32_t)bytes;
    } else {
        chosen = *format;
    }
    // Zero block alignment or zero channels are refused; SoundBufferWin_SetPosition divides by
    // nBlockAlign and the feeding code sizes frames from the channel count.
    if (chosen.nBlockAlign == 0 || chosen.nChannels == 0) return -1;
    // The generation stamp ties the new object to the output open now; SoundBufferWin_Voice and
    // SoundBufferWin_DirectSoundBuffer ignore it once that output is replaced.
    buffer->OutputGeneration = SoundWinState.OutputGeneration;
    if (SoundBufferWin_UsesXAudio2()) return SoundBufferWin_CreateXAudio2(buffer, byteSize, chosen, source, is3D);
    if (SoundBufferWin_CreateDirectSound(buffer, byteSize, chosen) != 0) return -1;
    // A source's data reaches a DirectSound buffer only by copying, and only when the source's own
    // buffer belongs to the current output.
    if (source != nullptr && SoundBufferWin_DirectSoundBuffer(source) != nullptr)
        SoundBufferWin_CopyDirectSoundData((IDirectSoundBuffer*)buffer->PlatformVoice, (IDirectSoundBuffer*)source->PlatformVoice,
                                           byteSize);
    return 0;
}

int SoundBufferWin_Create3D(SoundBuffer* buffer, const SoundBuffer* source, int is3D)
{
    // Non-3D buffers have no emitter to set up.
    if (!is3D) return 0;
    // A 3D source's emitter settings are copied, then the cone and azimuth pointers are aimed at
    // this buffer's own fields, since the copied pointers would still lead into the source.
    if (source != nullptr && source->Is3D) {
        buffer->EmitterCone = source->EmitterCone;
        memcpy(buffer->EmitterAzimuths, source->EmitterAzimuths, sizeof(buffer->EmitterAzimuths));
        buffer->Emitter = source->Emitter;
        buffer->Emitter.pCone = &buffer->EmitterCone;
        buffer->Emitter.pChannelAzimuths = buffer->EmitterAzimuths;
        return 0;
    }
    // Defaults: an all-round cone (outer volume, filter and reverb 1), front along +z, top along
    // +y, inner radius 2 with a π/4 inner angle, and distance curves scaled to 14 units.
    X3DAudioCone& cone = buffer->EmitterCone;
    memset(&cone, 0, sizeof(cone));
    cone.OuterVolume = 1.0f;
    cone.OuterLPF = 1.0f;
    cone.OuterReverb = 1.0f;
    memset(buffer->EmitterAzimuths, 0, sizeof(buffer->EmitterAzimuths));
    X3DAudioEmitter& emitter = buffer->Emitter;
    memset(&emitter, 0, sizeof(emitter));
    emitter.pCone = &cone;
    emitter.OrientFront.z = 1.0f;
    emitter.OrientTop.y = 1.0f;
    emitter.InnerRadius = 2.0f;
    emitter.InnerRadiusAngle = 0.7853982f;
    // Format must already be set: the emitter takes the data's channel count from it.
    emitter.ChannelCount = buffer->Format.nChannels;
    emitter.ChannelRadius = 0.1f;
    emitter.pChannelAzimuths = buffer->EmitterAzimuths;
    emitter.pVolumeCurve = &VolumeCurve;
    emitter.pLFECurve = &LfeCurve;
    emitter.pReverbCurve = &ReverbCurve;
    emitter.CurveDistanceScaler = 14.0f;
    emitter.DopplerScaler = 1.0f;
    // Extra3D and the two radius fields mirror the emitter's starting cone and distances: angles 0
    // and 0, inner volume 0, outer volume 1, radius 14 and inner radius 2.
    buffer->Extra3D[0] = cone.InnerAngle;
    buffer->Extra3D[1] = cone.OuterAngle;
    buffer->Extra3D[2] = cone.InnerVolume;
    buffer->Extra3D[3] = cone.OuterVolume;
    buffer->Radius3D = emitter.CurveDistanceScaler;
    buffer->InnerRadius3D = emitter.InnerRadius;
    return 0;
}

int SoundBufferWin_Release(SoundBuffer* buffer)
{
    // Objects of an output that was closed in the meantime went with it: they are only forgotten. Those
    // of an output kept for a processing thread the end left behind go here still (its objects go only
    // after them): an XAudio2 voice left would go on calling the callback that goes here.
    const bool live = (buffer->OutputGeneration == SoundWinState.OutputGeneration && SoundWinState.OutputDevice > 1) ||
                      SoundWin_PlatformOutput_IsKept(buffer->OutputGeneration);
    // A callback or submix marks an XAudio2 buffer; its objects are destroyed only while live, but
    // the callback object is deleted either way, after the voice that called it is gone when live.
    if (buffer->VoiceCallback != nullptr || buffer->ReverbSubmix != nullptr) {
        if (live) SoundBufferWin_ReleaseXAudio2Objects(buffer);
        delete buffer->VoiceCallback;
        buffer->VoiceCallback = nullptr;
    } else if (buffer->PlatformVoice != nullptr && live) {
        IDirectSoundBuffer* sound = (IDirectSoundBuffer*)buffer->PlatformVoice;
        sound->Stop();
        sound->Release();
    }
    buffer->PlatformVoice = nullptr;
    buffer->ReverbSubmix = nullptr;
    buffer->ReverbEffect = nullptr;
    // The playing flag is cleared on both paths, so the buffer reads as stopped afterwards.
    SoundBuffer_SetPlayingFlag(buffer, 0);
    return 0;
}

// Reports only whether an object pointer is held, whatever output made it.
int SoundBufferWin_HasVoice(const SoundBuffer* buffer) { return buffer->PlatformVoice != nullptr ? 1 : 0; }

// Lock, play state, position, rate -------------------------------------------------------------------

int SoundBufferWin_Lock(SoundBuffer* buffer, int32_t offset, int32_t length, void** pointer1, uint32_t* length1,
                        void** pointer2, uint32_t* length2)
{
    // XAudio2 buffers are not locked here; SOUNDBUFFERWIN_NOT_HANDLED tells the caller this side
    // does not handle it.
    if (SoundBufferWin_UsesXAudio2()) return SOUNDBUFFERWIN_NOT_HANDLED;
    IDirectSoundBuffer* sound = SoundBufferWin_DirectSoundBuffer(buffer);
    // Negative offsets or lengths are refused before they are cast to DWORD.
    if (sound == nullptr || offset < 0 || length < 0) return -1;
    DWORD bytes1 = 0, bytes2 = 0;
    // DirectSound splits a span that wraps past the buffer end into two regions; their sizes come
    // back through length1 and length2.
    if (sound->Lock((DWORD)offset, (DWORD)length, pointer1, &bytes1, pointer2, &bytes2, 0) != S_OK) return -1;
    *length1 = bytes1;
    *length2 = bytes2;
    return 0;
}

int SoundBufferWin_Unlock(SoundBuffer* buffer, void* pointer1, uint32_t length1, void* pointer2, uint32_t length2)
{
    // XAudio2 data already lies in the wave block, so unlocking only widens the written regions
    // into the two-channel copy when there is one; without that the voice would go on playing the
    // old copy.
    if (SoundBufferWin_UsesXAudio2()) {
        if (buffer->Wave != nullptr && buffer->Wave->StereoCopy != nullptr) {
            SoundBufferWin_WidenRegion(buffer, pointer1, length1);
            SoundBufferWin_WidenRegion(buffer, pointer2, length2);
        }
        return 0;
    }
    IDirectSoundBuffer* sound = SoundBufferWin_DirectSoundBuffer(buffer);
    if (sound == nullptr) return -1;
    return sound->Unlock(pointer1, length1, pointer2, length2) == S_OK ? 0 : -1;
}

int SoundBufferWin_Start(SoundBuffer* buffer, int loop)
{
    // The loop argument only matters to DirectSound; an XAudio2 voice loops by buffer->Loop in the
    // feeding callback.
    if (SoundBufferWin_UsesXAudio2()) {
        IXAudio2SourceVoice* voice = SoundBufferWin_Voice(buffer);
        if (voice == nullptr) return -1;
        // The flag is set before the voice starts so that a halt from the voice's first pass is
        // not overwritten afterwards; a failed start clears it again.
        SoundBuffer_SetPlayingFlag(buffer, 1);
        if (voice->Start(0, XAUDIO2_COMMIT_NOW) != S_OK) {
            SoundBuffer_SetPlayingFlag(buffer, 0);
            return -1;
        }
        // Starting enables the reverb and arms the tail state for SoundBufferWin_ReverbTail (state
        // 1, no stamp yet).
        if (buffer->ReverbSubmix != nullptr) ((IXAudio2SubmixVoice*)buffer->ReverbSubmix)->EnableEffect(0, XAUDIO2_COMMIT_NOW);
        buffer->ReverbCycleState = 1;
        buffer->ReverbCycleStamp = 0;
        return 0;
    }
    IDirectSoundBuffer* sound = SoundBufferWin_DirectSoundBuffer(buffer);
    if (sound == nullptr) return -1;
    return sound->Play(0, 0, loop ? DSBPLAY_LOOPING : 0) == S_OK ? 0 : -1;
}

int SoundBufferWin_Halt(SoundBuffer* buffer, int cut)
{
    if (SoundBufferWin_UsesXAudio2()) {
        IXAudio2SourceVoice* voice = SoundBufferWin_Voice(buffer);
        if (voice == nullptr) return -1;
        // Stop keeps queued submissions; only a cut disables the reverb at once, otherwise the
        // tail rings on until SoundBufferWin_ReverbTail ends it.
        voice->Stop(0, XAUDIO2_COMMIT_NOW);
        if (buffer->ReverbSubmix != nullptr && cut)
            ((IXAudio2SubmixVoice*)buffer->ReverbSubmix)->DisableEffect(0, XAUDIO2_COMMIT_NOW);
        SoundBuffer_SetPlayingFlag(buffer, 0);
        return 0;
    }
    IDirectSoundBuffer* sound = SoundBufferWin_DirectSoundBuffer(buffer);
    if (sound == nullptr) return -1;
    return sound->Stop() == S_OK ? 0 : -1;
}

int SoundBufferWin_IsPlaying(const SoundBuffer* buffer)
{
    // XAudio2 reads the shared flag; DirectSound asks the buffer itself and gives -1 when it is
    // gone or the query fails.
    if (SoundBufferWin_UsesXAudio2()) return SoundBuffer_PlayingFlag(buffer);
    IDirectSoundBuffer* sound = SoundBufferWin_DirectSoundBuffer(buffer);
    DWORD status = 0;
    if (sound == nullptr || sound->GetStatus(&status) != S_OK) return -1;
    return (status & DSBSTATUS_PLAYING) ? 1 : 0;
}

int SoundBufferWin_GetPosition(const SoundBuffer* buffer, int32_t* playBytes, int32_t* writeBytes)
{
    // XAudio2 positions are not reported here; DirectSound gives its play and write cursors in
    // bytes, and either output pointer may be null.
    if (SoundBufferWin_UsesXAudio2()) return SOUNDBUFFERWIN_NOT_HANDLED;
    IDirectSoundBuffer* sound = SoundBufferWin_DirectSoundBuffer(buffer);
    DWORD play = 0, write = 0;
    if (sound == nullptr || sound->GetCurrentPosition(&play, &write) != S_OK) return -1;
    if (playBytes) *playBytes = (int32_t)play;
    if (writeBytes) *writeBytes = (int32_t)write;
    return 0;
}

int SoundBufferWin_SetPosition(SoundBuffer* buffer, int32_t bytePosition)
{
    if (SoundBufferWin_UsesXAudio2()) {
        IXAudio2SourceVoice* voice = SoundBufferWin_Voice(buffer);
        if (voice == nullptr) return -1;
        // Byte positions count data frames: 16-bit mono (nBlockAlign 2) at byte 1,000 is frame
        // 500, also for a voice playing the two-channel copy.
        const int frame = bytePosition / buffer->Format.nBlockAlign;
        buffer->PlayPosition = frame;
        buffer->ReadCursor = frame;
        // Both cursors change before the flush, so the queued slices are dropped, the next pass
        // feeds from the new frame, and an OnBufferEnd raised by the flush records the new frame
        // too.
        voice->FlushSourceBuffers();
        return 0;
    }
    IDirectSoundBuffer* sound = SoundBufferWin_DirectSoundBuffer(buffer);
    if (sound == nullptr) return -1;
    return sound->SetCurrentPosition((DWORD)bytePosition) == S_OK ? 0 : -1;
}

int SoundBufferWin_SetRate(SoundBuffer* buffer, int frequency)
{
    const uint32_t dataRate = buffer->Format.nSamplesPerSec;
    if (SoundBufferWin_UsesXAudio2()) {
        IXAudio2SourceVoice* voice = SoundBufferWin_Voice(buffer);
        if (voice == nullptr) return -1;
        // The voice's ratio is the asked rate over the data rate, e.g. 22,050 on 44,100 Hz data
        // gives 0.5; zero or negative rates, and data with no rate, play at 1.0.
        const double ratio = frequency <= 0 || dataRate == 0 ? 1.0 : (double)frequency / (double)dataRate;
        return voice->SetFrequencyRatio((float)ratio, XAUDIO2_COMMIT_NOW) == S_OK ? 0 : -1;
    }
    IDirectSoundBuffer* sound = SoundBufferWin_DirectSoundBuffer(buffer);
    if (sound == nullptr) return -1;
    // DirectSound takes the rate itself, with zero or negative meaning the buffer's original rate.
    return sound->SetFrequency(frequency <= 0 ? DSBFREQUENCY_ORIGINAL : (DWORD)frequency) == S_OK ? 0 : -1;
}

int SoundBufferWin_GetRate(const SoundBuffer* buffer, int* frequency)
{
    // XAudio2 rates are not reported here.
    if (SoundBufferWin_UsesXAudio2()) return SOUNDBUFFERWIN_NOT_HANDLED;
    IDirectSoundBuffer* sound = SoundBufferWin_DirectSoundBuffer(buffer);
    DWORD rate = 0;
    if (sound == nullptr || sound->GetFrequency(&rate) != S_OK) return -1;
    *frequency = (int)rate;
    return 0;
}

// Volume -----------------------------------------------------------------------------------------------

int SoundBufferWin_UpdateVolume(SoundBuffer* buffer)
{
    if (SoundBufferWin_UsesXAudio2()) {
        IXAudio2SourceVoice* voice = SoundBufferWin_Voice(buffer);
        if (voice == nullptr) return -1;
        float levels[64];
        // Channels beyond the 64-entry array get no level, and channels 8 and up play at 1.0 since
        // Volume holds only eight.
        const int channels = buffer->VoiceChannels < 64 ? buffer->VoiceChannels : 64;
        for (int i = 0; i < channels; i++) levels[i] = i < 8 ? SoundBufferWin_LevelToAmplitude(buffer->Volume[i]) : 1.0f;
        // Mono and stereo data playing on at least two voice channels are panned by scaling; mono
        // first copies its left level to the widened right channel.
        if (buffer->Format.nChannels <= 2 && channels >= 2) {
            if (buffer->Format.nChannels == 1) levels[1] = levels[0];
            // A left pan lowers the right side by the pan's level and a right pan lowers the left:
            // pan -2,000 multiplies the right by 10^(-1) = 0.1.
            if (buffer->Pan < 0) levels[1] *= SoundBufferWin_LevelToAmplitude(buffer->Pan);
            else if (buffer->Pan > 0) levels[0] *= SoundBufferWin_LevelToAmplitude(-buffer->Pan);
        }
        return voice->SetChannelVolumes((UINT32)channels, levels, XAUDIO2_COMMIT_NOW) == S_OK ? 0 : -1;
    }
    IDirectSoundBuffer* sound = SoundBufferWin_DirectSoundBuffer(buffer);
    if (sound == nullptr) return -1;
    // DirectSound buffers of three or more channels take channel 0's level clamped to -10,000 .. 0
    // and the pan unchanged.
    if (buffer->Format.nChannels >= 3) {
        int level = buffer->Volume[0];
        level = level < -10000 ? -10000 : level > 0 ? 0 : level;
        const HRESULT volume = sound->SetVolume(level);
        const HRESULT pan = sound->SetPan(buffer->Pan);
        return volume == S_OK && pan == S_OK ? 0 : -1;
    }
    int level = 0, pan = 0;
    // One- and two-channel DirectSound buffers fold channel 0's level with the pan, and for 3D
    // buffers the 3D factors, into one level and one pan; the level is floored at -10,000.
    if (buffer->Is3D) SoundBuffer_Combine3DLevels(buffer, &level, &pan);
    else SoundBuffer_CombineSideLevels(buffer->Volume[0], buffer->Volume[0], buffer->Pan, &level, &pan);
    const HRESULT panResult = sound->SetPan(pan);
    const HRESULT volumeResult = sound->SetVolume(level < -10000 ? -10000 : level);
    return panResult == S_OK && volumeResult == S_OK ? 0 : -1;
}

// 3D ---------------------------------------------------------------------------------------------------

void SoundBufferWin_ListenerFactors(const float* position, float radius, float* volumeFactor, float* panFactor)
{
    const SoundSystemStateRecord& state = SoundSystemState;
    float d[3];
    for (int i = 0; i < 3; i++) d[i] = position[i] - state.ListenerPosition[i];
    const float square = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // Tiny distances count as 0 and are then raised to 1e-13, so the direction divisions below
    // never divide by zero.
    float length = square < 1e-7f ? 0.0f : BaseFunc_Sqrt(square);
    if (length < 1e-13f) length = 1e-13f;
    // The distance factor falls linearly from 1 at the listener to 0 at the radius: radius 10 and
    // distance 4 give 0.6. At or past the radius it is 0, which also covers a radius of 0 or less
    // without dividing by it.
    const float distance = radius < length ? 0.0f : 1.0f - length / radius;
    float n[3];
    for (int i = 0; i < 3; i++) n[i] = d[i] / length;
    // Cosine between the listener's front and the direction to the sound, clamped so acos stays
    // defined.
    float facing = state.ListenerFront[0] * n[0] + state.ListenerFront[1] * n[1] + state.ListenerFront[2] * n[2];
    facing = facing > 1.0f ? 1.0f : facing < -1.0f ? -1.0f : facing;
    // Twice the angle off the front is compared with the cone angles; a sound straight ahead gives
    // 0 and one directly behind gives 2π.
    const float angle = 2.0f * BaseFunc_Acos(facing);
    float cone;
    // Inside the inner angle the inner volume applies, past the outer angle the outer volume, and
    // between them the volume is interpolated linearly.
    if (angle < state.ConeInnerAngle) cone = state.ConeInnerVolume;
    else if (angle > state.ConeOuterAngle) cone = state.ConeOuterVolume;
    else
        cone = state.ConeInnerVolume + (state.ConeOuterVolume - state.ConeInnerVolume) * (angle - state.ConeInnerAngle) /
                                           (state.ConeOuterAngle - state.ConeInnerAngle);
    *volumeFactor = cone * distance;
    float side = state.ListenerRight[0] * n[0] + state.ListenerRight[1] * n[1] + state.ListenerRight[2] * n[2];
    // The sideways part is capped at ±0.8, so a sound is never placed wholly on one side.
    side = side > 0.8f ? 0.8f : side < -0.8f ? -0.8f : side;
    // A sound on the right (side > 0) lowers the left side, whose factor is the negative one.
    *panFactor = -side;
}

int SoundBufferWin_Update3D(SoundBuffer* buffer)
{
    // Without an XAudio2 voice the library's listener model sets the 3D factors and the generic
    // gain update applies them.
    if (!SoundBufferWin_UsesXAudio2() || buffer->PlatformVoice == nullptr) {
        SoundBufferWin_ListenerFactors(buffer->Position3D, buffer->Radius3D, &buffer->Volume3DFactor, &buffer->Pan3DFactor);
        return SoundBuffer_UpdateGains(buffer);
    }
    SoundWinStateRecord& win = SoundWinState;
    IXAudio2SourceVoice* voice = SoundBufferWin_Voice(buffer);
    // The X3DAudio path needs the voice, its reverb submix and the calculate entry; any one
    // missing gives -1.
    if (voice == nullptr || buffer->ReverbSubmix == nullptr || win.X3DAudioCalculateEntry == nullptr) return -1;
    const UINT32 sourceChannels = buffer->Format.nChannels;
    const UINT32 outputChannels = (UINT32)SoundSystemState.OutputChannels;
    // The matrix has to hold source × output channels, e.g. 2 × 6 = 12 of its 256 entries.
    if (outputChannels == 0 || (uint64_t)sourceChannels * outputChannels > SOUNDBUFFERWIN_MATRIX_SIZE) return -1;

    X3DAudioEmitter& emitter = buffer->Emitter;
    float matrix[SOUNDBUFFERWIN_MATRIX_SIZE];
    memset(matrix, 0, sizeof(matrix));
    X3DAudioDspSettings dsp;
    memset(&dsp, 0, sizeof(dsp));
    dsp.pMatrixCoefficients = matrix;
    dsp.SrcChannelCount = sourceChannels;
    dsp.DstChannelCount = outputChannels;
    UINT32 flags = VT_X3DAUDIO_CALCULATE_MATRIX | VT_X3DAUDIO_CALCULATE_LPF_DIRECT | VT_X3DAUDIO_CALCULATE_LPF_REVERB |
                   VT_X3DAUDIO_CALCULATE_REVERB | VT_X3DAUDIO_CALCULATE_DOPPLER;
    if (win.OutputChannelMask & SOUNDBUFFERWIN_SPEAKER_LOW_FREQUENCY) flags |= VT_X3DAUDIO_CALCULATE_REDIRECT_TO_LFE;
    // One calculation yields the mix matrix, both low-pass coefficients, the reverb level and the
    // Doppler factor.
    win.X3DAudioCalculateEntry(win.X3DInstance, &win.DefaultListener, &emitter, flags, &dsp);

    IXAudio2Voice* mastering = SoundBufferWin_MasteringVoice();
    IXAudio2Voice* submix = (IXAudio2Voice*)buffer->ReverbSubmix;
    // Steps run in order and the first failure skips the rest, leaving the earlier ones applied.
    HRESULT hr = voice->SetFrequencyRatio(dsp.DopplerFactor, XAUDIO2_COMMIT_NOW);
    if (hr == S_OK) hr = voice->SetOutputMatrix(mastering, sourceChannels, outputChannels, matrix, XAUDIO2_COMMIT_NOW);
    // The reverb send reuses the matrix with each source-to-submix entry set to the single reverb
    // level, e.g. four entries for stereo.
    for (UINT32 i = 0; i < sourceChannels * sourceChannels; i++) matrix[i] = dsp.ReverbLevel;
    if (hr == S_OK) hr = voice->SetOutputMatrix(submix, sourceChannels, sourceChannels, matrix, XAUDIO2_COMMIT_NOW);
    const float pi = 3.14159265f;
    float directSine, reverbSine, cosine;
    // Each low-pass coefficient becomes the XAudio2 filter frequency 2·sin(coefficient·π/6): a
    // coefficient of 1 gives 2·sin(π/6) = 1.0, the filter wide open, and 0 gives 0. The cosine is
    // discarded.
    BaseFunc_SinCos(dsp.LPFDirectCoefficient * pi / 6.0f, &directSine, &cosine);
    BaseFunc_SinCos(dsp.LPFReverbCoefficient * pi / 6.0f, &reverbSine, &cosine);
    XAUDIO2_FILTER_PARAMETERS direct = {LowPassFilter, 2.0f * directSine, 1.0f};
    XAUDIO2_FILTER_PARAMETERS reverb = {LowPassFilter, 2.0f * reverbSine, 1.0f};
    if (hr == S_OK) hr = voice->SetOutputFilterParameters(mastering, &direct, XAUDIO2_COMMIT_NOW);
    if (hr == S_OK) hr = voice->SetOutputFilterParameters(submix, &reverb, XAUDIO2_COMMIT_NOW);
    return hr == S_OK ? 0 : -1;
}

int SoundBufferWin_Store3DPosition(SoundBuffer* buffer, const float* position)
{
    // Position, velocity and radius go only to the X3DAudio emitter, which the calculation in
    // SoundBufferWin_Update3D reads; non-3D buffers are refused.
    if (!buffer->Is3D) return -1;
    buffer->Emitter.Position = {position[0], position[1], position[2]};
    return 0;
}

int SoundBufferWin_Store3DVelocity(SoundBuffer* buffer, const float* velocity)
{
    if (!buffer->Is3D) return -1;
    buffer->Emitter.Velocity = {velocity[0], velocity[1], velocity[2]};
    return 0;
}

int SoundBufferWin_Store3DRadius(SoundBuffer* buffer, float radius)
{
    if (!buffer->Is3D) return -1;
    // The radius scales the distance curves, so with the default curves volume reaches 0 at this
    // distance.
    buffer->Emitter.CurveDistanceScaler = radius;
    return 0;
}

int SoundBufferWin_ReverbTail(SoundBuffer* buffer)
{
    // Returns -1 when there is no tail to look after (not XAudio2, no submix, or the tail already
    // over) and 0 while the buffer plays or the tail is still running.
    if (!SoundBufferWin_UsesXAudio2() || buffer->ReverbSubmix == nullptr || buffer->ReverbCycleState == 0) return -1;
    if (SoundBuffer_PlayingFlag(buffer)) return 0;
    const int64_t now = GetMillisecondCount();
    // State 1, set by Start, becomes 2 on the first call after the buffer stops, stamping that
    // moment.
    if (buffer->ReverbCycleState == 1) {
        buffer->ReverbCycleState = 2;
        buffer->ReverbCycleStamp = (uint32_t)now;
        return 0;
    }
    const int64_t stamp = (int32_t)buffer->ReverbCycleStamp;
    // Time since the stop; a clock value below the stamp is taken as the counter having wrapped.
    const int64_t elapsed = now >= stamp ? now - stamp : now - stamp + 2147483647;
    // The effect stays on for 3,000 ms after the stop, then is disabled and the state returns to
    // 0, so later calls return -1 at once.
    if (elapsed < SOUNDBUFFERWIN_REVERB_TAIL_MS) return 0;
    buffer->ReverbCycleState = 0;
    ((IXAudio2SubmixVoice*)buffer->ReverbSubmix)->DisableEffect(0, XAUDIO2_COMMIT_NOW);
    return -1;
}

}  // namespace Vantrel
