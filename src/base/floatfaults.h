#pragma once
// While an instance lives, floating-point faults give infinities and NaNs
// instead of traps, whatever a library changes meanwhile: the environment
// is saved, held with every exception masked, and restored when the
// instance goes. The window holds one for its whole life, as its sliders
// rely on ignoring such values.

#include <cfenv>

namespace corvella {

class QuietFloatFaults {
 public:
  QuietFloatFaults() {
    std::fegetenv(&saved);
    fenv_t held;
    std::feholdexcept(&held);
    fedisableexcept(FE_ALL_EXCEPT);
  }
  ~QuietFloatFaults() { std::fesetenv(&saved); }
  QuietFloatFaults(const QuietFloatFaults&) = delete;
  QuietFloatFaults& operator=(const QuietFloatFaults&) = delete;

 private:
  fenv_t saved{};
};

}  // namespace corvella
