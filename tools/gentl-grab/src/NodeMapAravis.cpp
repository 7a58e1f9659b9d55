// The node map over Aravis's GenApi engine, built over one GenTL port by
// genapi-port.
#include "NodeMap.h"

#include "Description.h"
#include "FailureText.h"
#include "Options.h"
#include "PersistenceFile.h"

#include <genapi-port/PortNodeMap.h>

#include <arv.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace grab {

namespace {

// Throws FeatureError with the text of a GError, which it frees.
void raise(GError* error, const std::string& context)
{
    // Callers pass the error of each engine call straight in, so null means the call succeeded and
    // nothing happens.
    if (error == nullptr)
        return;
    // The text is copied before the error is freed, since error->message dies with it.
    const std::string text = context + ": " + error->message;
    g_error_free(error);
    throw FeatureError(text);
}

// The default covers the undefined mode as well, so a node without a known mode reads as NA.
const char* accessText(ArvGcAccessMode mode)
{
    switch (mode) {
    case ARV_GC_ACCESS_MODE_RO: return "RO";
    case ARV_GC_ACCESS_MODE_WO: return "WO";
    case ARV_GC_ACCESS_MODE_RW: return "RW";
    default: return "NA";
    }
}

// The precision counts significant digits, not decimals: 1234567 gives "1.23457e+06" with 6 digits
// and "1234567" with 9. Values shown to a reader use 6; ranges and saved files use 9 to lose less.
std::string formatDouble(double value, int precision)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    return text;
}

std::string lowerCase(std::string text)
{
    // tolower is undefined for a negative char, so each byte passes through unsigned char first.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Integers as their representation asks: IPv4 and MAC addresses dotted and
// colon-separated, hexadecimal numbers with 0x, others in decimal.
std::string formatInteger(int64_t value, ArvGcRepresentation representation)
{
    // The shifts and masks below work on the unsigned bits, so a negative value brings no sign
    // extension with it. For an IPv4 address the highest of the low four bytes comes first:
    // 0x01020304 prints as 1.2.3.4.
    const auto bits = static_cast<uint64_t>(value);
    char text[64];
    switch (representation) {
    case ARV_GC_REPRESENTATION_IPV4_ADDRESS:
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(bits >> 24 & 0xff),
                      unsigned(bits >> 16 & 0xff), unsigned(bits >> 8 & 0xff),
                      unsigned(bits & 0xff));
        return text;
    case ARV_GC_REPRESENTATION_MAC_ADDRESS:
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x",
                      unsigned(bits >> 40 & 0xff), unsigned(bits >> 32 & 0xff),
                      unsigned(bits >> 24 & 0xff), unsigned(bits >> 16 & 0xff),
                      unsigned(bits >> 8 & 0xff), unsigned(bits & 0xff));
        return text;
    case ARV_GC_REPRESENTATION_HEX_NUMBER:
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(bits));
        return text;
    default:
        return std::to_string(value);
    }
}

// A dotted IPv4 address as the integer an IPV4Address feature holds.
bool parseIPv4(const std::string& text, int64_t& value)
{
    unsigned parts[4];
    char tail = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3],
                    &tail) != 4)
        return false;
    // The parts are shifted in from the left, so 1, 2, 3, 4 become 0x01020304, the order
    // formatInteger prints. On a part above 255 the result is left half built; the caller must not
    // use it after false.
    value = 0;
    for (unsigned part : parts) {
        if (part > 255)
            return false;
        value = value << 8 | part;
    }
    return true;
}

// A feature node's name; empty for a node that has none (a StructReg,
// whose entries carry the names).
std::string nameOf(ArvGcFeatureNode* node)
{
    const char* name = arv_gc_feature_node_get_name(node);
    return name != nullptr ? name : "";
}

// Accepts a whole decimal or 0x number with an optional sign, and refuses trailing characters,
// overflow and leading space. The value may be written even when the result is false.
bool parseInteger(const std::string& text, int64_t& value)
{
    if (text.empty())
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const bool negative = text[0] == '-';
    const size_t sign = negative ? 1 : 0;
    // The base is chosen here rather than left to strtoll's base 0, which would read "010" as
    // octal 8; here it is 10. The sign is skipped first, so "-0x10" is -16. A bare "0x" is too
    // short to count as hex, is parsed as decimal, stops at the x and fails.
    const bool isHex = text.size() > 2 + sign && text[sign] == '0' &&
                       (text[sign + 1] == 'x' || text[sign + 1] == 'X');
    value = std::strtoll(begin, &end, isHex ? 16 : 10);
    // errno was cleared before the call because strtoll sets it on overflow but never resets it.
    // The space test is needed because strtoll skips leading blanks silently.
    return errno == 0 && *end == '\0' && !std::isspace(static_cast<unsigned char>(text[0]));
}

