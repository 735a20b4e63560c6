// The export job: one export record turned into one stitched file, on the export pool's worker.
//
// Roads: a source ending in ".mp4" (any case) is stitched and re-encoded by CMp4Join, then the
// spherical-video box goes in; ".jpg" or ".jpeg" is a still for the stitched-still export. Only
// regular files are exported; anything else fails at once.
//
// Files: the output is made under a temporary name of the job's own in the output folder (a
// hidden file, created exclusively); the transcoder or the still export complete it there, the
// box is inserted there, and only then is it given its final name with one rename that never
// replaces an existing file: when the record's exportName is taken, the next free name
// "<stem>_<n><ext>" is used (n = 2, 3 ...) and WM_EXPORT_OUTPUT_NAME tells the window. A job that
// does not complete leaves no file behind, temporary or final; the temporary files are named in
// the process's journal (platform/tempfiles.h) before they are made, so that those of a process
// that was killed are removed at the application's next start. A failure that the system
// reported (a full disk) carries the system's words in its reason.
//
// Outcome: exactly one of WM_EXPORT_PROGRESS (recordId, 10000) after the final rename, or
// WM_EXPORT_JOB_FAILED (recordId, reason) reaches the owner's window; a job cancelled while
// waiting, or stopped before it began, reports the failure from Finalize. Messages go only to a
// window that still exists.
//
// Pause and stop: the job's pause and stop signals (FTL::CFJobBase::WaitRunnable) are asked by
// the transcoder between pictures, so a paused video stops taking pictures and resumes where it
// stood, and a stop ends it within a picture. A still pauses before it starts (the pool) or once
// it is stitched, before its output is placed. A stop that arrives before the output is placed
// ends the job without output; one that arrives later changes nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "kavricamera/threadpool/exportcodecinginfo.h"
#include "kavricamera/threadpool/ftlthreadpool.h"
#include "platform/messages.h"

// What a job needs of the window that owns the export queue (the main window). Called on the
// pool's worker: the implementation reads only values the UI thread stored for it.
class IExportJobOwner {
 public:
  // The window the job's messages go to; may be null or destroyed.
  virtual HWND GetExportWindow() const = 0;
  // The gyro stabilisation choice as the UI thread last stored it.
  virtual bool IsGyroCalibrationChecked() const = 0;

 protected:
  ~IExportJobOwner() = default;
};

// The pool, job base and callback types the export queue uses.
using ExportJobBase = FTL::CFJobBase<IExportJobOwner*>;
using ExportThreadPool = FTL::CFThreadPool<IExportJobOwner*>;
using ExportPoolCallBack = FTL::IFThreadPoolCallBack<IExportJobOwner*>;

class CExportCodecPoolJob : public ExportJobBase {
 public:
  enum class Road { kNone, kVideo, kStill };
  // By the lower-cased end of the name: ".mp4" a video; ".jpg" or ".jpeg" a still.
  static Road RoadOf(const std::wstring& name);

  // The output name of a source name: "<name up to its last '.'>_<tick><name from that '.'>"
  // for a name that contains ".mp4", ".jpg" or ".jpeg" in any case (the tick printed as a signed
  // decimal); the name itself when it has no '.'; false (output untouched) otherwise. The part
  // before the '.' is cut (at a character boundary) where the name would pass the file system's
  // 255 bytes.
  static bool MakeOutputName(const std::wstring& name, DWORD tick, std::wstring* output);

  // The record is copied in; owner must outlive the job. With paused the job starts paused.
  CExportCodecPoolJob(const _tagExportCodecingItemInfo& record, IExportJobOwner* owner, BOOL paused);
  ~CExportCodecPoolJob() override;

  BOOL Run() override;  // always TRUE; the outcome travels as messages
  _tagExportCodecingItemInfo GetItemInfo() override;
  void Finalize(BOOL cancelled) override;  // deletes the job

  // Why the job failed ("" while it has not); read after Run.
  const std::wstring& FailureReason() const { return m_failure; }

  // Observes the job's steps, for tests: called on the worker with the record id and a step name
  // ("transcoded": the video is complete under its temporary name and the transcoder joined;
  // "stitched": the same for a still; "placed": the output has its final name; "box room", with
  // record id 0: the spherical-video box insertion has grown the file and is about to move its
  // bytes). Set it while no job runs.
  using StepObserver = std::function<void(int recordId, const char* step)>;
  static void SetStepObserver(StepObserver observer);

  static constexpr std::size_t kSphericalBoxSize = 454;
  static constexpr std::size_t kMarkerBoxSize = 8;

  // The Spherical Video V1 box ("uuid", XML of an equirectangular stitched video), byte for byte.
  static const std::array<std::uint8_t, kSphericalBoxSize>& SphericalVideoBox();
  // The empty marker box appended at the end of an injected file: size 8, type "velt".
  static const std::array<std::uint8_t, kMarkerBoxSize>& MarkerBox();

  // Inserts the spherical-video box into the finished MP4 at path (the file's movie box and video
  // track box grow by its size) and appends the marker box. The positions come from the file's
  // camera data (ContainerCameraData). True when both were written. The insertion is made in
  // place: the file grows by 462 bytes and needs no more room than that; only the bytes behind
  // the insert position move. False when it was refused or the room could not be had: the file
  // is then exactly as it was; or when a write failed after the room was taken: the file is then
  // damaged, so call it only on a file of one's own that is discarded on failure (the export's
  // temporary output). *error (when given) receives the system's error number of the failed call
  // (ENOSPC for a full disk), 0 for a refusal of the file's structure. Uses no state of a job;
  // runs on the calling thread and blocks; no other writer may touch the file meanwhile.
  static bool InjectSphericalMetadata(const std::wstring& path, int* error = nullptr);

  // The insertion itself, at the movie box offset, video track box offset and insert position
  // given. Refuses (false, file unchanged) unless: the offsets are at least 1 and the insert
  // position at least 2; the box at outerBoxOffset is a top-level "moov" and the box at
  // innerBoxOffset one of its "trak" children with handler "vide", both with 32-bit sizes that
  // stay within 32 bits after growing; the insert position is a child box boundary inside that
  // track; and no media data (chunk offsets, "mdat" or "moof" boxes) lies at or behind it.
  // Failures otherwise as InjectSphericalMetadata's.
  static bool InjectSphericalBoxAt(const std::string& path, std::int64_t outerBoxOffset,
                                   std::int64_t innerBoxOffset, std::int64_t insertOffset, int* error = nullptr);

  // Renames from into folder/name without replacing any file: when name is taken, the next free
  // "<stem>_<n><ext>" (n from 2; the stem cut where the name would pass 255 bytes) is used. The
  // name used is stored in *placedName and from leaves the journal of temporary files. False
  // (from left in place, errno set) when no name could be taken or the rename failed.
  static bool PlaceExclusively(const std::string& from, const std::wstring& folder, const std::wstring& name,
                               std::wstring* placedName);

 private:
  bool RunExport();  // false: failed, the reason in m_failure, nothing of the job left
  void ReportFailure();  // posts WM_EXPORT_JOB_FAILED once
  bool RunVideo(const std::string& source, const std::string& temp);
  bool RunStill(const std::string& source, const std::string& temp);
  bool Fail(const std::wstring& reason);  // records the first reason; false
  void Step(const char* step);
  static void NotifyStep(int recordId, const char* step);
  static int Gate(void* context, bool block);

  _tagExportCodecingItemInfo m_record;
  IExportJobOwner* m_owner;
  HWND m_window = nullptr;
  bool m_ran = false;        // Run began
  bool m_reported = false;   // the outcome message was posted
  std::wstring m_failure;
};
