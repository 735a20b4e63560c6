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
  // The record's own id, given when its queue row is made (the row's tag) and never reused in a
  // run; the export's messages carry it, so they reach the right row whatever the pool numbers.
  int recordId = 0;
  std::wstring outputFolder;  // ends in a separator
};
