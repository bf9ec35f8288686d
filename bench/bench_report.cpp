/*
 * Report gathers a benchmark's rows of figures and its failure messages. ratio, limit and shown
 * each check that their figure is measured, and record a failure instead of a row when it is not.
 * finish writes both arrays into the results file, prints a table, and returns 1 when any failure
 * was recorded.
 */
#include "bench/bench_report.hpp"

#include <cstdio>
#include <fstream>

namespace tarvex::bench {

namespace {

// A negative figure counts as unmeasured: percentile and median give -1 for an empty series, so a
// series with no runs fails here.
bool measured(const nlohmann::json& v) { return v.is_number() && v.get<double>() >= 0; }

} // namespace

void Report::failure(const std::string& what)
{
    failures_.push_back(what);
    std::fprintf(stderr, "%s: FAILED TO MEASURE: %s\n", name_.c_str(), what.c_str());
}

void Report::ratio(const std::string& what, const nlohmann::json& value, const nlohmann::json& reference, double target)
{
    // A zero reference is reported as missing rather than dividing by zero.
    if (!measured(value) || !measured(reference) || reference.get<double>() == 0) {
        failure(what + ": a figure is missing");
        return;
    }
    // Example: value 120 against reference 100 gives 1.2; with target 1.05, met is false.
    double r = value.get<double>() / reference.get<double>();
    nlohmann::json row = {{"figure", what}, {"value", value}, {"reference", reference}, {"ratio", r}};
    // With target 0 the row has neither target nor met, so the table prints it without a verdict.
    if (target > 0) {
        row["target"] = target;
        row["met"] = r <= target;
    }
    ratios_.push_back(row);
}

void Report::limit(const std::string& what, const nlohmann::json& value, double bound)
{
    if (!measured(value)) {
        failure(what + ": no figure");
        return;
    }
    ratios_.push_back({{"figure", what}, {"value", value}, {"target", bound}, {"met", value.get<double>() <= bound}});
}

void Report::shown(const std::string& what, const nlohmann::json& value)
{
    if (!measured(value)) {
        failure(what + ": no figure");
        return;
    }
    ratios_.push_back({{"figure", what}, {"value", value}});
}

int Report::finish(nlohmann::json results, const std::filesystem::path& file)
{
    results["ratios"] = ratios_;
    results["failures"] = failures_;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream out(file);
    out << results.dump(2) << "\n";
    // This failure is added after the file is written, so it appears only in the printed table and
    // the exit status.
    if (!out)
        failure("cannot write " + file.string());

    std::printf("\n%s (results: %s)\n", name_.c_str(), file.c_str());
    for (const auto& row : ratios_) {
        // The first column shows the ratio when the row has one, and the raw value otherwise.
        std::printf("  %-46s %10.3f", row["figure"].get<std::string>().c_str(), row.contains("ratio") ? row["ratio"].get<double>() : row["value"].get<double>());
        if (row.contains("reference"))
            std::printf("  (%.2f / %.2f)", row["value"].get<double>(), row["reference"].get<double>());
        if (row.contains("target"))
            std::printf("  target <= %.2f: %s", row["target"].get<double>(), row["met"].get<bool>() ? "met" : "NOT MET");
        std::printf("\n");
    }
    for (const auto& f : failures_)
        std::printf("  FAILED: %s\n", f.get<std::string>().c_str());
    return failures_.empty() ? 0 : 1;
}

int Report::abort(const std::string& why)
{
    std::fprintf(stderr, "%s: cannot run: %s\n", name_.c_str(), why.c_str());
    return 1;
}

} // namespace tarvex::bench
