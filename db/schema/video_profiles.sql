-- Video profiles 0 to 11; profiles 1 to 11 are the capture scenarios.
CREATE TABLE video_profiles (
    videoProfiles_id INTEGER PRIMARY KEY,
    videoProfiles_name TEXT,
    videoProfiles_enable INTEGER,
    videoProfiles_transmitVideoAutomatically INTEGER,
    videoProfiles_qmve_numberOfPicturePerSet INTEGER,
    videoProfiles_qmve_format INTEGER,
    videoProfiles_qmve_intervalBetweenPictures INTEGER,
    videoProfiles_qmve_resolution INTEGER,
    videoProfiles_qmve_quality INTEGER,
    videoProfiles_relatedCameras_firstPriorityCamera INTEGER,
    videoProfiles_relatedCameras_secondPriorityCamera INTEGER,
    videoProfiles_qmvep_profile INTEGER
);
