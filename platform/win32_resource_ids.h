// Ids of the Windows program's resources: the two dialogs, their controls and
// the progress picture. Plain #defines, because the resource compiler reads
// this file too.
#pragma once

// The modal "Please choose a Palm user" dialog and its list (item n is Palm
// user n; the list is not sorted).
#define TESSARY_IDD_CHOOSE_USER 405
#define TESSARY_IDC_USER_LIST 406

// The modeless "Converting.." window: its picture, and the two lines that
// show the book being copied and how far the copy is.
#define TESSARY_IDD_PROGRESS 429
#define TESSARY_IDC_PROGRESS_PICTURE 407
#define TESSARY_IDC_PROGRESS_BOOK 408
#define TESSARY_IDC_PROGRESS_COUNTS 409

// The 64 x 64, 24-bit picture of the progress window.
#define TESSARY_IDB_PROGRESS 430

// The programs' icon: the lowest id, so that Explorer shows it for the .exe.
#define TESSARY_IDI_PROGRAM 1
