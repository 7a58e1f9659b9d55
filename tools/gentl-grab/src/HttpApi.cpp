/*
 * Serves the page and its JSON API, turning requests into calls on the ServeHost or into looks at
 * the newest published frame. The constructor builds the page, registers the handlers and binds
 * the port before it starts the listening thread, so a bind failure reaches the caller. Requests
 * pass refused() before routing, and handlers that call the host run inside answer(), which turns
 * exceptions into statuses. Frames enter through publish() and are shared through frames_, which
 * live views, status and snapshots read from the server's threads. The destructor closes frames_
 * first, so that waiting live views can end.
 */
#include "HttpApi.h"

#include "ImageWriter.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

// The page, script and style are linked in as byte arrays. Their sizes are separate symbols
// because sizeof cannot measure an array declared without a bound. The declarations stay outside
// namespace grab, which would otherwise become part of the names.
extern const unsigned char serve_index_html[];
extern const size_t serve_index_html_size;
extern const unsigned char serve_app_js[];
extern const size_t serve_app_js_size;
extern const unsigned char serve_style_css[];
extern const size_t serve_style_css_size;

namespace grab {

namespace {

using json = nlohmann::json;

// Server threads: the live streams take one each, the API the rest.
constexpr size_t kThreads = 8;
// A live view holds its pool thread until it ends, so four views leave four of the eight threads
// for other requests. Raising this to kThreads would let live views block the rest of the API.
constexpr int kMaxViewers = 4;
// Bodies over 16384 bytes are answered 413 by the server; the error handler in routes() adds the
// limit to the reply.
constexpr size_t kMaxBody = 16 * 1024;
// One limit for three waits: reading a request, writing a response and keeping an idle connection
// open.
constexpr time_t kTimeoutSeconds = 5;
const char* const kBoundary = "frame";

// Copies by size, so the array needs no terminating zero and may contain zero bytes.
std::string text(const unsigned char* data, size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Successes and refusals both end here. dump() throws on a string that is not valid UTF-8; for a
// result built inside answer() this turns into a 500.
void reply(httplib::Response& response, int status, const json& body)
{
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_content(body.dump(), "application/json");
}

void refuse(httplib::Response& response, int status, const std::string& why)
{
    reply(response, status, json{{"error", why}});
}

// Equal without telling, by the time taken, how much of it matched.
bool sameSecret(const std::string& given, const std::string& secret)
{
    // A wrong length is recorded here rather than returned at once, because an early return would
    // show in the time taken.
    unsigned char difference = given.size() == secret.size() ? 0 : 1;
    // The loop length depends on the secret alone. Past the end of a short input, the complement
    // of the secret's byte stands in, and a byte XOR its complement is 0xFF, so it counts as a
    // mismatch without reading beyond the input.
    for (size_t i = 0; i < secret.size(); ++i)
        difference |= static_cast<unsigned char>(
            secret[i] ^ (i < given.size() ? given[i] : static_cast<char>(~secret[i])));
    return difference == 0;
}

// Anything but "stream" means the camera. The routes admit just these two words, so a new module
// needs a change both here and in their patterns.
ServeModule module(const std::string& name)
{
    return name == "stream" ? ServeModule::Stream : ServeModule::Camera;
}

// Fixed keys are present for each feature, while texts that may be empty are left out rather than
// sent as "". A client has to treat a missing "value" or "unit" as normal. "writable" is derived:
// a category is not writable, nor is a feature that is unavailable or carries a reason in
// notWritable.
json featureJson(const FeatureInfo& info)
{
    json feature{{"name", info.name},
                 {"category", info.category},
                 {"depth", info.depth},
                 {"type", info.type},
                 {"displayName", info.displayName},
                 {"tooltip", info.tooltip},
                 {"visibility", info.visibility},
                 {"access", info.access},
                 {"available", info.available},
                 {"writable", info.type != "Category" && info.available && info.notWritable.empty()}};
    auto optional = [&feature](const char* key, const std::string& value) {
        if (!value.empty())
            feature[key] = value;
    };
    optional("notWritable", info.notWritable);
    optional("value", info.value);
    optional("error", info.error);
    optional("unit", info.unit);
    optional("min", info.minimum);
    optional("max", info.maximum);
    optional("inc", info.increment);
    if (!info.entries.empty())
        feature["entries"] = info.entries;
    return feature;
}

// Runs a request against the host and maps its refusals to statuses: 404
// unknown feature, 409 refused in the acquisition's state, 422 a value or
// command the node map refuses, 500 a device failure.
template <typename Work>
void answer(httplib::Response& response, Work&& work)
{
    // Handlers are tried in order, so the one for std::exception has to stay last or it would hide
    // the specific statuses. work() finishes before reply() touches the response, so work that
    // throws leaves no half-filled success behind.
    try {
        reply(response, 200, work());
    } catch (const UnknownFeature& error) {
        refuse(response, 404, error.what());
    } catch (const AcquisitionConflict& error) {
        refuse(response, 409, error.what());
    } catch (const FeatureError& error) {
        refuse(response, 422, error.what());
    } catch (const std::exception& error) {
        refuse(response, 500, error.what());
    }
}

// The value of a {"value": ...} body as the node map takes it.
std::optional<std::string> bodyValue(const httplib::Request& request, std::string& why)
{
    // Matching at position 0 only accepts parameters after the type, such as "application/json;
    // charset=utf-8".
    if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
        why = "the body must be JSON (Content-Type: application/json)";
        return std::nullopt;
    }
    // With exceptions turned off, a syntax error gives a discarded value, which is tested next,
    // instead of a throw.
    const json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) {
        why = "the body is not valid JSON";
        return std::nullopt;
    }
    if (!body.is_object() || !body.contains("value")) {
        why = "the body must be an object with a \"value\"";
        return std::nullopt;
    }
    const json& value = body["value"];
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    // Numbers go on as their JSON text, so 5 becomes "5" and 0.5 becomes "0.5". Null, arrays and
    // objects fall through to the refusal.
    if (value.is_number())
        return value.dump();
    why = "\"value\" must be a string, a number or a boolean";
    return std::nullopt;
}

} // namespace

