// What every camera shares: the round of an all-cameras request, the
// broadcast token and the time of the first upload attempt.
#include "cameras/Cameras.h"

std::atomic<uint8_t> Cameras::m_videoGroupNumber{0};
std::atomic<time_t> Cameras::lastUploadTry{0};
std::atomic<uint32_t> CamerasSd::m_broadcastToken{0};

void Cameras::incrementVideoGroupNumber()
{
    uint8_t current = m_videoGroupNumber.load();
    while (!m_videoGroupNumber.compare_exchange_weak(current, current >= 254 ? 1 : static_cast<uint8_t>(current + 1))) {
    }
}

void Cameras::noteUploadTry(time_t now)
{
    time_t none = 0;
    lastUploadTry.compare_exchange_strong(none, now);
}

uint32_t CamerasSd::GenerateBroadcastVideoToken()
{
    return ++m_broadcastToken;
}
