/*
 * Wraps System V shared memory, semaphore sets and message queues. The create and get calls turn a
 * key into a kernel identifier, which the attach, lock and message calls then take, while the
 * remove calls look the key up again themselves. The state lives in the kernel, not here, so these
 * objects are shared between processes and outlive them until removed. An object must be created
 * before a get call can find it. A new semaphore starts at 1, so a down and up pair works as a
 * lock.
 */
#include "cfg/shm.h"

#include "cfg/debug.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const int kCode = 10;
const char kRevision[] = "IPC wrappers 1.1";

int sem_op(int semid, int sem_num, short op, short flags) {
    struct sembuf sb;
    sb.sem_num = static_cast<unsigned short>(sem_num);
    sb.sem_op = op;
    sb.sem_flg = flags;
    return semop(semid, &sb, 1);
}

// Checked before sem_op because its cast to unsigned short would turn -1 into 65535, hiding the
// bad index. Despite the wording of the message the process goes on, and the caller returns -1.
bool sem_arg_ok(int sem_num, const char* func) {
    if (sem_num >= 0) return true;
    fprintf(stderr, "shm.cpp: %s: Assertion `sem_num >= 0' failed.\n", func);
    return false;
}

// A set that another process has just created may not be initialised yet:
// its creator marks the end of initialisation with a first operation, which
// sets sem_otime. Wait a bounded time for that before using the set.
void wait_initialised(int semid) {
    // At most 100 rounds of 10 ms, so about one second. Running out of rounds is not reported: the
    // caller goes on with the set either way.
    for (int i = 0; i < 100; ++i) {
        struct semid_ds ds;
        union semun arg;
        arg.buf = &ds;
        if (semctl(semid, 0, IPC_STAT, arg) != 0 || ds.sem_otime != 0) return;
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
}

}  // namespace

int create_shm(key_t key, int shm_size) {
    if (shm_size <= 0) {
        fprintf(stderr, "shm.cpp: create_shm: Assertion `shm_size > 0' failed.\n");
        return -1;
    }
    // Without IPC_EXCL an existing segment under this key is opened with its contents kept. The
    // call fails if that segment is smaller than shm_size. A newly created one is zero-filled.
    int id = shmget(key, static_cast<size_t>(shm_size), IPC_CREAT | SHM_CREATE_MODE);
    if (id < 0 && debugLevels > 2) _db_print(kCode, "Failed attempt to create shared memory segment");
    return id;
}

int get_shm_id(key_t key) {
    // Size 0 and no IPC_CREAT make this a lookup: any existing size matches, and a missing segment
    // is an error.
    int id = shmget(key, 0, 0);
    if (id < 0 && debugLevels > 2) _db_print(kCode, "Attempt to get shared memory segment ID failed");
    return id;
}

void* get_shm_ptr(key_t key) {
    int id = get_shm_id(key);
    if (id < 0) {
        _db_print(kCode, "Could not get ID of segment to attach");
        return nullptr;
    }
    return get_shm_ptr_by_id(id);
}

void* get_shm_ptr_by_id(int shmid) {
    void* p = shmat(shmid, nullptr, 0);
    // shmat reports failure as the address -1, not null. It is turned into nullptr here so that
    // callers can use a plain null test.
    if (p == reinterpret_cast<void*>(-1)) {
        _db_print(kCode, "Could not attach memory segment requested");
        return nullptr;
    }
    return p;
}

// Takes the address that the attach returned, not one inside the segment. The segment itself stays
// in existence for other processes.
int detach_shm(const void* addr) {
    if (!addr) return -1;
    int rc = shmdt(addr);
    if (rc != 0 && debugLevels > 2) _db_print(kCode, "Could not detach memory segment");
    return rc;
}

int remove_shm(key_t key) {
    int id = get_shm_id(key);
    if (id < 0) {
        if (debugLevels > 5) _db_print(kCode, "Unable to find shared memory to remove");
        return -1;
    }
    // Removal only marks the segment: processes still attached keep using it, and the kernel frees
    // it after the last detach.
    if (shmctl(id, IPC_RMID, nullptr) != 0) {
        if (debugLevels > 2) _db_print(kCode, "Attempt to remove shared memory failed");
        return -1;
    }
    return 0;
}

