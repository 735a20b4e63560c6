// The camera page of the main window: the device label, the loader thread that scans the camera's
// drive, the date groups of tiles, and the page's click handlers.
//
// The page's bookkeeping (group dates, selection, counts) always describes what the panel shows:
// every fill starts from an empty panel, and the handlers check each group and tile number
// against the panel and the records before they use it, so a stale number does nothing.
#include <algorithm>

#include "kavricamera/app/kavricameradlg.h"
#include "kavricamera/medialib/fileexplorescanner.h"
#include "kavricamera/uiex/optionuiex.h"
#include "platform/text.h"
#include "platform/trace.h"

using namespace DuiLib;

namespace {

// Tile names are this prefix plus the group and tile numbers, for example group 2 tile 5 gives
// "CameraFileExplorePanelBtn2_5"; the click handler parses them back, and the select handlers
// rebuild them to find tiles.
constexpr const wchar_t* kTilePrefix = L"CameraFileExplorePanelBtn";
// Added to the height of a group's tile area to give the group control's fixed height (see
// LayOutCameraGroup).
constexpr int kGroupHeaderHeight = 85;

// Whether an option control was selected as the click arrived (the library notifies a click before
// the option toggles).
bool WasSelected(CControlUI* control) {
  // A control that is not an option yields no interface, so it counts as not selected, as a null
  // control does.
  auto* option = control ? static_cast<COptionUI*>(control->GetInterface(L"Option")) : nullptr;
  return option && option->IsSelected();
}

// Does nothing when the control is null or is not an option, so callers may pass the result of a
// name lookup directly.
void SelectOption(CControlUI* control, bool selected) {
  if (auto* option = control ? static_cast<COptionUI*>(control->GetInterface(L"Option")) : nullptr)
    option->Selected(selected, true);
}

}  // namespace

// ---- device label and loader --------------------------------------------------------------------

HANDLE CKavriCameraDlg::StartCameraFileLoader(BOOL force) {
  // Returns nullptr without starting a scan when the label update reports FALSE: no device is
  // connected, or the folder is already known and the call is not forced.
  if (!UpdateDeviceLabel(force)) return nullptr;
  // One scan at a time: a scan still running finishes before the next one starts.
  if (m_hCameraLoaderThread) {
    ::WaitForSingleObject(m_hCameraLoaderThread, INFINITE);
    ::CloseHandle(m_hCameraLoaderThread);
    m_hCameraLoaderThread = nullptr;
  }
  unsigned threadId = 0;
  // The thread reads m_cameraFolder under m_lock, so UpdateDeviceLabel must have stored the drive
  // root before this point.
  m_hCameraLoaderThread =
      reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, &CameraFileLoaderThread, this, 0, &threadId));
  m_nCameraLoaderThreadId = threadId;
  return m_hCameraLoaderThread;
}

BOOL CKavriCameraDlg::UpdateDeviceLabel(BOOL force) {
  // m_lock guards m_cameraFolder and cameraFileGroups, which the loader thread also reads and
  // writes.
  CAutoLock lock(&m_lock);
  // Without force, a known folder ends the call before the detector is asked.
  if (!force && !m_cameraFolder.empty()) return FALSE;
  int connected = 0;
  m_cameraDetector.Detect(&connected);
  const RECT logoPadding = m_pCameraLogo ? m_pCameraLogo->GetPadding() : RECT{};
  RECT labelPadding = m_pCameraInfoText ? m_pCameraInfoText->GetPadding() : RECT{};
  std::wstring text;
  if (connected) {
    // A forced call with a device still connected and a folder already known returns FALSE and
    // leaves the label as it is. Force therefore only changes the result when the device has gone.
    if (!m_cameraFolder.empty()) return FALSE;
    _tagCameraDeviceInfo info;
    m_cameraDetector.GetCameraInfo(&info);
    // The two-line label is aligned with the top of the logo.
    labelPadding.top = logoPadding.top;
    if (m_pCameraInfoText) {
      m_pCameraInfoText->SetFixedHeight(60);
      m_pCameraInfoText->SetPadding(labelPadding);
    }
    const std::wstring name(info.friendlyName);
    // With 12.3456 GB free of 59.5 GB, the second line reads "12.35GB / 59.50GB"; an empty
    // friendly name is replaced by the fixed first line.
    text = name.empty() ? FormatW(L"未知设备\r\n%.2fGB / %.2fGB", info.availableGB, info.totalGB)
                        : FormatW(L"%s\r\n%.2fGB / %.2fGB", name.c_str(), info.availableGB, info.totalGB);
    // This drive root is the folder the loader thread scans.
    m_cameraFolder = info.driveRoot;
  } else {
    // On disconnect both the records and the page are emptied, so no tile outlives its device.
    cameraFileGroups.clear();
    ClearCameraPage();
    text = L"未连接设备";
    int logoHeight = 0;
    if (m_pCameraLogo) {
      logoHeight = m_pCameraLogo->GetFixedHeight();
      // A fixed height of zero or less falls back to the logo's laid-out height.
      if (logoHeight <= 0) logoHeight = m_pCameraLogo->GetPos().bottom - m_pCameraLogo->GetPos().top;
    }
    // For a 120-pixel logo, the label starts 30 pixels below the logo's top and is 60 pixels high,
    // so it covers the logo's middle half.
    labelPadding.top = logoPadding.top + logoHeight / 4;
    if (m_pCameraInfoText) {
      m_pCameraInfoText->SetFixedHeight(logoHeight / 2);
      m_pCameraInfoText->SetPadding(labelPadding);
    }
    m_cameraFolder.clear();
    if (m_pCameraOnLine) m_pCameraOnLine->SetVisible(false);
  }
  if (m_pCameraInfoText) m_pCameraInfoText->SetText(text.c_str());
  if (m_pCameraOffLine) m_pCameraOffLine->SetVisible(!connected);
  // The waiting view stays up until FillCameraFileExplorer hides it after the loader has finished.
  if (m_pCameraWaiting) m_pCameraWaiting->SetVisible(connected != 0);
  return connected;
}

