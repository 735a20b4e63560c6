/*
 * Checks that a new export record starts with set defaults and that copy construction and
 * assignment each give a record whose strings and state can change without touching the source.
 */
#include "kavricamera/threadpool/exportcodecinginfo.h"

#include <gtest/gtest.h>

namespace {

TEST(ExportRecord, StartsDefinedAndCopiesAreIndependent) {
  _tagExportCodecingItemInfo record;
  EXPECT_EQ(0, record.jobIndex);  // not yet submitted
  // Only checks that the default state lies between these two enum values, so it depends on their
  // order in the enum.
  EXPECT_GE(record.state, ExportItemStateTranscoding);
  EXPECT_LE(record.state, ExportItemStateQueuing);
  EXPECT_EQ(L"0", record.fileInfo.typeText);
  EXPECT_EQ(1, record.fileInfo.unselected);

  record.fileInfo.fileName = L"clip.mp4";
  record.fileInfo.exportName = L"clip_1.mp4";
  record.outputFolder = L"/out/";
  record.state = ExportItemStatePaused;
  _tagExportCodecingItemInfo copy = record;
  copy.outputFolder += L"other/";
  copy.fileInfo.exportName = L"changed.mp4";
  copy.state = ExportItemStateFailed;
  EXPECT_EQ(L"/out/", record.outputFolder);
  EXPECT_EQ(L"clip_1.mp4", record.fileInfo.exportName);
  EXPECT_EQ(ExportItemStatePaused, record.state);

  _tagExportCodecingItemInfo assigned;
  assigned = record;
  // Changes one character of the copy's name in place; the source must still hold "clip.mp4".
  assigned.fileInfo.fileName[0] = L'C';
  EXPECT_EQ(L"clip.mp4", record.fileInfo.fileName);
  EXPECT_EQ(L"/out/", assigned.outputFolder);
}

}  // namespace
