// The web server of gentl-grab serve: the page and its JSON API over a
// ServeHost, on cpp-httplib with a bounded thread pool, bounded bodies and
// timeouts on reads and writes.
#ifndef GENTL_GRAB_HTTP_API_H
#define GENTL_GRAB_HTTP_API_H

#include "LiveFrames.h"
#include "ServePlugin.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace grab {

class HttpApi final : public LiveServer {
public:
    // Binds now (ToolError when it cannot) and serves from a thread of its own.
    HttpApi(ServeHost& host, const ServeOptions& options);
    ~HttpApi() override;

    int port() const override { return port_; }
    void publish(std::shared_ptr<const LiveFrame> frame) override;

private:
    // Refuses a request from another site, for another host name or without
    // the token; true when it answered.
    bool refused(const httplib::Request& request, httplib::Response& response) const;
    void routes();
    std::string snapshot();

    ServeHost& host_;
    ServeOptions options_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::string page_;
    LiveFrames frames_;
    std::atomic<int> viewers_{0};
    std::mutex snapshotMutex_; // one snapshot file at a time
    std::string scratch_;      // private folder for the snapshot file
    std::thread thread_;
};

} // namespace grab

#endif
