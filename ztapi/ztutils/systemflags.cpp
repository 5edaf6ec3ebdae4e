/*
 * Defines the single-kind constants and maps a word to its letter; kind() yields 0 to 15, so the
 * sixteen-entry table needs no bounds check.
 */
#include "systemflags.h"

const SystemFlags SystemFlags::TypeD(1);
const SystemFlags SystemFlags::TypeN(2);
const SystemFlags SystemFlags::TypeV(3);
const SystemFlags SystemFlags::TypeC(4);
const SystemFlags SystemFlags::TypePlain(5);
const SystemFlags SystemFlags::TypeA(6);
const SystemFlags SystemFlags::TypeF(7);
const SystemFlags SystemFlags::TypeS(8);

std::string SystemFlags::toString() const {
    static const char* const kLetters[16] = {"", "D", "N", "V", "C", "", "A", "F", "S", "", "", "", "", "", "", ""};
    return kLetters[kind()];
}
