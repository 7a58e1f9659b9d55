// The benchmark's two outputs: a plain-text table and the same figures as
// JSON.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Stats.h"

namespace qzbench {

// A JSON value; objects keep their keys in insertion order.
class Json {
public:
    Json() = default; // null
    Json(double v) : kind_(Kind::Number), number_(v) {}
    Json(int v) : Json(static_cast<double>(v)) {}
    Json(int64_t v) : Json(static_cast<double>(v)) {}
    Json(uint64_t v) : Json(static_cast<double>(v)) {}
    Json(bool v) : kind_(Kind::Bool), bool_(v) {}
    Json(const char* v) : kind_(Kind::String), text_(v) {}
    Json(std::string v) : kind_(Kind::String), text_(std::move(v)) {}

    static Json object();
    static Json array();
    Json& set(const std::string& key, Json value);
    Json& push(Json value);
    std::string dump(int indent = 0) const;

private:
    enum class Kind { Null, Number, Bool, String, Array, Object };
    Kind kind_ = Kind::Null;
    double number_ = 0;
    bool bool_ = false;
    std::string text_;
    std::vector<std::pair<std::string, Json>> members_; // arrays leave the keys empty
};

Json toJson(const Summary& s);
Json toJson(const Percentiles& p);

// Rows of cells under section headings, printed with aligned columns.
class Table {
public:
    void section(const std::string& title);
    void row(std::vector<std::string> cells);
    void print(std::FILE* out) const;

private:
    struct Line {
        bool heading;
        std::vector<std::string> cells;
    };
    std::vector<Line> lines_;
};

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "median [min .. max]" with the given printf conversion for each figure.
std::string range(const Summary& s, const char* conversion = "%.0f");

// One goal of a run. The report script merges the runs by name, so a name
// stays the same from run to run. `compare` is "<=" or ">=" against `target`;
// "ref<=" means value / the reference figure of the same name <= target (the
// script holds the references); "report" marks a figure shown without a goal.
struct Goal {
    std::string name;
    double value = 0;
    std::string compare;
    double target = 0;
    std::string detail; // what the value is made of in this run
    bool met() const;
};

} // namespace qzbench
