// The node map in builds without a GenApi engine: every use says so.
#include "NodeMap.h"

namespace grab {

// Defined even though it holds nothing: the defaulted destructor below needs a complete type to
// destroy impl_.
struct NodeMap::Impl {};

std::string featuresUnavailableReason()
{
    return "feature commands are unavailable: this gentl-grab was built without a GenApi "
           "engine (libaravis); 'info DEVICE --read/--write' reach registers";
}

bool NodeMap::available()
{
    return false;
}

// Throwing here means no caller gets a usable object from this constructor, so the members below
// mostly exist to let callers link.
NodeMap::NodeMap(const Producer&, PORT_HANDLE)
{
    throw FeatureUnavailable();
}

NodeMap::~NodeMap() = default;

// The three queries has, writable and integer answer "no" or an empty optional, which callers can
// take as a feature that is not there. Members that would have to deliver or change something
// throw instead.
bool NodeMap::has(const std::string&) const { return false; }
bool NodeMap::writable(const std::string&) const { return false; }
std::string NodeMap::get(const std::string&) const { throw FeatureUnavailable(); }
void NodeMap::set(const std::string&, const std::string&) { throw FeatureUnavailable(); }
void NodeMap::execute(const std::string&) { throw FeatureUnavailable(); }
void NodeMap::apply(const std::string&) { throw FeatureUnavailable(); }
std::optional<int64_t> NodeMap::integer(const std::string&) const { return std::nullopt; }
void NodeMap::print(bool, FILE*) const { throw FeatureUnavailable(); }
void NodeMap::describe(const std::string&, FILE*) const { throw FeatureUnavailable(); }
std::vector<FeatureInfo> NodeMap::features() const { throw FeatureUnavailable(); }
size_t NodeMap::save(const std::string&) const { throw FeatureUnavailable(); }
std::vector<std::string> NodeMap::load(const std::string&) { throw FeatureUnavailable(); }

} // namespace grab
