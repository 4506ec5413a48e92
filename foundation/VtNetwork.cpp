// VtNetwork: the message side of TCP networking: accept, packet receive and send over the byte queues
// (a 32-bit little-endian length, then the data), socket notifications and termination. All of it
// runs on the main thread under the lock of handle type 10. Stands on VtHandle, VtRingBuffer,
// VtASyncLoad, VtFormat, VtLog and the system function table.
#include "foundation/VtNetwork.h"

#include <cstdarg>
#include <cstring>

#include "foundation/VtASyncLoad.h"
#include "foundation/VtCharCode.h"
#include "foundation/VtFormat.h"
#include "foundation/VtLog.h"
#include "foundation/VtMemory.h"
#include "foundation/VtWinAPI.h"

namespace Vantrel {

// The one process-wide record of the network layer's switches, window, listen handle, worker
// thread and work buffers; Network_Terminate zeroes all of it.
NetworkStateRecord NetworkState;

// Flags that are shared by every handle, not kept per handle. Network_RunTransfer sets a flag
// while one receive or one send runs, so a second receive, or a second send, that arrives during
// it returns -1.
static int32_t Network_ReceiveInProgress;
static int32_t Network_SendInProgress;

static HandleManager* Network_Manager()
{
    // A manager whose Initialized is zero counts as absent, so the lock and unlock below do
    // nothing until the handle type has been set up.
    HandleManager* manager = &HandleManagerTable[HandleType_Network];
    return manager->Initialized ? manager : nullptr;
}

static void Network_Lock()
{
    // With no initialized manager no lock is taken. Network_Unlock makes the same test, so a lock
    // and its unlock stay paired.
    if (HandleManager* manager = Network_Manager()) CriticalSection_Enter(&manager->Lock, "VtNetwork", __LINE__);
}

static void Network_Unlock()
{
    if (HandleManager* manager = Network_Manager()) CriticalSection_Leave(&manager->Lock);
}

// The record of a valid network handle, after any load still working on it has finished.
static NetworkHandleRecord* Network_GetRecord(HandleValue handle)
{
    // A negative value, or a handle of another type, gives null without touching the handle table.
    if (handle < 0 || Handle_TypeOf(handle) != HandleType_Network) return nullptr;
    HandleHeader* record = Handle_GetRecord(handle);
    if (record == nullptr) return nullptr;
    if (record->ASyncLoadCount != 0) {
        // With exactly one load that has a job index, the job runs now on this thread; any other
        // count waits for the loads. A negative result from either gives null.
        const int result = record->ASyncLoadCount == 1 && record->JobIndex >= 0 ? ASyncLoad_Entry_RunNow(record->JobIndex)
                                                                                : Handle_ASyncLoad_Wait(handle);
        if (result < 0) return nullptr;
        // The record is looked up again after the load and is not taken from the earlier pointer.
        record = Handle_GetRecord(handle);
    }
    return (NetworkHandleRecord*)record;
}

static void Network_StoreLength(uint8_t* bytes, int32_t length)
{
    // Writes the packet prefix low byte first: a length of 300 (0x12C) becomes the bytes 2C 01 00
    // 00.
    const uint32_t value = (uint32_t)length;
    bytes[0] = (uint8_t)value;
    bytes[1] = (uint8_t)(value >> 8);
    bytes[2] = (uint8_t)(value >> 16);
    bytes[3] = (uint8_t)(value >> 24);
}

int Network_Log(const wchar_t* format, ...)
{
    wchar_t text[512];
    va_list arguments;
    va_start(arguments, format);
    // The message is cut to the 512 units of `text`.
    CharCode_FormatV(1200, 1, CharCode_GetNarrowPage(), CharCode_GetWidePage(), text, 512, format, arguments);
    va_end(arguments);
    WinAPI_EnsureLoaded();
    // The Winsock error code is added in brackets when the table has WSAGetLastError, and 0 is
    // added otherwise.
    const int error = WinAPITable.WSAGetLastError != nullptr ? WinAPITable.WSAGetLastError() : 0;
    Log_AddFormatUTF16(L"ネットワークログ。%s[%d]", text, error);
    // Returns -1 whatever happened, so a failing path can return the result of its log call.
    return -1;
}

// Removes and dispatches every pending message of the network window.
static void Network_DrainWindow()
{
    MSG message;
    // PM_REMOVE takes each message off the queue. The loop ends only when the network window has
    // none left, and that includes messages posted while it runs.
    while (WinAPITable.PeekMessageW(&message, NetworkState.Window, 0, 0, PM_REMOVE)) {
        WinAPITable.TranslateMessage(&message);
        WinAPITable.DispatchMessageW(&message);
    }
}

int Network_ProcessMessages(int32_t mode)
{
    WinAPI_EnsureLoaded();
    // Returns 0 before locking when the layer is not set up or has no window.
    if (!NetworkState.Initialized || NetworkState.Window == nullptr) return 0;
    Network_Lock();
    HandleManager* manager = Network_Manager();
    // Mode 1 also sweeps the live handles. A valid handle is deleted when it has Error set, or
    // when it is disconnected with CloseDeletion 1 and AutoDelete on. Mode 0 only pumps messages.
    if (mode == 1 && manager != nullptr) {
        HandleListNode* node = manager->LiveListStart.Next;
        while (node != &manager->LiveListEnd) {
            // The next node is read before the delete, so the walk never reads a node after its
            // handle is gone.
            HandleListNode* following = node->Next;
            const NetworkHandleRecord* record = (const NetworkHandleRecord*)node->Record;
            if (record->Valid && (record->Error || (!record->Connected && record->CloseDeletion == 1 && record->AutoDelete)))
                Handle_Delete(node->Handle, 0, 0);
            node = following;
        }
    }
    Network_DrainWindow();
    Network_Unlock();
    return 0;
}

int AcceptNetWork()
{
    if (!NetworkState.Initialized) return -1;
    WinAPI_EnsureLoaded();
    Network_Lock();
    // Pending notifications are handled first, with the lock already held.
    Network_ProcessMessages(0);

    NetworkHandleRecord* listener = Network_GetRecord(NetworkState.ListenHandle);
    if (listener == nullptr) {
        Network_Unlock();
        return -1;
    }
    // The copies are taken before Handle_New, and the listener pointer is not used after that
    // call.
    const int32_t ipv6 = listener->IPv6;
    const SOCKET listenSocket = listener->Socket;
    const HandleValue handle = Handle_New(HandleType_Network, 0, -1);
    if (handle < 0) {
        Log_AddTextUTF16(L"accept 用のハンドル作成に失敗しました \n");
        Network_Unlock();
        return -1;
    }
    NetworkHandleRecord* record = (NetworkHandleRecord*)Handle_GetRecord(handle);
    record->Deferred = 0;
    record->Valid = 1;
    record->IPv6 = ipv6;
    record->Error = 0;
    record->Connecting = 0;
    record->Connected = 1;
    record->CloseDeletion = 0;
    // Only packet-mode handles get their two queues and their counters reset. A stream-mode handle
    // leaves them untouched.
    record->PacketMode = NetworkState.StreamMode ? 0 : 1;
    record->AutoDelete = NetworkState.NoAutoDelete ? 0 : 1;
    if (record->PacketMode) {
        RingBuffer_Initialize(&record->RecvQueue);
        RingBuffer_Initialize(&record->SendQueue);
        record->RecvMissing = 0;
        record->RecvPacketSize = 0;
        record->RecvCompleteBytes = 0;
        record->SendRemaining = 0;
        record->SendPrefixRemaining = 0;
    }

    sockaddr_storage address;
    memset(&address, 0, sizeof(address));
    // 28 and 16 are the byte sizes of sockaddr_in6 and sockaddr_in, matching the listener's
    // address family.
    int addressBytes = ipv6 ? 28 : 16;
    const SOCKET accepted = WinAPITable.accept(listenSocket, (sockaddr*)&address, &addressBytes);
    if (accepted == INVALID_SOCKET) {
        Network_Log(L"acceptに失敗しました");
        // On failure the new handle is deleted, so a failed accept leaves no record behind.
        Handle_Delete(handle, 0, 0);
        Network_Unlock();
        return -1;
    }
    record->Socket = accepted;
    if (ipv6) {
        const sockaddr_in6* peer = (const sockaddr_in6*)&address;
        memcpy(record->AddressV6, &peer->sin6_addr, 16);
        // The port is stored exactly as the socket address holds it, in network byte order.
        record->Port = peer->sin6_port;
    } else {
        const sockaddr_in* peer = (const sockaddr_in*)&address;
        memcpy(record->AddressV4, &peer->sin_addr, 4);
        record->Port = peer->sin_port;
    }
    // The accepted socket reports read, write and close to the network window under the message id
    // Network_SocketMessage. Accept and connect are not asked for on this socket.
    if (WinAPITable.WSAAsyncSelect(accepted, NetworkState.Window, Network_SocketMessage, FD_READ | FD_WRITE | FD_CLOSE) == SOCKET_ERROR) {
        Network_Log(L"WSAAsyncSelectのエラー in AcceptNetWork");
        Handle_Delete(handle, 0, 0);
        Network_Unlock();
        return -1;
    }
    Network_Unlock();
    return 1;
}

// Receives complete and partial packets into the receive queue; the caller holds the lock.
static int Network_ReceivePackets(HandleValue handle)
{
    for (;;) {
        NetworkHandleRecord* record = (NetworkHandleRecord*)Handle_GetRecord(handle);
        if (record == nullptr) return -1;
        RingBuffer* queue = &record->RecvQueue;
        if (record->RecvMissing == 0) {
            uint8_t length[4];
            // The length is peeked first and consumed only when all four bytes are there. A prefix
            // that arrives split stays in the socket until it is whole.
            if (WinAPITable.recv(record->Socket, (char*)length, 4, MSG_PEEK) != 4) return 0;
            WinAPITable.recv(record->Socket, (char*)length, 4, 0);
            // Builds the length low byte first, as Network_StoreLength wrote it. The bytes FF FF
            // FF FF read as -1 and are refused below.
            const int32_t size = (int32_t)((uint32_t)length[0] | ((uint32_t)length[1] << 8) | ((uint32_t)length[2] << 16) | ((uint32_t)length[3] << 24));
            if (size < 0 || RingBuffer_Reserve(queue, size) != 0) {
                // A length no queue can hold breaks the connection's framing as surely as a
                // failed growth does.
                Log_AddFormatUTF16(L"受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %d byte)", size);
                record->Error = 1;
                return -1;
            }
            // RecvMissing counts the bytes of the current packet still to come. While it is
            // nonzero, the next call skips the prefix and goes on filling the same packet.
            record->RecvMissing = size;
            record->RecvPacketSize = size;
        }

        // A read or write position that has reached the end of the storage wraps to 0 before the
        // free space is measured.
        if (queue->WritePosition == queue->Size) queue->WritePosition = 0;
        if (queue->ReadPosition == queue->Size) queue->ReadPosition = 0;
        const int32_t wanted = record->RecvMissing;
        int32_t received = 0;
        if (wanted > 0) {
            // When the packet runs past the end, it is read in two parts. Example: Size 16,
            // WritePosition 12, 10 bytes missing: 4 bytes go to 12..15, then 6 bytes to 0..5,
            // leaving WritePosition at 6.
            if (queue->WritePosition + wanted > queue->Size) {
                const int32_t first = queue->Size - queue->WritePosition;
                const int got = WinAPITable.recv(record->Socket, (char*)queue->Data + queue->WritePosition, first, 0);
                // Nothing arrived or the peer closed. This is not an error: RecvMissing is kept,
                // and a later call picks up the rest.
                if (got == SOCKET_ERROR || got <= 0) return 0;
                received = got;
                queue->WritePosition += got;
                // The second part is read only when the first filled the tail completely.
                // Otherwise WritePosition has not reached the end, and the next pass goes on from
                // there.
                if (got == first) {
                    const int more = WinAPITable.recv(record->Socket, (char*)queue->Data, wanted - first, 0);
                    if (more == SOCKET_ERROR || more < 0) {
                        queue->WritePosition = 0;
                    } else {
                        received += more;
                        queue->WritePosition = more;
                    }
                }
            } else {
                const int got = WinAPITable.recv(record->Socket, (char*)queue->Data + queue->WritePosition, wanted, 0);
                if (got == SOCKET_ERROR || got <= 0) return 0;
                received = got;
                queue->WritePosition += got;
            }
        }
        queue->Stored += received;
        record->RecvMissing -= received;
        // RecvCompleteBytes grows by a packet's size only once its last byte is stored.
        if (record->RecvMissing == 0) record->RecvCompleteBytes += record->RecvPacketSize;
        const int complete = record->RecvMissing == 0;
        // The loop reads the next packet only after a complete one. It stops as soon as nothing
        // was received or the packet is still partial.
        if (Network_ProcessMessages(0) != 0 || received == 0 || !complete) return 0;
    }
}

// The frame that receiving and sending share: under the lock, a usable handle that is not already
// being served has its messages processed, then, when it is valid, free of errors and in packet mode,
// the transfer runs. `inProgress` keeps the transfer from being entered again from the messages.
static int Network_RunTransfer(HandleValue networkHandle, int32_t* inProgress, int (*transfer)(HandleValue handle),
                               const wchar_t* invalidMessage, const wchar_t* errorMessage)
{
    if (!NetworkState.Initialized) return -1;
    WinAPI_EnsureLoaded();
    Network_Lock();
    NetworkHandleRecord* record = Network_GetRecord(networkHandle);
    if (record == nullptr || record->Deferred || *inProgress) {
        Network_Unlock();
        return -1;
    }
    *inProgress = 1;
    Network_ProcessMessages(0);
    // The record is looked up again after the messages, and a record that is no longer there gives
    // -1.
    record = (NetworkHandleRecord*)Handle_GetRecord(networkHandle);
    int result = 0;
    if (record == nullptr) {
        result = -1;
    } else if (!record->Valid) {
        Log_AddTextUTF16(invalidMessage);
        result = -1;
    } else if (record->Error) {
        Log_AddTextUTF16(errorMessage);
        result = -1;
    } else if (record->PacketMode) {
        result = transfer(networkHandle);
    }
    *inProgress = 0;
    Network_Unlock();
    return result;
}

int RecvSocket(HandleValue networkHandle)
{
    return Network_RunTransfer(networkHandle, &Network_ReceiveInProgress, Network_ReceivePackets,
                               L"有効なネットワークハンドルではありません in RecvSocket\n",
                               L"このネットワークハンドルにはエラーが発生しています in RecvSocket\n");
}

// Sends the queued data as packets; the caller holds the lock. Always 0: what is not sent waits.
static int Network_SendPackets(HandleValue handle)
{
    for (;;) {
        NetworkHandleRecord* record = (NetworkHandleRecord*)Handle_GetRecord(handle);
        if (record == nullptr) return 0;
        RingBuffer* queue = &record->SendQueue;
        if (queue->Stored <= 0) return 0;

        uint8_t length[4];
        if (record->SendPrefixRemaining > 0) {
            // The prefix is rebuilt from SendRemaining, which still holds the full packet length,
            // since no data goes out before the prefix is done. Only the bytes not yet sent are
            // sent again.
            Network_StoreLength(length, record->SendRemaining);
            const int rest = record->SendPrefixRemaining;
            // Example: with 3 of 4 bytes already out, rest is 1, and only the last byte is sent
            // from offset 3.
            const int sent = WinAPITable.send(record->Socket, (const char*)length + 4 - rest, rest, 0);
            if (sent == SOCKET_ERROR) return 0;
            record->SendPrefixRemaining -= sent;
            if (record->SendPrefixRemaining > 0) return 0;
        }
        if (record->SendRemaining == 0) {
            // A packet is everything queued at this moment. Data added later goes into the next
            // packet.
            record->SendRemaining = queue->Stored;
            Network_StoreLength(length, record->SendRemaining);
            const int sent = WinAPITable.send(record->Socket, (const char*)length, 4, 0);
            if (sent == SOCKET_ERROR) {
                // SendRemaining is reset after a failed prefix, so the next call builds a fresh
                // prefix from the queue.
                record->SendRemaining = 0;
                return 0;
            }
            if (sent < 4) {
                // A partly sent prefix is finished by the branch above on the next call.
                record->SendPrefixRemaining = 4 - sent;
                return 0;
            }
        }

        if (queue->ReadPosition == queue->Size) queue->ReadPosition = 0;
        if (queue->WritePosition == queue->Size) queue->WritePosition = 0;
        const int32_t remaining = record->SendRemaining;
        int32_t count;
        // Sends in two parts when the packet wraps past the end of the storage, with the same
        // handling of positions as the receive side.
        if (queue->ReadPosition + remaining > queue->Size) {
            const int32_t first = queue->Size - queue->ReadPosition;
            const int sent = WinAPITable.send(record->Socket, (const char*)queue->Data + queue->ReadPosition, first, 0);
            if (sent == SOCKET_ERROR) return 0;
            count = sent;
            if (sent == first) {
                const int more = WinAPITable.send(record->Socket, (const char*)queue->Data, remaining - first, 0);
                if (more == SOCKET_ERROR) {
                    queue->ReadPosition = 0;
                } else {
                    count += more;
                    queue->ReadPosition = more;
                }
            } else {
                // A short send leaves ReadPosition inside the packet. SendRemaining keeps the
                // rest, and no new prefix is sent for it.
                queue->ReadPosition += sent;
            }
        } else {
            const int sent = WinAPITable.send(record->Socket, (const char*)queue->Data + queue->ReadPosition, remaining, 0);
            if (sent == SOCKET_ERROR) return 0;
            count = sent;
            queue->ReadPosition += sent;
        }
        queue->Stored -= count;
        record->SendRemaining -= count;
        const int complete = record->SendRemaining == 0;
        const int left = queue->Stored;
        // The next packet is started only when the current one went out completely and more data
        // is queued.
        if (Network_ProcessMessages(0) != 0 || count == 0 || !complete || left <= 0) return 0;
    }
}

int SendSocket(HandleValue networkHandle)
{
    return Network_RunTransfer(networkHandle, &Network_SendInProgress, Network_SendPackets,
                               L"有効なネットワークハンドルではありません in SendSocket\n",
                               L"このネットワークハンドルにはエラーが発生しています in SendSocket\n");
}

int32_t Network_OnSocketMessage(HWND window, UINT message, WPARAM socket, LPARAM event)
{
    Network_Lock();
    HandleManager* manager = Network_Manager();
    NetworkHandleRecord* record = nullptr;
    if (manager != nullptr) {
        // The socket from the notification is matched by a linear walk of the live handles.
        for (HandleListNode* node = manager->LiveListStart.Next; node != &manager->LiveListEnd; node = node->Next) {
            NetworkHandleRecord* candidate = (NetworkHandleRecord*)node->Record;
            if (candidate->Socket == (SOCKET)socket) {
                record = candidate;
                break;
            }
        }
    }
    if (record == nullptr) {
        Network_Unlock();
        Log_AddTextUTF16(L"通信エラー No.1\n");
        // Returns 0 for a socket that no live handle owns, and 1 after a notification has been
        // handled.
        return 0;
    }

    // The low word of the notification is the event and the high word is its error code, the usual
    // layout of WSAAsyncSelect.
    const int notification = (int)(event & 0xFFFF);
    const int errorCode = (int)((event >> 16) & 0xFFFF);
    const HandleValue handle = record->Header.Handle;
    // A deferred handle only records pending reads and writes. Any other notification is dropped
    // while the handle is deferred.
    if (record->Deferred) {
        if (notification == FD_READ) record->ReadPending = 1;
        if (notification == FD_WRITE) record->WritePending = 1;
    } else {
        switch (notification) {
        case FD_READ:
            RecvSocket(handle);
            break;
        case FD_WRITE:
            SendSocket(handle);
            break;
        case FD_ACCEPT: {
            // The lock is held across the accept, and the accept's own result (1 or -1) is
            // returned in place of 1.
            const int result = AcceptNetWork();
            Network_Unlock();
            return result;
        }
        case FD_CONNECT:
            // A connect that reports an error leaves Connected and Connecting as they were.
            if (errorCode == 0) {
                record->Connected = 1;
                record->Connecting = 0;
            }
            break;
        case FD_CLOSE:
            record->Connected = 0;
            record->CloseDeletion = 0;
            break;
        default:
            break;
        }
    }
    Network_Unlock();
    return 1;
}

int Network_Terminate()
{
    if (!NetworkState.Initialized) return 0;
    WinAPI_EnsureLoaded();
    Network_Log(L"ネットワーク関連の終了処理を行います ");
    if (NetworkState.Thread != nullptr) {
        // The worker thread is asked to stop and is waited for before its handle is closed, so it
        // has finished before the handles and buffers go away.
        NetworkState.ThreadStopRequest = 1;
        while (NetworkState.ThreadStopAck == 0) Thread_Sleep(1);
        WinAPITable.CloseHandle(NetworkState.Thread);
        NetworkState.Thread = nullptr;
    }
    // The network handles are shut down before the work buffers are freed and the window is
    // closed.
    Handle_Type_Shutdown(HandleType_Network);
    for (void*& buffer : NetworkState.WorkBuffer) {
        Memory_Free(buffer);
        buffer = nullptr;
    }
    if (NetworkState.Window != nullptr) {
        WinAPITable.PostMessageW(NetworkState.Window, WM_CLOSE, 0, 0);
        // The posted WM_CLOSE is handled here unless NoPump is set.
        if (!NetworkState.NoPump) Network_DrainWindow();
    }
    // Zeroing clears Initialized, so each later call that tests it returns early until the layer
    // is started again.
    memset((void*)&NetworkState, 0, sizeof(NetworkState));
    if (WinAPITable.WSACleanup != nullptr) WinAPITable.WSACleanup();
    Network_Log(L"ネットワーク関連の終了処理は完了しました");
    return 0;
}

}  // namespace Vantrel
