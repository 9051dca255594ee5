#pragma once
// The Exec line of a desktop entry, as the session's launcher reads it.

#include <string>

namespace dusklight::platform::linux_backend {

// One argument of an Exec line that stands for `argument` as it is: quoted, with the characters
// that stay special inside quotes escaped, whenever it holds anything but plain path characters;
// a per cent sign doubled everywhere, or it would start a field code.
std::string exec_argument(const std::string& argument);

// The Exec line that runs `program` with no arguments. A program whose path holds a per cent sign
// is started through env: launchers look for the first word as a file before they expand its
// field codes, and would find no "100%%done/..." on disk.
std::string exec_line(const std::string& program);

}  // namespace dusklight::platform::linux_backend
