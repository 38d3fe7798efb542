// Facts that the core module and tradecal._native both state, written once.
#pragma once

namespace tc {

// The first year the stored lists cover; the last is the latest stored holiday's.
constexpr int kFirstCoveredYear = 2010;

// The warning about a day outside the covered years.
constexpr const char* kCoverageWarning =
    "Outside of NSE Holidays range. Calculations are based only on weekend dates.";

// Where the Fernet key of the data files comes from: this environment
// variable when set, else this file beside the module's real file.
constexpr const char* kKeyVariable = "TRADECAL_FERNET_KEY";
constexpr const char* kKeyFile = "fernet.key";

// The data files beside the module, and the format of the date texts they hold.
constexpr const char* kHolidaysFile = "hld.db";
constexpr const char* kExceptionsFile = "exc.db";
constexpr const char* kDateFormat = "%d-%m-%Y";

// A data file larger than this holds no list of ours (a few kilobytes hold
// decades of holidays) and is not read.
constexpr long kMaxDataFileBytes = 1 << 20;

// The most an exchange's holiday list may hold, downloaded or read from a
// file (the list is a few kilobytes).
constexpr long kMaxAnswerBytes = 4 << 20;

}  // namespace tc
