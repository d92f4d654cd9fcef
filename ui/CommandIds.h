// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program's command ids: menu items, toolbar buttons, shortcuts and form buttons.
namespace CommandId {
constexpr int New = 57600;
constexpr int Open = 57601;
constexpr int Save = 57603;
constexpr int SaveAs = 57604;
constexpr int Exit = 57665;
constexpr int About = 57664;
constexpr int HelpTopics = 57667;
constexpr int DefaultHelp = 57671;
constexpr int ContextHelp = 57670;  // F1
constexpr int HelpMode = 57669;     // Shift+F1
constexpr int ToggleToolbar = 59392;
constexpr int Publish = 32771;
constexpr int LogFiles = 32773;
constexpr int Stop = 32790;  // ends the publish run under way (Esc)
constexpr int PublishingOptions = 32791;
constexpr int PublishAll = 32792;       // every file sent, whatever its record says
constexpr int ForgetPublished = 32793;  // the destination's record cleared
constexpr int AddDropped = 32794;       // files and folders dropped on a list
constexpr int Preview = 32795;          // what Publish would do, changing nothing
constexpr int AddFolderEntry = 32796;   // a folder as one entry, gathered anew at each run

constexpr int ToggleTransfers = 32797;     // the transfers list shown or hidden
constexpr int ShowTransfers = 32799;       // the transfers list shown, its list focused
constexpr int PublishFailedAgain = 32798;  // the files that failed in the latest run, alone
// The File menu's recent sessions, the latest first: RecentSession + 0 to 7.
constexpr int RecentSession = 57616;
constexpr int RecentSessionLast = RecentSession + 7;

// The form's buttons.
constexpr int Browse = 1008;
constexpr int AddPath = 1009;
constexpr int RemoveAvailable = 1010;
constexpr int MoveAll = 1011;
constexpr int ReturnSelected = 1012;
constexpr int ReturnAll = 1013;
constexpr int MoveSelected = 1014;
constexpr int ClearAvailable = 1015;
constexpr int ClearStatus = 1017;
constexpr int AddFolder = 1019;
}  // namespace CommandId
