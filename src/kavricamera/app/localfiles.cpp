// The local files page of the main window: the open-files dialog, the list of local files, the
// output folder, and the scan of a picked folder on the local loader thread.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>

#include "kavricamera/app/kavricameradlg.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/trace.h"

using namespace DuiLib;

namespace {

const wchar_t kRowTemplate[] = L"LocalFileListItem.xml";

bool IsFolder(const std::wstring& path) {
  platform::FileAttributeData data;
  return !path.empty() && platform::GetFileAttributeData(path, &data) && data.directory;
}

// "folder/" and "name" of a full path (the folder keeps its separator).
void SplitPath(const std::wstring& path, std::wstring* folder, std::wstring* name) {
  const size_t sep = path.find_last_of(L'/');
  if (sep == std::wstring::npos) {
    folder->clear();
    *name = path;
  } else {
    *folder = path.substr(0, sep + 1);
    *name = path.substr(sep + 1);
  }
}

// The list's type text of an extension: "MP4 File", "JPEG File", "PNG File", else the extension
// in capitals followed by " File".
std::wstring ListTypeText(const std::wstring& extension) {
  const std::wstring lower = platform::ToLowerAscii(extension);
  if (lower == L"mp4") return L"MP4 File";
  if (lower == L"jpg" || lower == L"jpeg") return L"JPEG File";
  if (lower == L"png") return L"PNG File";
  std::wstring upper = extension;
  for (wchar_t& c : upper)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return upper + L" File";
}

// The image description naming a file, whatever its name holds: the description quotes the
// path with the quote the path does not contain; a path with both quotes doubles its single
// quotes inside single quotes.
std::wstring ImageFileDescription(const std::wstring& path) {
  if (path.find(L'\'') == std::wstring::npos) return L"file='" + path + L"'";
  if (path.find(L'"') == std::wstring::npos) return L"file=\"" + path + L"\"";
  std::wstring quoted;
  for (wchar_t c : path) {
    quoted += c;
    if (c == L'\'') quoted += c;
  }
  return L"file='" + quoted + L"'";
}

}  // namespace

CDuiString CKavriCameraDlg::LocalFileTypeIcon(const std::wstring& typeText) {
  const bool video = platform::ToLowerAscii(typeText) == L"mp4 file";
  return FormatW(L"file='%s' source='0,0,29,29' dest='0,0,25,25'",
                 video ? L"FilePage\\VideoType.png" : L"FilePage\\ImgType.png");
}

// ---- opening files ------------------------------------------------------------------------------

bool CKavriCameraDlg::OpenLocalFilesDialog(std::vector<std::wstring>& names, std::wstring& folder,
                                           std::vector<std::wstring>* refused) {
  names.clear();
  if (refused) refused->clear();
  folder.clear();
  OpenFileRequest request;
  request.owner = m_hWnd;
  request.filters.push_back(FileFilter{L"Files(*.mp4,*.png,*.jpg)", L"*.mp4;*.png;*.jpg;*.jpeg;"});
  request.multiSelect = true;
  std::vector<std::wstring> paths;
  if (!GetDialogService().OpenFiles(request, paths) || paths.empty()) return false;
  // The chooser returns the files of one folder; a path from another folder is kept whole, so
  // that folder + name still names it.
  std::wstring first;
  SplitPath(paths.front(), &folder, &first);
  for (const std::wstring& path : paths) {
    std::wstring pathFolder, name;
    SplitPath(path, &pathFolder, &name);
    if (name.empty()) continue;
    if (pathFolder != folder) {
      if (pathFolder.compare(0, folder.size(), folder) != 0) continue;  // not below the folder
      name = path.substr(folder.size());
    }
    const std::wstring key = MakeLocalFileKey(folder + name);
    if (m_openedFileKeys.insert(key).second) names.push_back(name);
    else if (refused) refused->push_back(name);
  }
  return !names.empty();
}

void CKavriCameraDlg::ShowRefusedOpens(const std::vector<std::wstring>& names) {
  if (names.empty()) return;
  const std::wstring text = NamesBoxText(L"Opened before in this session, not listed again:", names);
  ::MessageBoxW(m_hWnd, text.c_str(), L"KavriCamera", MB_OK | MB_ICONASTERISK);
}

void CKavriCameraDlg::OnOpenLocalFile(TNotifyUI&) {
  std::vector<std::wstring> refused;
  if (OpenLocalFilesDialog(m_lastOpenedNames, m_lastOpenedFolder, &refused)) {
    if (m_pLocalFileWaiting) m_pLocalFileWaiting->SetVisible(true);
    AddLocalFiles(m_lastOpenedNames, m_lastOpenedFolder);
  }
  ShowRefusedOpens(refused);
}

