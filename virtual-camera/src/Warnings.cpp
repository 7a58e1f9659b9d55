/*
 * Prints warnings to standard error and keeps a process-wide set of keys already seen; printing
 * never consults that set, so whoever wants a warning once asks firstTime() first.
 */
#include "Warnings.h"

#include <cstdio>
#include <set>

#include "qzlock/Mutex.h"
#include "qzlock/ThreadSafety.h"

namespace qzv {

namespace {

struct Given {
    qzlock::Mutex mutex;
    std::set<std::string> keys GUARDED_BY(mutex);
};

Given& given()
{
    // Never destroyed: threads still running at exit may warn.
    static Given* const instance = new Given();
    return *instance;
}

} // namespace

void warn(const char* setting, const std::string& value, const char* outcome, const std::string& why,
          const char* instead)
{
    std::fprintf(stderr, "libQzCameraControl: %s='%s' %s: %s; %s\n", setting, value.c_str(), outcome, why.c_str(),
                 instead);
}

void warnIgnored(const char* setting, const std::string& value, const std::string& why, const char* instead)
{
    warn(setting, value, "ignored", why, instead);
}

bool firstTime(const std::string& key)
{
    Given& g = given();
    qzlock::MutexLock lock(g.mutex);
    // insert() tests and records in one step under the lock, so of two threads asking together
    // only one gets true.
    return g.keys.insert(key).second;
}

} // namespace qzv
