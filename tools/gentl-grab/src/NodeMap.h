// A module's GenApi node map: the description read through the module's
// port and parsed by a GenApi engine (Aravis's ArvGc), with every register
// access going through GCReadPort / GCWritePort of that port. gentl-grab's
// NodeMap forwards to the engine in the plugin libQzGrabGenApi.so
// (NodeMapPlugin.cpp); builds without the engine keep the class, and
// constructing it throws FeatureUnavailable (NodeMapStub.cpp).
// The plugin builds the engine's own class from this header as
// grab::engine::NodeMap (GENTL_GRAB_GENAPI_ENGINE), so that it never shares
// a symbol with the tool's NodeMap.
#ifndef GENTL_GRAB_NODE_MAP_H
#define GENTL_GRAB_NODE_MAP_H

#include "Producer.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace grab {

// Why features by name cannot be used: the build has no GenApi engine, or
// its plugin cannot be loaded.
std::string featuresUnavailableReason();

class FeatureUnavailable : public ToolError {
public:
    FeatureUnavailable() : ToolError(featuresUnavailableReason()) {}
};

// A feature name or value the node map rejects: unknown name, bad value,
// out of range, not writable. Exit code 1, like any device error.
class FeatureError : public ToolError {
public:
    using ToolError::ToolError;
};

// One node of the feature tree, for a program that shows it (serve).
struct FeatureInfo {
    std::string name;
    std::string category; // the enclosing category; empty under Root
    int depth = 0;        // 0 directly under Root
    std::string type;     // Category, Command, Integer, Float, Boolean, String, Enumeration
    std::string displayName;
    std::string tooltip;
    std::string visibility; // Beginner, Expert, Guru, Invisible
    std::string access;     // RO, WO, RW, NA
    bool available = false;
    std::string notWritable; // why it cannot be written now; empty when it can
    std::string value;       // as get() gives it; empty for categories and commands
    std::string error;       // why the value cannot be read, instead of it
    std::string unit;
    std::string minimum, maximum, increment; // integers and floats
    std::vector<std::string> entries;        // enumerations: the available entries
};

#ifdef GENTL_GRAB_GENAPI_ENGINE
inline namespace engine {
#endif

class NodeMap {
public:
    // Whether the GenApi engine can be used; loads the plugin on first use.
    static bool available();

    // Reads the description of URL 0 of `port` and builds the node map.
    NodeMap(const Producer& producer, PORT_HANDLE port);
    NodeMap(const NodeMap&) = delete;
    NodeMap& operator=(const NodeMap&) = delete;
    ~NodeMap();

    bool has(const std::string& name) const;
    // Whether the feature exists and can be written (or executed) now.
    bool writable(const std::string& name) const;
    // The value as text: enumerations by entry name, booleans true/false.
    std::string get(const std::string& name) const;
    // Integer, float, boolean, string or enumeration entry by name.
    void set(const std::string& name, const std::string& value);
    void execute(const std::string& name);
    // "NAME=VALUE" sets, "NAME" alone executes a command.
    void apply(const std::string& assignment);
    std::optional<int64_t> integer(const std::string& name) const;

    // The feature tree by category from Root: value, unit, access mode and
    // enumeration entries; Beginner features only unless `all`.
    void print(bool all, FILE* out) const;
    // Everything the description says of one feature: type, tooltip,
    // visibility, access, range or entries, unit and value.
    void describe(const std::string& name, FILE* out) const;
    // Every feature below Root, categories before their features, in the
    // description's order; a feature in several categories once.
    std::vector<FeatureInfo> features() const;

    // The Streamable features in the GenApi persistence format; returns how
    // many were written.
    size_t save(const std::string& path) const;
    // Applies a persistence file in its order (a value refused for a range
    // that depends on a later one is tried again); returns the names set.
    std::vector<std::string> load(const std::string& path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

#ifdef GENTL_GRAB_GENAPI_ENGINE
} // namespace engine
#endif

} // namespace grab

#endif
