#include <time.h>

#include <cerrno>

#include "platform/env.h"

namespace zqgroups {
namespace {

class PosixEnv final : public Env {
 public:
  void SleepForMilliseconds(long milliseconds) override {
    if (milliseconds <= 0) return;
    timespec remaining{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

Env* Env::Default() {
  static PosixEnv* env = new PosixEnv();
  return env;
}

}  // namespace zqgroups
