// OLE automation dates: days since 1899-12-30 00:00 as a double, the time of
// day as the fraction. Before that day the whole part counts back and the
// fraction still counts forward from the day's midnight, so -1.25 is
// 1899-12-29 06:00 (and -0.25 the same moment as 0.25). Valid dates run from
// 0100-01-01 (-657434) to 9999-12-31.
#pragma once

#include "platform/com/variant_types.h"
#include "platform/win_types.h"

// TRUE with *date set; FALSE for a field out of range (year 100-9999,
// month 1-12, a day of that month, hour < 24, minute and second < 60). The
// milliseconds and the day of week are ignored, as the system's call does.
int SystemTimeToVariantTime(const SYSTEMTIME* time, DATE* date);
// TRUE with *time set to the date rounded to the nearest whole second
// (milliseconds 0, day of week filled in); FALSE outside the valid range.
int VariantTimeToSystemTime(DATE date, SYSTEMTIME* time);