bool parseDouble(const std::string& text, double& value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // strtod also accepts "inf" and "nan", which would slip through a range comparison in the NaN
    // case, so isfinite refuses both.
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

// Edit distance with adjacent transpositions, letters compared without case:
// "Widht" and "width" are both close to "Width".
size_t editDistance(const std::string& a, const std::string& b)
{
    const size_t n = a.size();
    const size_t m = b.size();
    // d[i][j] is the cost of turning the first i letters of a into the first j of b. Row 0 and
    // column 0 are pure insertions and deletions, hence the plain counts filled in first.
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1, 0));
    for (size_t i = 0; i <= n; ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= m; ++j)
        d[0][j] = j;
    auto same = [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    };
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = 1; j <= m; ++j) {
            const size_t cost = same(a[i - 1], b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap of two neighbours costs 1 where two substitutions would cost 2. For "Widht"
            // and "Width" the last cell takes d[3][3] + 1 = 1. The i > 1 and j > 1 tests keep the
            // look two cells back inside the table.
            if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

} // namespace

// The engine is linked into this build of the class, so there is nothing left to load or to fail.
bool NodeMap::available()
{
    return true;
}

// The state behind NodeMap. Const methods of NodeMap still change it through impl_, since reading
// a value clears portFailure; no lock guards that, so calls on one map must come one at a time.
struct NodeMap::Impl {
    std::unique_ptr<genapiport::PortNodeMap> map;
    // Taken from map in the constructor and used as a plain pointer; nothing here releases it.
    ArvGc* gc = nullptr;

    // The last port access that failed under the engine, so that its GError
    // can be told in words: a refused write, a failed read, a silent camera.
    struct PortFailure {
        // The name of the port function that failed. set() compares it with "GCWritePort" to tell
        // a refused write from a failed read.
        std::string function;
        GC_ERROR code = GC_ERR_SUCCESS;
        std::string reason;
    };
    // Filled by the check callback installed in the constructor and cleared just before an engine
    // call whose error goes to fail(). Without the clearing, an old port failure would be blamed
    // for a later, unrelated error.
    std::optional<PortFailure> portFailure;

    // For a GError of an engine call begun after portFailure was cleared:
    // the words `told` gives for a port failure under it, else the engine's
    // text with `context`.
    void fail(GError* error, const std::string& context,
              const std::function<std::string(const PortFailure&)>& told)
    {
        // The GError alone decides whether the call failed. A port failure recorded during a call
        // that returned no error is ignored.
        if (error == nullptr)
            return;
        // The port's own code and reason say more than the engine's text, so the GError is dropped
        // in their favour. It is freed before the throw, as nothing further up knows of it.
        if (portFailure) {
            g_error_free(error);
            throw FeatureError(told(*portFailure));
        }
        raise(error, context);
    }
    void failRead(GError* error, const std::string& name)
    {
        fail(error, "cannot read " + name, [&](const PortFailure& failure) {
            return featureReadFailure(name, failure.code, failure.reason);
        });
    }

    // The lookup that get, set, execute and describe go through, so an unknown name gives the same
    // message in each. It never returns null.
    ArvGcFeatureNode* feature(const std::string& name) const
    {
        ArvGcNode* node = arv_gc_get_node(gc, name.c_str());
        // Enumeration entries are feature nodes to Aravis too, but they are choices of a feature
        // and not something to read or set by themselves, so they count as unknown names.
        if (node == nullptr || !ARV_IS_GC_FEATURE_NODE(node) || ARV_IS_GC_ENUM_ENTRY(node))
            throw FeatureError("no feature '" + name + "' in the node map" + suggestions(name));
        return ARV_GC_FEATURE_NODE(node);
    }

    // "; did you mean A or B?" with the feature names nearest to a misspelt
    // one (at most three), when one is near enough: a third of its letters
    // changed at most, and never more than two.
    std::string suggestions(const std::string& name) const
    {
        // A four-letter name allows max(1, 4 / 3) = 1 edit, an eleven-letter one min(2, 11 / 3) =
        // 2. The lower bound of 1 lets even very short names get a suggestion.
        const size_t limit = std::min<size_t>(2, std::max<size_t>(1, name.size() / 3));
        // Starting one above the limit makes the first candidate within the limit the new best,
        // while one at exactly limit + 1 equals best but is still kept out by the second test
        // below.
        size_t best = limit + 1;
        std::vector<std::string> nearest;
        // The search runs over the children of the document's root element instead of the category
        // tree, so features that no category lists can be suggested as well.
        ArvDomElement* root = arv_dom_document_get_document_element(ARV_DOM_DOCUMENT(gc));
        for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(root));
             child != nullptr; child = arv_dom_node_get_next_sibling(child)) {
            if (!ARV_IS_GC_FEATURE_NODE(child) || ARV_IS_GC_ENUM_ENTRY(child))
                continue;
            const std::string candidate = nameOf(ARV_GC_FEATURE_NODE(child));
            if (candidate.empty())
                continue;
            const size_t distance = editDistance(name, candidate);
            // A closer name throws away the ones collected so far; names at the same distance are
            // then added up to three, in the document's order.
            if (distance < best) {
                best = distance;
                nearest.clear();
            }
            if (distance == best && distance <= limit && nearest.size() < 3)
                nearest.push_back(candidate);
        }
        if (nearest.empty())
            return "";
        std::string text = "; did you mean " + nearest.front();
        // The last name is joined by "or" and the ones before it by a comma, giving "A or B" and
        // "A, B or C".
        for (size_t i = 1; i < nearest.size(); ++i)
            text += (i + 1 == nearest.size() ? " or " : ", ") + nearest[i];
        return text + "?";
    }

    // Looks for the Streamable property among the node's direct children. A node without one
    // counts as not streamable, so save() leaves it out.
    static bool streamable(ArvGcNode* node)
    {
        for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child != nullptr;
             child = arv_dom_node_get_next_sibling(child)) {
            if (ARV_IS_GC_PROPERTY_NODE(child) &&
                arv_gc_property_node_get_node_type(ARV_GC_PROPERTY_NODE(child)) ==
                    ARV_GC_PROPERTY_NODE_TYPE_STREAMABLE)
                return arv_gc_property_node_get_streamable(ARV_GC_PROPERTY_NODE(child),
                                                           ARV_GC_STREAMABLE_NO) ==
                       ARV_GC_STREAMABLE_YES;
        }
        return false;
    }

    // Why the feature cannot be written now, or empty when it can.
    std::string notWritable(ArvGcFeatureNode* node) const
    {
        // The tests go from the most basic reason to the most specific, and the first that applies
        // is told. set() and execute() call this before touching the feature, so the refusal comes
        // in words instead of as an engine error.
        GError* error = nullptr;
        const std::string name = nameOf(node);
        // An error while asking counts as a no. Both early returns free the error, so it is null
        // again for each later call, as GLib requires of an error argument.
        if (!arv_gc_feature_node_is_implemented(node, &error) || error != nullptr) {
            if (error != nullptr)
                g_error_free(error);
            return name + " is not implemented";
        }
        if (!arv_gc_feature_node_is_available(node, &error) || error != nullptr) {
            if (error != nullptr)
                g_error_free(error);
            return name + " is not available now";
        }
        // This is the actual mode, which can be narrower than the one the description declares. RO
        // is the one mode refused here; an undefined mode goes on to the lock test.
        const ArvGcAccessMode mode = arv_gc_feature_node_get_actual_access_mode(node);
        if (mode == ARV_GC_ACCESS_MODE_RO)
            return name + " is read-only (access mode RO)";
        // Unlike the tests above, a lock that cannot be read does not refuse the feature: the
        // error is dropped and the node is reported as writable as far as is known.
        const bool locked = arv_gc_feature_node_is_locked(node, &error);
        if (error != nullptr)
            g_error_free(error);
        else if (locked)
            return name + " is locked (read-only while its lock, such as TLParamsLocked, is set)";
        return "";
    }

    // Reads the feature and returns text in the form set() takes for enumerations, booleans,
    // strings and floats. Throws FeatureError when the read fails. The precision matters for
    // floats alone.
    std::string value(ArvGcFeatureNode* node, int precision = 6)
    {
        // Must come before the engine call, so that failRead sees a port failure of this read and
        // not of an earlier one.
        portFailure.reset();
        GError* error = nullptr;
        std::string text;
        const std::string name = nameOf(node);
        if (ARV_IS_GC_CATEGORY(node)) {
            return "(category)";
        } else if (ARV_IS_GC_COMMAND(node)) {
            // The order of these tests matters: Aravis enumerations also answer to the integer
            // interface, so testing for an integer first would give a number in place of the entry
            // name.
            return "(command)";
        } else if (ARV_IS_GC_ENUMERATION(node)) {
            const char* s = arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node), &error);
            text = s != nullptr ? s : "";
        } else if (ARV_IS_GC_BOOLEAN(node)) {
            text = arv_gc_boolean_get_value(ARV_GC_BOOLEAN(node), &error) ? "true" : "false";
        } else if (ARV_IS_GC_STRING(node)) {
            const char* s = arv_gc_string_get_value(ARV_GC_STRING(node), &error);
            text = s != nullptr ? s : "";
        } else if (ARV_IS_GC_FLOAT(node)) {
            text = formatDouble(arv_gc_float_get_value(ARV_GC_FLOAT(node), &error), precision);
        } else if (ARV_IS_GC_INTEGER(node)) {
            const gint64 number = arv_gc_integer_get_value(ARV_GC_INTEGER(node), &error);
            text = formatInteger(number, arv_gc_integer_get_representation(ARV_GC_INTEGER(node)));
        } else {
            const char* s = arv_gc_feature_node_get_value_as_string(node, &error);
            text = s != nullptr ? s : "";
        }
        // Checked once for all branches. After a failed read the text holds only a placeholder
        // such as "false" or "0", and the throw keeps it from reaching the caller.
        failRead(error, name);
        return text;
    }

    // The names of the entries that can be chosen now. One that is unavailable, or whose
    // availability cannot be read, is left out, so set() refuses it just like a name that does not
    // exist.
    std::vector<std::string> entries(ArvGcEnumeration* enumeration) const
    {
        std::vector<std::string> names;
        for (const GSList* item = arv_gc_enumeration_get_entries(enumeration); item != nullptr;
             item = item->next) {
            ArvGcFeatureNode* entry = ARV_GC_FEATURE_NODE(item->data);
            GError* error = nullptr;
            const bool available = arv_gc_feature_node_is_available(entry, &error);
            if (error != nullptr)
                g_error_free(error);
            else if (available)
                names.emplace_back(nameOf(entry));
        }
        // Aravis keeps the entries last first; the description's order reads better.
        std::reverse(names.begin(), names.end());
        return names;
    }

    // Checks kind, writability and value first and writes last, so a value refused by these checks
    // never reaches the device. Each branch clears portFailure right before its write, after the
    // reads of ranges and entries, so those reads leave nothing behind for fail() to misreport.
    void set(ArvGcFeatureNode* node, const std::string& text)
    {
        const std::string name = nameOf(node);
        if (ARV_IS_GC_CATEGORY(node))
            throw FeatureError(name + " is a category, not a value");
        if (ARV_IS_GC_COMMAND(node))
            throw FeatureError(name + " is a command: give " + name + " alone to execute it");
        if (const std::string why = notWritable(node); !why.empty())
            throw FeatureError("cannot set " + name + ": " + why);
        GError* error = nullptr;
        // Stays empty for anything but integers and floats. It is passed to featureWriteFailure,
        // so that a write the device refuses can be told together with the range the description
        // gives.
        std::string allowed; // the description's range of a number
        if (ARV_IS_GC_ENUMERATION(node)) {
            const auto names = entries(ARV_GC_ENUMERATION(node));
            bool known = false;
            std::string list;
            for (const std::string& entry : names) {
                // Entry names must match exactly, case included, whereas booleans below are
                // compared in lower case. The list is built in the same pass for the error
                // message.
                known = known || entry == text;
                list += (list.empty() ? "" : ", ") + entry;
            }
            if (!known)
                throw FeatureError(name + " has no entry '" + text + "'; entries: " + list);
            portFailure.reset();
            arv_gc_enumeration_set_string_value(ARV_GC_ENUMERATION(node), text.c_str(), &error);
        } else if (ARV_IS_GC_BOOLEAN(node)) {
            const std::string lower = lowerCase(text);
            bool value = false;
            if (lower == "true" || lower == "1" || lower == "on")
                value = true;
            else if (lower != "false" && lower != "0" && lower != "off")
                throw FeatureError(name + " is a boolean: give true or false, not '" + text + "'");
            portFailure.reset();
            arv_gc_boolean_set_value(ARV_GC_BOOLEAN(node), value, &error);
        } else if (ARV_IS_GC_STRING(node)) {
            const gint64 maximum = arv_gc_string_get_max_length(ARV_GC_STRING(node), &error);
            raise(error, "cannot read the length of " + name);
            // A maximum of 0 or less is taken as no limit. The length is counted in bytes, so a
            // UTF-8 letter outside ASCII counts more than once.
            if (maximum > 0 && static_cast<gint64>(text.size()) > maximum)
                throw FeatureError(name + " holds at most " + std::to_string(maximum) +
                                   " characters, '" + text + "' has " +
                                   std::to_string(text.size()));
            portFailure.reset();
            arv_gc_string_set_value(ARV_GC_STRING(node), text.c_str(), &error);
        } else if (ARV_IS_GC_FLOAT(node)) {
            double value = 0;
            if (!parseDouble(text, value))
                throw FeatureError(name + " is a float: '" + text + "' is not a number");
            ArvGcFloat* f = ARV_GC_FLOAT(node);
            const double minimum = arv_gc_float_get_min(f, &error);
            // raise() does nothing on success and throws otherwise, so error is known to be null
            // when the next engine call receives it.
            raise(error, "cannot read the range of " + name);
            const double maximum = arv_gc_float_get_max(f, &error);
            raise(error, "cannot read the range of " + name);
            // Both ends belong to the range. The bounds are read from the engine at each set,
            // because they may depend on other features, as OffsetX does on Width.
            if (value < minimum || value > maximum)
                throw FeatureError(name + " " + text + " is out of range " +
                                   formatDouble(minimum, 9) + " to " + formatDouble(maximum, 9));
            allowed = formatDouble(minimum, 9) + ".." + formatDouble(maximum, 9);
            portFailure.reset();
            arv_gc_float_set_value(f, value, &error);
        } else if (ARV_IS_GC_INTEGER(node)) {
            int64_t value = 0;
            ArvGcInteger* i = ARV_GC_INTEGER(node);
            const bool address =
                arv_gc_integer_get_representation(i) == ARV_GC_REPRESENTATION_IPV4_ADDRESS;
            if (!parseInteger(text, value) && !(address && parseIPv4(text, value)))
                throw FeatureError(name + " is an integer: '" + text + "' is not a number");
            const gint64 minimum = arv_gc_integer_get_min(i, &error);
            raise(error, "cannot read the range of " + name);
            const gint64 maximum = arv_gc_integer_get_max(i, &error);
            raise(error, "cannot read the range of " + name);
            const gint64 increment = arv_gc_integer_get_inc(i, &error);
            raise(error, "cannot read the increment of " + name);
            if (value < minimum || value > maximum)
                throw FeatureError(name + " " + text + " is out of range " +
                                   std::to_string(minimum) + " to " + std::to_string(maximum));
            // Steps count from the minimum, not from zero. With minimum 16 and increment 8, 24
            // passes as (24 - 16) % 8 = 0, while 20 is refused with remainder 4. The test for an
            // increment above 1 also keeps a zero increment from being used as a divisor.
            if (increment > 1 && (value - minimum) % increment != 0)
                throw FeatureError(name + " " + text + " is not " + std::to_string(minimum) +
                                   " plus a multiple of " + std::to_string(increment));
            allowed = std::to_string(minimum) + ".." + std::to_string(maximum);
            portFailure.reset();
            arv_gc_integer_set_value(i, value, &error);
        } else {
            // Other kinds of node have no checks of their own here; the engine parses the text and
            // reports what it does not accept.
            portFailure.reset();
            arv_gc_feature_node_set_value_from_string(node, text.c_str(), &error);
        }
        fail(error, "cannot set " + name + " to '" + text + "'", [&](const PortFailure& failure) {
            // Setting a feature can involve register reads as well as the write, so the wording
            // follows the port function that actually failed.
            return failure.function == "GCWritePort"
                       ? featureWriteFailure(name, text, failure.code, failure.reason, allowed)
                       : featureReadFailure(name, failure.code, failure.reason);
        });
    }

    // Whether a range is all that a register of 8 to 64 bits holds, as a
    // description without Min and Max gives: no range worth showing.
    static bool wholeSpan(gint64 minimum, gint64 maximum)
    {
        if (minimum == G_MININT64 && maximum == G_MAXINT64)
            return true;
        const auto top = static_cast<uint64_t>(maximum);
        // A number made of ones only shares no bit with its successor: 0xffff & 0x10000 is 0, but
        // 1000 & 1001 is 1000. The unsigned copy keeps top + 1 from overflowing at the largest
        // maximum.
        const bool allOnes = maximum >= 0xff && (top & (top + 1)) == 0;
        // Accepts the unsigned and the signed form: 0..65535, or -32768..32767 where -32767 - 1 is
        // the minimum. A range such as 1..65535 is a real limit and stays visible.
        return allOnes && (minimum == 0 || minimum == -maximum - 1);
    }

    // " range MIN..MAX" (", step N" for an increment above 1) of a number
    // whose description gives a range; empty for other features.
    static std::string range(ArvGcNode* node)
    {
        GError* error = nullptr;
        std::string text;
        if (ARV_IS_GC_INTEGER(node) && !ARV_IS_GC_ENUMERATION(node)) {
            ArvGcInteger* i = ARV_GC_INTEGER(node);
            const gint64 minimum = arv_gc_integer_get_min(i, &error);
            // Once a call has failed the next ones are skipped, because GLib does not allow an
            // error that is already set to be passed on. The fallback values are never shown, as
            // the text is built only without an error.
            const gint64 maximum = error == nullptr ? arv_gc_integer_get_max(i, &error) : 0;
            const gint64 increment = error == nullptr ? arv_gc_integer_get_inc(i, &error) : 1;
            const ArvGcRepresentation r = arv_gc_integer_get_representation(i);
            if (error == nullptr && !wholeSpan(minimum, maximum) &&
                r != ARV_GC_REPRESENTATION_IPV4_ADDRESS && r != ARV_GC_REPRESENTATION_MAC_ADDRESS) {
                text = " range " + formatInteger(minimum, r) + ".." + formatInteger(maximum, r);
                if (increment > 1)
                    text += ", step " + std::to_string(increment);
            }
        } else if (ARV_IS_GC_FLOAT(node)) {
            ArvGcFloat* f = ARV_GC_FLOAT(node);
            const double minimum = arv_gc_float_get_min(f, &error);
            const double maximum = error == nullptr ? arv_gc_float_get_max(f, &error) : 0;
            // One bound tighter than the limits of a double is enough to show both. A float with
            // neither is treated as having no range.
            if (error == nullptr && (minimum > -G_MAXDOUBLE || maximum < G_MAXDOUBLE))
                text = " range " + formatDouble(minimum, 9) + ".." + formatDouble(maximum, 9);
        }
        // A range that cannot be read is simply left out of the line; the feature itself is still
        // listed.
        if (error != nullptr)
            g_error_free(error);
        return text;
    }

    // The lines of a category's features; a category without any is left out.
    std::string print(ArvGcNode* category, bool all, int depth)
    {
        // Two spaces per level. NodeMap::print starts at depth 1, which puts the top categories
        // just under the "Root" line it writes itself.
        const std::string indent(static_cast<size_t>(depth) * 2, ' ');
        std::string lines;
        for (const GSList* item = arv_gc_category_get_features(ARV_GC_CATEGORY(category));
             item != nullptr; item = item->next) {
            const char* name = static_cast<const char*>(item->data);
            ArvGcNode* node = arv_gc_get_node(gc, name);
            if (node == nullptr || !ARV_IS_GC_FEATURE_NODE(node))
                continue;
            ArvGcFeatureNode* feature = ARV_GC_FEATURE_NODE(node);
            const ArvGcVisibility visibility = arv_gc_feature_node_get_visibility(feature);
            // A feature without a stated visibility is treated as a Beginner one. The test covers
            // categories too, so without `all` an Expert category hides everything below it,
            // whatever the visibility of its features.
            if (!all && visibility != ARV_GC_VISIBILITY_BEGINNER &&
                visibility != ARV_GC_VISIBILITY_UNDEFINED)
                continue;
            GError* error = nullptr;
            const bool implemented = arv_gc_feature_node_is_implemented(feature, &error);
            if (error != nullptr) {
                g_error_free(error);
                // The error is cleared as well as freed, because the availability call below takes
                // the same variable and must find it null.
                error = nullptr;
            }
            const bool available =
                implemented && arv_gc_feature_node_is_available(feature, &error);
            if (error != nullptr)
                g_error_free(error);
            if (!all && !available)
                continue;
            if (ARV_IS_GC_CATEGORY(node)) {
                // The inner lines are made before the category's own, since whether the heading
                // appears depends on them: without `all`, a category with nothing to show would be
                // a bare title.
                const std::string inner = print(node, all, depth + 1);
                if (all || !inner.empty())
                    lines += indent + name + "\n" + inner;
                continue;
            }
            std::string line = indent + name;
            if (!available) {
                line += " (not available)";
            } else if (ARV_IS_GC_COMMAND(node)) {
                line += " (command)";
            } else {
                try {
                    line += " = " + value(feature);
                } catch (const FeatureError& failure) {
                    // A feature that fails to read gets the reason in place of its value, so one
                    // bad register does not end the listing.
                    line += " (" + std::string(failure.what()) + ")";
                }
                // Enumerations are excluded by name because they pass the integer test too, and a
                // unit makes no sense for them.
                const char* unit = ARV_IS_GC_FLOAT(node) ? arv_gc_float_get_unit(ARV_GC_FLOAT(node))
                                   : ARV_IS_GC_INTEGER(node) && !ARV_IS_GC_ENUMERATION(node)
                                       ? arv_gc_integer_get_unit(ARV_GC_INTEGER(node))
                                       : nullptr;
                if (unit != nullptr && *unit != '\0')
                    line += std::string(" ") + unit;
            }
            line += std::string("  [") + accessText(arv_gc_feature_node_get_actual_access_mode(feature)) + "]";
            if (available && !ARV_IS_GC_COMMAND(node))
                line += range(node);
            if (available && ARV_IS_GC_ENUMERATION(node)) {
                std::string list;
                for (const std::string& entry : entries(ARV_GC_ENUMERATION(node)))
                    list += (list.empty() ? "" : ", ") + entry;
                line += " {" + list + "}";
            }
            lines += line + "\n";
        }
        return lines;
    }
};

