-- The single row: the dial-sequence setter updates it in place. No dialer
-- in any sequence until one is programmed.
INSERT INTO dialersSequences (
    dialersSequences_message_protocolTest_sequence, dialersSequences_message_protocolTest_retries,
    dialersSequences_message_protocolComfort_sequence, dialersSequences_message_protocolComfort_retries,
    dialersSequences_message_protocolSecurity_sequence, dialersSequences_message_protocolSecurity_retries,
    dialersSequences_video_protocolTest_sequence, dialersSequences_video_protocolTest_retries,
    dialersSequences_video_protocolComfort_sequence, dialersSequences_video_protocolComfort_retries,
    dialersSequences_video_protocolSecurity_sequence, dialersSequences_video_protocolSecurity_retries,
    dialersSequences_stun_protocolId, dialersSequences_stun_protocolRetries,
    dialersSequences_voice_sequence, dialersSequences_voice_retries)
VALUES (
    '0,0,0,0,0,0', 0,
    '0,0,0,0,0,0', 0,
    '0,0,0,0,0,0', 0,
    '0,0,0,0,0,0', 0,
    '0,0,0,0,0,0', 0,
    '0,0,0,0,0,0', 0,
    0, 0,
    0, 0);
