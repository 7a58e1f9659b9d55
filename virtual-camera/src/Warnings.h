// Lines on standard error about settings of the environment that cannot be
// used as given: the setting, its value, what happens to it and why, so
// that a mistyped value is not silently taken for the default. Shared by the
// camera library and its GigE module.
#pragma once

#include <string>

namespace qzv {

// "libQzCameraControl: SETTING='VALUE' OUTCOME: WHY; INSTEAD"
void warn(const char* setting, const std::string& value, const char* outcome, const std::string& why,
          const char* instead);

// warn() with the outcome "ignored".
void warnIgnored(const char* setting, const std::string& value, const std::string& why, const char* instead);

// True the first time this process asks for `key`; for warnings given once
// per process instead of at every device-list update.
bool firstTime(const std::string& key);

} // namespace qzv
