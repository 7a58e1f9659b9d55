// The boundary between gentl-grab serve and its web server, the plugin
// libQzGrabServe.so (HTTP through cpp-httplib, JPEG through libturbojpeg,
// JSON through nlohmann-json). gentl-grab keeps the device and the
// acquisition (ServeCommand.cpp) and offers them as a ServeHost; the plugin
// serves the page and the API and takes the frames. As with the GenApi
// plugin, both sides come from this source tree and one compiler, so C++
// types and exceptions cross; the interface number and the version keep a
// plugin of another release out.
#ifndef GENTL_GRAB_SERVE_PLUGIN_H
#define GENTL_GRAB_SERVE_PLUGIN_H

#include "NodeMap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace grab {

// Raise it with every change to this file, NodeMap.h or the errors.
inline constexpr unsigned kServePluginInterface = 1;

enum class ServeModule { Camera, Stream };

// No such feature in the module's node map.
class UnknownFeature : public FeatureError {
public:
    using FeatureError::FeatureError;
};

// A request the acquisition's state refuses: a feature locked while frames
// flow, a start while running.
class AcquisitionConflict : public ToolError {
public:
    using ToolError::ToolError;
};

struct LiveStatus {
    bool running = false;
    double fps = 0;             // over the last frames
    uint64_t frames = 0;        // delivered since the start of serve
    uint64_t frameId = 0;       // of the newest frame
    bool counters = false;      // whether the stream's node map counts lost and incomplete frames
    int64_t lost = 0;           // the stream's StreamLostFrameCount
    int64_t incomplete = 0;     // the stream's StreamIncompleteFrameCount
    uint64_t incompleteSeen = 0; // frames delivered with the incomplete flag
    std::string failure;        // why the acquisition stopped by itself
};

// One frame copied out of its buffer, shared by every reader.
struct LiveFrame {
    uint64_t frameId = 0;
    size_t width = 0;
    size_t height = 0;
    uint64_t pixelFormat = 0;
    bool bigEndian = false;
    bool incomplete = false;
    std::vector<unsigned char> data;
};

// What gentl-grab offers the server. Every call may come from any server
// thread; FeatureError (UnknownFeature), AcquisitionConflict and ToolError
// tell why a request is refused.
class ServeHost {
public:
    virtual ~ServeHost() = default;
    virtual std::vector<FeatureInfo> features(ServeModule module) = 0;
    virtual std::string get(ServeModule module, const std::string& name) = 0;
    // Returns the value read back after the write.
    virtual std::string set(ServeModule module, const std::string& name,
                            const std::string& value) = 0;
    virtual void execute(ServeModule module, const std::string& name) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual LiveStatus status() = 0;
};

struct ServeOptions {
    std::string address; // numeric IPv4 or IPv6 address
    int port = 8080;     // 0: any free port
    std::string token;   // empty: no token asked for
};

// The running server; its destructor stops it and waits for its threads.
class LiveServer {
public:
    virtual ~LiveServer() = default;
    // The port it listens on (the chosen one for port 0).
    virtual int port() const = 0;
    // The newest frame; readers that are behind skip to it.
    virtual void publish(std::shared_ptr<const LiveFrame> frame) = 0;
};

struct ServePlugin {
    unsigned interface;  // kServePluginInterface of the plugin's build
    const char* version; // the project version of the plugin's build
    // Binds and starts serving; throws ToolError when it cannot bind.
    std::unique_ptr<LiveServer> (*start)(ServeHost& host, const ServeOptions& options);
};

} // namespace grab

#define GENTL_GRAB_SERVE_ENTRY "qzGrabServePlugin"
extern "C" const grab::ServePlugin* qzGrabServePlugin();

#endif
