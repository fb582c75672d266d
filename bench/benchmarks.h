// The benchmarks, one function each; main.cpp picks one by name.
#ifndef ZEMTO_BENCH_BENCHMARKS_H
#define ZEMTO_BENCH_BENCHMARKS_H

#include "common.h"

namespace bench {
int runDisconnect(const Options &o);
int runWatchdog(const Options &o);
int runScan(const Options &o);
int runFootprint(const Options &o);
int runFleet(const Options &o);
int runTls(const Options &o);
}  // namespace bench

#endif
