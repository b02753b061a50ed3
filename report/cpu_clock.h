// Clock-rate measurement: time-stamp-counter cycles counted across timed sleeps.
#pragma once

#include <stdint.h>

constexpr int SAMPLE_COUNT = 5;                // timed intervals per measurement
constexpr uint32_t SAMPLE_INTERVAL_MS = 500;   // nominal length of one interval
constexpr float MHZ_SCALE = 1000.0f;           // cycles per millisecond -> MHz

// Takes at least SAMPLE_COUNT * SAMPLE_INTERVAL_MS. Every sleep is taken to have lasted exactly
// SAMPLE_INTERVAL_MS; no second clock is consulted, so any oversleep shows as a higher rate.
int32_t MeasureCpuClock();

// Cycles summed over SAMPLE_COUNT intervals of SAMPLE_INTERVAL_MS -> whole MHz, rounded half to
// even. A rate beyond the int32 range (no real clock) saturates.
int32_t CyclesToMegahertz(int64_t total);