HttpApi::HttpApi(ServeHost& host, const ServeOptions& options)
    : host_(host), options_(options), server_(std::make_unique<httplib::Server>())
{
    // The page with its script and style inside, so that one request, with
    // the token, brings all of it.
    page_ = text(serve_index_html, serve_index_html_size);
    // Replaces the first occurrence of a mark; a page without the mark stays as it is.
    auto insert = [this](const std::string& mark, const std::string& content) {
        const auto at = page_.find(mark);
        if (at != std::string::npos)
            page_.replace(at, mark.size(), content);
    };
    insert("/*STYLE*/", text(serve_style_css, serve_style_css_size));
    // This search also runs over the style just inserted, so the stylesheet must not contain the
    // script's mark itself.
    insert("/*SCRIPT*/", text(serve_app_js, serve_app_js_size));

    // mkdtemp replaces the six X characters in place, which is why it gets the string's own
    // writable buffer. The folder it creates is open to this user only.
    std::string scratch = (std::filesystem::temp_directory_path() / "gentl-grab-serve-XXXXXX");
    if (mkdtemp(scratch.data()) == nullptr)
        throw ToolError("cannot create a folder for snapshots in " +
                        std::filesystem::temp_directory_path().string());
    scratch_ = scratch;

    // The server calls this once it starts listening and takes ownership of the pool.
    server_->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    server_->set_payload_max_length(kMaxBody);
    server_->set_read_timeout(kTimeoutSeconds, 0);
    server_->set_write_timeout(kTimeoutSeconds, 0);
    server_->set_keep_alive_timeout(kTimeoutSeconds);
    // An open connection occupies a pool thread. Closing it after 100 requests, or after the idle
    // timeout above, gives the thread back.
    server_->set_keep_alive_max_count(100);
    routes();
    // Port 0 asks the system for a free port, so port_ holds the real number, which the Host check
    // needs. A failed bind leaves -1.
    if (options.port == 0)
        port_ = server_->bind_to_any_port(options.address);
    else if (server_->bind_to_port(options.address, options.port))
        port_ = options.port;
    else
        port_ = -1;
    if (port_ <= 0) {
        // The destructor does not run when a constructor throws, so the folder has to be removed
        // here.
        std::filesystem::remove_all(scratch_);
        throw ToolError("cannot listen on " + options.address + ":" +
                        std::to_string(options.port) +
                        " (in use, not an address of this host, or not allowed)");
    }
    // Started last: the handlers read page_, port_ and options_ without a lock, which works
    // because nothing changes them from here on. An exception leaving a thread would end the
    // process, so it is caught and printed.
    thread_ = std::thread([this] {
        try {
            server_->listen_after_bind();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "gentl-grab: the web server stopped: %s\n", error.what());
        }
    });
}

