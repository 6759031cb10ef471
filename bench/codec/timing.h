// What the codec benchmarks share: the processor time of this thread, the best time of
// several repetitions, and the way out when a run cannot be measured.
#ifndef KESTRO_BENCH_CODEC_TIMING_H
#define KESTRO_BENCH_CODEC_TIMING_H

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

// The program's name for its error lines; main sets it first.
inline const char *BenchName = "bench";

// Processor time of this thread: other programs sharing the machine do not count in it.
inline double ThreadSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// The shortest of REPETITIONS runs of WORK, as CLOCK measures it.
template <class F>
double Best(int repetitions, double (*clock)(), F work)
{
    double best = 1e30;
    for (int i = 0; i < repetitions; i++) {
        double start = clock();
        work();
        double t = clock() - start;
        if (t < best) best = t;
    }
    return best;
}

// The same in processor time.
template <class F>
double Best(int repetitions, F work)
{
    return Best(repetitions, ThreadSeconds, work);
}

[[noreturn]] inline void Fail(const char *what)
{
    fprintf(stderr, "%s: %s\n", BenchName, what);
    exit(1);
}

#endif
