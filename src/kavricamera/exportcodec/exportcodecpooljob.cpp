#include "kavricamera/exportcodec/exportcodecpooljob.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "kavricamera/ffmpeg/mp4boxreader.h"
#include "kavricamera/ffmpeg/mp4join.h"
#include "kavricamera/threadpool/exportmessages.h"
#include "kavricamera/veltlib/jpegfile.h"
#include "kavricamera/veltlib/veltglrenderer.h"
#include "platform/files.h"
#include "platform/tempfiles.h"
#include "platform/text.h"
#include "platform/trace.h"

using namespace mp4box;

namespace {

constexpr std::uint8_t kSphericalUuid[16] = {0xFF, 0xCC, 0x82, 0x63, 0xF8, 0x55, 0x4A, 0x93,
                                             0x88, 0x14, 0x58, 0x7A, 0x02, 0x52, 0x1F, 0xDD};

// The XML text of the box, in the pieces it is made of.
constexpr std::string_view kXmlPieces[] = {
    "<?xml version=\"1.0\"?><rdf:SphericalVideo",
    "\n",
    "xmlns:rdf=\"",
    "http://www.w3.org/1999/02/22-rdf-syntax-ns#",
    "\"",
    "\n",
    "xmlns:GSpherical=\"",
    "http://ns.google.com/videos/1.0/spherical/",
    "\">",
    "<GSpherical:Spherical>true</GSpherical:Spherical>",
    "<GSpherical:Stitched>true</GSpherical:Stitched>",
    "<GSpherical:StitchingSoftware>Spherical Metadata Tool</GSpherical:StitchingSoftware>",
    "<GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>",
    "</rdf:SphericalVideo>",
};

constexpr std::size_t XmlSize() {
  std::size_t n = 0;
  for (std::string_view piece : kXmlPieces) n += piece.size();
  return n;
}
static_assert(24 + XmlSize() == CExportCodecPoolJob::kSphericalBoxSize);

std::array<std::uint8_t, CExportCodecPoolJob::kSphericalBoxSize> MakeSphericalBox() {
  std::array<std::uint8_t, CExportCodecPoolJob::kSphericalBoxSize> box{};
  WriteBE32(box.data(), CExportCodecPoolJob::kSphericalBoxSize);
  std::memcpy(box.data() + 4, "uuid", 4);
  std::memcpy(box.data() + 8, kSphericalUuid, 16);
  std::size_t at = 24;
  for (std::string_view piece : kXmlPieces) {
    std::memcpy(box.data() + at, piece.data(), piece.size());
    at += piece.size();
  }
  return box;
}

bool PWriteAll(int fd, const std::uint8_t* data, std::size_t n, std::int64_t offset) {
  while (n > 0) {
    ssize_t put = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put == 0) errno = ENOSPC;
    if (put <= 0) return false;
    data += put;
    offset += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool PReadAll(int fd, std::uint8_t* data, std::size_t n, std::int64_t offset) {
  while (n > 0) {
    ssize_t got = ::pread(fd, data, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) errno = EIO;  // the file ended early
    if (got <= 0) return false;
    data += got;
    offset += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Moves bytes [from, end) of the file count bytes towards its end, the last bytes first, so that
// no byte is overwritten before it has moved. The file must already reach end + count.
bool MoveTail(int fd, std::int64_t from, std::int64_t end, std::int64_t count) {
  constexpr std::int64_t kChunk = std::int64_t(1) << 20;
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min(kChunk, std::max<std::int64_t>(end - from, 1))));
  while (end > from) {
    const std::int64_t n = std::min<std::int64_t>(end - from, static_cast<std::int64_t>(buf.size()));
    end -= n;
    if (!PReadAll(fd, buf.data(), static_cast<std::size_t>(n), end) ||
        !PWriteAll(fd, buf.data(), static_cast<std::size_t>(n), end + count))
      return false;
  }
  return true;
}

std::mutex& observerMutex() {
  static auto* m = new std::mutex;
  return *m;
}
CExportCodecPoolJob::StepObserver& observer() {
  static auto* o = new CExportCodecPoolJob::StepObserver;
  return *o;
}

bool Refuse(const char* why, const std::string& path) {
  platform::Trace("InjectSphericalMetadata: %s, %s left unchanged\n", why, path.c_str());
  return false;
}

// A system call failed: its error goes to *error.
bool RefuseFor(int systemError, const char* why, const std::string& path, int* error) {
  if (error) *error = systemError;
  platform::Trace("InjectSphericalMetadata: %s (%s), %s left unchanged\n", why, std::strerror(systemError),
                  path.c_str());
  return false;
}

// The same once the file was changed: it is left damaged, for the caller to discard.
bool Damaged(int systemError, const std::string& path, int* error) {
  if (error) *error = systemError;
  platform::Trace("InjectSphericalMetadata: writing failed (%s), %s is damaged\n", std::strerror(systemError),
                  path.c_str());
  return false;
}

}  // namespace

const std::array<std::uint8_t, CExportCodecPoolJob::kSphericalBoxSize>&
CExportCodecPoolJob::SphericalVideoBox() {
  static const auto box = MakeSphericalBox();
  return box;
}

const std::array<std::uint8_t, CExportCodecPoolJob::kMarkerBoxSize>& CExportCodecPoolJob::MarkerBox() {
  static const std::array<std::uint8_t, kMarkerBoxSize> box = {0, 0, 0, 8, 'v', 'e', 'l', 't'};
  return box;
}

bool CExportCodecPoolJob::InjectSphericalMetadata(const std::wstring& path, int* error) {
  if (error) *error = 0;
  const std::string file = platform::NativePath(path);
  AVFormatContext* input = nullptr;
  if (const int r = avformat_open_input(&input, platform::FileUrl(file).c_str(), nullptr, nullptr); r != 0) {
    if (error && r < 0 && AVUNERROR(r) > 0 && AVUNERROR(r) < 4096) *error = AVUNERROR(r);
    return Refuse("the container reader cannot open the file", file);
  }
  ContainerCameraData camera;
  camera.Read(file);  // a file it cannot read reports no boxes, which is refused below
  avformat_close_input(&input);
  return InjectSphericalBoxAt(file, camera.outerBoxOffset, camera.innerBoxOffset, camera.sphericalInsertOffset,
                              error);
}

bool CExportCodecPoolJob::InjectSphericalBoxAt(const std::string& path, std::int64_t outerBoxOffset,
                                               std::int64_t innerBoxOffset, std::int64_t insertOffset,
                                               int* error) {
  if (error) *error = 0;
  const std::int64_t A = outerBoxOffset, B = innerBoxOffset, P = insertOffset;
  if (A < 1 || B < 1 || P < 2) return Refuse("no enclosing boxes", path);

  BoxFile src;
  errno = 0;
  if (!src.Open(path)) return errno ? RefuseFor(errno, "cannot open", path, error) : Refuse("cannot open", path);
  const std::int64_t S = src.Size();
  if (S < 1 || A > S - 4 || B > S - 4 || P > S) return Refuse("positions outside the file", path);

  // A must be a top-level movie box, and no media data may follow the insert position.
  std::vector<Box> top;
  if (!ListBoxes(src, 0, S, true, &top)) return Refuse("broken top-level boxes", path);
  const Box* moov = nullptr;
  for (const Box& b : top) {
    if (b.offset == A && b.type == FourCC("moov")) moov = &b;
    if ((b.type == FourCC("mdat") || b.type == FourCC("moof")) && b.End() > P)
      return Refuse("media data behind the insert position", path);
  }
  if (!moov || !moov->HasSize32()) return Refuse("no movie box at the outer offset", path);

  // B must be the video track box inside it, and P a boundary between its children.
  std::vector<Box> tracks;
  if (!ListChildren(src, *moov, &tracks)) return Refuse("broken movie box", path);
  const Box* trak = nullptr;
  for (const Box& b : tracks)
    if (b.offset == B && b.type == FourCC("trak")) trak = &b;
  if (!trak || !trak->HasSize32() || TrackHandlerType(src, *trak) != FourCC("vide"))
    return Refuse("no video track box at the inner offset", path);
  std::vector<Box> trackChildren;
  if (!ListChildren(src, *trak, &trackChildren)) return Refuse("broken track box", path);
  bool atBoundary = P == trak->PayloadOffset();
  for (const Box& b : trackChildren) atBoundary = atBoundary || P == b.End();
  if (!atBoundary) return Refuse("insert position is not a box boundary in the track", path);

  constexpr std::int64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  if (moov->size + std::int64_t(kSphericalBoxSize) > kMax32 ||
      trak->size + std::int64_t(kSphericalBoxSize) > kMax32)
    return Refuse("box sizes would not fit in 32 bits", path);

  std::int64_t largestChunk = -1;
  if (!LargestChunkOffset(src, *moov, &largestChunk)) return Refuse("broken chunk offset table", path);
  if (largestChunk >= P) return Refuse("chunk offsets at or behind the insert position", path);

  std::uint8_t moovSize[4], trakSize[4];
  WriteBE32(moovSize, std::uint32_t(moov->size + std::int64_t(kSphericalBoxSize)));
  WriteBE32(trakSize, std::uint32_t(trak->size + std::int64_t(kSphericalBoxSize)));
  struct stat checked {};
  if (::fstat(src.Descriptor(), &checked) != 0) return RefuseFor(errno, "cannot stat", path, error);
  src.Close();

  // In place: only the bytes behind P move (the movie box is the file's last box, so they are a
  // few kilobytes of it), and the file needs room for no more than its own growth.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return RefuseFor(errno, "cannot open for writing", path, error);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_ino != checked.st_ino || opened.st_dev != checked.st_dev ||
      opened.st_size != S) {
    ::close(fd);
    return Refuse("the file changed while it was checked", path);
  }
  const std::int64_t grown = S + std::int64_t(kSphericalBoxSize + kMarkerBoxSize);
  // Room first: a disk that cannot take the growth leaves the file as it was.
  if (const int r = ::posix_fallocate(fd, S, grown - S); r != 0) {
    if (::ftruncate(fd, S) != 0) {
      ::close(fd);
      return Damaged(r, path, error);
    }
    ::close(fd);
    return RefuseFor(r, "no room for the box", path, error);
  }
  NotifyStep(0, "box room");
  const auto& box = SphericalVideoBox();
  const auto& marker = MarkerBox();
  const bool ok = MoveTail(fd, P, S, std::int64_t(kSphericalBoxSize)) &&
                  PWriteAll(fd, box.data(), box.size(), P) &&
                  PWriteAll(fd, marker.data(), marker.size(), S + std::int64_t(kSphericalBoxSize)) &&
                  PWriteAll(fd, moovSize, 4, A) && PWriteAll(fd, trakSize, 4, B) && ::fsync(fd) == 0;
  const int writeError = errno;
  const bool closed = ::close(fd) == 0;
  if (!ok) return Damaged(writeError ? writeError : EIO, path, error);
  if (!closed) return Damaged(errno, path, error);
  return true;
}

