// The operating-system services the library uses, behind one small interface
// so that the rest of the library never calls the platform directly.
#ifndef ZQGROUPS_PLATFORM_ENV_H_
#define ZQGROUPS_PLATFORM_ENV_H_

namespace zqgroups {

class Env {
 public:
  virtual ~Env() = default;

  // The process-wide environment; never null, never destroyed.
  static Env* Default();

  // Blocks the calling thread for `milliseconds` (nothing for 0 or less).
  virtual void SleepForMilliseconds(long milliseconds) = 0;
};

}  // namespace zqgroups

#endif  // ZQGROUPS_PLATFORM_ENV_H_