unsigned CKavriCameraDlg::CameraFileLoaderThread(void* param) {
  auto* dlg = static_cast<CKavriCameraDlg*>(param);
  std::wstring folder, thumbnails;
  {
    // The folders are copied under the lock, so the scan itself runs without holding it.
    CAutoLock lock(&dlg->m_lock);
    folder = dlg->m_cameraFolder;
    thumbnails = dlg->m_thumbnailFolder;
  }
  // With no folder, nothing is scanned and nothing is posted.
  if (folder.empty()) return 0;
  FileExploreItemMap items;
  CFileExploreScanner scanner(thumbnails);
  scanner.ScanFolder(folder, &items, TRUE);
  {
    // A camera without media is shown as an empty page too: the page would otherwise say it is
    // reading the camera for ever.
    CAutoLock lock(&dlg->m_lock);
    // The whole map is replaced at once under the lock. The posted message hands the result to the
    // dialog's window thread; the loader touches no control.
    dlg->cameraFileGroups = std::move(items);
  }
  ::PostMessageW(dlg->m_hWnd, WM_CAMERA_FILES_LOADED, 0, 0);
  return 0;
}

// ---- filling the page ------------------------------------------------------------------------

void CKavriCameraDlg::ClearCameraPage() {
  // Every count and selection is reset together with the panel, so no group or tile number
  // survives a refill.
  if (m_pCameraFileExplorerPanel) m_pCameraFileExplorerPanel->RemoveAll();
  cameraGroupDates.clear();
  cameraSelection.clear();
  cameraFileTotal = 0;
  cameraSelectedCount = 0;
  if (m_pCameraFileAllSelectedChkBox) m_pCameraFileAllSelectedChkBox->Selected(false, false);
}

void CKavriCameraDlg::FillCameraFileExplorer() {
  {
    // A refill shows the loader's result once: what the page showed before goes first.
    CAutoLock lock(&m_lock);
    // RebuildCameraPageLocked expects m_lock to be held, because it reads cameraFileGroups and
    // passes its records to the tiles.
    RebuildCameraPageLocked();
  }
  if (m_pCameraOffLine) m_pCameraOffLine->SetVisible(false);
  if (m_pCameraWaiting) m_pCameraWaiting->SetVisible(false);
  if (m_pCameraOnLine) m_pCameraOnLine->SetVisible(true);
}

void CKavriCameraDlg::LayOutCameraGroup(CControlUI* group, CTileLayoutUI* layout, int tiles) {
  const SIZE item = layout->GetItemSize();
  // With 7 tiles and 3 columns, rows = (7 + 2) / 3 = 3.
  const int columns = std::max(1, layout->GetFixedColumns());  // 0 columns would divide by zero
  const int rows = (tiles + columns - 1) / columns;
  const int gap = layout->GetChildPadding();
  // The vertical gap is set to the horizontal one, so the height below matches the gap used here.
  layout->SetChildVPadding(gap);
  // With 3 rows, an item height of 150 and a gap of 10, the height is 3 * 150 + 2 * 10 = 470, so
  // the group is 555 high. Zero tiles give 0, leaving only the header.
  const int height = rows > 0 ? rows * item.cy + (rows - 1) * gap : 0;
  layout->SetFixedHeight(height);
  group->SetFixedHeight(kGroupHeaderHeight + height);
}

