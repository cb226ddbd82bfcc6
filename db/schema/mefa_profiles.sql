-- Capture profiles 0 to 2 of the Qmvep camera detectors.
CREATE TABLE mefa_profiles (
    mefaProfiles_profileNumber INTEGER PRIMARY KEY,
    mefaProfiles_label TEXT,
    mefaProfiles_captureType INTEGER,
    mefaProfiles_video_videoFrameRate INTEGER,
    mefaProfiles_video_gop INTEGER,
    mefaProfiles_video_bitRate INTEGER,
    mefaProfiles_video_videoQuality INTEGER,
    mefaProfiles_video_videoDuration INTEGER,
    mefaProfiles_jpg_compressionRatio INTEGER,
    mefaProfiles_jpg_intervalBetweenImages INTEGER,
    mefaProfiles_jpg_numberOfImages INTEGER,
    mefaProfiles_motionDetectionEnabled INTEGER,
    mefaProfiles_imageResolution INTEGER,
    mefaProfiles_colourSpace INTEGER
);