NodeMap::NodeMap(const Producer& producer, PORT_HANDLE port) : impl_(std::make_unique<Impl>())
{
    // The port functions are adjusted before the map is built, so that failures are recorded from
    // the first read of the description on.
    genapiport::PortFunctions functions = portFunctions(producer);
    Impl* impl = impl_.get();
    // The callback keeps a reference to the producer, which must therefore outlive this map. It
    // holds the address of Impl and not of NodeMap; Impl sits on the heap and stays in place as
    // long as the map lives.
    functions.check = [&producer, impl](GC_ERROR code, const char* function) {
        try {
            producer.check(code, function);
        } catch (const GenTLError& error) {
            // Records the failure and lets the exception go on unchanged. The record is what
            // fail() later uses when the engine hands back a GError for the same call.
            impl->portFailure = Impl::PortFailure{function, code, error.reason()};
            throw;
        }
    };
    try {
        impl_->map = std::make_unique<genapiport::PortNodeMap>(functions, port);
    } catch (const genapiport::Error& error) {
        // Callers of the constructor know ToolError, so the library's own error type does not
        // leave this file from here.
        throw ToolError(error.what());
    }
    impl_->gc = impl_->map->gc();
    // With both policies on, Aravis itself reports values out of range and accesses against the
    // mode as a GError. This backs up the checks in Impl::set and notWritable.
    arv_gc_set_range_check_policy(impl_->gc, ARV_RANGE_CHECK_POLICY_ENABLE);
    arv_gc_set_access_check_policy(impl_->gc, ARV_ACCESS_CHECK_POLICY_ENABLE);
}

