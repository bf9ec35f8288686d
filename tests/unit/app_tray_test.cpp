// The tray and close handlers against a recording shell.
#include "app/lifecycle.hpp"
#include "app/tray/tray.hpp"
#include "app_recording_shell.hpp"

#include <gtest/gtest.h>

namespace tarvex::app {
namespace {

using Actions = std::vector<std::string>;
using test::RecordingShell;

struct MenuCase {
    std::string item;
    bool main_exists;
    Actions expected;
};

TEST(TrayMenu, ItemsInOrderWithFixedLabels)
{
    // The menu has four entries with a separator second; the labels are fixed strings, and every
    // entry is enabled.
    auto menu = tray_menu();
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_EQ(menu[0].id, "toggle_vpn");
    EXPECT_EQ(menu[0].label, "Подключиться");
    EXPECT_TRUE(shell::is_separator(menu[1]));
    EXPECT_EQ(menu[2].id, "show");
    EXPECT_EQ(menu[2].label, "Показать окно");
    EXPECT_EQ(menu[3].id, "quit");
    EXPECT_EQ(menu[3].label, "Выход");
    for (const auto& item : menu)
        EXPECT_TRUE(item.enabled);
}

TEST(TrayMenu, EachItemHasItsEffect)
{
    // Ids match only exactly; toggle emits with a null payload and show both shows and focuses,
    // each only when main exists; quit exits with 0 even without main; unknown ids do nothing.
    const std::vector<MenuCase> cases = {
        {"toggle_vpn", true, {"emit tray-toggle-vpn null"}},
        {"toggle_vpn", false, {}},
        {"show", true, {"show main", "focus main"}},
        {"show", false, {}},
        {"quit", true, {"exit 0"}},
        {"quit", false, {"exit 0"}},
        {"Quit", true, {}},
        {"toggle", true, {}},
        {"", true, {}},
    };
    for (const auto& c : cases) {
        RecordingShell shell;
        shell.main_exists = c.main_exists;
        handle_menu_event(shell, c.item);
        EXPECT_EQ(shell.actions, c.expected) << "item \"" << c.item << "\", main exists: " << c.main_exists;
    }
}

TEST(TrayMenu, ShowFocusesEvenWhenShowingFails)
{
    RecordingShell shell;
    // A failed show does not stop the focus that follows it.
    shell.fail_everything = true;
    handle_menu_event(shell, "show");
    EXPECT_EQ(shell.actions, (Actions{"show main", "focus main"}));
}

TEST(TrayIcon, OnlyAReleasedLeftClickShowsTheWindow)
{
    using shell::ButtonState;
    using shell::MouseButton;
    using shell::TrayEventKind;
    struct Case {
        shell::TrayEvent event;
        Actions expected;
    };
    // Only a click with the left button released shows the window; other kinds of event do
    // nothing, even with the same button and state.
    const std::vector<Case> cases = {
        {{TrayEventKind::click, MouseButton::left, ButtonState::up}, {"show main", "focus main"}},
        {{TrayEventKind::click, MouseButton::left, ButtonState::down}, {}},
        {{TrayEventKind::click, MouseButton::right, ButtonState::up}, {}},
        {{TrayEventKind::click, MouseButton::middle, ButtonState::up}, {}},
        {{TrayEventKind::double_click, MouseButton::left, ButtonState::up}, {}},
        {{TrayEventKind::enter, MouseButton::left, ButtonState::up}, {}},
        {{TrayEventKind::move, MouseButton::left, ButtonState::up}, {}},
        {{TrayEventKind::leave, MouseButton::left, ButtonState::up}, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        RecordingShell shell;
        handle_tray_icon_event(shell, cases[i].event);
        EXPECT_EQ(shell.actions, cases[i].expected) << "case " << i;
    }
    // Without main, even the one event that shows the window does nothing.
    RecordingShell without_window;
    without_window.main_exists = false;
    handle_tray_icon_event(without_window, {TrayEventKind::click, MouseButton::left, ButtonState::up});
    EXPECT_TRUE(without_window.actions.empty());
}

TEST(CreateTray, BuildsIconTooltipMenuAndHandlers)
{
    RecordingShell shell;
    // create_tray succeeds and hands the shell exactly one tray configuration.
    ASSERT_TRUE(create_tray(shell));
    ASSERT_EQ(shell.trays.size(), 1u);
    const auto& tray = shell.trays[0];
    EXPECT_EQ(tray.icon_width, 32);
    EXPECT_EQ(tray.icon_height, 32);
    // 4096 bytes is 32 × 32 pixels × 4 bytes of RGBA.
    EXPECT_EQ(tray.icon_rgba.size(), 4096u);
    EXPECT_EQ(tray.tooltip, "Tarvex VPN");
    ASSERT_EQ(tray.menu.size(), 4u);
    // The handlers the shell got are the application's own.
    shell.actions.clear();
    tray.on_menu(shell, "quit");
    // The value-initialised event must count as a released left click, since it shows and focuses
    // main.
    tray.on_icon_event(shell, {});
    EXPECT_EQ(shell.actions, (Actions{"exit 0", "show main", "focus main"}));
}

TEST(CloseHandler, CloseRequestHidesAndCancels)
{
    RecordingShell shell;
    // A close request hides main and cancels the close, so the window is hidden instead of closed.
    EXPECT_EQ(handle_main_window_event(shell, shell::WindowEvent::close_requested), shell::EventOutcome::cancel_close);
    EXPECT_EQ(shell.actions, (Actions{"hide main"}));
}

TEST(CloseHandler, OtherEventsAreIgnored)
{
    // Focus changes pass through with proceed and no action.
    for (auto event : {shell::WindowEvent::focused, shell::WindowEvent::unfocused}) {
        RecordingShell shell;
        EXPECT_EQ(handle_main_window_event(shell, event), shell::EventOutcome::proceed);
        EXPECT_TRUE(shell.actions.empty());
    }
}

TEST(CloseHandler, StillCancelsWhenMainIsGoneOrHidingFails)
{
    RecordingShell gone;
    gone.main_exists = false;
    // Without main nothing is hidden, and a failing hide does not change the outcome either: the
    // close is always cancelled.
    EXPECT_EQ(handle_main_window_event(gone, shell::WindowEvent::close_requested), shell::EventOutcome::cancel_close);
    EXPECT_TRUE(gone.actions.empty());

    RecordingShell failing;
    failing.fail_everything = true;
    EXPECT_EQ(handle_main_window_event(failing, shell::WindowEvent::close_requested), shell::EventOutcome::cancel_close);
}

TEST(Setup, BuildsTrayThenAttachesCloseHandler)
{
    RecordingShell shell;
    setup(shell);
    // The tray is built first, then the close handler is attached to main.
    EXPECT_EQ(shell.actions, (Actions{"tray", "handler main"}));
    ASSERT_EQ(shell.handlers.size(), 1u);
    shell.actions.clear();
    // The handler that was registered is the close handler: it hides main and cancels.
    EXPECT_EQ(shell.handlers[0](shell, shell::WindowEvent::close_requested), shell::EventOutcome::cancel_close);
    EXPECT_EQ(shell.actions, (Actions{"hide main"}));
}

TEST(Setup, TrayFailureIsDroppedAndWithoutMainNothingIsAttached)
{
    RecordingShell failing;
    failing.fail_everything = true;
    setup(failing);
    // A failed tray does not stop the handler from being attached.
    EXPECT_EQ(failing.actions, (Actions{"tray", "handler main"}));

    RecordingShell gone;
    gone.main_exists = false;
    setup(gone);
    // Without main only the tray is made and no handler is attached.
    EXPECT_EQ(gone.actions, (Actions{"tray"}));
}

} // namespace
} // namespace tarvex::app
