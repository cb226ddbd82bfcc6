-- Order in which the dialers are tried per kind of report (single row). A
-- sequence is a comma-separated list of up to six dialer ids.
CREATE TABLE dialersSequences (
    dialersSequences_message_protocolTest_sequence TEXT,
    dialersSequences_message_protocolTest_retries INTEGER,
    dialersSequences_message_protocolComfort_sequence TEXT,
    dialersSequences_message_protocolComfort_retries INTEGER,
    dialersSequences_message_protocolSecurity_sequence TEXT,
    dialersSequences_message_protocolSecurity_retries INTEGER,
    dialersSequences_video_protocolTest_sequence TEXT,
    dialersSequences_video_protocolTest_retries INTEGER,
    dialersSequences_video_protocolComfort_sequence TEXT,
    dialersSequences_video_protocolComfort_retries INTEGER,
    dialersSequences_video_protocolSecurity_sequence TEXT,
    dialersSequences_video_protocolSecurity_retries INTEGER,
    dialersSequences_stun_protocolId INTEGER,
    dialersSequences_stun_protocolRetries INTEGER,
    dialersSequences_voice_sequence INTEGER,
    dialersSequences_voice_retries INTEGER
);
