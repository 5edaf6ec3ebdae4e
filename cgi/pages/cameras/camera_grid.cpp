/*
 * Converts the motion grid between sixteen 16-bit rows and comma-separated text; the reader
 * expects bare numbers, while the writer adds the quotes a script needs.
 */
#include "cameras/camera_grid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int storeMDGrid(const char* pcGrid, uint16_t* psGrid) {
    const char* p = pcGrid;
    for (int row = 0; row < MD_GRID_ROWS; ++row) {
        const char* comma = strchr(p, ',');
        if (!comma) return -1;
        int high = atoi(p) & 0xff;
        p = comma + 1;
        // The last number has no comma after it, so the final row returns before the second
        // search.
        if (row == MD_GRID_ROWS - 1) {
            psGrid[row] = static_cast<uint16_t>(high << 8 | (atoi(p) & 0xff));
            return 0;
        }
        comma = strchr(p, ',');
        if (!comma) {
            psGrid[row] = static_cast<uint16_t>(high << 8);
            return -1;
        }
        psGrid[row] = static_cast<uint16_t>(high << 8 | (atoi(p) & 0xff));
        p = comma + 1;
    }
    return 0;
}

void loadMDGrid(char* pcGrid, const uint16_t* psGrid) {
    // The longest text takes 130 bytes with its terminator, so the remaining size stays positive.
    int n = snprintf(pcGrid, MD_GRID_TEXT_MAX, "\"%d,%d", psGrid[0] >> 8, psGrid[0] & 0xff);
    for (int row = 1; row < MD_GRID_ROWS; ++row)
        n += snprintf(pcGrid + n, MD_GRID_TEXT_MAX - n, ",%d,%d", psGrid[row] >> 8, psGrid[row] & 0xff);
    snprintf(pcGrid + n, MD_GRID_TEXT_MAX - n, "\"");
}
