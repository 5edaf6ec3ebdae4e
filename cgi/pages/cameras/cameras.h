// The Cameras program's data and the pieces its pages share. Camera c is the
// camera index 0 to 19 (number c + 1); an IP camera's record is ip[c - 16].
#pragma once

#include "cfg/cfg_shm.h"

#include <cstdio>

extern cfg_shm* shm_camera;
extern camera_setting cam;
extern uint16_t pre_rec_duration[20];
extern char g_pass[5];
extern int g_port;
// The caller's access level (the caller is an administrator).
extern int g_user_level;
extern int g_vport;
// The request's camera index.
extern int g_cam;

// How the camera chooser of a page lists the cameras.
enum cam_list_kind {
    CAM_LIST_ALL,          // analog and IP cameras, then the camera's title
    CAM_LIST_ANALOG,       // analog cameras only, then the title
    CAM_LIST_ALL_ADDRESS,  // all cameras, then " - " and the IP address
};

// Prints the camera chooser with its caption constant and the camera's title.
void print_camera_list(FILE* out, const char* caption, cam_list_kind kind);

// The dotted text of an IP camera address.
void dotted_address(char out[80], uint32_t addr);

// Stores on the whole camera section under one lock hold: edit changes only
// the fields its page owns. *copy receives the section as written.
// 0 or -1 (the refusal page has been printed).
template <class F>
int store_cameras(camera_setting* copy, F edit);

// Posts MSG_CFG_CAMERA.
int post_camera();

int MotionDetection(int cmd);
int CameraTitle(int cmd);
int AdjustVideo(int cmd);
int CopySetting(int cmd);

#include "frame/page_frame.h"

template <class F>
int store_cameras(camera_setting* copy, F edit) {
    if (page_update(shm_camera, page_off_cameras(), copy, edit) < 0)
        return page_refuse(503, "The configuration could not be written.");
    return 0;
}
