// The renderer's resource folder and its four subfolders, set up once at start-up.
//
// initRendererEnvironment runs on the main thread before any renderer or worker exists; the
// getters, preparers and cstringToMultiByte may then run on any thread.
#pragma once

#include <string>

#include "platform/wintypes.h"

// Stores the resource folder (a Windows path such as "C:\\VELTPano\\res\\" is mapped to its Linux
// place; a missing trailing separator is added) and the module instance, creates the four
// subfolders when missing and writes each filter lookup image that is missing from the embedded
// "PNG" resources (through a temporary file renamed into place). Images already on disk are
// left alone. The lens maps cached for an earlier environment are dropped (lutcache.h). False when
// a subfolder or an image could not be made.
bool initRendererEnvironment(const char* resourceFolder, HINSTANCE instance);

// The module instance given to initRendererEnvironment (null before).
HINSTANCE getRendererInstance();

// The resource folder (with a trailing '/') followed by "defaultlut/", "tmplut_pic/",
// "tmplut_vid/" or "filters/".
std::wstring getDefaultLUTDir();
std::wstring getPictureLUTDir();
std::wstring getVideoLUTDir();
std::wstring getFiltersDir();

// The same paths after making sure the folder exists; empty when it does not exist afterwards.
std::wstring prepareDefaultLUTDir();
std::wstring preparePictureLUTDir();
std::wstring prepareVideoLUTDir();
std::wstring prepareFiltersDir();

// createDirectoryPath, then whether the folder exists.
bool ensureDirectory(const char* path);
// Creates every missing folder along path ('/' or '\\' separated). 0 when the final creation
// succeeded (and for a null path); -1 when a creation failed or the final folder already existed
// (so also for a path ending with a separator).
int createDirectoryPath(const char* path);

// The text in the ANSI code page (UTF-8 here) as a new NUL-terminated string; the caller
// releases it with delete[].
char* cstringToMultiByte(const std::wstring& text);

// A folder of one export's own for the lens maps it extracts, made fresh under base (one of the
// lookup-map folders above) and removed with its content on destruction, so that no export ever
// loads planes another file left behind. path() is empty when the folder could not be made.
class ExportLUTFolder {
 public:
  ExportLUTFolder(const std::wstring& base, const char* prefix);
  ~ExportLUTFolder();
  ExportLUTFolder(const ExportLUTFolder&) = delete;
  ExportLUTFolder& operator=(const ExportLUTFolder&) = delete;
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};