// ---- The job ------------------------------------------------------------------------------------

namespace {

// The largest side of a still the export takes: the source goes to the GL renderer as one
// texture, and the software renderer's textures end at this size.
constexpr int kMaxStillSide = 16384;


std::wstring LowerTail(const std::wstring& text, std::size_t n) {
  return platform::ToLowerAscii(text.size() >= n ? text.substr(text.size() - n) : text);
}

// A name that stays inside its folder: not empty, no separator, not "." or "..".
bool IsPlainName(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." && name.find(L'/') == std::wstring::npos;
}

// The folder (either separator) with the name appended as it is: a backslash in a Linux file
// name is a character of the name, not a way out of the folder.
std::string FileIn(const std::wstring& folder, const std::wstring& name) {
  return platform::NativePath(platform::WithTrailingSeparator(folder)) + WideToUtf8(name);
}

std::wstring ErrnoText(int error) { return Utf8ToWide(std::strerror(error)); }

// The longest file name, in bytes, that Linux file systems take (NAME_MAX).
constexpr std::size_t kMaxNameBytes = 255;

std::size_t NameBytes(const std::wstring& text) { return WideToUtf8(text).size(); }

// stem + tail, the stem cut at a character boundary (never inside a UTF-8 sequence) so that the
// name fits in kMaxNameBytes; a name that fits, or whose tail alone does not, is not cut.
std::wstring FitName(const std::wstring& stem, const std::wstring& tail) {
  const std::size_t tailBytes = NameBytes(tail);
  std::size_t bytes = NameBytes(stem) + tailBytes;
  if (bytes <= kMaxNameBytes || tailBytes >= kMaxNameBytes) return stem + tail;
  std::size_t keep = stem.size();
  while (keep > 0 && bytes > kMaxNameBytes) {
    --keep;
    bytes -= NameBytes(stem.substr(keep, 1));
  }
  return stem.substr(0, keep) + tail;
}

std::wstring AvErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return Utf8ToWide(text);
}