// Defined here because the header only declares Impl, and unique_ptr needs the complete type to
// delete it.
NodeMap::~NodeMap() = default;

bool NodeMap::has(const std::string& name) const
{
    ArvGcNode* node = arv_gc_get_node(impl_->gc, name.c_str());
    // The same test as in Impl::feature, answered with false instead of a throw. The two must
    // agree, as writable() and apply() call feature() after has() said yes.
    return node != nullptr && ARV_IS_GC_FEATURE_NODE(node) && !ARV_IS_GC_ENUM_ENTRY(node);
}

bool NodeMap::writable(const std::string& name) const
{
    // has() comes first so that an unknown name gives false; feature() alone would throw.
    return has(name) && impl_->notWritable(impl_->feature(name)).empty();
}

std::string NodeMap::get(const std::string& name) const
{
    return impl_->value(impl_->feature(name));
}

void NodeMap::set(const std::string& name, const std::string& value)
{
    impl_->set(impl_->feature(name), value);
}

void NodeMap::execute(const std::string& name)
{
    ArvGcFeatureNode* node = impl_->feature(name);
    if (!ARV_IS_GC_COMMAND(node))
        throw FeatureError(name + " is not a command: give " + name + "=VALUE to set it");
    // Checked before the engine is called, so a locked or unavailable command is refused with its
    // reason.
    if (const std::string why = impl_->notWritable(node); !why.empty())
        throw FeatureError("cannot execute " + name + ": " + why);
    GError* error = nullptr;
    impl_->portFailure.reset();
    arv_gc_command_execute(ARV_GC_COMMAND(node), &error);
    impl_->fail(error, "cannot execute " + name, [&](const Impl::PortFailure& failure) {
        return commandFailure(name, failure.code, failure.reason);
    });
}

