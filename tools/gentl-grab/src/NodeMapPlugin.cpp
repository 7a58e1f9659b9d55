// gentl-grab's node map: loads the GenApi engine plugin (GenApiPlugin.h) at
// the first use and forwards every call to the plugin's node map. Without
// the plugin, register commands and grabs without feature settings work
// as in a build without the engine.
#include "NodeMap.h"

#include "GenApiPlugin.h"
#include "ToolLocation.h"

#include <dlfcn.h>

#include <cerrno>

#if !defined(GENTL_GRAB_PLUGIN_DIR) || !defined(GENTL_GRAB_PLUGIN_FILE)
#error "GENTL_GRAB_PLUGIN_DIR, GENTL_GRAB_PLUGIN_FILE: the installed plugin relative to the tool"
#endif

namespace grab {

namespace {

struct LoadedPlugin {
    const GenApiPlugin* plugin = nullptr;
    std::string failure; // every place tried and why, when plugin is null
};

// The plugin's entry, or why the file at `path` cannot serve.
const GenApiPlugin* openPlugin(const std::string& path, std::string& why)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        why = text != nullptr ? text : "cannot be loaded";
        return nullptr;
    }
    // The plugin stays loaded: GLib, which it loads, cannot be unloaded.
    using Entry = const GenApiPlugin* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, GENTL_GRAB_GENAPI_ENTRY));
    if (entry == nullptr) {
        why = "not a gentl-grab GenApi plugin, it lacks " GENTL_GRAB_GENAPI_ENTRY;
        return nullptr;
    }
    const GenApiPlugin* plugin = entry();
    if (plugin == nullptr || plugin->interface != kGenApiPluginInterface ||
        std::string(plugin->version) != GENTL_GRAB_VERSION) {
        why = std::string("the plugin is of version ") +
              (plugin != nullptr ? plugin->version : "unknown") + " (interface " +
              std::to_string(plugin != nullptr ? plugin->interface : 0) + "), gentl-grab of " +
              GENTL_GRAB_VERSION + " (interface " + std::to_string(kGenApiPluginInterface) +
              "); install matching versions";
        return nullptr;
    }
    return plugin;
}

// Beside the tool (the build folder), then the installed plugin folder;
// never by bare name, so neither the current folder nor the library path
// can supply it.
LoadedPlugin loadPlugin()
{
    std::vector<std::string> paths;
    const std::vector<std::string> directories = toolDirectories(program_invocation_name);
    for (const std::string& directory : directories)
        paths.push_back(directory + "/" GENTL_GRAB_PLUGIN_FILE);
    for (const std::string& directory : directories)
        paths.push_back(besideDirectory(directory, GENTL_GRAB_PLUGIN_DIR) +
                        "/" GENTL_GRAB_PLUGIN_FILE);
    LoadedPlugin loaded;
    loaded.failure = "features by name need the GenApi engine, installed by the package "
                     "qzproducergev-genapi ('info DEVICE --read/--write' reach registers "
                     "without it); it cannot be loaded:";
    for (const std::string& path : paths) {
        std::string why;
        if (const GenApiPlugin* plugin = openPlugin(path, why)) {
            loaded.plugin = plugin;
            return loaded;
        }
        // dlerror starts with the path, which the line shows already.
        if (why.rfind(path + ": ", 0) == 0)
            why.erase(0, path.size() + 2);
        loaded.failure += "\n  " + path + ": " + why;
    }
    return loaded;
}

const LoadedPlugin& plugin()
{
    static const LoadedPlugin loaded = loadPlugin();
    return loaded;
}

} // namespace

std::string featuresUnavailableReason()
{
    return plugin().failure;
}

struct NodeMap::Impl {
    std::unique_ptr<PluginNodeMap> map;
};

bool NodeMap::available()
{
    return plugin().plugin != nullptr;
}

NodeMap::NodeMap(const Producer& producer, PORT_HANDLE port) : impl_(std::make_unique<Impl>())
{
    if (!available())
        throw FeatureUnavailable();
    impl_->map = plugin().plugin->open(producer, port);
}

NodeMap::~NodeMap() = default;

bool NodeMap::has(const std::string& name) const { return impl_->map->has(name); }
bool NodeMap::writable(const std::string& name) const { return impl_->map->writable(name); }
std::string NodeMap::get(const std::string& name) const { return impl_->map->get(name); }
void NodeMap::set(const std::string& name, const std::string& value)
{
    impl_->map->set(name, value);
}
void NodeMap::execute(const std::string& name) { impl_->map->execute(name); }
void NodeMap::apply(const std::string& assignment) { impl_->map->apply(assignment); }
std::optional<int64_t> NodeMap::integer(const std::string& name) const
{
    return impl_->map->integer(name);
}
void NodeMap::print(bool all, FILE* out) const { impl_->map->print(all, out); }
void NodeMap::describe(const std::string& name, FILE* out) const
{
    impl_->map->describe(name, out);
}
std::vector<FeatureInfo> NodeMap::features() const { return impl_->map->features(); }
size_t NodeMap::save(const std::string& path) const { return impl_->map->save(path); }
std::vector<std::string> NodeMap::load(const std::string& path) { return impl_->map->load(path); }

} // namespace grab
