// The boundary between gentl-grab and its GenApi engine, the plugin
// libQzGrabGenApi.so (Aravis's ArvGc over the producer's ports). gentl-grab
// links no Aravis; it loads the plugin at the first feature command and
// finds its one entry point, qzGrabGenApiPlugin. Both sides come from this
// source tree and one compiler, so C++ types and exceptions (ToolError,
// FeatureError) cross the boundary; the interface number and the build's
// version keep a plugin of another release out.
#ifndef GENTL_GRAB_GENAPI_PLUGIN_H
#define GENTL_GRAB_GENAPI_PLUGIN_H

#include "NodeMap.h"
#include "Producer.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace grab {

// Raise it with every change to this file, Producer or the errors.
inline constexpr unsigned kGenApiPluginInterface = 2;

// One module's node map in the plugin; NodeMap (NodeMap.h) forwards to it.
class PluginNodeMap {
public:
    virtual ~PluginNodeMap() = default;
    virtual bool has(const std::string& name) const = 0;
    virtual bool writable(const std::string& name) const = 0;
    virtual std::string get(const std::string& name) const = 0;
    virtual void set(const std::string& name, const std::string& value) = 0;
    virtual void execute(const std::string& name) = 0;
    virtual void apply(const std::string& assignment) = 0;
    virtual std::optional<int64_t> integer(const std::string& name) const = 0;
    virtual void print(bool all, FILE* out) const = 0;
    virtual void describe(const std::string& name, FILE* out) const = 0;
    virtual std::vector<FeatureInfo> features() const = 0;
    virtual size_t save(const std::string& path) const = 0;
    virtual std::vector<std::string> load(const std::string& path) = 0;
};

struct GenApiPlugin {
    unsigned interface;  // kGenApiPluginInterface of the plugin's build
    const char* version; // the project version of the plugin's build
    // The node map of `port`: its description read through the port.
    std::unique_ptr<PluginNodeMap> (*open)(const Producer& producer, PORT_HANDLE port);
};

} // namespace grab

// The plugin's entry point, looked up by this name.
#define GENTL_GRAB_GENAPI_ENTRY "qzGrabGenApiPlugin"
extern "C" const grab::GenApiPlugin* qzGrabGenApiPlugin();

#endif
