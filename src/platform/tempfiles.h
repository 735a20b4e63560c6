// Temporary files in flight, and what is left of them after a process was killed.
//
// Files are written under a temporary name beside their final one and renamed into place when
// complete (CreateTempFileBeside, files.h). A process that is killed (SIGKILL, a crash, a power
// cut) never removes its temporary files, so each one is named in a journal of its process
// before it is created, and the next start of the application removes what the journals of
// ended processes name (RemoveLeftoverTempFiles).
//
// Journals: TempJournalFolder(), one file "<pid>-<six characters>.journal" per process that made
// a temporary file, created at its first one and held under an exclusive flock(2) for the life of
// the process. The kernel releases that lock when the process ends, however it ends, so a journal
// whose lock can be taken belongs to an ended process; the journal of a running process (another
// instance, the export tool) is never read. A process that ends in order removes its journal when
// nothing it names is left.
//
// Records are appended, one per line:
//   <op> ' ' <CRC-32 of op and path, 8 hex digits> ' ' <path length in bytes> ' ' <path> '\n'
// with op '+' before the file is created (written and synced to the disk first) and '-' once it
// was renamed or removed. Paths are absolute. Reading stops at the first record that is cut short
// or whose check sum does not match, so a damaged journal names nothing that was not written
// whole. A listed path is removed only when no later '-' record names it, its file name has the
// form of a temporary name (IsTempFileName) and it is a regular file (not a link): a file of the
// user is never touched.
//
// Thread-safe. JournalTempFile blocks on a sync of the journal.
#pragma once

#include <string>

namespace platform {

// ApplicationStateFolder() + "tempfiles/".
std::wstring TempJournalFolder();

// Names path (absolute, or relative to the working folder) in this process's journal as a
// temporary file about to be created. True when the record is on the disk; false when no journal
// could be written (traced; the caller may still make the file, which is then not removed after
// a kill).
bool JournalTempFile(const std::string& path);

// The temporary file at path is no longer in flight: it was renamed or removed.
void ForgetTempFile(const std::string& path);

// rename(2) of a temporary file; on success from is forgotten. errno as rename left it.
bool RenameTempFile(const std::string& from, const std::string& to);

// unlink(2) of a temporary file, which is forgotten either way. errno as unlink left it.
bool RemoveTempFile(const std::string& path);

// The form of the names CreateTempFileBeside gives: ".kc-" <tag of lower-case letters and digits>
// "-" <six letters or digits>, optionally followed by "." and an extension of 1 to 8 letters or
// digits. name is a file name, without folder.
bool IsTempFileName(const std::string& name);

// Removes the temporary files the journals of ended processes name (as above), then those
// journals. Returns the number of files removed. Called once at the application's start.
int RemoveLeftoverTempFiles();

}  // namespace platform
