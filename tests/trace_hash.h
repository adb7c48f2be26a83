// The pinned hash of the whole trace, which the native and the web builds must both give.
#pragma once

namespace peldo::testing {

// XXH3-64 (seed 0) of the whole output of `peldo-render trace`, a run without keys: 91,586
// lines. It changes only when a picture or palette of the run changes: then
// tests/golden/trace_sample.txt shows where.
inline constexpr unsigned long long WholeTraceHash = 0xf070433224d9d334ULL;
inline constexpr long WholeTraceLines = 91586;

}  // namespace peldo::testing
