// One export: the source media record, its queue state, its pool job's index and the output
// folder. A value type: every holder (pending list, running list, each job) owns its copy.
#pragma once

#include <string>

#include "kavricamera/medialib/fileexploreitem.h"

enum ExportItemState {
  ExportItemStateTranscoding = 0,  // "Transcoding"
  ExportItemStatePaused = 1,       // "Paused"
  ExportItemStateFailed = 2,       // "Transcode Failed"
  ExportItemStateQueuing = 3,      // "Queuing"
};

struct _tagExportCodecingItemInfo {
  _tagFileExploreItemInfo fileInfo;
  int state = ExportItemStateQueuing;
  int jobIndex = 0;  // 0 until the job is submitted to the pool
  std::wstring outputFolder;  // ends in a separator
};