void NodeMap::apply(const std::string& assignment)
{
    // The split is at the first equals sign, so a value may contain more of them: "A=b=c" sets A
    // to "b=c". "A=" sets an empty value, and no spaces are trimmed.
    const auto equals = assignment.find('=');
    if (equals == std::string::npos) {
        // A value feature named alone is a value left out, not a command.
        if (has(assignment)) {
            ArvGcFeatureNode* node = impl_->feature(assignment);
            if (!ARV_IS_GC_COMMAND(node) && !ARV_IS_GC_CATEGORY(node))
                throw UsageError(assignment + " needs a value: give " + assignment + "=VALUE");
        }
        // Unknown names arrive here too and fail in Impl::feature with its suggestions; a category
        // is refused by execute() as not being a command.
        execute(assignment);
    } else {
        set(assignment.substr(0, equals), assignment.substr(equals + 1));
    }
}

std::optional<int64_t> NodeMap::integer(const std::string& name) const
{
    ArvGcNode* node = arv_gc_get_node(impl_->gc, name.c_str());
    // An enumeration passes this test as well and yields its number, where get() would give the
    // entry name.
    if (node == nullptr || !ARV_IS_GC_INTEGER(node))
        return std::nullopt;
    GError* error = nullptr;
    const gint64 value = arv_gc_integer_get_value(ARV_GC_INTEGER(node), &error);
    // A failed read looks the same as a missing feature to the caller. Code that needs the reason
    // has to use get(), which throws it.
    if (error != nullptr) {
        g_error_free(error);
        return std::nullopt;
    }
    return value;
}