void CKavriCameraDlg::OnNavBack(TNotifyUI&) {
  std::vector<std::wstring> names, refused;
  std::wstring folder;
  if (OpenLocalFilesDialog(names, folder, &refused)) {
    if (m_pLocalFileWaiting) m_pLocalFileWaiting->SetVisible(true);
    AddLocalFiles(names, folder);
  }
  ShowRefusedOpens(refused);
}

void CKavriCameraDlg::AddLocalFiles(std::vector<std::wstring> names, std::wstring folder) {
  if (names.empty()) return;
  std::vector<_tagFileExploreItemInfo> batch;
  for (const std::wstring& name : names) {
    _tagFileExploreItemInfo record;
    record.folder = folder;
    record.fileName = name;
    FillFileExploreItemInfo(record);
    // A still is its own picture; a recording's picture is made on the picture maker's thread
    // and reaches its row later (OnLocalThumbnailsMade).
    if (CFileExploreScanner::IsImageFile(name.c_str())) {
      record.thumbnailPath = folder + name;
    } else if (CFileExploreScanner::IsVideoFile(name.c_str()) && !m_thumbnailFolder.empty()) {
      m_openedThumbnails.Add(folder + name, m_thumbnailFolder, m_hWnd, WM_KC_LOCAL_THUMBNAILS);
    }
    batch.push_back(record);
    m_localFileRecords.push_back(record);
  }
  if (m_pLocalFileWaiting) m_pLocalFileWaiting->SetVisible(false);
  if (m_pLocalFileHomePage) m_pLocalFileHomePage->SetVisible(false);
  if (m_pLocalFileDetail) m_pLocalFileDetail->SetVisible(true);
  BuildLocalFileList(std::move(batch));
  // Opened and scanned files are listed together: the total is what the list holds.
  localFileTotal = static_cast<int>(m_localFileRecords.size());
  UpdateLocalStatusText();
}

void CKavriCameraDlg::OnLocalThumbnailsMade() {
  for (const CVideoThumbnailQueue::Done& done : m_openedThumbnails.TakeDone()) {
    if (done.thumbnailPath.empty()) continue;
    // Record i belongs to row i; a record exported or removed meanwhile has no row to show it.
    for (std::size_t i = 0; i < m_localFileRecords.size(); ++i) {
      _tagFileExploreItemInfo& record = m_localFileRecords[i];
      if (!record.thumbnailPath.empty() || record.folder + record.fileName != done.videoPath) continue;
      record.thumbnailPath = done.thumbnailPath;
      if (m_pLocalFileList && static_cast<int>(i) < m_pLocalFileList->GetCount())
        SetLocalFileRowPicture(m_pLocalFileList->GetItemAt(static_cast<int>(i)), done.thumbnailPath);
    }
  }
}

void CKavriCameraDlg::BuildLocalFileList(std::vector<_tagFileExploreItemInfo> records) {
  if (!m_pLocalFileList) return;
  for (const _tagFileExploreItemInfo& record : records) {
    CControlUI* row = BuildFromTemplate(m_localRowBuilder, kRowTemplate);
    if (!row) {
      // Every record has its row: without one the record goes too.
      auto it = std::find_if(m_localFileRecords.rbegin(), m_localFileRecords.rend(), [&](const auto& r) {
        return r.folder == record.folder && r.fileName == record.fileName;
      });
      if (it != m_localFileRecords.rend()) m_localFileRecords.erase(std::next(it).base());
      continue;
    }
    FillLocalFileRow(row, record);
    m_pLocalFileList->Add(row);
  }
}

void CKavriCameraDlg::FillLocalFileRow(CControlUI* row, const _tagFileExploreItemInfo& record) {
  if (CControlUI* c = m_PaintManager.FindSubControlByName(row, L"filename")) {
    c->SetBkImage(LocalFileTypeIcon(record.typeText).c_str());
    c->SetText(record.fileName.c_str());
    c->SetToolTip((record.folder + record.fileName).c_str());
  }
  if (CControlUI* c = m_PaintManager.FindSubControlByName(row, L"fileDate")) c->SetText(record.dateText.c_str());
  if (CControlUI* c = m_PaintManager.FindSubControlByName(row, L"fileType")) c->SetText(record.typeText.c_str());
  if (CControlUI* c = m_PaintManager.FindSubControlByName(row, L"filesize")) c->SetText(record.sizeText.c_str());
  SetLocalFileRowPicture(row, record.thumbnailPath);
}

