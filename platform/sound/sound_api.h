// The export mark of libztsound.so, the one copy per process of the sound
// devices, their streams, the mixer and the multimedia timers. Every module
// of a process calls the same copy, so a wave-out or mixer handle and a
// timer identifier are good in all of them.
#pragma once

#define ZTSOUND_API __attribute__((visibility("default")))
