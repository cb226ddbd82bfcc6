-- Every profile 0 to 11 must exist: the profile and scenario setters update
-- rows by id. All start disabled, without automatic transmission.
INSERT INTO video_profiles (
    videoProfiles_id, videoProfiles_name, videoProfiles_enable, videoProfiles_transmitVideoAutomatically,
    videoProfiles_qmve_numberOfPicturePerSet, videoProfiles_qmve_format, videoProfiles_qmve_intervalBetweenPictures,
    videoProfiles_qmve_resolution, videoProfiles_qmve_quality, videoProfiles_relatedCameras_firstPriorityCamera,
    videoProfiles_relatedCameras_secondPriorityCamera, videoProfiles_qmvep_profile)
VALUES
    (0, '', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    (1, '', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    (2, '', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    (3, '', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    (4, '', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    (5, '', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    (6, '', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    (7, '', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    (8, '', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    (9, '', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    (10, '', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    (11, '', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
