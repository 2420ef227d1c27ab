// Starting the program at login: an XDG autostart entry in the user's configuration directory
// that starts the program with its window hidden behind the tray icon.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelv::app::autostart {

// $XDG_CONFIG_HOME/autostart/com.kelv.tracker.desktop, with ~/.config when XDG_CONFIG_HOME is
// unset or not an absolute path (as the desktop's session manager reads it).
[[nodiscard]] std::expected<std::filesystem::path, std::string> entry_path();

// Whether the entry exists and the desktop will act on it: an entry the user switched off in the
// desktop's own settings (Hidden=true, or X-GNOME-Autostart-enabled=false) counts as off.
bool is_enabled(const std::filesystem::path& entry);

// The state of the entry at entry_path(): the `get_start_at_login` command.
[[nodiscard]] std::expected<bool, std::string> query();
// Writes or removes the entry at entry_path(): the `set_start_at_login` command.
[[nodiscard]] std::expected<void, std::string> apply(bool enabled,
                                                     const std::filesystem::path& program);

// Writes the entry (atomically, creating the autostart directory) so that the desktop starts
// `program` with the hidden-window flag at login.
[[nodiscard]] std::expected<void, std::string> enable(const std::filesystem::path& entry,
                                                      const std::filesystem::path& program);

// Removes the entry; a missing entry is already the wanted state.
[[nodiscard]] std::expected<void, std::string> disable(const std::filesystem::path& entry);

// The entry's text for `program`.
std::string entry_text(const std::filesystem::path& program);

// One argument of an Exec line, quoted by the desktop-entry rules so that spaces, quotes,
// dollar signs, back-quotes, backslashes and percent signs in it reach the program unchanged.
std::string exec_argument(std::string_view arg);

}  // namespace kelv::app::autostart
