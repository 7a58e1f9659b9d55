/*
 * Turns benchmark results into output: a JSON tree built by chained calls and dumped recursively,
 * and a text table whose lines are collected first and aligned when printed. The number and range
 * formatting goes through one printf-style helper, format(), which has a fixed-size buffer.
 */
#include "Report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>

namespace qzbench {

Json Json::object()
{
    Json j;
    j.kind_ = Kind::Object;
    return j;
}

Json Json::array()
{
    Json j;
    j.kind_ = Kind::Array;
    return j;
}

Json& Json::set(const std::string& key, Json value)
{
    // A repeated key replaces the value in place, so keys stay unique and are dumped in the order
    // they were first set.
    for (auto& member : members_) {
        if (member.first == key) {
            member.second = std::move(value);
            return *this;
        }
    }
    members_.emplace_back(key, std::move(value));
    return *this;
}

Json& Json::push(Json value)
{
    // Array elements share members_ with object members; their key stays empty and dump() leaves
    // it out.
    members_.emplace_back(std::string(), std::move(value));
    return *this;
}

namespace {

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            // JSON forbids raw control characters in strings. The cast keeps bytes from 0x80 up,
            // as in UTF-8 text, from counting as negative where char is signed; they pass through
            // unchanged.
            if (static_cast<unsigned char>(c) < 0x20)
                out += format("\\u%04x", static_cast<unsigned>(c));
            else
                out += c;
        }
    }
    return out + "\"";
}

std::string number(double v)
{
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(v))
        return "null";
    // Whole numbers keep all their digits: 1234567 stays 1234567, where %.6g would give
    // 1.23457e+06. Other values are rounded to six significant digits.
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        return format("%.0f", v);
    return format("%.6g", v);
}

} // namespace

std::string Json::dump(int indent) const
{
    // indent is the column of the closing bracket, and members sit two further in. The opening
    // bracket gets no padding because the caller has already written the start of its line.
    const std::string pad(static_cast<std::size_t>(indent) + 2, ' ');
    const std::string closePad(static_cast<std::size_t>(indent), ' ');
    switch (kind_) {
    case Kind::Null: return "null";
    case Kind::Number: return number(number_);
    case Kind::Bool: return bool_ ? "true" : "false";
    case Kind::String: return quoted(text_);
    case Kind::Array:
    case Kind::Object: {
        const bool isObject = kind_ == Kind::Object;
        if (members_.empty())
            return isObject ? "{}" : "[]";
        std::string out = isObject ? "{\n" : "[\n";
        for (std::size_t i = 0; i < members_.size(); ++i) {
            out += pad;
            if (isObject)
                out += quoted(members_[i].first) + ": ";
            out += members_[i].second.dump(indent + 2);
            out += i + 1 < members_.size() ? ",\n" : "\n";
        }
        return out + closePad + (isObject ? "}" : "]");
    }
    }
    return "null";
}

Json toJson(const Summary& s)
{
    return Json::object().set("median", s.median).set("min", s.min).set("max", s.max).set("repetitions", s.count);
}

Json toJson(const Percentiles& p)
{
    return Json::object()
        .set("p50", p.p50)
        .set("p99", p.p99)
        .set("max", p.max)
        .set("samples", static_cast<double>(p.count));
}

std::string format(const char* fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    // Longer results are cut to 511 characters plus the terminator, so long text should be joined
    // as std::string instead.
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

std::string range(const Summary& s, const char* conversion)
{
    // The conversion is used three times: "%.1f" becomes "%.1f [%.1f .. %.1f]", giving for example
    // "2.0 [1.5 .. 3.0]". It must take exactly one argument, of the type of the summary's figures.
    const std::string pattern = std::string(conversion) + " [" + conversion + " .. " + conversion + "]";
    return format(pattern.c_str(), s.median, s.min, s.max);
}

bool Goal::met() const
{
    if (compare == "<=")
        return value <= target;
    if (compare == ">=")
        return value >= target;
    // An unknown comparison counts as not met.
    return false;
}

void Table::section(const std::string& title) { lines_.push_back({true, {title}}); }

void Table::row(std::vector<std::string> cells) { lines_.push_back({false, std::move(cells)}); }

void Table::print(std::FILE* out) const
{
    // Columns are aligned within each section.
    std::size_t begin = 0;
    while (begin < lines_.size()) {
        // Starts past begin so that a heading does not end its own section and the outer loop
        // always advances. Rows before the first heading form a section of their own.
        std::size_t end = begin + 1;
        while (end < lines_.size() && !lines_[end].heading)
            ++end;
        std::vector<std::size_t> widths;
        for (std::size_t l = begin; l < end; ++l) {
            if (lines_[l].heading)
                continue;
            const auto& cells = lines_[l].cells;
            for (std::size_t i = 0; i < cells.size(); ++i) {
                // Rows may differ in length; the widths grow to the longest one.
                if (widths.size() <= i)
                    widths.push_back(0);
                widths[i] = std::max(widths[i], cells[i].size());
            }
        }
        for (std::size_t l = begin; l < end; ++l) {
            const Line& line = lines_[l];
            if (line.heading) {
                std::fprintf(out, "\n%s\n", line.cells[0].c_str());
                continue;
            }
            std::string text = " ";
            for (std::size_t i = 0; i < line.cells.size(); ++i) {
                text += " " + line.cells[i];
                // The last cell gets no padding, which avoids trailing blanks. Others are filled
                // to the column width plus one, and the next cell adds its own leading blank, so
                // columns stand at least two apart.
                if (i + 1 < line.cells.size())
                    text += std::string(widths[i] - line.cells[i].size(), ' ') + " ";
            }
            std::fprintf(out, "%s\n", text.c_str());
        }
        begin = end;
    }
}

} // namespace qzbench