void CKavriCameraDlg::BuildCameraFileGroup(const std::wstring& date, std::vector<_tagFileExploreItemInfo>* records,
                                           int group) {
  // When the template fails, this group is skipped: the panel then holds fewer groups than
  // cameraGroupDates, which is why the handlers bound group numbers by both.
  CControlUI* groupControl = BuildFromTemplate(m_cameraTileBuilder, L"FileExplorerPanelItem.xml");
  if (!groupControl) {
    platform::Trace("KavriCamera: the camera page's group template could not be built\n");
    return;
  }
  if (CControlUI* label = m_PaintManager.FindSubControlByName(groupControl, L"FileExploreItemTime"))
    label->SetText(date.c_str());
  // The layout is null when the named control is missing or is not a tile layout; the group is
  // then added with a header but no tiles.
  auto* layout = static_cast<CTileLayoutUI*>(
      m_PaintManager.FindSubControlByName(groupControl, L"FileExploreItemTitleLayout")
          ? m_PaintManager.FindSubControlByName(groupControl, L"FileExploreItemTitleLayout")->GetInterface(L"TileLayout")
          : nullptr);
  if (layout) {
    LayOutCameraGroup(groupControl, layout, static_cast<int>(records->size()));
    const SIZE item = layout->GetItemSize();
    int index = 0;
    for (const _tagFileExploreItemInfo& record : *records) {
      auto* tile = new COptionUIEx;
      tile->SetFixedWidth(item.cx);
      tile->SetFixedHeight(item.cy);
      tile->SetBorderRound(SIZE{10, 10});
      // Type "0" gets the plain tile images. Type "1" gets a duration text, a label icon and its
      // own images. Any other type gets only size, tooltip and name.
      if (record.typeText == L"0") {
        tile->SetBkImage(record.thumbnailPath.c_str());
        tile->SetNormalImage(L"FilePage\\fileOption-initial_image.png");
        tile->SetHotImage(L"FilePage\\fileOption-hover_image.png");
        tile->SetSelectedImage(L"FilePage\\fileOption-click_image.png");
      } else if (record.typeText == L"1") {
        tile->SetTextColor(0x80FFFFFF);
        // An empty duration is shown as "00:00:00".
        tile->SetText(record.duration.empty() ? L"00:00:00" : record.duration.c_str());
        tile->SetTextPadding(RECT{8, 103, 84, 0});
        tile->SetForeImage(
            FormatW(L"file='%s' source='0,0,38,37' dest='50,50,88,87'", L"VideoPage\\videoLabel.png").c_str());
        tile->SetBkImage(record.thumbnailPath.c_str());
        tile->SetNormalImage(L"FilePage\\fileOption-initial.png");
        tile->SetHotImage(L"FilePage\\fileOption-hover.png");
        tile->SetSelectedImage(L"FilePage\\fileOption-click.png");
      }
      tile->SetToolTip(record.fileName.c_str());
      // The index is the record's position in the group's vector, so a parsed name leads straight
      // back to its record.
      tile->SetName(FormatW(L"%s%d_%d", kTilePrefix, group, index).c_str());
      layout->Add(tile);
      ++index;
    }
  }
  // A group the panel did not take, or could not take because there is no panel, is deleted here.
  if (!m_pCameraFileExplorerPanel || !m_pCameraFileExplorerPanel->Add(groupControl)) delete groupControl;
}

// ---- the page's handlers ----------------------------------------------------------------------

CTileLayoutUI* CKavriCameraDlg::CameraGroupLayout(int group) const {
  // Group numbers are bounded by the panel's current count; an out-of-range number yields nullptr.
  if (!m_pCameraFileExplorerPanel || group < 0 || group >= m_pCameraFileExplorerPanel->GetCount()) return nullptr;
  CControlUI* layout = const_cast<CPaintManagerUI&>(m_PaintManager)
                           .FindSubControlByName(m_pCameraFileExplorerPanel->GetItemAt(group), L"FileExploreItemTitleLayout");
  return layout ? static_cast<CTileLayoutUI*>(layout->GetInterface(L"TileLayout")) : nullptr;
}

