// The attach sequence that every page program runs first: the ids of the
// configuration objects and the segment. It needs the configuration library
// only, so a program that is no parser program (the log listing) takes it
// without the rest of the frame.
#pragma once

#include "cfg/cfg_shm.h"

// Ids of the configuration objects, set by page_attach.
extern int msgid;
extern int shmid;
extern int semid;

// How a program attaches: the unit words of its messages, whether it may
// create the queue, and whether step 4 attaches by key or by segment id.
struct page_attach_spec {
    const char* unit;      // steps 1 to 3
    const char* ptr_unit;  // step 4
    bool create_queue;
    bool by_id;
};

// Opens queue, segment and semaphore set under CFG_IPC_KEY and attaches the
// segment. The segment, or nullptr after one perror-style line on standard
// error ("<unit> ---- Create message queue failed.: <error>").
cfg_shm* page_attach(const page_attach_spec* spec);
