// The direct camera run: 6-byte command frames (0xAA id p1 p2 p3 p4) to the
// camera module itself, then the picture as acknowledged JPEG packets or a
// raw byte stream.
#include "cam_thread.h"

#include "comm.h"
#include "kinds.h"
#include "transfer_file.h"
#include "progress.h"

#include <chrono>
#include <cstring>

namespace {

constexpr uint32_t kSyncTimeoutMs = 20;
constexpr uint32_t kPictureTimeoutMs = 2000;
constexpr unsigned kRawBlock = direct::kRawBlock;
constexpr uint16_t kFrameSize = direct::kFrameSize;

// The picture length of a CMD_DATA reply: 24 bits, low byte first.
uint32_t AnnouncedLength(const uint8_t* frame) {
    return frame[3] | (uint32_t(frame[4]) << 8) | (uint32_t(frame[5]) << 16);
}

void SetParams(uint8_t* frame, uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4) {
    frame[2] = p1;
    frame[3] = p2;
    frame[4] = p3;
    frame[5] = p4;
}

using transferfile::TransferFile;

// Creates the transfer file, then reads the camera's CMD_DATA announcement
// into frame. False when either fails, or when the length announced is none
// a picture of the kind asked for can have (`most` bytes at most).
bool BeginTransfer(TransferFile& file, uint8_t* frame, RunFacts& facts, unsigned perUnit,
                   uint32_t most) {
    if (!file.Create())
        return false;
    if (!gComm.Read(frame, kFrameSize)) {
        facts.ReadFailed(RunFacts::Step::Announcement, gComm, kFrameSize);
        return false;
    }
    if (frame[1] != CMD_DATA) {
        facts.ReadFailed(RunFacts::Step::Announcement, gComm, kFrameSize);
        facts.answer = frame[1];
        return false;
    }
    facts.announced = AnnouncedLength(frame);
    // Nothing to receive: no packet or block will come, and waiting for one
    // would blame the line or the pause.
    if (facts.announced == 0) {
        facts.ReadFailed(RunFacts::Step::Announcement, gComm, kFrameSize);
        facts.emptyPicture = true;
        return false;
    }
    // A length past the picture's size is no picture of this kind (a
    // garbled or hostile DATA): waiting for it all could take up to the
    // 24-bit field's 16 MiB, 24 minutes at 115200 bit/s, to fail at its end.
    if (facts.announced > most) {
        facts.ReadFailed(RunFacts::Step::Announcement, gComm, kFrameSize);
        facts.announcedMost = most;
        return false;
    }
    // Packets (or raw blocks) of perUnit bytes, the last one shorter.
    facts.expectedUnits = static_cast<unsigned>((facts.announced + perUnit - 1) / perUnit);
    return true;
}

} // namespace

void CamThread::RunDirect() {
    PostProgress(Progress::Of(PROGRESS_STATUS), "Syncing with camera..");
    if (!SyncCamera()) {
        facts->ReadFailed(RunFacts::Step::Sync, gComm, kFrameSize);
        PostProgress(Progress::Result(1), "Error");
        return;
    }
    facts->commandsStart = RunFacts::Clock::now();
    PostProgress(Progress::Of(PROGRESS_STATUS), "Taking Picture...");
    if (TakePicture() != 0) {
        PostProgress(Progress::Result(2), "Error");
        return;
    }
    PostProgress(Progress::Of(PROGRESS_STATUS), "Picture taken");
    PostProgress(Progress::Result(0), "OK");
}

bool CamThread::SyncCamera() {
    gComm.SetReadTimeout(kSyncTimeoutMs);
    int unanswered = 0;
    // A camera that acknowledges every CMD_SYNC but never sends its own would
    // otherwise keep us here for ever: such attempts have a limit of their own.
    int answered = 0;
    for (;;) {
        if (StopRequested())
            return false;
        SetParams(frame, 0, 0, 0, 0);
        ++facts->syncAttempts;
        if (onSyncAttempt)
            onSyncAttempt(facts->syncAttempts, kSyncAttempts + answered);
        if (!SendCommand(CMD_SYNC)) {
            if (++unanswered >= kSyncAttempts)
                return false;
            continue;
        }
        if (ReadFrame() && frame[1] == CMD_SYNC) {
            SetParams(frame, CMD_SYNC, 0, 0, 0);
            SendFrame(CMD_ACK);
            return true;
        }
        ++facts->syncAcknowledged;
        if (++answered >= kAckedSyncAttempts)
            return false;
    }
}

