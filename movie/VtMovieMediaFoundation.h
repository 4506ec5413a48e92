// Media Foundation start-up and shut-down, shared by the sound system's decoder and movie playback:
// MFStartup runs once per process, whoever asks first; movie shut-down ends it.
#pragma once

namespace Vantrel {

// The Media Foundation version asked of MFStartup.
constexpr unsigned long MovieWin_MediaFoundationVersion = 0x20070;

// 0 when Media Foundation is started (now or before), -1 when MFStartup is missing or fails; the started
// flag is set only by a start-up that succeeded, so a failed one may be tried again later.
int MovieWin_StartupMediaFoundation();
// When the library started Media Foundation: clears the started flag and calls MFShutdown, unless a
// given-up platform call is still inside the platform, Media Foundation is held, or the platform's
// standard work queue does not get through what it was given within MovieWin_WorkQueueWaitMs (it then
// stays started, logged). Returns 0.
int MovieWin_ShutdownMediaFoundation();
// Holds Media Foundation started (1) for objects of it that outlive their module's end, or lets go of
// such a hold (0): the sound handles left to a processing thread that the sound system's end did not
// see end, which are let go of once it has (their readers need Media Foundation then).
void MovieWin_HoldMediaFoundation(int hold);
// How long the shut-down waits for the platform's standard work queue: the platform's objects let go of
// just before (a reader, its source, a byte stream's read) finish there, and under Wine its shut-down
// tears that queue down under an item still at work.
constexpr unsigned long MovieWin_WorkQueueWaitMs = 2000;
// 1 while the library's start-up of Media Foundation holds.
int MovieWin_IsMediaFoundationStarted();

}  // namespace Vantrel
