// The entry point of libQzGrabServe.so: the web server (HttpApi) behind the
// serve plugin interface.
#include "HttpApi.h"
#include "ServePlugin.h"

namespace {

std::unique_ptr<grab::LiveServer> startServer(grab::ServeHost& host,
                                              const grab::ServeOptions& options)
{
    return std::make_unique<grab::HttpApi>(host, options);
}

} // namespace

extern "C" __attribute__((visibility("default"))) const grab::ServePlugin* qzGrabServePlugin()
{
    static const grab::ServePlugin plugin{grab::kServePluginInterface, GENTL_GRAB_VERSION,
                                          startServer};
    return &plugin;
}