std::vector<_tagFileExploreItemInfo>* CKavriCameraDlg::CameraGroupRecords(int group) {
  if (group < 0 || group >= static_cast<int>(cameraGroupDates.size())) return nullptr;
  // Panel group g shows the records filed under cameraGroupDates[g]; a missing date yields
  // nullptr.
  auto it = cameraFileGroups.find(cameraGroupDates[group]);
  return it == cameraFileGroups.end() ? nullptr : &it->second;
}

void CKavriCameraDlg::OnCameraFileItemClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  int group = -1, item = -1;
  // Both numbers are checked against the records below before any record or selection entry is
  // touched.
  ParseItemIndices(msg.pSender->GetName(), kTilePrefix, group, item);
  CAutoLock lock(&m_lock);
  std::vector<_tagFileExploreItemInfo>* records = CameraGroupRecords(group);
  if (!records || item < 0 || item >= static_cast<int>(records->size())) return;  // a stale tile
  int flag;
  // Because the click arrives before the option toggles, a selected tile is being deselected here.
  // The count drops only when the tile was in the set, and an emptied group set is removed.
  if (WasSelected(msg.pSender)) {
    auto it = cameraSelection.find(group);
    if (it != cameraSelection.end() && it->second.erase(item)) {
      --cameraSelectedCount;
      if (it->second.empty()) cameraSelection.erase(it);
    }
    flag = 1;
  } else {
    // insert reports a new entry only once, so a repeated click on a tile already counted does not
    // raise the count again.
    if (cameraSelection[group].insert(item).second) ++cameraSelectedCount;
    flag = 0;
  }
  (*records)[item].unselected = flag;
  UpdateCameraStatusText();
}

void CKavriCameraDlg::OnCameraSelectAll(TNotifyUI&) {
  // The target is the opposite of the box's state at the click, since it has not toggled yet.
  const bool target = !WasSelected(m_pCameraFileAllSelectedChkBox);
  const int groups = m_pCameraFileExplorerPanel ? m_pCameraFileExplorerPanel->GetCount() : 0;
  for (int g = 0; g < groups; ++g) {
    CControlUI* groupControl = m_pCameraFileExplorerPanel->GetItemAt(g);
    SelectOption(m_PaintManager.FindSubControlByName(groupControl, L"chkBoxFileExploreItem"), target);
    if (CTileLayoutUI* layout = CameraGroupLayout(g)) {
      for (int j = 0; j < layout->GetCount(); ++j)
        SelectOption(m_PaintManager.FindSubControlByName(layout, FormatW(L"%s%d_%d", kTilePrefix, g, j).c_str()), target);
    }
  }
  CAutoLock lock(&m_lock);
  // The selection is rebuilt from the records rather than from the panel, so it covers every
  // record of every dated group.
  cameraSelection.clear();
  if (target) {
    for (int g = 0; g < static_cast<int>(cameraGroupDates.size()); ++g) {
      if (const auto* records = CameraGroupRecords(g))
        for (int k = 0; k < static_cast<int>(records->size()); ++k) cameraSelection[g].insert(k);
    }
    // cameraFileTotal was summed over all records in RebuildCameraPageLocked, which matches the
    // full set built just above.
    cameraSelectedCount = cameraFileTotal;
  } else {
    cameraSelectedCount = 0;
  }
  UpdateCameraStatusText();
}

void CKavriCameraDlg::OnCameraGroupCheckBox(TNotifyUI& msg) {
  const int groups = m_pCameraFileExplorerPanel ? m_pCameraFileExplorerPanel->GetCount() : 0;
  CAutoLock lock(&m_lock);
  // Only the group whose own check box sent the message is changed.
  for (int g = 0; g < groups && g < static_cast<int>(cameraGroupDates.size()); ++g) {
    CControlUI* groupControl = m_pCameraFileExplorerPanel->GetItemAt(g);
    if (m_PaintManager.FindSubControlByName(groupControl, L"chkBoxFileExploreItem") != msg.pSender) continue;
    const bool was = WasSelected(msg.pSender);
    if (CTileLayoutUI* layout = CameraGroupLayout(g)) {
      for (int j = 0; j < layout->GetCount(); ++j) {
        CControlUI* tile = m_PaintManager.FindSubControlByName(layout, FormatW(L"%s%d_%d", kTilePrefix, g, j).c_str());
        if (!tile) continue;
        const bool tileSelected = WasSelected(tile);
        // The count changes only for tiles whose state flips. Checking a group of 4 with 1 tile
        // selected adds 3.
        if (was && tileSelected) --cameraSelectedCount;
        if (!was && !tileSelected) ++cameraSelectedCount;
        SelectOption(tile, !was);
      }
    }
    // The group's selection set is filled with every record index or removed entirely, matching
    // the tiles set above.
    if (const auto* records = CameraGroupRecords(g)) {
      for (int k = 0; k < static_cast<int>(records->size()); ++k) {
        if (was) {
          auto it = cameraSelection.find(g);
          if (it != cameraSelection.end()) {
            it->second.erase(k);
            if (it->second.empty()) cameraSelection.erase(it);
          }
        } else {
          cameraSelection[g].insert(k);
        }
      }
    }
  }
  UpdateCameraStatusText();
}

