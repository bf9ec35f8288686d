/*
 * Stands in for the real shell in handler tests by turning each request into one text line in
 * actions, so a test compares the exact sequence of calls. Every method that goes through record
 * logs its attempt first and, when fail_everything is set, then returns an error, so a failed call
 * still shows in the log. Window handlers and tray configurations are also kept, so a test can
 * call what the application registered.
 */
#pragma once
// A shell that records what the application asks of it, for handler tests.
#include "shell/shell.hpp"

#include <string>
#include <vector>

namespace tarvex::test {

class RecordingShell final : public shell::Shell {
public:
    bool main_exists = true;
    bool fail_everything = false;     // show, hide, focus, emit and tray fail
    std::vector<std::string> actions; // "show main", "focus main", "emit tray-toggle-vpn null", "exit 0", ...
    std::vector<shell::WindowEventHandler> handlers;
    std::vector<shell::TrayConfig> trays;

    // Only "main" ever exists, and only while main_exists is true; handlers use this to skip work
    // on a missing window.
    bool has_window(std::string_view label) override { return main_exists && label == "main"; }
    Status show_window(std::string_view label) override { return record("show " + std::string(label)); }
    Status hide_window(std::string_view label) override { return record("hide " + std::string(label)); }
    Status focus_window(std::string_view label) override { return record("focus " + std::string(label)); }
    Status start_dragging(std::string_view label) override { return record("drag " + std::string(label)); }
    Status on_window_event(std::string_view label, shell::WindowEventHandler handler) override
    {
        handlers.push_back(std::move(handler));
        return record("handler " + std::string(label));
    }
    Status emit(std::string_view event, const nlohmann::json& payload) override
    {
        return record("emit " + std::string(event) + " " + payload.dump());
    }
    // Forwards to emit on the calling thread and drops its status.
    void emit_from_any_thread(std::string event, nlohmann::json payload) override { (void)emit(event, payload); }
    Status create_tray(shell::TrayConfig tray) override
    {
        trays.push_back(std::move(tray));
        return record("tray");
    }
    Status open_url(const std::string& url) override { return record("open " + url); }
    Status restart() override { return record("restart"); }
    // Only records: exit returns no status, so fail_everything does not touch it.
    void exit(int code) override { actions.push_back("exit " + std::to_string(code)); }

private:
    Status record(std::string action)
    {
        actions.push_back(std::move(action));
        // The action is logged before the failure check.
        if (fail_everything)
            return fail("refused");
        return {};
    }
};

} // namespace tarvex::test