void NodeMap::describe(const std::string& name, FILE* out) const
{
    ArvGcFeatureNode* node = impl_->feature(name);
    ArvGcNode* gcNode = ARV_GC_NODE(node);
    // Rows are collected first and printed at the end, so a throw on the way leaves no
    // half-written description in the output.
    std::vector<std::pair<std::string, std::string>> rows;
    // Skips null and empty text, so an absent tooltip or unit leaves no empty row.
    auto add = [&](const char* label, const char* text) {
        if (text != nullptr && *text != '\0')
            rows.emplace_back(label, text);
    };
    // Enumeration is tested before Integer for the reason given in Impl::value. typeText() further
    // down repeats this chain for features(), so a new kind has to be added in both.
    const char* type = ARV_IS_GC_CATEGORY(gcNode)      ? "Category"
                       : ARV_IS_GC_COMMAND(gcNode)     ? "Command"
                       : ARV_IS_GC_ENUMERATION(gcNode) ? "Enumeration"
                       : ARV_IS_GC_BOOLEAN(gcNode)     ? "Boolean"
                       : ARV_IS_GC_STRING(gcNode)      ? "String"
                       : ARV_IS_GC_FLOAT(gcNode)       ? "Float"
                       : ARV_IS_GC_INTEGER(gcNode)     ? "Integer"
                                                       : "Node";
    add("Type", type);
    add("Display name", arv_gc_feature_node_get_display_name(node));
    add("Tooltip", arv_gc_feature_node_get_tooltip(node));
    add("Description", arv_gc_feature_node_get_description(node));
    // Indexed by Aravis's visibility value, which runs from Invisible at 0 to Beginner at 3, so
    // the order must stay. The undefined value lies below 0 and is caught by the range test that
    // guards the lookup.
    static const char* const visibilities[] = {"Invisible", "Guru", "Expert", "Beginner"};
    const ArvGcVisibility visibility = arv_gc_feature_node_get_visibility(node);
    add("Visibility", visibility >= ARV_GC_VISIBILITY_INVISIBLE &&
                              visibility <= ARV_GC_VISIBILITY_BEGINNER
                          ? visibilities[visibility]
                          : "Beginner");
    add("Access", accessText(arv_gc_feature_node_get_actual_access_mode(node)));
    const std::string why = impl_->notWritable(node);
    if (!why.empty() && !ARV_IS_GC_CATEGORY(gcNode))
        rows.emplace_back("Writable", "no: " + why);
    add("Streamable", Impl::streamable(gcNode) ? "yes" : "no");
    GError* error = nullptr;
    // The calls below share one error variable, and GLib wants it null at each call. An unreadable
    // bound is not a reason to give up the whole description.
    auto drop = [&] {
        if (error != nullptr)
            g_error_free(error);
        error = nullptr;
    };
    if (ARV_IS_GC_ENUMERATION(gcNode)) {
        std::string list;
        for (const std::string& entry : impl_->entries(ARV_GC_ENUMERATION(gcNode)))
            list += (list.empty() ? "" : ", ") + entry;
        rows.emplace_back("Entries", list);
    } else if (ARV_IS_GC_INTEGER(gcNode)) {
        ArvGcInteger* i = ARV_GC_INTEGER(gcNode);
        const ArvGcRepresentation r = arv_gc_integer_get_representation(i);
        const gint64 minimum = arv_gc_integer_get_min(i, &error);
        drop();
        const gint64 maximum = arv_gc_integer_get_max(i, &error);
        drop();
        const gint64 increment = arv_gc_integer_get_inc(i, &error);
        drop();
        rows.emplace_back("Range", formatInteger(minimum, r) + " to " + formatInteger(maximum, r) +
                                       ", increment " + std::to_string(increment));
        add("Unit", arv_gc_integer_get_unit(i));
    } else if (ARV_IS_GC_FLOAT(gcNode)) {
        ArvGcFloat* f = ARV_GC_FLOAT(gcNode);
        const double minimum = arv_gc_float_get_min(f, &error);
        drop();
        const double maximum = arv_gc_float_get_max(f, &error);
        drop();
        rows.emplace_back("Range", formatDouble(minimum, 9) + " to " + formatDouble(maximum, 9));
        add("Unit", arv_gc_float_get_unit(f));
    }
    if (!ARV_IS_GC_CATEGORY(gcNode) && !ARV_IS_GC_COMMAND(gcNode)) {
        try {
            rows.emplace_back("Value", impl_->value(node));
        } catch (const FeatureError& failure) {
            // The failure text takes the place of the value, so the other rows are still printed.
            rows.emplace_back("Value", failure.what());
        }
    }
    std::fprintf(out, "%s\n", name.c_str());
    for (const auto& [label, text] : rows)
        std::fprintf(out, "  %-13s %s\n", (label + ":").c_str(), text.c_str());
}