int create_sem(key_t skey, int sem_num) {
    if (sem_num <= 0) {
        fprintf(stderr, "shm.cpp: create_sem: Assertion `sem_num > 0' failed.\n");
        return -1;
    }
    if (debugLevels > 8) _db_print(kCode, "creating semaphore");
    if (debugLevels > 5) _db_print(kCode, "%s", kRevision);

    // IPC_EXCL makes exactly one process the creator when several start together. That one sets
    // the values; the others get EEXIST and take the branch below.
    int id = semget(skey, sem_num, IPC_CREAT | IPC_EXCL | IPC_CREATE_MODE);
    if (id < 0 && errno == EEXIST) {
        // Opening an existing set must not reset it: a reset would free a
        // lock that another process holds and admit a second holder.
        id = semget(skey, sem_num, 0);
        if (id < 0) {
            _db_print(kCode, "Failed attempt to create semaphore");
            return -1;
        }
        wait_initialised(id);
        return id;
    }
    if (id < 0) {
        _db_print(kCode, "Failed attempt to create semaphore");
        return -1;
    }

    unsigned short* values = static_cast<unsigned short*>(calloc(static_cast<size_t>(sem_num), sizeof *values));
    if (!values) {
        _db_print(kCode, "Failed to allocate memory for semaphore");
        // The half-made set is removed on failure. Left behind, it would be opened by later
        // callers as an existing set whose values were never set.
        semctl(id, 0, IPC_RMID);
        return -1;
    }
    // A value of 1 means free: the first down takes it to 0, and a second down blocks until an up.
    for (int i = 0; i < sem_num; ++i) values[i] = 1;
    union semun arg;
    arg.array = values;
    int rc = semctl(id, 0, SETALL, arg);
    free(values);
    if (rc != 0) {
        if (debugLevels > 2) _db_print(kCode, "Unable to initialize semaphore state");
        semctl(id, 0, IPC_RMID);
        return -1;
    }
    // One operation that changes nothing sets sem_otime: the mark that the
    // set is ready, which openers wait for.
    struct sembuf mark[2] = {{0, -1, 0}, {0, 1, 0}};
    // Both steps apply atomically to semaphore 0, 1 to 0 and back to 1, so no other process sees
    // it taken. It must come after SETALL, or openers could proceed before the values are set.
    semop(id, mark, 2);
    return id;
}

int get_sem(key_t skey) {
    if (debugLevels > 8) _db_print(kCode, "getting semaphore");
    int id = semget(skey, 0, 0);
    if (id < 0 && debugLevels > 2) _db_print(kCode, "semaphore get failed in attach");
    return id;
}

int getSemVal(int semid, int sem_num) {
    union semun arg;
    arg.val = 0;
    int v = semctl(semid, sem_num, GETVAL, arg);
    if (v < 0 && debugLevels > 2) _db_print(kCode, "Unable to get semaphore value, errno: %d", errno);
    return v;
}

// Blocks while the value is 0. A signal can also end the wait with -1, so the caller holds the
// lock only when 0 is returned. SEM_UNDO makes the kernel give the lock back if the process exits
// while holding it.
int down(int semid, int sem_num) {
    if (!sem_arg_ok(sem_num, "down")) return -1;
    if (debugLevels > 8) _db_print(kCode, "semaphore down, num: %d", sem_num);
    if (sem_op(semid, sem_num, -1, SEM_UNDO) != 0) {
        _db_print(kCode, "Failed semaphore down operation");
        return -1;
    }
    return 0;
}

int up(int semid, int sem_num) {
    if (!sem_arg_ok(sem_num, "up")) return -1;
    if (debugLevels > 8) _db_print(kCode, "semaphore up, num: %d", sem_num);
    // SEM_UNDO matches the flag in down, so the two adjustments cancel out. Without it, the exit
    // of a process that had already released the lock would raise the value once more, from 1 to
    // 2.
    if (sem_op(semid, sem_num, 1, SEM_UNDO) != 0) {
        _db_print(kCode, "Failed semaphore up operation");
        return -1;
    }
    return 0;
}

// Operation 0 waits until the value is zero and changes nothing, so it takes no lock. On a
// semaphore used as a lock it returns while someone holds it.
int semWait(int semid, int sem_num) {
    if (!sem_arg_ok(sem_num, "semWait")) return -1;
    if (debugLevels > 8) _db_print(kCode, "semaphore wait, num: %d", sem_num);
    if (sem_op(semid, sem_num, 0, SEM_UNDO) != 0) {
        if (debugLevels > 2) _db_print(kCode, "Failed semaphore wait operation");
        return -1;
    }
    return 0;
}

int downNB(int semid, int sem_num) {
    if (!sem_arg_ok(sem_num, "downNB")) return -1;
    if (debugLevels > 8) _db_print(kCode, "semaphore NBdown, num: %d", sem_num);
    // A taken semaphore gives -1 with errno EAGAIN at once. It is not logged, since finding the
    // lock busy is an ordinary result here.
    return sem_op(semid, sem_num, -1, SEM_UNDO | IPC_NOWAIT);
}

void setSem(int semid, int sem_num, int val) {
    union semun arg;
    arg.val = val;
    // SETVAL also clears the pending SEM_UNDO adjustments for this semaphore in all processes, so
    // a holder's exit no longer changes the value set here.
    if (semctl(semid, sem_num, SETVAL, arg) != 0 && debugLevels > 2) _db_print(kCode, "Unable to set value");
}

