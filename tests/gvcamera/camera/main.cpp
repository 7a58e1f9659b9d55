// qz-test-gv-camera: a GigE Vision camera for tests, with chosen packet
// losses, refused resends and power losses. See tests/gvcamera in README.md.
#include "Camera.h"
#include "Options.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

// Runs the test camera until SIGTERM or SIGINT ends it, then prints its counters. main blocks its
// three signals, opens and starts the camera, and from then on does nothing but wait for signals
// in one loop. SIGUSR1 plays a power loss. When a return delay is set, the same wait gets a
// deadline, and its expiry brings the camera back and prints the ready line again.
extern const unsigned char qzGvCameraDescription[];
extern const size_t qzGvCameraDescription_size;

int main(int argc, char** argv)
{
    gvcam::Options options;
    int exitCode = 0;
    if (!gvcam::parseOptions(argc, argv, options, exitCode))
        return exitCode;

    // Signals are taken by this thread alone, synchronously.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    // Must come before the camera is built and started: a new thread inherits the mask of its
    // creator, and a thread with these signals open could take SIGTERM by its default action and
    // end the process without counters.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    gvcam::Camera camera(options, std::string_view(reinterpret_cast<const char*>(qzGvCameraDescription),
                                                   qzGvCameraDescription_size));
    std::string why;
    if (!camera.open(why)) {
        std::fprintf(stderr, "qz-test-gv-camera: %s\n", why.c_str());
        return 1;
    }
    camera.start();
    gvcam::Camera::say("ready %s", options.address.c_str());

    bool returning = false; // dead, and coming back at returnAt
    gvcam::Clock::time_point returnAt{};
    for (;;) {
        int signal = -1;
        if (returning) {
            // A deadline already past becomes zero, because a negative timeout is refused with
            // EINVAL, not EAGAIN, and the revival below would not run.
            const auto left = std::max(returnAt - gvcam::Clock::now(), gvcam::Clock::duration::zero());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            signal = sigtimedwait(&signals, nullptr, &timeout);
            // EAGAIN alone means the delay has run out. An interrupted wait falls through and
            // loops with the remaining time worked out anew.
            if (signal < 0 && errno == EAGAIN) {
                returning = false;
                camera.revive();
                gvcam::Camera::say("ready %s", options.address.c_str());
                continue;
            }
        } else {
            signal = sigwaitinfo(&signals, nullptr);
        }
        if (signal == SIGUSR1) {
            // A SIGUSR1 while already dead is ignored, so it does not push returnAt back.
            if (!camera.dead()) {
                camera.die();
                gvcam::Camera::say("died");
                if (options.returnAfterMs >= 0) {
                    returning = true;
                    returnAt = gvcam::Clock::now() + std::chrono::milliseconds(options.returnAfterMs);
                }
            }
        } else if (signal == SIGTERM || signal == SIGINT) {
            break;
        }
    }
    camera.stop();
    camera.printCounters();
    return 0;
}