void CKavriCameraDlg::SetLocalFileRowPicture(CControlUI* row, const std::wstring& picture) {
  CControlUI* c = m_PaintManager.FindSubControlByName(row, L"fileThumbnail");
  if (!c) return;
  if (picture.empty()) {
    c->SetBkColor(0);  // no picture: no empty frame either
  } else {
    c->SetBkImage(ImageFileDescription(picture).c_str());
  }
}

void CKavriCameraDlg::RemoveSelectedLocalFiles(TNotifyUI&) {
  if (!m_pLocalFileList) return;
  for (int i = m_pLocalFileList->GetCount() - 1; i >= 0; --i) {
    auto* row = dynamic_cast<IListItemUI*>(m_pLocalFileList->GetItemAt(i));
    if (!row || !row->IsSelected()) continue;
    m_pLocalFileList->RemoveAt(i);
    if (i < static_cast<int>(m_localFileRecords.size())) m_localFileRecords.erase(m_localFileRecords.begin() + i);
  }
  localFileTotal = static_cast<int>(m_localFileRecords.size());
  UpdateLocalStatusText();
}

void CKavriCameraDlg::SelectAllLocalFiles() {
  if (!m_pLocalFileList) return;
  for (int i = 0; i < m_pLocalFileList->GetCount(); ++i) {
    if (auto* row = dynamic_cast<IListItemUI*>(m_pLocalFileList->GetItemAt(i))) row->Select(true, true, true);
  }
}

// ---- folders ------------------------------------------------------------------------------------

bool CKavriCameraDlg::BrowseForFolder(std::wstring& folder) {
  folder.clear();
  FolderRequest request;
  request.owner = m_hWnd;
  request.title = L"请选择文件路径";
  request.includeFiles = false;  // a chosen file would be taken for a folder
  std::wstring chosen;
  if (!GetDialogService().BrowseForFolder(request, chosen)) return false;
  if (!IsFolder(chosen)) return false;
  folder = chosen;
  return true;
}

void CKavriCameraDlg::OnChangeLocalFolder(TNotifyUI&) {
  CControlUI* button = m_PaintManager.FindControl(L"btnChangeLocalFolder");
  if (button) button->SetEnabled(false);
  std::wstring folder;
  if (BrowseForFolder(folder)) {
    // The whole path, however long: a cut path would name another folder.
    if (m_pEditLocalFolder) {
      m_pEditLocalFolder->SetMaxChar(0);
      m_pEditLocalFolder->SetText(folder.c_str());
      m_pEditLocalFolder->SetToolTip(folder.c_str());
    }
    if (m_pEditFinishCodecDirectory) {
      m_pEditFinishCodecDirectory->SetMaxChar(0);
      m_pEditFinishCodecDirectory->SetText(folder.c_str());
    }
  }
  if (button) button->SetEnabled(true);
}

void CKavriCameraDlg::OnNavChangeFolder(TNotifyUI&) {
  std::wstring folder;
  if (!BrowseForFolder(folder)) return;
  folder = platform::WithTrailingSeparator(folder);
  // Compared as the file system compares names: another letter case is another folder here.
  if (folder == m_localFolder) {
    if (m_pLocalFileDetail) m_pLocalFileDetail->SetVisible(true);
    return;
  }
  if (m_pLocalFileDetail) m_pLocalFileDetail->SetVisible(false);
  ScanNewLocalFolder(folder);
}

void CKavriCameraDlg::ChangeLocalFolder() {
  std::wstring folder;
  if (!BrowseForFolder(folder)) return;
  folder = platform::WithTrailingSeparator(folder);
  if (m_pLocalFileHomePage) m_pLocalFileHomePage->SetVisible(false);
  if (folder == m_localFolder) {
    if (m_pLocalFileDetail) m_pLocalFileDetail->SetVisible(true);
    return;
  }
  ScanNewLocalFolder(folder);
}

void CKavriCameraDlg::ScanNewLocalFolder(const std::wstring& folder) {
  {
    CAutoLock lock(&m_lock);
    m_localFolder = folder;
  }
  if (m_pLocalFileHomePage) m_pLocalFileHomePage->SetVisible(false);
  if (m_pLocalFileWaiting) m_pLocalFileWaiting->SetVisible(true);
  if (m_pNavEditInfo) {
    m_pNavEditInfo->SetText(folder.c_str());
    m_pNavEditInfo->SetToolTip(folder.c_str());
  }
  FitNavInfoWidth();
  if (m_pLocalFileAllSelectedChkBox) m_pLocalFileAllSelectedChkBox->Selected(false, true);
  if (m_pLocalFileGyroCalibrationChkBox) m_pLocalFileGyroCalibrationChkBox->Selected(true, true);
  localSelection.clear();
  localSelectedCount = 0;
  m_pendingLocalRows.clear();  // rows of the previous scan not built yet
  {
    CAutoLock lock(&m_lock);
    localFileGroups.clear();
    localGroupDates.clear();
  }
  StartLocalFileLoader();
}

