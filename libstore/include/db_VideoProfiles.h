/*
 * Table video_profiles: the twelve video profiles (ids 0 to 11): name,
 * enable and automatic transmission, the Qmve picture settings, the related
 * cameras and the Qmvep capture profile to use. Profiles 1 to 11 are the
 * capture scenarios.
 */
#ifndef DB_VIDEOPROFILES_H
#define DB_VIDEOPROFILES_H

#include <stddef.h>
#include <stdint.h>

#define VIDEO_PROFILES_RECORDS 12  /* profiles 0 to 11 */
#define VIDEO_PROFILE_NAME_SIZE 20 /* 19 characters and the terminator */

/* 40 bytes: the camera programs step through the profiles by that size. */
typedef struct {
    uint32_t videoProfiles_id;
    char videoProfiles_name[VIDEO_PROFILE_NAME_SIZE];
    uint8_t videoProfiles_enable;
    uint8_t videoProfiles_transmitVideoAutomatically;
    uint8_t videoProfiles_qmve_numberOfPicturePerSet;
    uint8_t videoProfiles_qmve_format;
    uint16_t videoProfiles_qmve_intervalBetweenPictures;
    uint8_t videoProfiles_qmve_resolution;
    uint8_t videoProfiles_qmve_quality;
    uint8_t videoProfiles_qmvep_profile;
    uint8_t videoProfiles_relatedCameras_firstPriorityCamera;
    uint8_t videoProfiles_relatedCameras_secondPriorityCamera;
    uint8_t pad_35[5];
} videoprofiles_tbl_t;

static_assert(sizeof(videoprofiles_tbl_t) == 40, "videoprofiles_tbl_t is 40 bytes");
static_assert(offsetof(videoprofiles_tbl_t, videoProfiles_id) == 0, "id at 0");
static_assert(offsetof(videoprofiles_tbl_t, videoProfiles_name) == 4, "name at 4");
static_assert(offsetof(videoprofiles_tbl_t, videoProfiles_enable) == 24, "enable at 24");
static_assert(offsetof(videoprofiles_tbl_t, videoProfiles_transmitVideoAutomatically) == 25, "transmit at 25");
static_assert(offsetof(videoprofiles_tbl_t, videoProfiles_qmve_numberOfPicturePerSet) == 26, "pictures at 26");
static_assert(offsetof(videoprofiles_tbl_t, videoProfiles_qmve_format) == 27, "format at 27");
static_assert(offsetof(videoprofiles_tbl_t, videoProfiles_qmve_intervalBetweenPictures) == 28, "interval at 28");
static_assert(offsetof(videoprofiles_tbl_t, videoProfiles_qmve_resolution) == 30, "resolution at 30");
static_assert(offsetof(videoprofiles_tbl_t, videoProfiles_qmve_quality) == 31, "quality at 31");
static_assert(offsetof(videoprofiles_tbl_t, videoProfiles_qmvep_profile) == 32, "Qmvep profile at 32");
static_assert(offsetof(videoprofiles_tbl_t, videoProfiles_relatedCameras_firstPriorityCamera) == 33,
              "first camera at 33");
static_assert(offsetof(videoprofiles_tbl_t, videoProfiles_relatedCameras_secondPriorityCamera) == 34,
              "second camera at 34");

/* ---- Operations (libstore, db_VideoProfiles.cpp) ----------------------------- */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads video profile id (0 to 11) into its record of the area as the caller
 * mapped it. 0 also when there is no such row (nothing changes); 19 when the
 * row has an unknown column (the known ones are taken) or an id without a
 * record; 2 for a NULL area; else the access layer's code. */
uint32_t vtldb_getVideoProfiles(struct shared_memory_s *area, int32_t id);

/* Logs video profile id at level 30000, with the caller's label when one is
 * given. */
void vtldb_videoprofilesTbl_print(const struct shared_memory_s *area, int32_t id, const char *caller);

#ifdef __cplusplus
}
#endif

#endif /* DB_VIDEOPROFILES_H */
