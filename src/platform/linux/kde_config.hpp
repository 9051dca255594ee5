#pragma once
// KDE's configuration files (kdeglobals, colour schemes), read the way KDE's own programs read
// them. GKeyFile refuses most of what Plasma writes ("[Colors:Header][Inactive]"), so this is a
// reader of KDE's syntax:
//  - a group starts with its name in brackets; a subgroup is written "[Parent][Child]";
//  - "[$i]" after a group's name locks the group, and a "[$i]" line before the first group locks
//    the whole file: files read after it may not change what it says;
//  - a key may carry options in brackets: "[$i]" locks the entry, "[$e]" expands environment
//    variables in its value, "[$d]" deletes it, and "[de]" marks a translation;
//  - keys before the first group belong to a default group of their own;
//  - blanks around the key and the value do not count, "#" starts a comment line, and values
//    carry backslash codes ("\s" a space, "\t", "\n", "\r", "\\", "\xHH").
// A line that is none of these is passed over and the rest of the file is still read: the files
// are the user's to edit, by hand or by any program.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dusklight::platform::linux_backend {

// The value of `key` in the top-level group `group`, from a stack of configuration texts ordered
// from the most general (the system's) to the most specific (the user's): a later file's entry
// replaces an earlier one unless an earlier file locked it. Nothing when no file sets the key, or
// when the file that decides deleted it.
std::optional<std::string> kde_config_value(std::span<const std::string> texts, std::string_view group,
                                            std::string_view key);

// The text of a configuration file the user controls: nothing when there is no such file, an
// error when it exists and cannot be read. Only regular files are read (a pipe would never end),
// and only their first few megabytes.
std::expected<std::optional<std::string>, std::string> read_kde_config_file(const std::filesystem::path& path);

}  // namespace dusklight::platform::linux_backend