bool CKavriCameraDlg::ShowOpenMediaFileDialog(std::wstring& path, bool movies) {
  OpenFileRequest request;
  request.owner = m_hWnd;
  request.multiSelect = false;
  if (movies) {
    request.filters.push_back(FileFilter{
        L"Movie Files(*.mp4,*.mkv,etc)",
        L"*.rm;*.rmvb;*.flv;*.f4v;*.avi;*.3gp;*.mp4;*.wmv;*.mpeg;*.mpga;*.asf;*.dat;*.mov;*.dv;*.mkv;*.mpg;*.trp;"
        L"*.ts;*.vob;*.xv;*.m4v;*.dpg;"});
  } else {
    request.filters.push_back(FileFilter{L"Image Files(*.jpeg,*.jpg,etc)",
                                         L"*.jpg;*.jpeg;*.exif;*.tiff ;*.gif;*.bmp;*.png;*.PGM;*.PBM;*.PNM;*.SVG;"});
  }
  std::vector<std::wstring> paths;
  if (!GetDialogService().OpenFiles(request, paths) || paths.empty()) return false;
  // The path and the file must exist.
  platform::FileAttributeData data;
  if (!platform::GetFileAttributeData(paths.front(), &data) || data.directory) return false;
  path = paths.front();
  return true;
}

void CKavriCameraDlg::FitNavInfoWidth() {
  if (!m_pNavEditInfo) return;
  const TFontInfo* font = m_PaintManager.GetFontInfo(m_pNavEditInfo->GetFont());
  if (!font) font = m_PaintManager.GetDefaultFontInfo();
  const TFontInfo fallback;
  const std::wstring text = m_pNavEditInfo->GetText();
  const SIZE extent = text.empty() ? SIZE{0, 0}
                                   : GetUIBackend().MeasureText(text, font ? *font : fallback, DT_SINGLELINE, 0);
  const RECT padding = m_pNavEditInfo->GetTextPadding();
  int width = std::clamp(static_cast<int>(extent.cx) + padding.left + padding.right, 120, 250);
  // Never wider than the room its bar leaves, so the bar's other controls stay whole.
  if (auto* bar = static_cast<CContainerUI*>(m_pNavEditInfo->GetParent()
                                                 ? m_pNavEditInfo->GetParent()->GetInterface(L"Container")
                                                 : nullptr)) {
    const RECT pos = bar->GetPos();
    const RECT inset = bar->GetInset();
    int room = (pos.right - pos.left) - inset.left - inset.right;
    for (int i = 0; i < bar->GetCount(); ++i) {
      CControlUI* c = bar->GetItemAt(i);
      if (!c->IsVisible()) continue;
      if (i > 0) room -= bar->GetChildPadding();
      if (c != m_pNavEditInfo) room -= c->GetFixedWidth();
    }
    if (pos.right > pos.left) width = std::max(0, std::min(width, room));
  }
  m_pNavEditInfo->SetFixedWidth(width);
}

// ---- the local loader ---------------------------------------------------------------------------

void CKavriCameraDlg::StartLocalFileLoader() {
  std::wstring folder, thumbnails;
  {
    CAutoLock lock(&m_lock);
    folder = m_localFolder;
    thumbnails = m_thumbnailFolder;
  }
  m_localLoader.Start(folder, thumbnails, m_hWnd, WM_LOCAL_FILES_LOADED, WM_LOCAL_FILES_EMPTY);
}

void CKavriCameraDlg::OnLocalFilesLoaded(unsigned generation) {
  FileExploreItemMap groups;
  if (!m_localLoader.TakeResult(generation, &groups)) return;  // an older scan's message
  {
    CAutoLock lock(&m_lock);
    localFileGroups = std::move(groups);
  }
  FillLocalFileExplorer();
}

void CKavriCameraDlg::OnLocalFilesEmpty(unsigned generation) {
  if (!m_localLoader.IsCurrent(generation)) return;
  if (m_pLocalFileHomePage) m_pLocalFileHomePage->SetVisible(m_localFileRecords.empty());
  if (m_pLocalFileDetail) m_pLocalFileDetail->SetVisible(!m_localFileRecords.empty());
  if (m_pLocalFileWaiting) m_pLocalFileWaiting->SetVisible(false);
}

