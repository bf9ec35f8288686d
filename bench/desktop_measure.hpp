#pragma once
// What the desktop benchmarks measure of a program and its child processes (the web
// processes), under Xvfb: first paint seen through X damage events, CPU time and memory
// from /proc. Every figure is later put beside its reference measured in the same run.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

// Xlib's types without its header (its macros clash with ours: Status, None, Bool).
struct _XDisplay;

namespace tarvex::bench {

using Display = ::_XDisplay;
using XWindow = unsigned long;

using Env = std::map<std::string, std::string>;

// A program started in its own process group, so that the whole tree can be ended.
pid_t start_program(const std::vector<std::string>& argv, const Env& env);
void end_program(pid_t pid);

std::vector<pid_t> process_tree(pid_t root);
// CPU seconds (user + system) of the tree's live processes.
double tree_cpu_seconds(pid_t root);
// Sum of a field of /proc/<pid>/smaps_rollup ("Pss:", "Rss:") over the tree, in MiB.
double tree_memory_mib(pid_t root, const std::string& field);
// Each process of the tree: its name and its PSS, private and shared memory in MiB.
nlohmann::json process_memory(pid_t root);

struct FirstPaint {
    double ms = -1;           // process start until the screen shows text; -1: not within 90 s
    double observer_cpu_ms = 0; // CPU this observer used meanwhile (its own cost)
    int damage_events = 0;
    int screen_checks = 0;
};

// Watches the root window's damage (XDamage): only the area drawn since the last look is
// read back, with a slow fallback poll. "Text drawn" = a drawn area holds many more
// distinct colours than the whole screen held before the start.
struct PaintObserver {
    Display* display = nullptr;
    int damage_event_base = 0;
};

bool open_observer(PaintObserver& observer, std::string& error);
// Starts argv and returns when it painted; the program keeps running (its pid in *pid).
FirstPaint start_until_painted(PaintObserver& observer, const std::vector<std::string>& argv, const Env& env, pid_t* pid);

double percentile(std::vector<double> values, double p);
double median(const std::vector<double>& values);

// The X window of a program by its title, or 0.
XWindow find_window(Display* display, const std::string& title);
bool window_viewable(Display* display, XWindow window);

} // namespace tarvex::bench
