// The configuration service: creates and owns the configuration segment,
// its semaphore and its queue (key CFG_IPC_KEY), fills the segment, keeps
// the web password file in step with the users, and runs the work loop that
// takes the queue's stop, section-changed and firmware-upload messages.
//
// The recording application links it and calls, in this order: fill
// g_cfgmodel and g_temp_buf; varno_cgi_init; varno_cgi_set_permcfg;
// varno_cgi_work_loop on a thread of its own; to stop, varno_cgi_exit from
// another thread, then, after the loop has returned, varno_cgi_release.
#pragma once

#include "cfg/cfg_shm.h"
#include "cfg/shm.h"

// The service's attachment of the segment.
extern void* g_pshm;
// The model block, filled by the application before varno_cgi_init; also
// names the realm of the web password file.
extern cfg_model g_cfgmodel;

// Where varno_cgi_init looks for a configuration image when the caller
// gives none: "./CFG_SHM" unless set.
void varno_cgi_set_image_file(const char* path);

// Creates (or opens) the three objects, stores their ids, fills the
// configuration from pCfg (with g_cfgmodel), else from the image file, else
// with zeros, rebuilds the web password file and resets the upload block.
// 0, or -1 with whatever was created removed again.
int varno_cgi_init(int* p_msgid, int* p_shmid, int* p_semid, dvr_config* pCfg);

// Stores the recorder's permanent identity (and the disk size in GB) into
// the segment. Start-up only: takes no lock.
void varno_cgi_set_permcfg(const perm_setting* pPermSetting, uint16_t disk_G_size);

// Requests that only the recording application serves (DHCP, clock, log,
// search, disk maps) but that the work loop takes from the shared queue are
// given to this hook on the loop's thread. It answers 1 when it took the
// message, 0 when it did not; a message it does not take (or any, without a
// hook) is reported as an unknown type and dropped.
using varno_request_hook = int (*)(const msgbuf* msg, void* ctx);
void varno_cgi_set_request_hook(varno_request_hook hook, void* ctx);

// For a recording application that runs as a process of its own and takes
// its requests from the queue by type: the work loop then takes only the
// service's own types and leaves the application's requests queued (it
// looks for its own every 1 to 20 ms instead of waiting in the receive).
void varno_cgi_leave_application_requests(bool leave);

// Whether the type is one of the requests that the recording application
// serves.
bool varno_cgi_is_application_request(long type);

// The group that the queue, the segment and the semaphore set are given,
// each with mode 0660, by varno_cgi_init: the group of the web server's
// user, so that its pages reach them and no other local user does. -1 (the
// default): the group of the process that creates them.
void varno_cgi_set_ipc_group(long gid);

// Runs until MSG_SRV_EXIT, or until varno_cgi_request_stop: 0. -1 when the
// queue fails (it was removed): the loop never takes a failed receive for a
// message.
int varno_cgi_work_loop(int msgid, int shmid, int semid);

// Asks the work loop to end; safe in a signal handler. A loop blocked in
// its receive ends when the signal interrupts it; a handler should also
// post MSG_SRV_EXIT without waiting, for a loop that was between two
// receives.
void varno_cgi_request_stop();

// Posts MSG_SRV_EXIT to the queue of CFG_IPC_KEY.
void varno_cgi_exit();

// Removes the queue, the segment and the semaphore set of CFG_IPC_KEY, in
// this order, after detaching the service's attachment.
void varno_cgi_release();

// Per-section hooks, called on the loop's thread after a section-changed
// notice with the service's private copy holding the changed section. Here
// they write the section to the debug log (passwords never); 0.
int store_cfg_display(dvr_config* pCfg);
int store_cfg_users(dvr_config* pCfg);
int store_cfg_camera(dvr_config* pCfg);
int store_cfg_schedule(dvr_config* pCfg);
int store_cfg_alarm(dvr_config* pCfg);
int store_cfg_network(dvr_config* pCfg);
int store_cfg_system(dvr_config* pCfg);
int store_cfg_info(dvr_config* pCfg);
