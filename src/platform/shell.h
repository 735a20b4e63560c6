// Shell services: opening a folder in the user's file manager.
//
// The folder is handed to the opener program ("xdg-open" unless replaced) as one argument of a
// spawned process, never through a shell, so no character of the path is interpreted. The call
// returns once the process has started; a detached reaper collects its exit.
#pragma once

#include <string>

namespace platform {

// Starts the opener on path (made absolute first, so it never reads as an option). False when
// the path is not a folder or the process could not be started.
bool ShellOpenFolder(const std::wstring& path);

// Replaces the opener program (searched in PATH when it has no '/'); empty restores "xdg-open".
// Returns the previous one. For tests and for desktops without xdg-open.
std::string SetFolderOpenerProgram(std::string program);

}  // namespace platform
