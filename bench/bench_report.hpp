#pragma once
// The common end of the benchmarks: every figure beside its reference from the same run
// (a ratio), its target, and a loud failure when something could not be measured.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace tarvex::bench {

class Report {
public:
    explicit Report(std::string name) : name_(std::move(name)) {}

    void failure(const std::string& what);
    // value / reference; target 0 means "shown for comparison, no target".
    void ratio(const std::string& what, const nlohmann::json& value, const nlohmann::json& reference, double target);
    // A figure with an upper bound of its own (no reference program).
    void limit(const std::string& what, const nlohmann::json& value, double bound);
    // A figure shown for comparison, with neither reference nor target.
    void shown(const std::string& what, const nlohmann::json& value);

    // Writes the results with the ratios and failures, prints the table; exit status 1 when
    // anything failed to be measured.
    int finish(nlohmann::json results, const std::filesystem::path& file);
    int abort(const std::string& why);

private:
    std::string name_;
    nlohmann::json ratios_ = nlohmann::json::array();
    nlohmann::json failures_ = nlohmann::json::array();
};

} // namespace tarvex::bench