HttpApi::~HttpApi()
{
    // Live views wait in frames_.next() on pool threads. Closing first lets them return false, so
    // the server can finish them.
    frames_.close();
    // Makes listen_after_bind() return, which lets the join below complete. The folder is removed
    // after that, when no handler can still be writing a snapshot into it.
    server_->stop();
    if (thread_.joinable())
        thread_.join();
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
}

void HttpApi::publish(std::shared_ptr<const LiveFrame> frame)
{
    frames_.publish(std::move(frame));
}

bool HttpApi::refused(const httplib::Request& request, httplib::Response& response) const
{
    // Only the names this server is reached by: a page of another site that
    // renames itself to this address (DNS rebinding) sends its own.
    const std::string host = request.get_header_value("Host");
    const std::string port = ":" + std::to_string(port_);
    const bool v6 = options_.address.find(':') != std::string::npos;
    const std::string own = (v6 ? "[" + options_.address + "]" : options_.address) + port;
    const bool loopback = options_.token.empty();
    // "localhost" is accepted as a second name only when no token is set.
    if (host != own && !(loopback && host == "localhost" + port)) {
        refuse(response, 400, "unexpected Host header '" + host + "'; use http://" + own + "/");
        return true;
    }
    // Pages of other sites may send requests but not read them; requests
    // that change something are refused when they come from one.
    if (request.has_header("Origin") && request.get_header_value("Origin") != "http://" + host) {
        refuse(response, 403, "requests from other sites are refused");
        return true;
    }
    if (options_.token.empty())
        return false;
    std::string given = request.get_header_value("X-Token");
    // A browser opening the page cannot add a header, so GET / may carry the token in its URL.
    // Other paths need X-Token, and a header that is present wins over the parameter.
    if (given.empty() && request.path == "/" && request.method == "GET")
        given = request.get_param_value("token");
    if (!sameSecret(given, options_.token)) {
        refuse(response, 401,
               given.empty() ? "this server needs the token that gentl-grab serve printed"
                             : "wrong token");
        return true;
    }
    return false;
}

