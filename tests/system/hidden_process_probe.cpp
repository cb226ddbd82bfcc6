// A process whose main thread has ended while another of its threads runs
// on, until the process is killed: /proc shows its thread-group leader as a
// zombie, yet the process still holds what it opened, as its users. It says
// so on standard output just before its main thread ends.
#include <cstdio>
#include <pthread.h>
#include <unistd.h>

namespace {

void *waitForever(void *)
{
    for (;;) {
        pause();
    }
}

} // namespace

int main()
{
    pthread_t thread;
    if (pthread_create(&thread, nullptr, waitForever, nullptr) != 0) {
        return 1;
    }
    std::printf("the main thread ends\n");
    std::fflush(stdout);
    pthread_exit(nullptr);
}
