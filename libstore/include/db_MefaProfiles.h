/*
 * Table mefa_profiles: the three capture profiles (ids 0 to 2) of the Qmvep
 * camera detectors: video and picture settings, motion detection, resolution
 * and colour space.
 */
#ifndef DB_MEFAPROFILES_H
#define DB_MEFAPROFILES_H

#include <stddef.h>
#include <stdint.h>

#define MEFA_PROFILES_RECORDS 3    /* profiles 0 to 2 */
#define MEFA_PROFILE_LABEL_SIZE 25 /* 24 characters and the terminator */

typedef struct {
    uint8_t mefaProfiles_profileNumber;
    char mefaProfiles_label[MEFA_PROFILE_LABEL_SIZE];
    uint8_t mefaProfiles_video_videoFrameRate;
    uint8_t mefaProfiles_video_gop;
    uint32_t mefaProfiles_video_bitRate;
    uint8_t mefaProfiles_video_videoQuality;
    uint8_t pad_33[3];
    uint32_t mefaProfiles_video_videoDuration;
    uint8_t mefaProfiles_jpg_compressionRatio;
    uint8_t mefaProfiles_jpg_intervalBetweenImages;
    uint8_t mefaProfiles_jpg_numberOfImages;
    uint8_t mefaProfiles_captureType;
    uint8_t mefaProfiles_motionDetectionEnabled;
    uint8_t mefaProfiles_imageResolution;
    uint8_t mefaProfiles_colourSpace;
    uint8_t pad_47;
} mefaprofiles_tbl_t;

static_assert(sizeof(mefaprofiles_tbl_t) == 48, "mefaprofiles_tbl_t is 48 bytes");
static_assert(offsetof(mefaprofiles_tbl_t, mefaProfiles_profileNumber) == 0, "profile number at 0");
static_assert(offsetof(mefaprofiles_tbl_t, mefaProfiles_label) == 1, "label at 1");
static_assert(offsetof(mefaprofiles_tbl_t, mefaProfiles_video_videoFrameRate) == 26, "frame rate at 26");
static_assert(offsetof(mefaprofiles_tbl_t, mefaProfiles_video_gop) == 27, "gop at 27");
static_assert(offsetof(mefaprofiles_tbl_t, mefaProfiles_video_bitRate) == 28, "bit rate at 28");
static_assert(offsetof(mefaprofiles_tbl_t, mefaProfiles_video_videoQuality) == 32, "quality at 32");
static_assert(offsetof(mefaprofiles_tbl_t, mefaProfiles_video_videoDuration) == 36, "duration at 36");
static_assert(offsetof(mefaprofiles_tbl_t, mefaProfiles_jpg_compressionRatio) == 40, "compression at 40");
static_assert(offsetof(mefaprofiles_tbl_t, mefaProfiles_jpg_intervalBetweenImages) == 41, "interval at 41");
static_assert(offsetof(mefaprofiles_tbl_t, mefaProfiles_jpg_numberOfImages) == 42, "pictures at 42");
static_assert(offsetof(mefaprofiles_tbl_t, mefaProfiles_captureType) == 43, "capture type at 43");
static_assert(offsetof(mefaprofiles_tbl_t, mefaProfiles_motionDetectionEnabled) == 44, "motion detection at 44");
static_assert(offsetof(mefaprofiles_tbl_t, mefaProfiles_imageResolution) == 45, "resolution at 45");
static_assert(offsetof(mefaprofiles_tbl_t, mefaProfiles_colourSpace) == 46, "colour space at 46");

/* ---- Operations (libstore, db_MefaProfiles.cpp) ------------------------------ */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads capture profile id (0 to 2) into its record of the area as the caller
 * mapped it. 0 also when there is no such row (nothing changes); 19 when the
 * row has an unknown column (the known ones are taken) or an id without a
 * record; 2 for a NULL area; else the access layer's code. */
uint32_t vtldb_getQmvepProfiles(struct shared_memory_s *area, int32_t id);

/* Logs capture profile id at level 30000, with the caller's label when one is
 * given. */
void vtldb_mefaprofilesTbl_print(const struct shared_memory_s *area, int32_t id, const char *caller);

#ifdef __cplusplus
}
#endif

#endif /* DB_MEFAPROFILES_H */