void NodeMap::print(bool all, FILE* out) const
{
    std::fprintf(out, "Root\n%s", impl_->print(arv_gc_get_node(impl_->gc, "Root"), all, 1).c_str());
}

size_t NodeMap::save(const std::string& path) const
{
    // All values are read before the file is written. A value that cannot be read throws from
    // here, and writePersistenceFile is then never reached.
    std::vector<std::pair<std::string, std::string>> values;
    ArvDomElement* root = arv_dom_document_get_document_element(ARV_DOM_DOCUMENT(impl_->gc));
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(root)); child != nullptr;
         child = arv_dom_node_get_next_sibling(child)) {
        // Categories and commands hold no value, and entries belong to their enumeration. Like
        // suggestions(), this walks the document and not the category tree, so a Streamable
        // feature is saved even if no category lists it.
        if (!ARV_IS_GC_FEATURE_NODE(child) || ARV_IS_GC_CATEGORY(child) ||
            ARV_IS_GC_COMMAND(child) || ARV_IS_GC_ENUM_ENTRY(child) ||
            !Impl::streamable(ARV_GC_NODE(child)))
            continue;
        ArvGcFeatureNode* feature = ARV_GC_FEATURE_NODE(child);
        if (nameOf(feature).empty())
            continue;
        // Nine digits instead of the usual six, so that a float changes less on its way through
        // the file: 12345.678 would otherwise be saved as 12345.7.
        values.emplace_back(nameOf(feature), impl_->value(feature, 9));
    }
    std::string device = "unknown device";
    if (has("DeviceVendorName") && has("DeviceModelName")) {
        try {
            // The name is assigned only after both reads succeed. If either fails, the file is
            // still written with "unknown device".
            device = get("DeviceVendorName") + " -#- " + get("DeviceModelName");
        } catch (const FeatureError&) {
        }
    }
    writePersistenceFile(path, device, values);
    return values.size();
}

std::vector<std::string> NodeMap::load(const std::string& path)
{
    std::vector<PersistedValue> pending = readPersistenceFile(path);
    // Values whose range depends on another (OffsetX on Width) may fail
    // before that one is set: retry while each pass sets something.
    std::vector<std::string> applied;
    // With OffsetX listed before Width, the first pass may refuse OffsetX and set Width, and the
    // second then sets OffsetX. The names are returned in the order they were set: Width, OffsetX.
    while (!pending.empty()) {
        std::vector<PersistedValue> failed;
        std::string firstError;
        for (const PersistedValue& entry : pending) {
            try {
                set(entry.name, entry.value);
                applied.push_back(entry.name);
            } catch (const FeatureError& error) {
                // Only the first refusal of the current pass is kept, with the line it stands on
                // in the file. It is collected afresh each pass, so it describes a value that is
                // still failing.
                if (firstError.empty())
                    firstError = path + ":" + std::to_string(entry.line) + ": " + error.what();
                failed.push_back(entry);
            }
        }
        // A pass that sets nothing would repeat forever, so it ends the load. Values set in
        // earlier passes stay set; nothing is rolled back.
        if (failed.size() == pending.size())
            throw FeatureError(firstError);
        pending = std::move(failed);
    }
    return applied;
}