int CamThread::TakePicture() {
    gComm.SetReadTimeout(kPictureTimeoutMs);

    SetParams(frame, 0x00, uint8_t(request.pictureType()), 0x03, uint8_t(request.resolutionCode()));
    if (!SendCommand(CMD_INIT))
        return 1;
    // The packet size, low byte first (0xC8 0x00: 200).
    const int packetSize = request.transfer.packetSize;
    SetParams(frame, 0x08, uint8_t(packetSize & 0xFF), uint8_t((packetSize >> 8) & 0xFF), 0x00);
    if (!SendCommand(CMD_SET_PACKET_SIZE))
        return 2;
    const bool jpeg = picture::IsJpeg(request.pictureType());
    SetParams(frame, jpeg ? direct::kGetJpeg : direct::kGetRaw, 0, 0, 0);
    if (!SendCommand(CMD_GET_PICTURE))
        return 3;
    facts->transferStart = RunFacts::Clock::now();
    if (jpeg)
        return ReceiveJpeg() ? 0 : 4;
    return ReceiveRaw() ? 0 : 5;
}

bool CamThread::ReceiveJpeg() {
    PostProgress(Progress::Of(PROGRESS_STATUS), "Getting image data...");
    TransferFile file(request.FileName(), *facts);
    const unsigned perPacket = DataPerPacket(request.transfer.packetSize);
    if (!BeginTransfer(file, frame, *facts, perPacket, picture::kMaxJpegBytes))
        return false;
    // Signed, so that packets adding up to more than announced never bring it
    // back to 0.
    int64_t remaining = AnnouncedLength(frame);
    const Progress range = Progress::Range(static_cast<uint32_t>(remaining), perPacket);

    SetParams(frame, 0, 0, 0, 0);
    if (!Pause(FirstAckPauseMs()))
        return false;
    SendFrame(CMD_ACK); // asks for the first packet
    PostProgress(range, wxString());

    uint8_t packet[kPacketBufferSize];
    uint8_t countLow = 0, countHigh = 0;
    for (uint32_t k = 0;; ++k) {
        if (StopRequested())
            return false;
        if (!gComm.Read(frame, 4)) {
            facts->ReadFailed(RunFacts::Step::Transfer, gComm, 4);
            return false;
        }
        const unsigned size = frame[2] | (unsigned(frame[3]) << 8);
        // Data and the 2 verification bytes must fit the packet buffer; a
        // larger packet fails the transfer like a short read.
        if (size > kMaxPacketData) {
            facts->ReadFailed(RunFacts::Step::Transfer, gComm, 4);
            facts->oversizePacket = size;
            return false;
        }
        if (!gComm.Read(packet, uint16_t(size + 2))) {
            facts->ReadFailed(RunFacts::Step::Transfer, gComm, size + 2);
            return false;
        }
        const auto arrived = std::chrono::steady_clock::now();
        ++dataUnits;
        facts->received += size;
        remaining -= size;
        if (++countLow == 0)
            ++countHigh;
        const bool last = remaining == 0;
        if (last)
            SetParams(frame, 0, 0, direct::kLastPacketMark, direct::kLastPacketMark);
        else
            SetParams(frame, 0, 0, countLow, countHigh);
        if (!Pause(AckPauseMs(), arrived))
            return false;
        SendFrame(CMD_ACK);
        NoteAnswer(arrived);
        // Written while the next packet is on its way: the camera waits for
        // nothing of it. A picture file that cannot take the data (disk
        // full) still ends the run here, never in a picture reported taken.
        if (!file.Write(packet, size))
            return false;
        PostProgress(range.Step(k + 1, facts->received), wxString::Format("Reading packet %u", k + 1));
        if (last)
            return !StopRequested() && file.Finish();
    }
}

