#include "bench/desktop_measure.hpp"

#include "tests/app/webdriver.hpp"
#include "tests/support/wait_until.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace tarvex::bench {

namespace {

// Through rdbuf(), so that a process exiting mid-read (ESRCH) gives a short text,
// not an exception.
std::string read_text(const fs::path& p)
{
    std::ifstream in(p);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fields of /proc/<pid>/stat after the command name, starting with the state.
std::vector<std::string> stat_fields(pid_t pid)
{
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream rest(stat.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;)
        fields.push_back(f);
    return fields;
}

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

Box whole_screen(Display* display)
{
    XWindowAttributes attrs;
    XGetWindowAttributes(display, DefaultRootWindow(display), &attrs);
    return {0, 0, attrs.width, attrs.height};
}

// Distinct colours on a coarse grid of one box of the screen, counted up to `enough`.
std::size_t screen_colours(Display* display, Box box, std::size_t enough)
{
    if (box.width <= 0 || box.height <= 0)
        return 0;
    XImage* image = XGetImage(display, DefaultRootWindow(display), box.x, box.y, static_cast<unsigned>(box.width),
        static_cast<unsigned>(box.height), AllPlanes, ZPixmap);
    if (!image)
        return 0;
    // Read 32-bit pixels in place; XGetPixel is a call per pixel.
    const bool direct = image->bits_per_pixel == 32;
    std::vector<unsigned long> colours;
    for (int y = 0; y < box.height && colours.size() < enough; y += 3)
        for (int x = 0; x < box.width && colours.size() < enough; x += 3) {
            unsigned long pixel = direct
                ? reinterpret_cast<const std::uint32_t*>(image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line)[x]
                : XGetPixel(image, x, y);
            if (std::ranges::find(colours, pixel) == colours.end())
                colours.push_back(pixel);
        }
    XDestroyImage(image);
    return colours.size();
}

// The bounds of what was drawn since the last call, and the damage cleared.
Box take_damage(Display* display, Damage damage)
{
    XserverRegion parts = XFixesCreateRegion(display, nullptr, 0);
    XDamageSubtract(display, damage, None, parts);
    XRectangle bounds{};
    int count = 0;
    XRectangle* rects = XFixesFetchRegionAndBounds(display, parts, &count, &bounds);
    if (rects)
        XFree(rects);
    XFixesDestroyRegion(display, parts);
    return {bounds.x, bounds.y, bounds.width, bounds.height};
}

double thread_cpu_ms()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0
        + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

bool process_alive(pid_t pid)
{
    auto fields = stat_fields(pid);
    return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

// Busy and total jiffies of all processors, from the first line of /proc/stat.
std::pair<double, double> cpu_jiffies()
{
    std::istringstream line(read_text("/proc/stat"));
    std::string name;
    line >> name;
    double total = 0, idle = 0, value = 0;
    for (int i = 0; line >> value; ++i) {
        total += value;
        if (i == 3 || i == 4) // idle, iowait
            idle += value;
    }
    return {total - idle, total};
}

// Whether the processors were at least 90 % idle over the next 200 ms.
bool processors_quiet()
{
    auto [busy0, total0] = cpu_jiffies();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto [busy1, total1] = cpu_jiffies();
    return total1 > total0 && (busy1 - busy0) / (total1 - total0) <= 0.10;
}

} // namespace

pid_t start_program(const std::vector<std::string>& argv, const Env& env)
{
    pid_t pid = tarvex::test::spawn(argv, env, "/dev/null");
    setpgid(pid, pid);
    return pid;
}

void end_program(pid_t pid)
{
    if (pid <= 0)
        return;
    // Helpers that left the group (a browser's zygote, say) are ended too, and the next start
    // waits until every one of them is gone and the machine is quiet again: a start that
    // overlaps the last one's teardown would be charged for it.
    std::vector<pid_t> tree = process_tree(pid);
    kill(-pid, SIGKILL);
    for (pid_t p : tree)
        kill(p, SIGKILL);
    waitpid(pid, nullptr, 0);
    tarvex::test::wait_until([&] { return std::ranges::none_of(tree, process_alive); }, std::chrono::seconds(5));
    tarvex::test::wait_until(processors_quiet, std::chrono::seconds(5));
}

std::vector<pid_t> process_tree(pid_t root)
{
    std::vector<pid_t> pids{root};
    for (std::size_t i = 0; i < pids.size(); ++i)
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            auto fields = stat_fields(std::stoi(name));
            if (fields.size() > 1 && std::stoi(fields[1]) == pids[i])
                pids.push_back(std::stoi(name));
        }
    return pids;
}

double tree_cpu_seconds(pid_t root)
{
    static const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    double total = 0;
    for (pid_t pid : process_tree(root)) {
        auto fields = stat_fields(pid);
        // utime and stime are fields 14 and 15 of stat; here counted from the state (field 3).
        if (fields.size() > 12)
            total += (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
    }
    return total;
}

double tree_memory_mib(pid_t root, const std::string& field)
{
    double kib = 0;
    for (pid_t pid : process_tree(root)) {
        std::istringstream rollup(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
        std::string key, unit;
        double value = 0;
        while (rollup >> key)
            if (key == field && rollup >> value >> unit) {
                kib += value;
                break;
            }
    }
    return kib / 1024.0;
}

nlohmann::json process_memory(pid_t root)
{
    nlohmann::json out = nlohmann::json::array();
    for (pid_t pid : process_tree(root)) {
        std::string name = read_text("/proc/" + std::to_string(pid) + "/comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        nlohmann::json row = {{"pid", pid}, {"name", name}};
        std::istringstream rollup(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
        std::string key, unit;
        double value = 0;
        std::getline(rollup, key); // the address range line
        while (rollup >> key) {
            if (!(rollup >> value >> unit))
                break;
            if (key == "Pss:" || key == "Rss:" || key == "Private_Dirty:" || key == "Pss_Anon:" || key == "Pss_File:" || key == "Pss_Shmem:")
                row[key.substr(0, key.size() - 1)] = value / 1024.0;
        }
        out.push_back(row);
    }
    return out;
}

bool open_observer(PaintObserver& observer, std::string& error)
{
    observer.display = XOpenDisplay(nullptr);
    if (!observer.display) {
        error = "no display (run under xvfb-run)";
        return false;
    }
    int error_base = 0;
    if (!XDamageQueryExtension(observer.display, &observer.damage_event_base, &error_base)) {
        error = "the X server has no DAMAGE extension";
        return false;
    }
    return true;
}

FirstPaint start_until_painted(PaintObserver& observer, const std::vector<std::string>& argv, const Env& env, pid_t* pid)
{
    // "Text drawn": a drawn area holds many more colours than the empty screen. Only what
    // was drawn is read back, so the observer costs little beside what it measures.
    Display* display = observer.display;
    const std::size_t enough = screen_colours(display, whole_screen(display), 256) + 8;
    Damage damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
    take_damage(display, damage); // a new damage object starts with the whole screen
    FirstPaint result;
    double cpu_start = thread_cpu_ms();
    auto start = Clock::now();
    *pid = start_program(argv, env);
    pollfd x{ConnectionNumber(display), POLLIN, 0};
    while (Clock::now() - start < std::chrono::seconds(90)) {
        // Wake on drawing. The server keeps the damage until it is taken, so the slow
        // fallback only asks for it, in case a report was missed.
        if (XPending(display) == 0)
            poll(&x, 1, 250);
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == observer.damage_event_base + XDamageNotify)
                result.damage_events++;
        }
        auto seen = Clock::now();
        Box box = take_damage(display, damage);
        if (box.width <= 0 || box.height <= 0)
            continue;
        result.screen_checks++;
        if (screen_colours(display, box, enough) >= enough) {
            result.ms = std::chrono::duration<double, std::milli>(seen - start).count();
            break;
        }
    }
    result.observer_cpu_ms = thread_cpu_ms() - cpu_start;
    XDamageDestroy(display, damage);
    XSync(display, False);
    return result;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::ranges::sort(values);
    auto i = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(i, values.size() - 1)];
}

double median(const std::vector<double>& values) { return percentile(values, 0.5); }

XWindow find_window(Display* display, const std::string& title)
{
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; i++) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (title == name)
                found = children[i];
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

bool window_viewable(Display* display, XWindow window)
{
    XWindowAttributes attrs;
    return window && XGetWindowAttributes(display, window, &attrs) && attrs.map_state == IsViewable;
}

} // namespace tarvex::bench