std::wstring FolderError(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return L"the output folder is not writable";
    case ENOSPC:
    case EDQUOT: return L"no space is left in the output folder";
    case ENOENT:
    case ENOTDIR: return L"the output folder does not exist";
    default: return L"the output file cannot be created (" + ErrnoText(error) + L")";
  }
}

bool RenameNoReplace(const std::string& from, const std::string& to, int* error) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  *error = errno;
  if (*error != EINVAL && *error != ENOSYS && *error != EOPNOTSUPP) return false;
  // A file system without the flag: a hard link is exclusive as well.
  if (::link(from.c_str(), to.c_str()) != 0) {
    *error = errno;
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

}  // namespace

CExportCodecPoolJob::Road CExportCodecPoolJob::RoadOf(const std::wstring& name) {
  if (LowerTail(name, 4) == L".mp4") return Road::kVideo;
  if (LowerTail(name, 4) == L".jpg" || LowerTail(name, 5) == L".jpeg") return Road::kStill;
  return Road::kNone;
}

bool CExportCodecPoolJob::MakeOutputName(const std::wstring& name, DWORD tick, std::wstring* output) {
  const std::wstring lower = platform::ToLowerAscii(name);
  if (lower.find(L".mp4") == std::wstring::npos && lower.find(L".jpg") == std::wstring::npos &&
      lower.find(L".jpeg") == std::wstring::npos)
    return false;
  const std::size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos) {
    *output = name;
  } else {
    // The stem gives way when the name would pass the file system's limit.
    *output = FitName(name.substr(0, dot), FormatW(L"_%d%s", static_cast<int>(tick), name.substr(dot).c_str()));
  }
  return true;
}

