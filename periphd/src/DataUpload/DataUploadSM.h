/*
 * DataUploadSM: what each upload-queue message does in the current upload
 * state: start the transfer of a capture record, let the camera's protocol
 * handler take the packets, close and encrypt the finished clip, report it,
 * retry or give up a failed transfer, and take the next waiting record.
 * DataUploadQubpSM is the machine of the Qub+, Xel and Zep editions.
 *
 * Runs only in the upload thread, one message at a time, under the upload's
 * session lock.
 */
#ifndef PERIPHD_DATA_UPLOAD_SM_H
#define PERIPHD_DATA_UPLOAD_SM_H

#include "DataUpload/DataUpload.h"
#include "Replaceable.h"

#include <cstdint>
#include <memory>
#include <string>

class Cameras;

class DataUploadSM {
  public:
    /* The edition's machine. */
    static DataUploadSM *getInstance();

    virtual ~DataUploadSM() = default;

    /* One message in the current state (a message the state does not take
     * is ignored); a handler's non-zero result goes to handleVideoReturnValue. */
    void ProcessDataUploadMsg(DataUpload &upload, sDataUploadMsg *message);

    /* ---- The variant's operations, in slot order ---- */
    virtual int startDataUploadSession(DataUpload &upload) = 0;
    virtual int stopCurrentDataUpload(DataUpload &upload, uint16_t reason) = 0;
    virtual int killCurrentDataUpload(DataUpload &upload, uint16_t reason);
    virtual uint16_t RetValToStopReason(int value) = 0;
    virtual int insertVideoInfoToQ(DataUpload &upload, sDataUploadMsg *message) = 0;
    virtual int rfResultMsgHandler(DataUpload &upload, sDataUploadMsg *message) = 0;
    virtual void updateVideoFileHeader(DataUpload &) {}
    virtual void videoFailReport(VideoInfo *record, int value) = 0;
    virtual int videoResumeHandler(DataUpload &upload) = 0;
    virtual bool isSecVidInList(DataUpload &, uint8_t) { return false; }

    /* ---- The shared handlers ---- */
    int newVideoInfoHandler(DataUpload &upload, sDataUploadMsg *message);
    int ExistingVideoInfoHandler(DataUpload &upload, sDataUploadMsg *message);
    static bool isVideoInfoMatch(const VideoInfo *record, const sExistingInfoMsgPayload &existing);
    int rfDataPacketMsgHandler(DataUpload &upload, sDataUploadMsg *message);
    int gtsClosedHandler(DataUpload &upload);
    int killAckHandler(DataUpload &upload);
    int overflowHandler(DataUpload &upload, sDataUploadMsg *message);
    int stopCurrentHandler(DataUpload &upload, sDataUploadMsg *message);
    int killCurrentHandler(DataUpload &upload, sDataUploadMsg *message);
    int voiceStartedHandler(DataUpload &upload);
    int voiceEndedHandler(DataUpload &upload);
    void handleVideoReturnValue(DataUpload &upload, int value);
    int missingVideoReadyHandler(DataUpload &upload, sDataUploadMsg *message);
    int firstVideoPacketHandler(DataUpload &upload, int sessionResult);
    static bool IsVideoInfoContainInList(DataUpload &upload);
    int updateBackend(DataUpload &upload, sDataUploadMsg *message);
    int receivedAllPacketsHandler(DataUpload &upload, sDataUploadMsg *message);

    /* The first packet of a clip whose video-ready was not seen. */
    bool missingVideoReady() const { return m_missingVideoReady != 0; }
    /* A copy of the packet saved while the video-ready is missing, taken
     * under the upload's session lock (the camera reads it on the message
     * thread). */
    sDataUploadMsg savedMessage(DataUpload &upload) const
    {
        const auto session = upload.lockSession();
        return m_savedMessage;
    }

  protected:
    /* The upload is idle again: the current record is done with and the
     * first waiting one, when there is one, starts. */
    int resumeWithNext(DataUpload &upload);

    uint8_t m_missingVideoReady = 0;
    sDataUploadMsg m_savedMessage{};
};

class DataUploadQubpSM : public DataUploadSM {
  public:
    static DataUploadQubpSM *getInstance();

    int startDataUploadSession(DataUpload &upload) override;
    int stopCurrentDataUpload(DataUpload &upload, uint16_t reason) override;
    uint16_t RetValToStopReason(int value) override;
    int insertVideoInfoToQ(DataUpload &upload, sDataUploadMsg *message) override;
    int rfResultMsgHandler(DataUpload &upload, sDataUploadMsg *message) override;
    void updateVideoFileHeader(DataUpload &upload) override;
    void videoFailReport(VideoInfo *record, int value) override;
    int videoResumeHandler(DataUpload &upload) override;

    /* Takes out of the list the first record of a camera of the protocol. */
    static VideoInfo *getFirstVideoInfoByOvarType(DataUpload &upload, uint32_t protocol);
};

/* The machine of the Hax edition: a clip is received into the camera's own
 * folder under "/customapps/photos/", kept by priority, and handed to the
 * RTSP upload; a live view streams its pictures straight into an RTSP
 * request. */
class DataUploadHaxSM : public DataUploadSM, public Replaceable<DataUploadHaxSM> {
  public:
    static DataUploadHaxSM *getInstance() { return Replaceable<DataUploadHaxSM>::getInstance(); }

    int startDataUploadSession(DataUpload &upload) override;
    int stopCurrentDataUpload(DataUpload &upload, uint16_t reason) override;
    uint16_t RetValToStopReason(int value) override;
    int insertVideoInfoToQ(DataUpload &upload, sDataUploadMsg *message) override;
    int rfResultMsgHandler(DataUpload &upload, sDataUploadMsg *message) override;
    void videoFailReport(VideoInfo *record, int value) override;
    int videoResumeHandler(DataUpload &upload) override;
    bool isSecVidInList(DataUpload &upload, uint8_t rfId) override;

    /* A received clip is complete: renamed when its rule turned out to be
     * security, checked against the camera's last clip, queued for upload. */
    virtual int videoClipTransferComplete(DataUpload &upload);
    /* The live view ended with a status. */
    int videoStreamTransferComplete(DataUpload &upload, uint32_t status);
    /* A Qmv clip that stopped early: cut to its complete pictures and filled
     * up to four; true when something was saved. */
    bool handleIncompleteFile(DataUpload &upload);
    static bool duplicateJpeg(const std::string &path, int pictures, long end, long start);
    void ChangeFileNameType(DataUpload &upload, uint32_t scenario);
    /* Keeps a camera folder to its four best clips (and clips only). */
    static void deleteFifthFile(const std::string &dir);
    /* The clip file prefix of a scenario ("" when it has none). */
    static std::string prefixOf(uint32_t scenario);

    /* The live view's request (one without a program when none runs). */
    virtual RtspRequest &rtspRequest();

  private:
    std::unique_ptr<RtspRequest> m_rtsp;
};

#endif