int remove_sem(key_t key) {
    int id = get_sem(key);
    if (id < 0) {
        if (debugLevels > 5) _db_print(kCode, "Unable to find semaphore to remove");
        return -1;
    }
    // Unlike shared memory, the set disappears at once, and processes blocked in down or semWait
    // wake with an error.
    if (semctl(id, 0, IPC_RMID) != 0) {
        if (debugLevels > 2) _db_print(kCode, "Attempt to remove semaphore failed");
        return -1;
    }
    return 0;
}

int create_msg(key_t key) {
    int id = msgget(key, IPC_CREAT | IPC_CREATE_MODE);
    if (id < 0 && debugLevels > 2) _db_print(kCode, "Failed to create message queue, errno: %d", errno);
    return id;
}

int get_msg_id(key_t key) {
    int id = msgget(key, 0);
    if (id < 0 && debugLevels > 2) _db_print(kCode, "Failed to get msgQ id, errno: %d", errno);
    return id;
}

int remove_msg(key_t key) {
    int id = get_msg_id(key);
    if (id < 0) {
        if (debugLevels > 5) _db_print(kCode, "Unable to find msgQ id to remove");
        return -1;
    }
    if (msgctl(id, IPC_RMID, nullptr) != 0) {
        perror("Attempt to remove message queue failed");
        return -1;
    }
    return 0;
}

// The type must be greater than zero, or msgsnd refuses the message. The length of 1 counts the
// text only, not the type field.
int put_msg_text(int msgid, long type, unsigned char text) {
    msgbuf m;
    memset(&m, 0, sizeof m);
    m.mtype = type;
    m.mtext[0] = static_cast<char>(text);
    // Never waits: a full queue means its reader is gone or stuck, and a
    // page or the service blocked behind it would never answer.
    if (msgsnd(msgid, &m, 1, IPC_NOWAIT) != 0) {
        // errno is saved because logging may change it, and put back so that the caller can tell a
        // full queue (EAGAIN) from other errors.
        int e = errno;
        if (e == EAGAIN)
            _db_print(kCode, "The queue is full: message 0x%lx refused", type);
        else
            perror("Failed attempt to put config update message on queue");
        errno = e;
        return -1;
    }
    return 0;
}

// Still sends one byte of text, a zero, which peek_msg needs to detect the message without taking
// it.
int put_msg(int msgid, long type) { return put_msg_text(msgid, type, 0); }

// Blocks until a message matches and returns its count of text bytes. Type 0 takes the oldest
// message, a positive type the oldest of that type, and a negative one the lowest type up to its
// absolute value.
int get_msg(int msgid, msgbuf* p_msg, long type) {
    if (debugLevels > 8) _db_print(kCode, "get_msg: Waiting for %d bytes msg", static_cast<int>(MSG_TEXT_MAX));
    // Longer messages are cut to MSG_TEXT_MAX text bytes (MSG_NOERROR) rather
    // than left blocking the queue.
    ssize_t n = msgrcv(msgid, p_msg, MSG_TEXT_MAX, type, MSG_NOERROR);
    if (n < 0) {
        perror("Failed attempt to get config update message on queue");
        return -1;
    }
    return static_cast<int>(n);
}

int try_get_msg(int msgid, msgbuf* p_msg, long type) {
    ssize_t n = msgrcv(msgid, p_msg, MSG_TEXT_MAX, type, MSG_NOERROR | IPC_NOWAIT);
    if (n < 0) {
        int e = errno;
        // ENOMSG just means that nothing is waiting, so it is not logged. The caller sees it in
        // errno along with the -1.
        if (e != ENOMSG && debugLevels > 2) _db_print(kCode, "Failed to take message, errno: %d", e);
        errno = e;
        return -1;
    }
    return static_cast<int>(n);
}

int msg_count(int msgid) {
    struct msqid_ds ds;
    if (msgctl(msgid, IPC_STAT, &ds) != 0) return -1;
    // A snapshot: other processes may add or take messages before the caller uses the number.
    return static_cast<int>(ds.msg_qnum);
}

int peek_msg(int msgid, long type) {
    msgbuf m;
    // Room for no text: a queued message with text is refused with E2BIG and
    // stays where it is. A message without text would be taken; no sender of
    // this system sends one.
    ssize_t n = msgrcv(msgid, &m, 0, type, IPC_NOWAIT);
    if (n >= 0) return 1;
    // A one-byte message from put_msg exceeds the room of 0, so E2BIG gives 1. Other errors give
    // 0, an invalid queue as well as an empty one.
    return errno == E2BIG ? 1 : 0;
}