void CExportCodecPoolJob::SetStepObserver(StepObserver o) {
  std::lock_guard<std::mutex> lock(observerMutex());
  observer() = std::move(o);
}

CExportCodecPoolJob::CExportCodecPoolJob(const _tagExportCodecingItemInfo& record, IExportJobOwner* owner,
                                         BOOL paused)
    : ExportJobBase(paused), m_record(record), m_owner(owner) {}

CExportCodecPoolJob::~CExportCodecPoolJob() = default;

_tagExportCodecingItemInfo CExportCodecPoolJob::GetItemInfo() { return m_record; }

void CExportCodecPoolJob::Finalize(BOOL cancelled) {
  if (!m_reported) {
    // Cancelled while waiting, or stopped before it began: the row still has to leave the queue.
    if (!m_window && m_owner) m_window = m_owner->GetExportWindow();
    Fail(cancelled ? L"the export was stopped before it began" : L"the export ended without a result");
    ReportFailure();
  }
  delete this;
}

void CExportCodecPoolJob::Step(const char* step) { NotifyStep(m_record.recordId, step); }

void CExportCodecPoolJob::NotifyStep(int recordId, const char* step) {
  StepObserver o;
  {
    std::lock_guard<std::mutex> lock(observerMutex());
    o = observer();
  }
  if (o) o(recordId, step);
}

