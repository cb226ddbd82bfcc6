/*
 * The clip upload thread and the offline RTSP upload.
 */
#ifndef PERIPHD_DATA_UPLOAD_H
#define PERIPHD_DATA_UPLOAD_H

#include "Replaceable.h"
#include "common_vtl.h"

#include <cstdint>

class DataUpload : public Replaceable<DataUpload> {
  public:
    virtual ~DataUpload() = default;
    /* Starts the upload thread: 0 ok. Without cameras there is none to start. */
    virtual int dataUploadThread_init() { return 0; }
    /* RF id of the camera whose clip is being transferred, 0 when none. */
    virtual uint8_t GetCurrentDeviceDataUpload() { return 0; }
    /* The upload reports to the back-end (a delayed detection report was sent). */
    virtual void SendUpdateBackendToDataUpload() {}
};

class RtspUpload : public Replaceable<RtspUpload> {
  public:
    virtual ~RtspUpload() = default;
    /* Negative on failure. */
    virtual int OfflineRtspUpload_init() { return 0; }
    virtual void SendConnectionRestoreToOfflineRtspUpload() {}
    virtual void SendUrlResponseToOfflineRtspUpload(const uint8_t *, uint32_t) {}
    virtual void InternalMqttMsgHandler(const vtl_payload_view &) {}
};

/* The Jy5 log downloader thread (not on the Hax edition). */
class Jy5LogsDownloader : public Replaceable<Jy5LogsDownloader> {
  public:
    virtual ~Jy5LogsDownloader() = default;
    virtual void initialize() {}
};

#endif
