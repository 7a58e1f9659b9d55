// The entry point of libQzGrabGenApi.so: the engine's node map
// (NodeMapAravis.cpp, built here as grab::engine::NodeMap) behind the
// plugin interface.
#include "GenApiPlugin.h"
#include "NodeMap.h"

namespace grab {

namespace {

// Forwards each virtual call to the engine's node map. The host reaches the engine only through
// this vtable, and exceptions thrown by the map pass through unchanged.
class EngineNodeMap final : public PluginNodeMap {
public:
    EngineNodeMap(const Producer& producer, PORT_HANDLE port) : map_(producer, port) {}

    bool has(const std::string& name) const override { return map_.has(name); }
    bool writable(const std::string& name) const override { return map_.writable(name); }
    std::string get(const std::string& name) const override { return map_.get(name); }
    void set(const std::string& name, const std::string& value) override { map_.set(name, value); }
    void execute(const std::string& name) override { map_.execute(name); }
    void apply(const std::string& assignment) override { map_.apply(assignment); }
    std::optional<int64_t> integer(const std::string& name) const override
    {
        return map_.integer(name);
    }
    void print(bool all, FILE* out) const override { map_.print(all, out); }
    void describe(const std::string& name, FILE* out) const override
    {
        map_.describe(name, out);
    }
    std::vector<FeatureInfo> features() const override { return map_.features(); }
    size_t save(const std::string& path) const override { return map_.save(path); }
    std::vector<std::string> load(const std::string& path) override { return map_.load(path); }

private:
    // Held by value, so the engine's map lives exactly as long as the object handed to the host.
    engine::NodeMap map_;
};

// The caller owns the result; PluginNodeMap's virtual destructor makes deleting it through the
// interface correct.
std::unique_ptr<PluginNodeMap> openNodeMap(const Producer& producer, PORT_HANDLE port)
{
    return std::make_unique<EngineNodeMap>(producer, port);
}

} // namespace

} // namespace grab

// C linkage keeps the name unmangled, so it must match GENTL_GRAB_GENAPI_ENTRY; default visibility
// exports it even in a build that hides symbols.
extern "C" __attribute__((visibility("default"))) const grab::GenApiPlugin* qzGrabGenApiPlugin()
{
    // Static, so the pointer stays valid while the library is loaded. Both values are fixed when
    // the plugin is compiled.
    static const grab::GenApiPlugin plugin{grab::kGenApiPluginInterface, GENTL_GRAB_VERSION,
                                           grab::openNodeMap};
    return &plugin;
}