bool CamThread::ReceiveRaw() {
    PostProgress(Progress::Of(PROGRESS_STATUS), "Getting image data");
    TransferFile file(request.FileName(), *facts);
    if (!BeginTransfer(file, frame, *facts, kRawBlock,
                       picture::MostPictureBytes(request.resolutionCode(), request.pictureType())))
        return false;
    int64_t remaining = AnnouncedLength(frame);
    const Progress range = Progress::Range(static_cast<uint32_t>(remaining), kRawBlock);

    SetParams(frame, CMD_DATA, 0, 0, 0);
    if (!Pause(AckPauseMs()))
        return false;
    SendFrame(CMD_ACK);
    PostProgress(range, wxString());

    uint8_t block[kPacketBufferSize];
    for (uint32_t k = 0;; ++k) {
        if (StopRequested())
            return false;
        if (!gComm.Read(block, kRawBlock)) {
            facts->ReadFailed(RunFacts::Step::Transfer, gComm, kRawBlock);
            return false;
        }
        const auto arrived = std::chrono::steady_clock::now();
        ++dataUnits;
        facts->received += kRawBlock;
        if (!file.Write(block, kRawBlock))
            return false;
        remaining -= kRawBlock;
        const bool last = remaining == 0;
        PostProgress(range.Step(k + 1, facts->received), wxString::Format("Reading packet %u", k + 1));
        if (last) {
            SetParams(frame, CMD_DATA, 0, 0, 0);
            if (!Pause(AckPauseMs(), arrived))
                return false;
            SendFrame(CMD_ACK);
            NoteAnswer(arrived);
            return !StopRequested() && file.Finish();
        }
    }
}

bool CamThread::SendCommand(uint8_t id) {
    if (StopRequested())
        return false;
    frame[0] = direct::kPrefix;
    frame[1] = id;
    gComm.Write(frame, kFrameSize); // a failed write shows as a missing reply
    bool replied = ReadFrame();
    // A camera (or a line) slower than the 20 ms a sync attempt waits
    // answers an attempt after the next one has gone out: its acknowledgement
    // and its own SYNC are then still on the line when the first command
    // waits for its ACK. Taken as answers they would put every later reply
    // one frame behind (the camera "refusing" SET_PACKET_SIZE with a SYNC).
    // Such frames - the camera's SYNC, or an ACK of a SYNC (p1 0x0D) - never
    // answer a command: passed over, a bounded number of them, each within
    // the read time-out in force.
    if (id != CMD_SYNC) {
        for (int stale = 0; replied && stale < 2 * kSyncAttempts; ++stale) {
            const bool leftOverSync =
                frame[1] == CMD_SYNC || (frame[1] == CMD_ACK && frame[2] == CMD_SYNC);
            if (!leftOverSync || StopRequested())
                break;
            ++facts->staleSyncFrames;
            replied = ReadFrame();
        }
    }
    if (replied && frame[1] == CMD_ACK)
        return true;
    // Not for sync attempts: the sync step is told apart by its counts.
    if (id != CMD_SYNC) {
        facts->ReadFailed(RunFacts::Step::Command, gComm, kFrameSize);
        facts->command = id;
        facts->answer = replied ? frame[1] : -1;
    }
    return false;
}

// One 6-byte frame into `frame`. A sync attempt waits only 20 ms, and on a
// slow line the camera's answer needs nearly all of it (at 9600 bit/s our
// SYNC and its ACK and SYNC are 18.75 ms of line time), so the wait can end
// inside a frame. Dropping those bytes would leave the rest of that frame at
// the head of the input, and every later read would take the end of one
// frame and the start of the next. The bytes that came are kept instead, and
// the next read completes that frame first.
bool CamThread::ReadFrame() {
    uint8_t got[kFrameSize];
    std::memcpy(got, partialFrame, partialCount);
    const bool whole =
        gComm.Read(got + partialCount, static_cast<uint16_t>(kFrameSize - partialCount));
    const size_t have = partialCount + (whole ? kFrameSize - partialCount : gComm.LastReadCount());
    if (!whole) {
        partialCount = have < kFrameSize ? have : 0;
        std::memcpy(partialFrame, got, partialCount);
        std::memcpy(frame, got, partialCount);
        return false;
    }
    partialCount = 0;
    std::memcpy(frame, got, kFrameSize);
    return true;
}

void CamThread::SendFrame(uint8_t id) {
    frame[0] = direct::kPrefix;
    frame[1] = id;
    gComm.Write(frame, kFrameSize);
}