namespace {

// The type word of a feature node, as describe names it.
const char* typeText(ArvGcNode* node)
{
    return ARV_IS_GC_CATEGORY(node)      ? "Category"
           : ARV_IS_GC_COMMAND(node)     ? "Command"
           : ARV_IS_GC_ENUMERATION(node) ? "Enumeration"
           : ARV_IS_GC_BOOLEAN(node)     ? "Boolean"
           : ARV_IS_GC_STRING(node)      ? "String"
           : ARV_IS_GC_FLOAT(node)       ? "Float"
           : ARV_IS_GC_INTEGER(node)     ? "Integer"
                                         : "Node";
}

// Whether the node is implemented and available, errors counting as not.
bool usable(ArvGcFeatureNode* feature)
{
    GError* error = nullptr;
    bool yes = arv_gc_feature_node_is_implemented(feature, &error) && error == nullptr;
    if (error != nullptr)
        g_error_free(error);
    // The error is reset because it may have been freed just above. If the node is not
    // implemented, the && skips the availability call altogether.
    error = nullptr;
    yes = yes && arv_gc_feature_node_is_available(feature, &error) && error == nullptr;
    if (error != nullptr)
        g_error_free(error);
    return yes;
}

} // namespace

std::vector<FeatureInfo> NodeMap::features() const
{
    std::vector<FeatureInfo> list;
    // Shared by the whole walk, so a feature listed in two categories appears under the one
    // reached first.
    std::vector<std::string> seen;
    static const char* const visibilities[] = {"Invisible", "Guru", "Expert", "Beginner"};
    // Categories may nest deeply or, in a faulty description, in a loop: each
    // node is listed once and the walk stops at a fixed depth.
    auto walk = [&](auto& self, ArvGcNode* category, const std::string& parent, int depth) -> void {
        // The top level is depth 0, so features down to depth 16 are listed and anything deeper is
        // left out.
        if (depth > 16)
            return;
        for (const GSList* item = arv_gc_category_get_features(ARV_GC_CATEGORY(category));
             item != nullptr; item = item->next) {
            const char* name = static_cast<const char*>(item->data);
            ArvGcNode* node = arv_gc_get_node(impl_->gc, name);
            if (node == nullptr || !ARV_IS_GC_FEATURE_NODE(node) ||
                std::find(seen.begin(), seen.end(), name) != seen.end())
                continue;
            // Marked before the walk goes into a category, so a category that contains itself,
            // directly or through others, is not entered a second time.
            seen.emplace_back(name);
            ArvGcFeatureNode* feature = ARV_GC_FEATURE_NODE(node);
            FeatureInfo info;
            info.name = name;
            info.category = parent;
            info.depth = depth;
            info.type = typeText(node);
            auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
            info.displayName = text(arv_gc_feature_node_get_display_name(feature));
            info.tooltip = text(arv_gc_feature_node_get_tooltip(feature));
            const ArvGcVisibility visibility = arv_gc_feature_node_get_visibility(feature);
            info.visibility = visibility >= ARV_GC_VISIBILITY_INVISIBLE &&
                                      visibility <= ARV_GC_VISIBILITY_BEGINNER
                                  ? visibilities[visibility]
                                  : "Beginner";
            info.access = accessText(arv_gc_feature_node_get_actual_access_mode(feature));
            info.available = usable(feature);
            if (ARV_IS_GC_CATEGORY(node)) {
                // The category goes into the list before its contents, which gives the order
                // parent first. info is moved from here, so the recursion uses name.
                list.push_back(std::move(info));
                // A lambda cannot name itself, so it receives itself as the first argument; its
                // return type is spelled out for the same reason, as the recursive call comes
                // before it could be deduced.
                self(self, node, name, depth + 1);
                continue;
            }
            // Filled in for unavailable features too, where it carries the reason.
            info.notWritable = impl_->notWritable(feature);
            // An unavailable feature keeps its names, type and access, but its range, entries and
            // value are not read.
            if (info.available) {
                GError* error = nullptr;
                auto drop = [&] {
                    if (error != nullptr)
                        g_error_free(error);
                    error = nullptr;
                };
                if (ARV_IS_GC_ENUMERATION(node)) {
                    info.entries = impl_->entries(ARV_GC_ENUMERATION(node));
                } else if (ARV_IS_GC_INTEGER(node)) {
                    ArvGcInteger* i = ARV_GC_INTEGER(node);
                    // Bounds are plain decimal here whatever the representation, while info.value
                    // below follows it, for example as 0x10.
                    info.minimum = std::to_string(arv_gc_integer_get_min(i, &error));
                    drop();
                    info.maximum = std::to_string(arv_gc_integer_get_max(i, &error));
                    drop();
                    info.increment = std::to_string(arv_gc_integer_get_inc(i, &error));
                    drop();
                    info.unit = text(arv_gc_integer_get_unit(i));
                } else if (ARV_IS_GC_FLOAT(node)) {
                    ArvGcFloat* f = ARV_GC_FLOAT(node);
                    info.minimum = formatDouble(arv_gc_float_get_min(f, &error), 9);
                    drop();
                    info.maximum = formatDouble(arv_gc_float_get_max(f, &error), 9);
                    drop();
                    info.unit = text(arv_gc_float_get_unit(f));
                }
                if (!ARV_IS_GC_COMMAND(node)) {
                    try {
                        info.value = impl_->value(feature);
                    } catch (const FeatureError& failure) {
                        // The failure is stored with its feature, so the list goes on and a viewer
                        // can show the reason beside the name.
                        info.error = failure.what();
                    }
                }
            }
            list.push_back(std::move(info));
        }
    };
    // A description without a Root category gives an empty list. Root itself is not listed; its
    // direct children get an empty category and depth 0. Nothing is filtered by visibility, unlike
    // in print(); that is left to the caller.
    if (ArvGcNode* root = arv_gc_get_node(impl_->gc, "Root"); root != nullptr && ARV_IS_GC_CATEGORY(root))
        walk(walk, root, "", 0);
    return list;
}

} // namespace grab
