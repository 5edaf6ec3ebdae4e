// What every settings program shares: attaching the configuration objects,
// the model values it derives from the model block, the camera numbering,
// the response header, the refusal of a bad request, the form readers that
// check a number against its field before anything is stored, the locked
// update of one record, and the form token that every store must carry.
#pragma once

#include "cfg/cfg_shm.h"
#include "cfg/shm.h"
#include "frame/page_attach.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// The model values copied from the model block after the attach.
extern uint8_t g_model;
extern uint8_t g_channelAmt;
extern uint8_t g_brand;
// End of the camera index range including the IP cameras: 20, or 18 on a
// two-relay model.
extern uint8_t g_IPchannelAmt;
// Number of the language file the pages load.
extern uint8_t language;

// Reads the model block into *model (may be null) and sets g_model,
// g_channelAmt, g_brand and g_IPchannelAmt; language becomes 0. 0 or -1.
// A channel count above 16 is taken as 16, so that no page walks past the
// analog records.
int page_read_model(cfg_shm* shm, cfg_model* model);

// Model classes.
bool page_four_relay();   // g_brand 2 or g_model 1
bool page_three_group();  // g_model 2 and g_brand not 2

// Camera numbering: numbers 1 to 16 are the analog cameras (index 0 to 15),
// 17 to 20 the IP cameras (index 16 to 19).
enum { PAGE_CAMERA_FIRST = 1, PAGE_CAMERA_LAST = 20, PAGE_IP_FIRST_INDEX = 16 };
inline bool page_camera_number_valid(int n) { return n >= PAGE_CAMERA_FIRST && n <= PAGE_CAMERA_LAST; }
inline bool page_is_ip_index(int c) { return c >= PAGE_IP_FIRST_INDEX; }

// Prints the response header "text/html" once; later calls do nothing.
void page_header();
bool page_header_sent();

// Refuses the request: when the header is not out yet, "400 Bad Request"
// (or the status given) and the header; then a short page that says why
// (the text is escaped). Nothing is stored after a refusal. -1.
int page_refuse(int status, const char* reason);

// Reads a number field: the default when it is absent or empty, else a
// whole decimal number (an optional "-" and digits, nothing else: not
// "1e9", "0x10" or "5abc") in [min, max]. 0 with *out set, or -1 after
// page_refuse naming the field.
int page_form_int(const char* name, int defaultV, int min, int max, int* out);

// Reads a dotted address field: 0 when it is absent or empty, else exactly
// four numbers of 0 to 255 (at most three digits each) joined by ".", the
// first in the top byte. 0 with *out set, or -1 after page_refuse.
int page_form_address(const char* name, uint32_t* out);
// A check box read for presence.
bool page_form_box(const char* name);
// A check box read as text: set when its value begins with "on".
bool page_form_on(const char* name);
// A text field, cut to max - 1 characters and NUL-padded to max bytes.
void page_form_text(const char* name, char* out, int max);

// Runs edit on the record of type T at byte offset `offset` of the segment
// under one hold of the configuration lock: the segment's current bytes are
// taken, edit changes only the fields the page owns, the record is written
// back, and *copy (the program's copy of the record) becomes the result. So a
// store never overwrites what another process changed in other fields. 0 or
// -1 when the lock failed (nothing written).
int page_lock();
void page_unlock();
template <class T, class F>
int page_update(cfg_shm* shm, size_t offset, T* copy, F edit) {
    if (offset + sizeof(T) > CFG_SHM_SIZE || page_lock() != 0) return -1;
    unsigned char* at = reinterpret_cast<unsigned char*>(shm) + offset;
    T rec;
    memcpy(&rec, at, sizeof rec);
    edit(rec);
    memcpy(at, &rec, sizeof rec);
    page_unlock();
    memcpy(copy, &rec, sizeof rec);
    return 0;
}

// Segment offsets of the records the pages store.
size_t page_off_alarms();
size_t page_off_analog(int index);
size_t page_off_ip(int k);
size_t page_off_cameras();

// Whether a user of that access level (-1: unknown) is given the viewing
// control's connection password in the page: one rule for every page that
// embeds the control (the viewing page, camera motion and picture pages).
bool page_may_see_conn_pass(int user_level);

// Form token: 32 hex characters bound to the program and the user, made
// with a key that lives only on the recorder (file PAGE_FORM_KEY_FILE, or
// the file named by ZT_FORM_KEY_FILE, mode 0600, in a folder that only its
// owner may write). Empty when no key can be had.
enum { PAGE_TOKEN_LEN = 32 };
void page_form_token(const char* program, const char* user, char out[PAGE_TOKEN_LEN + 1]);
// True when the request's "FormToken" field is the token of program and
// user. Without a key no token matches.
bool page_form_token_ok(const char* program, const char* user);
// True when got is the token of program and user (for a token that came
// otherwise than as a form entry, such as a multipart field read by a hook).
bool page_form_token_matches(const char* program, const char* user, const char* got);
// Writes the hidden field for the marker kPageMarkerFormToken of the
// running program (page_set_program).
void page_emit_form_token(FILE* out, void* ctx);
void page_set_program(const char* program, const char* user);
// page_refuse with 403 unless the token is right. 0 or -1.
int page_require_token();