bool CExportCodecPoolJob::Fail(const std::wstring& reason) {
  if (m_failure.empty()) {
    m_failure = reason;
    platform::Trace("export job %d (%s): failed: %s\n", m_record.recordId,
                    WideToUtf8(m_record.fileInfo.fileName).c_str(), WideToUtf8(reason).c_str());
  }
  return false;
}

void CExportCodecPoolJob::ReportFailure() {
  if (m_reported) return;
  m_reported = true;
  if (m_window && IsWindow(m_window)) PostExportText(m_window, WM_EXPORT_JOB_FAILED, m_record.recordId, m_failure);
}

int CExportCodecPoolJob::Gate(void* context, bool block) {
  auto* job = static_cast<CExportCodecPoolJob*>(context);
  const FTL::JobWaitResult r = job->WaitRunnable(block ? INFINITE : 0);
  if (r == FTL::JobWaitStop) return CMp4Encoder::GateStop;
  if (r == FTL::JobWaitTimeout) return CMp4Encoder::GatePaused;
  return CMp4Encoder::GateGo;
}

BOOL CExportCodecPoolJob::Run() {
  m_ran = true;
  if (m_owner) m_window = m_owner->GetExportWindow();
  // Reported once everything the job made is gone again, so that the window never sees a
  // failure while a file of the job still exists.
  if (!RunExport()) ReportFailure();
  return TRUE;
}

bool CExportCodecPoolJob::RunExport() {
  const std::wstring& name = m_record.fileInfo.fileName;
  const std::wstring& outName = m_record.fileInfo.exportName;
  const Road road = RoadOf(name);
  if (road == Road::kNone) return Fail(L"only .mp4, .jpg and .jpeg files are exported");
  if (!IsPlainName(name) || !IsPlainName(outName)) return Fail(L"the file name is not a plain name");

  const std::string source = FileIn(m_record.fileInfo.folder, name);
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return Fail(L"the source cannot be read (" + ErrnoText(errno) + L")");
  if (!S_ISREG(st.st_mode)) return Fail(L"the source is not a regular file");
  // Opened without blocking: the file may have been swapped for a FIFO since the check.
  const int probe = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) return Fail(L"the source cannot be read (" + ErrnoText(errno) + L")");
  struct stat opened {};
  const bool regular = ::fstat(probe, &opened) == 0 && S_ISREG(opened.st_mode);
  ::close(probe);
  if (!regular) return Fail(L"the source is not a regular file");

  // The job's own file, created exclusively (and journalled, so that a kill leaves nothing for
  // good); its name is short whatever the output's, so that any output name fits beside it.
  const std::string temp = platform::CreateTempFileBeside(FileIn(m_record.outputFolder, outName), "export",
                                                          road == Road::kVideo ? ".mp4" : ".jpg");
  if (temp.empty()) return Fail(FolderError(errno));

  bool ok = road == Road::kVideo ? RunVideo(source, temp) : RunStill(source, temp);
  // A pause holds the finished output back; a stop until it is placed discards it.
  if (ok && WaitRunnable(INFINITE) != FTL::JobWaitContinue) ok = Fail(L"the export was stopped");
  std::wstring placed;
  if (ok && !PlaceExclusively(temp, m_record.outputFolder, outName, &placed))
    ok = Fail(L"the output could not be given its name (" + ErrnoText(errno) + L")");
  if (!ok) {
    platform::RemoveTempFile(temp);
    return false;
  }
  Step("placed");
  m_reported = true;
  if (m_window && IsWindow(m_window)) {
    if (placed != outName) PostExportText(m_window, WM_EXPORT_OUTPUT_NAME, m_record.recordId, placed);
    PostMessage(m_window, WM_EXPORT_PROGRESS, static_cast<WPARAM>(m_record.recordId), 10000);
  }
  m_record.fileInfo.exportName = placed;
  platform::Trace("export job %d: %s done\n", m_record.recordId, WideToUtf8(placed).c_str());
  return true;
}