void CKavriCameraDlg::FillLocalFileExplorer() {
  // The scanned files join the list after the rows already there, each file once, so that they
  // can be exported like opened ones. Their rows are built a batch per message, so that the
  // window keeps answering while a large folder is listed.
  m_pendingLocalRows.clear();
  {
    CAutoLock lock(&m_lock);
    localFileTotal = 0;
    localGroupDates.clear();
    for (const auto& [date, records] : localFileGroups) {
      localFileTotal += static_cast<int>(records.size());
      localGroupDates.push_back(date);
      // Within a date, by folder and name (the scan meets files in the file system's order).
      std::vector<const _tagFileExploreItemInfo*> sorted;
      for (const _tagFileExploreItemInfo& record : records) sorted.push_back(&record);
      std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        return a->folder != b->folder ? a->folder < b->folder : a->fileName < b->fileName;
      });
      for (const _tagFileExploreItemInfo* record : sorted) {
        _tagFileExploreItemInfo listed = *record;
        listed.typeText = ListTypeText(record->extension);
        m_pendingLocalRows.push_back(std::move(listed));
      }
    }
  }
  if (m_pLocalFileWaiting) m_pLocalFileWaiting->SetVisible(false);
  if (m_pLocalFileHomePage) m_pLocalFileHomePage->SetVisible(false);
  if (m_pLocalFileDetail) m_pLocalFileDetail->SetVisible(true);
  BuildPendingLocalRows();
}

void CKavriCameraDlg::BuildPendingLocalRows() {
  std::vector<_tagFileExploreItemInfo> batch;
  while (!m_pendingLocalRows.empty() && batch.size() < kLocalRowsPerTurn) {
    _tagFileExploreItemInfo record = std::move(m_pendingLocalRows.front());
    m_pendingLocalRows.pop_front();
    if (!m_openedFileKeys.insert(MakeLocalFileKey(record.folder + record.fileName, record.fileSize)).second) continue;
    batch.push_back(std::move(record));
  }
  m_localFileRecords.insert(m_localFileRecords.end(), batch.begin(), batch.end());
  BuildLocalFileList(std::move(batch));
  if (!m_pendingLocalRows.empty()) {
    PostMessage(WM_KC_LOCAL_ROWS);
  } else {
    localFileTotal = static_cast<int>(m_localFileRecords.size());  // the scan's files joined the list
    UpdateLocalStatusText();  // once, at the end: finding the label walks every row
  }
}

void CKavriCameraDlg::TakePendingLocalRows() {
  while (!m_pendingLocalRows.empty()) {
    _tagFileExploreItemInfo record = std::move(m_pendingLocalRows.front());
    m_pendingLocalRows.pop_front();
    if (m_openedFileKeys.insert(MakeLocalFileKey(record.folder + record.fileName, record.fileSize)).second)
      m_localFileRecords.push_back(std::move(record));
  }
}

// ---- the date-grouped view (no tiles are built for it) ----------------------------------------

void CKavriCameraDlg::OnLocalFileItemClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  int group = 0, item = 0;
  ParseItemIndices(msg.pSender->GetName(), L"LocalFileExplorePanelBtn", group, item);
  std::wstring date;
  {
    CAutoLock lock(&m_lock);
    if (group < 0 || group >= static_cast<int>(localGroupDates.size())) return;
    date = localGroupDates[group];
  }
  auto* option = static_cast<COptionUI*>(msg.pSender->GetInterface(L"Option"));
  int flag = 0;
  if (option && option->IsSelected()) {
    auto it = localSelection.find(group);
    if (it != localSelection.end()) {
      it->second.erase(item);
      if (it->second.empty()) localSelection.erase(it);
    }
    if (localSelectedCount > 0) --localSelectedCount;
    flag = 1;
  } else {
    localSelection[group].insert(item);
    ++localSelectedCount;
  }
  {
    CAutoLock lock(&m_lock);
    auto it = localFileGroups.find(date);
    if (it != localFileGroups.end() && item >= 0 && item < static_cast<int>(it->second.size()))
      it->second[item].unselected = flag;
  }
  UpdateLocalStatusText();
}

bool CKavriCameraDlg::UpdateMpeg4Flag() {
  m_bMpeg4 = !(m_pLocalFileAllSelectedChkBox && m_pLocalFileAllSelectedChkBox->IsSelected());
  return m_bMpeg4;
}
