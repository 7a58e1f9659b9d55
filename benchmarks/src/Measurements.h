// The measurements: the frame path (Measurements.cpp), stopping and announcing
// (Lifecycle.cpp). Each one runs its baseline in the
// same process, adds its rows to the table and its goals to the list, and
// returns its figures as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Report.h"
#include "Session.h"

namespace qzbench {

struct Options {
    bool quick = false;
    int repetitions = 5;          // throughput and call-cost repetitions
    double loopSeconds = 0.6;     // one throughput loop
    double pacedSeconds = 10;     // each paced run
    int latencyFrames = 10000;    // samples of each latency series
    double idleSeconds = 5;       // CPU sample of the idle acquisition thread
    int stopRepetitions = 20;     // DSStopAcquisition while streaming
    int stopAfterCommandRepetitions = 10; // DSStopAcquisition after AcquisitionStop
    int scaleRepetitions = 3;
    double scaleSeconds = 1.0;
    long latencyTimerSlackNs = 1; // timer slack of the latency run; 0: as inherited
    std::vector<std::string> only; // empty: every measurement
};

struct Context {
    Producer& producer;
    const Options& options;
    Table& table;
    std::vector<Goal>& goals;
};

Json measureThroughput(Context& c);
Json measurePaced(Context& c);
Json measureLatency(Context& c);
Json measureCallCost(Context& c);
Json measureIdleAndStop(Context& c);
Json measureScale(Context& c);
Json measureStopAfterAcquisitionStop(Context& c);
Json measureAnnounce(Context& c);
Json measureCpuCounts(Context& c);

} // namespace qzbench
