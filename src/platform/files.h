// File attributes and folder listings: what the Windows find and attribute calls give the
// system's code. A file's creation time is its birth time where the file system keeps one,
// else its modification time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct FileAttributeData {
  bool directory = false;      // a folder, or a symbolic link to one
  bool symlink = false;        // the entry itself is a symbolic link
  bool special = false;        // neither a file nor a folder: a pipe, socket or device
  std::uint64_t size = 0;      // bytes (of the link's target for a link)
  std::int64_t creationTime = 0;  // seconds since 1970-01-01 UTC
  bool timeValid = false;      // false when the target could not be read (a dangling link)
};

struct FindData : FileAttributeData {
  std::wstring name;  // no folder
};

// Attributes of the file at path, following symbolic links. False when it cannot be read.
bool GetFileAttributeData(const std::wstring& path, FileAttributeData* out);

// The entries of folder except "." and "..", in the order the file system returns them.
// An entry whose target cannot be read is still listed, with timeValid false and size 0.
// False (and nothing appended) when the folder cannot be opened.
bool ListFolder(const std::wstring& folder, std::vector<FindData>* out);

// True when a new file can be created in folder: a probe file with a fresh name is created
// exclusively and removed again. False for a missing path, a file, or a folder that refuses it.
bool IsFolderWritable(const std::wstring& folder);

// The path (UTF-8) as a URL of the file protocol, for libraries that take URLs (FFmpeg): a name
// holding ':' ("cam-10:30.mp4", a folder "exp-1:2") is then never read as another protocol.
std::string FileUrl(const std::string& path);

// A new empty file in the folder of path, named ".kc-" + tag + "-", six random characters and
// suffix, created exclusively with the permissions of any new file (0666 less the umask), for
// writing what is renamed onto path when complete. The name's length does not depend on path's,
// so an output name near the file system's limit still gets one. Its path, or empty (errno set)
// when it cannot be made (no such folder, no right to write there). tag is a short word of
// lower-case letters and digits; suffix is empty or "." and a short extension.
//
// The file is named in the process's journal of temporary files before it is created, so that
// the next start of the application removes it when this process is killed before it is done
// (tempfiles.h): rename or remove it with RenameTempFile or RemoveTempFile, or call
// ForgetTempFile once it is gone.
std::string CreateTempFileBeside(const std::string& path, const char* tag, const char* suffix = "");

}  // namespace platform