void CKavriCameraDlg::RemoveSelectedCameraFiles(TNotifyUI&) {
  // Does nothing while the export feeder still has pending items.
  if (m_exportFeeder.PendingCount() != 0) return;
  CAutoLock lock(&m_lock);
  // The selected tiles leave the view (no file is touched). The page is rebuilt from the records
  // it keeps, so that group and tile numbers, selection and counts match the panel again; group
  // heights follow from the tiles that remain.
  FileGroupMap shown;
  // If group A has 3 records with record 1 selected and group B has 2 records both selected, then
  // A keeps 2 records and B is dropped as empty.
  for (int g = 0; g < static_cast<int>(cameraGroupDates.size()); ++g) {
    const auto* records = CameraGroupRecords(g);
    if (!records) continue;
    const auto selected = cameraSelection.find(g);
    std::vector<_tagFileExploreItemInfo> kept;
    for (int k = 0; k < static_cast<int>(records->size()); ++k)
      if (selected == cameraSelection.end() || !selected->second.count(k)) kept.push_back((*records)[k]);
    if (!kept.empty()) shown[cameraGroupDates[g]] = std::move(kept);
  }
  cameraFileGroups = std::move(shown);
  // The rebuild numbers the groups afresh in map order and recounts the total, and it clears the
  // selection and the selected count.
  RebuildCameraPageLocked();
}

void CKavriCameraDlg::RebuildCameraPageLocked() {
  ClearCameraPage();
  int group = 0;
  // Group numbers follow the map's iteration order; cameraGroupDates is pushed in the same order,
  // so cameraGroupDates[g] names panel group g.
  for (auto& [date, records] : cameraFileGroups) {
    // The total starts from zero because ClearCameraPage reset it.
    cameraFileTotal += static_cast<int>(records.size());
    cameraGroupDates.push_back(date);
    BuildCameraFileGroup(date, &records, group);
    ++group;
  }
  UpdateCameraStatusText();
}

void CKavriCameraDlg::OnChangeCameraFolder(TNotifyUI&) {
  CControlUI* button = m_PaintManager.FindControl(L"btnChangeCameraFolder");
  // The button stays disabled for the length of BrowseForFolder and is enabled again whatever the
  // result.
  if (button) button->SetEnabled(false);
  std::wstring folder;
  if (BrowseForFolder(folder)) {
    if (m_pEditCameraFolder) {
      m_pEditCameraFolder->SetMaxChar(0);
      m_pEditCameraFolder->SetText(folder.c_str());
      m_pEditCameraFolder->SetToolTip(folder.c_str());
    }
    // The chosen folder is shown in both edits; a cancelled browse leaves both unchanged.
    if (m_pEditFinishCodecDirectory) {
      m_pEditFinishCodecDirectory->SetMaxChar(0);
      m_pEditFinishCodecDirectory->SetText(folder.c_str());
    }
  }
  if (button) button->SetEnabled(true);
}

void CKavriCameraDlg::ExportSelectedCameraFiles(TNotifyUI&) {
  std::wstring target;
  // Without an export target, nothing is collected or queued.
  if (!TakeExportTarget(m_pEditCameraFolder, &target)) return;
  std::vector<_tagFileExploreItemInfo> selected;
  {
    CAutoLock lock(&m_lock);
    // The selected records are copied under the lock, and the batch is built and queued after the
    // lock is released. Indices outside a group's records are skipped.
    for (const auto& [g, items] : cameraSelection) {
      const auto* records = CameraGroupRecords(g);
      if (!records) continue;
      for (int k : items)
        if (k >= 0 && k < static_cast<int>(records->size())) selected.push_back((*records)[k]);
    }
  }
  std::vector<_tagExportCodecingItemInfo> batch;
  std::vector<std::wstring> skipped;
  // MakeExportBatch splits the selection into queued items and skipped names, and the skipped ones
  // are then shown to the user.
  MakeExportBatch(selected, target, &batch, &skipped);
  QueueExportBatch(batch);
  ShowSkippedExports(skipped);
}
