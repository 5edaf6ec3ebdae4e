// The playback id of the viewing page: 11 characters, the packed date as 4
// hexadecimal digits ((year - 2000) * 512 + month * 32 + day), the camera
// number 01 to 20 as 2 decimal digits, the second of the day 00000 to 86399
// as 5 decimal digits; for example 10CF0345000.
#pragma once

enum { PBID_LEN = 11 };

// Camera number 1 to 20 from characters 4 and 5, or -1.
int getCmr(const char* pbid);
// Packed date from characters 0 to 3, or -1 when one is no hexadecimal digit
// or the month (1 to 12) or day (1 to 31) is out of range.
int getDate(const char* pbid);
// Second of the day from characters 6 to 10, or -1.
int getTime(const char* pbid);

// Parses a whole id: exactly PBID_LEN characters, every part valid. 0 with
// the parts set, or -1.
int parse_playback_id(const char* pbid, int* cam, int* date, int* seconds);