bool CExportCodecPoolJob::RunVideo(const std::string& source, const std::string& temp) {
  EncoderState state = EncoderIdle;
  int outputError = 0;
  {
    CMp4Join join;
    join.SetWindow(m_window, m_record.recordId);
    join.SetGyroEnabled(m_owner && m_owner->IsGyroCalibrationChecked());
    join.SetGate(&CExportCodecPoolJob::Gate, this);
    if (join.Start(Utf8ToWide(source), Utf8ToWide(temp))) {
      while (join.GetState() == EncoderRunning) {
        const FTL::JobWaitResult r = WaitRunnable(10);
        if (r == FTL::JobWaitStop) join.Stop();
        if (r == FTL::JobWaitContinue) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    state = join.GetState();
    outputError = join.GetOutputError();
    // Leaving the block joins the transcoder's thread: nothing writes the file after this.
  }
  if (state == EncoderStopped) return Fail(L"the export was stopped");
  if (state != EncoderFinished) {
    // A write that failed says why in the system's words ("No space left on device").
    if (outputError < 0) return Fail(L"the recording could not be transcoded (" + AvErrorText(outputError) + L")");
    return Fail(L"the recording could not be transcoded");
  }
  Step("transcoded");
  if (WaitRunnable(INFINITE) != FTL::JobWaitContinue) return Fail(L"the export was stopped");
  // The temporary file is not the user's yet: the box goes in in place, and a failure halfway
  // discards the whole file.
  int error = 0;
  if (!InjectSphericalMetadata(Utf8ToWide(temp), &error)) {
    if (error != 0) return Fail(L"the spherical-video box could not be written (" + ErrnoText(error) + L")");
    return Fail(L"the spherical-video box could not be written");
  }
  return true;
}

bool CExportCodecPoolJob::RunStill(const std::string& source, const std::string& temp) {
  const JpegInfo header = readJpegHeader(source.c_str());
  if (!header.ok || header.width < 1 || header.height < 1) return Fail(L"the source is no readable JPEG");
  if (header.width > kMaxStillSide || header.height > kMaxStillSide)
    return Fail(FormatW(L"the image is too large (%d x %d, at most %d a side)", header.width, header.height,
                        kMaxStillSide));
  const bool gyro = m_owner && m_owner->IsGyroCalibrationChecked();
  if (!VeltGLRenderer::exportStitchedJPEG(temp.c_str(), source.c_str(), 0, gyro, nullptr)) {
    const std::string folder = platform::NativePath(platform::WithTrailingSeparator(m_record.outputFolder));
    struct statvfs fs {};
    // The export needs room for a few copies of the image beside its output.
    const unsigned long long need = 3ull * static_cast<unsigned long long>(header.width) * header.height + (1u << 20);
    if (::statvfs(folder.c_str(), &fs) == 0 && static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < need)
      return Fail(L"no space is left in the output folder");
    if (::access(folder.c_str(), W_OK) != 0) return Fail(L"the output folder is not writable");
    return Fail(L"the still could not be stitched");
  }
  Step("stitched");
  return true;
}

bool CExportCodecPoolJob::PlaceExclusively(const std::string& from, const std::wstring& folder,
                                           const std::wstring& name, std::wstring* placedName) {
  if (!IsPlainName(name)) return false;
  const std::size_t dot = name.rfind(L'.');
  const std::wstring stem = dot == std::wstring::npos ? name : name.substr(0, dot);
  const std::wstring ext = dot == std::wstring::npos ? L"" : name.substr(dot);
  for (int n = 1; n < 10000; ++n) {
    const std::wstring candidate = n == 1 ? name : FitName(stem, FormatW(L"_%d%s", n, ext.c_str()));
    int error = 0;
    if (RenameNoReplace(from, FileIn(folder, candidate), &error)) {
      platform::ForgetTempFile(from);
      *placedName = candidate;
      return true;
    }
    if (error != EEXIST) {
      platform::Trace("export: cannot rename %s into %s (%s)\n", from.c_str(), FileIn(folder, candidate).c_str(),
                      std::strerror(error));
      errno = error;
      return false;
    }
  }
  errno = EEXIST;
  return false;
}