void HttpApi::routes()
{
    httplib::Server& server = *server_;
    // Runs ahead of routing. Handled ends the request with the refusal already written, so a route
    // added below gets these checks without code of its own.
    server.set_pre_routing_handler([this](const httplib::Request& request,
                                          httplib::Response& response) {
        return refused(request, response) ? httplib::Server::HandlerResponse::Handled
                                          : httplib::Server::HandlerResponse::Unhandled;
    });
    // Statuses without a body of their own (unknown routes, bodies over the
    // limit, requests the parser refuses) get a JSON reason too.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& response) {
        // Refusals made by the handlers already have a body; replacing it would lose their
        // specific reason.
        if (!response.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        std::string why = "malformed request (a POST or PUT needs a Content-Length, 0 for no body)";
        if (response.status == 404)
            why = "no such resource";
        else if (response.status == 413)
            why = "the body is larger than " + std::to_string(kMaxBody) + " bytes";
        refuse(response, response.status, why);
        return httplib::Server::HandlerResponse::Handled;
    }));
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
            // Catches what escapes a handler outside answer(). The generic text stays when there
            // is no exception or when it is not a std::exception.
            std::string why = "internal error";
            try {
                if (error)
                    std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                why = failure.what();
            } catch (...) {
            }
            refuse(response, 500, why);
        });

    server.Get("/", [this](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        // Script and style are inline in the page, so both need 'unsafe-inline'. Everything not
        // listed is blocked: requests may go only to this server, and images must be blob or data
        // URLs.
        response.set_header("Content-Security-Policy",
                            "default-src 'none'; script-src 'unsafe-inline'; "
                            "style-src 'unsafe-inline'; img-src blob: data:; connect-src 'self'");
        // The page's URL may hold the token, and this keeps the browser from passing that URL on
        // in a Referer header.
        response.set_header("Referrer-Policy", "no-referrer");
        response.set_header("X-Frame-Options", "DENY");
        response.set_content(page_, "text/html; charset=utf-8");
    });
    server.Get("/api/status", [this](const httplib::Request&, httplib::Response& response) {
        answer(response, [this] {
            const LiveStatus status = host_.status();
            json body{{"running", status.running},     {"fps", status.fps},
                      {"frames", status.frames},       {"frameId", status.frameId},
                      {"incompleteSeen", status.incompleteSeen}, {"viewers", viewers_.load()}};
            // The two counts are left out, not sent as 0, when the host has no counters, so a
            // client can tell "none lost" from "not known".
            if (status.counters) {
                body["lost"] = status.lost;
                body["incomplete"] = status.incomplete;
            }
            if (!status.failure.empty())
                body["failure"] = status.failure;
            // Before the first frame there is no size to report, and both keys are missing.
            if (const auto frame = frames_.newest()) {
                body["width"] = frame->width;
                body["height"] = frame->height;
            }
            return body;
        });
    });
    server.Get("/api/features/(camera|stream)",
               [this](const httplib::Request& request, httplib::Response& response) {
                   answer(response, [&] {
                       json list = json::array();
                       for (const FeatureInfo& info : host_.features(module(request.matches[1])))
                           list.push_back(featureJson(info));
                       return json{{"features", list}};
                   });
               });
    server.Get("/api/features/(camera|stream)/([A-Za-z0-9_]+)",
               [this](const httplib::Request& request, httplib::Response& response) {
                   answer(response, [&] {
                       const std::string name = request.matches[2];
                       return json{{"name", name},
                                   {"value", host_.get(module(request.matches[1]), name)}};
                   });
               });
    server.Put("/api/features/(camera|stream)/([A-Za-z0-9_]+)",
               [this](const httplib::Request& request, httplib::Response& response) {
                   std::string why;
                   // The body is checked before the host is called, so a malformed one gives 400
                   // and changes nothing.
                   const auto value = bodyValue(request, why);
                   if (!value)
                       return refuse(response, 400, why);
                   answer(response, [&] {
                       const std::string name = request.matches[2];
                       // The reply carries what set() returns, not the text that was sent.
                       return json{
                           {"name", name},
                           {"value", host_.set(module(request.matches[1]), name, *value)}};
                   });
               });
    server.Post("/api/features/(camera|stream)/([A-Za-z0-9_]+)/execute",
                [this](const httplib::Request& request, httplib::Response& response) {
                    answer(response, [&] {
                        const std::string name = request.matches[2];
                        host_.execute(module(request.matches[1]), name);
                        return json{{"name", name}, {"executed", true}};
                    });
                });
    server.Post("/api/acquisition/(start|stop)",
                [this](const httplib::Request& request, httplib::Response& response) {
                    answer(response, [&] {
                        if (request.matches[1] == "start")
                            host_.start();
                        else
                            host_.stop();
                        // Reports the state that was asked for; it is reached only when the host
                        // call did not throw.
                        return json{{"running", request.matches[1] == "start"}};
                    });
                });
    server.Get("/api/snapshot.png", [this](const httplib::Request&, httplib::Response& response) {
        // Has its own handlers since success is an image, not JSON: 409 before the first frame,
        // 422 for a frame that cannot be converted or written.
        try {
            const std::string png = snapshot();
            response.set_header("Cache-Control", "no-store");
            response.set_header("Content-Disposition", "attachment; filename=\"snapshot.png\"");
            response.set_content(png, "image/png");
        } catch (const AcquisitionConflict& error) {
            refuse(response, 409, error.what());
        } catch (const std::exception& error) {
            refuse(response, 422, error.what());
        }
    });
    server.Get("/api/stream", [this](const httplib::Request&, httplib::Response& response) {
        // Counting first and checking the old value makes this one atomic step, so two requests
        // cannot both take the last place. With four views open the old value is 4, and the count
        // is given back. An accepted view gives its place back in the callback at the end, which
        // runs however the view ends.
        if (viewers_.fetch_add(1) >= kMaxViewers) {
            viewers_.fetch_sub(1);
            return refuse(response, 503,
                          "at most " + std::to_string(kMaxViewers) + " live views at a time");
        }
        response.set_header("Cache-Control", "no-store");
        // Each part: the newest frame when the connection can take one, so a
        // viewer that reads slowly skips frames instead of queueing them.
        auto sent = std::make_shared<uint64_t>(0);
        response.set_chunked_content_provider(
            std::string("multipart/x-mixed-replace; boundary=") + kBoundary,
            [this, sent](size_t, httplib::DataSink& sink) {
                try {
                    // Waits at most a second, so a view without new frames still notices a closed
                    // server or a viewer that has gone.
                    const auto frame = frames_.next(*sent, std::chrono::milliseconds(1000));
                    // Returning true without writing makes the server call again; false ends the
                    // view.
                    if (!frame)
                        return !frames_.closed() && sink.is_writable();
                    *sent = frame->sequence;
                    const std::string head =
                        std::string("--") + kBoundary +
                        "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                        std::to_string(frame->jpeg->size()) +
                        "\r\nX-Frame-Id: " + std::to_string(frame->frameId) +
                        "\r\nX-Width: " + std::to_string(frame->width) +
                        "\r\nX-Height: " + std::to_string(frame->height) + "\r\n\r\n";
                    // The part's length was announced in its header, so a failed write cannot be
                    // resumed and ends the view.
                    return sink.write(head.data(), head.size()) &&
                           sink.write(frame->jpeg->data(), frame->jpeg->size()) &&
                           sink.write("\r\n", 2);
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "gentl-grab: live view: %s\n", error.what());
                    return false;
                }
            },
            [this](bool) { viewers_.fetch_sub(1); });
    });
}

std::string HttpApi::snapshot()
{
    // Holding the shared pointer keeps the pixels alive while newer frames are published; source
    // below only borrows them.
    const auto frame = frames_.newest();
    if (frame == nullptr)
        throw AcquisitionConflict("no frame has arrived yet");
    Frame source;
    source.width = frame->width;
    source.height = frame->height;
    source.pixelFormat = frame->pixelFormat;
    source.bigEndian = frame->bigEndian;
    source.data = frame->data.data();
    source.size = frame->data.size();
    const Image image = convert(source);
    // The conversion runs unlocked. The lock starts here because all snapshots use the same file
    // name, and it lasts until the file is read back and removed.
    const std::lock_guard lock(snapshotMutex_);
    // writeImage adds the extension, so the path it returns must be used from here on.
    const std::string path = writeImage(image, scratch_ + "/snapshot");
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    // A file that could not be opened has its fail state set without end-of-file, and that is the
    // case reported here.
    if (!file && !file.eof())
        throw ToolError("cannot read the snapshot back from " + path);
    return bytes;
}

} // namespace grab
