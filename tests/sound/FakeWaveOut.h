// A waveOut device of the test's own (FakeWaveOut.cpp), put into the system function table in place of
// the system's: waveOutOpen keeps the done-callback, the header calls mark the header, reset and close
// answer at once. waveOutWrite is the test's, or the device's own, which plays in time: each header
// written is played for its length at the device's rate (its data read) on a thread of the device, and
// handed back through the done-callback; nothing is handed back once the device is reset or closed.
// The device's writes can be held inside the call, as a device that does not answer holds them; its
// calls can wait for one another, as a driver that serialises them makes them; its play can be held
// (the test hands the headers back one by one); and a hand-back can be kept and delivered late, as a
// done-callback the system made comes from its thread after the device has been closed.
#pragma once

#include <windows.h>
#include <mmsystem.h>

namespace FakeWaveOut {

extern const HWAVEOUT Device;

// Puts the fake's entries into the system function table (loaded first when it is not), with the
// given waveOutWrite or (null) the device's own; again after each start of the library, whose end let
// go of the table.
void Install(MMRESULT(WINAPI* write)(HWAVEOUT, LPWAVEHDR, UINT) = nullptr);
// Lets held writes go, waits (within bounds) until no call is inside the device, ends the device's
// thread and puts the system's entries back.
void Uninstall();

// The done-callback the last waveOutOpen was given, called as the system calls it.
void CallBack(UINT message, LPWAVEHDR header);

// The device's own writes: from now on each waits inside the call until ReleaseWrites (a minute at
// most), then reads its header's data, as a device taking it does, and answers. (Releasing does
// nothing while the fake is not installed.)
void HoldWrites();
void ReleaseWrites();
LONG WritesInside();
// From now on every call of the device (open, header calls, write, reset, close) waits for the one under
// way, as a driver that serialises its calls makes it: a held write holds the reset too.
void SerialiseCalls();

// The device plays nothing more until ResumePlay; HandBackNext hands the first queued header back
// (its done-callback, on the calling thread) as a device that played it would.
void HoldPlay();
void ResumePlay();
void HandBackNext();

// The next header the device hands back is kept with the done-callback and instance of the opening
// that wrote it, as a callback the system has made and whose thread has not yet run it; CallbackHeld
// tells once one is kept, and DeliverHeldCallback makes that call now, on the calling thread.
void HoldCallbacks();
bool CallbackHeld();
void DeliverHeldCallback();
// Writes of the device's own, and those begun after its close (a closed device is written no more).
LONG Writes();
LONG WritesAfterClose();

}  // namespace FakeWaveOut
