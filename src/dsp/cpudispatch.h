#pragma once
// The AVX2 build of a kernel where the CPU has it, else its baseline build.
// A plain run-time choice, made once, rather than an indirect function
// resolved by the loader: such resolvers run before any sanitizer runtime
// is ready.

namespace corvella {

inline bool CpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

template <class Function>
Function ChooseAvx2(Function avx2, Function baseline) {
  return CpuHasAvx2() ? avx2 : baseline;
}

}  // namespace corvella
