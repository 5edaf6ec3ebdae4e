// Thin wrappers over System V shared memory, semaphores and message queues:
// each turns one system call into 0 (or an id) / -1 and writes a debug line
// (code 10) on failure. The configuration service creates and removes the
// objects; the pages and the log program get, attach, lock and post.
#pragma once

#include <sys/types.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

// glibc declares its own struct msgbuf with room for one text byte only.
// Ours replaces it, so this header must be the first to bring in <sys/msg.h>;
// a second definition is a compile error, never a silent mix of the two.
#define msgbuf glibc_msgbuf
#include <sys/msg.h>
#undef msgbuf

// Number of text bytes a receiver accepts; senders send exactly one.
enum { MSG_TEXT_MAX = 4 };

// One queue message. mtype is the platform's long, as msgsnd and msgrcv
// require: 4 bytes on the board, 8 on a 64-bit host. The text array always
// has room for MSG_TEXT_MAX bytes, so a receive never writes past the record.
struct msgbuf {
    long mtype;
    char mtext[MSG_TEXT_MAX];
};

// Control argument of semctl. On 32-bit PowerPC it is passed by reference
// through the variadic call, so callers always pass this union, never a bare
// int.
union semun {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
    struct seminfo* __buf;
};

// Segment and object modes: open only to their owner and the web server's
// group. The segment holds user and service passwords; whoever can take the
// semaphore can stop every page, whoever can post to the queue can stop the
// service.
enum { SHM_CREATE_MODE = 0660, IPC_CREATE_MODE = 0660 };

int create_shm(key_t key, int shm_size);
int get_shm_id(key_t key);
void* get_shm_ptr(key_t key);
void* get_shm_ptr_by_id(int shmid);
// Detaches an attachment made by get_shm_ptr or get_shm_ptr_by_id.
int detach_shm(const void* addr);
int remove_shm(key_t key);

// Creates a set of sem_num semaphores, every one free (value 1), or opens the
// existing set of that key without touching its values: a lock that another
// process holds stays held.
int create_sem(key_t skey, int sem_num);
int get_sem(key_t skey);
int getSemVal(int semid, int sem_num);
// Lock (value 1 -> 0, blocking) and unlock; both with undo, so the kernel
// gives the lock back when its holder dies.
int down(int semid, int sem_num);
int up(int semid, int sem_num);
int semWait(int semid, int sem_num);
// Non-blocking down: -1 at once when the semaphore is taken.
int downNB(int semid, int sem_num);
void setSem(int semid, int sem_num, int val);
int remove_sem(key_t key);

int create_msg(key_t key);
int get_msg_id(key_t key);
int remove_msg(key_t key);
// Posts a message of that type with one text byte (0, or text); never waits:
// -1 with errno EAGAIN (and a debug line) when the queue is full.
int put_msg(int msgid, long type);
int put_msg_text(int msgid, long type, unsigned char text);
// Receives, blocking, the oldest message of that type (0: of any type) into
// *p_msg; the result is the number of text bytes, or -1.
int get_msg(int msgid, msgbuf* p_msg, long type);
// As get_msg without waiting: -1 with errno ENOMSG when no such message is
// queued (nothing is logged for that), -1 on failure.
int try_get_msg(int msgid, msgbuf* p_msg, long type);
// Number of messages in the queue, or -1 (the queue is gone).
int msg_count(int msgid);
// 1 when a message of that type is queued (it stays queued), 0 otherwise.
int peek_msg(int msgid, long type);
