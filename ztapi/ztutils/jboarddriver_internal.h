// What the board's sensor and LED code (jboarddriver.cpp) shares with its
// bus access (jboarddriver_bus.cpp). Callers hold the board lock.
#pragma once

#include <cstdint>

namespace zt_board {

bool superIoReady();
// The W83627HF hardware monitor's registers, through its index and data
// ports (only once initSuperIo has succeeded).
uint8_t readMonitor(unsigned reg);
void writeMonitor(unsigned reg, uint8_t value);
// The super I/O's configuration registers.
void enterConfiguration();
void leaveConfiguration();
void selectLogicalDevice(uint8_t device);
uint8_t readConfiguration(unsigned reg);
void writeConfiguration(unsigned reg, uint8_t value);
// Forgets the sensor and LED set-ups (jboarddriver.cpp).
void resetSetUps();

}  // namespace zt_board
