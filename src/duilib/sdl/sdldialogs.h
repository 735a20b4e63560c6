// Native dialogs of the SDL backend: message boxes, the open-files and
// folder choosers through zenity, a folder in the file manager through xdg-open.
//
// Programs are started with posix_spawnp and an argument vector (never a shell string); a
// chooser's output is split on a separator that no normalised absolute path contains, so names
// with spaces, newlines and non-ASCII characters come back whole. A chooser program that fails
// or is killed counts as a cancel; when zenity is not on PATH the choosers are windows of our own
// (dialogwnd.h), and message boxes are always our own window (SDL's box only when that cannot be
// made). Calls come from the UI thread and block until answered.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "duilib/uidialogs.h"

namespace DuiLib {

std::shared_ptr<IUIDialogService> CreateNativeDialogService();

namespace sdlimpl {
// Runs argv (argv[0] looked up in PATH), collects its standard output; exitCode is -1 when it
// could not start or did not exit normally. Exposed for tests.
bool RunProgram(const std::vector<std::string>& argv, std::string& output, int& exitCode);
// The same for a dialog program shown over owner: meanwhile the UI thread goes on with its
// messages (the windows repaint and answer the window manager, posted work is done) and owner
// takes no input, as under a modal window. When owner goes away or a quit arrives, the program
// is ended as a cancel. UI thread.
bool RunProgramModal(HWND owner, const std::vector<std::string>& argv, std::string& output, int& exitCode);
// Ends the running dialog program (SIGTERM: a cancel) and every later one as it starts.
void EndPrograms();
// Whether an executable of that name is on PATH.
bool ProgramOnPath(const std::string& name);
// The zenity arguments for a request, and its output parsed into paths.
std::vector<std::string> ZenityOpenFilesArgs(const OpenFileRequest& request);
std::vector<std::string> ZenityFolderArgs(const FolderRequest& request);
std::vector<std::wstring> ParseZenityOutput(const std::string& output);
}  // namespace sdlimpl

}  // namespace DuiLib
