// The motion grid's text form: 16 rows of 16 cells, one u16 a row, as 32
// decimal numbers separated by commas, each row as its high byte and then its
// low byte.
#pragma once

#include <cstdint>

enum { MD_GRID_ROWS = 16, MD_GRID_TEXT_MAX = 512 };

// Parses pcGrid into psGrid. A missing comma ends the parse: the rows before
// it are set, the row being parsed keeps its value when its first comma is
// missing and gets only its high byte when its second one is. Each part is
// read as atoi reads it and taken modulo 256. 0, or -1 at a missing comma.
int storeMDGrid(const char* pcGrid, uint16_t* psGrid);

// Writes the grid text of psGrid, in double quotes (one script string),
// into pcGrid of at least MD_GRID_TEXT_MAX bytes.
void loadMDGrid(char* pcGrid, const uint16_t* psGrid);
