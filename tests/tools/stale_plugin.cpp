// A GenApi plugin of another release: its entry point answers with an
// interface number gentl-grab does not speak, so it must not be used.
#include "GenApiPlugin.h"

extern "C" __attribute__((visibility("default"))) const grab::GenApiPlugin* qzGrabGenApiPlugin()
{
    static const grab::GenApiPlugin plugin{grab::kGenApiPluginInterface + 1, "0.0.0-stale",
                                           nullptr};
    return &plugin;
}
