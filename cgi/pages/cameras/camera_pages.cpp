// The Cameras program's motion detection (page 3), title (4), picture (5)
// and copy (6) pages.
#include "cameras/camera_grid.h"
#include "cameras/cameras.h"

#include "cgic.h"
#include "frame/page_escape.h"
#include "frame/page_template.h"
#include "common/text_fields.h"

#include <iterator>
#include <cstring>

namespace {

// Tells which array holds the camera: cam.local is indexed by g_cam, cam.ip by g_cam -
// PAGE_IP_FIRST_INDEX.
bool is_ip() { return page_is_ip_index(g_cam); }

// The three lines with which the browser viewing control on the page reaches
// this recorder; the password by the viewing page's rule.
void emit_viewer_lines(FILE* out) {
    fprintf(out, "g_conn_port=\"%d\";\n", g_port);
    fputs("g_conn_pass=\"", out);
    // The quotes around the password are written in either case, so a user who may not see it gets
    // an empty g_conn_pass rather than an undefined one.
    if (page_may_see_conn_pass(g_user_level)) page_escape(out, g_pass, 4, PAGE_ESC_SCRIPT);
    fputs("\";\n", out);
    fprintf(out, "m_port=%d;\n", g_vport);
}

// ---- page 3: motion detection (analog cameras) ----

void emit_motion_info(FILE* out, void*) {
    // Indexes cam.local directly, which needs an analog camera; cgiMain refuses page 3 for IP
    // cameras before MotionDetection runs.
    const analog_camera_setting& a = cam.local[g_cam];
    char grid[MD_GRID_TEXT_MAX];
    loadMDGrid(grid, a.grid);
    fprintf(out, "m_Camera=%d;\n", g_cam + 1);
    fprintf(out, "m_Trigger=%d;\n", a.motion_detection);
    fprintf(out, "m_Indicator=%d;\n", a.motion_indicator);
    // A stored 0 is shown as 5, the same 5 that MotionDetection hands to page_form_int for this
    // field.
    if (a.sensitivity == 0)
        fputs("m_Sensitivity=5;\n", out);
    else
        fprintf(out, "m_Sensitivity=%d;\n", a.sensitivity);
    // The byte holds the size minus one, so that 1 to 256 fit in it: a stored 255 is shown as 256,
    // and MotionDetection takes the one off again when it stores.
    fprintf(out, "m_TargetSize=%d;\n", a.target_size + 1);
    fprintf(out, "m_Rejection=%d;\n", a.rejection);
    fprintf(out, "m_Grids=%s;\n", grid);
    emit_viewer_lines(out);
}

// Builds the trigger list. The option values are the motion_detection numbers that get stored, so
// they must stay inside the 0 to 21 that MotionDetection accepts.
void emit_trigger(FILE* out, void*) {
    fputs(
        "<tr height=20><td colspan=2>&nbsp;<tr><td width=250><script> document.write(CAMERA_MOTION_TEXT2) "
        "</script><td><select name=Trigger class='Select'><option value=0><script> "
        "document.write(CAMERA_MOTION_TEXT10) </script><option value=1><script> document.write(CAMERA_MOTION_TEXT11) "
        "</script>",
        out);
    if (!page_four_relay()) {
        // When page_four_relay is false, the one numbered choice is the camera's own: camera 5 has
        // g_cam 4 and is offered value 6, labelled 5.
        fprintf(out, "<option value=%d><script> document.write(CAMERA_MOTION_TEXT12) </script> %d\n", g_cam + 2,
                g_cam + 1);
        return;
    }
    for (int v = 2; v <= 17; ++v)
        fprintf(out, "<option value=%d><script> document.write(CAMERA_MOTION_TEXT13) </script> %d", v, v - 1);
    // Continues the numbering where the first group ended: 18 to 21 are labelled 1 to 4, as 2 to
    // 17 are labelled 1 to 16.
    for (int v = 18; v <= 21; ++v)
        fprintf(out, "<option value=%d><script> document.write(CAMERA_MOTION_TEXT14) </script> %d", v, v - 17);
}

void emit_motion_title(FILE* out, void*) { print_camera_list(out, "CAMERA_MOTION_TEXT1", CAM_LIST_ANALOG); }

}  // namespace

// Stores the form with cmd 1, then renders the page. The numbers are all checked before
// store_cameras is called, so a rejected one returns -1 with nothing stored and no message posted.
int MotionDetection(int cmd) {
    if (cmd == 1) {
        if (page_require_token() < 0) return -1;
        int trigger, sensitivity, target, rejection;
        if (page_form_int("Trigger", 0, 0, 21, &trigger) < 0 ||
            page_form_int("Sensitivity", 5, 0, 255, &sensitivity) < 0 ||
            page_form_int("TargetSize", 1, 1, 256, &target) < 0 ||
            page_form_int("Rejection", 1, 0, 255, &rejection) < 0)
            return -1;
        uint8_t indicator = page_form_box("Indicator");
        char grid[MD_GRID_TEXT_MAX];
        // The field has to arrive without the quotes that loadMDGrid writes for the script, since
        // atoi reads a leading quote as 0.
        page_form_text("Grids", grid, sizeof grid);
        if (store_cameras(&cam, [&](camera_setting& r) {
                analog_camera_setting& a = r.local[g_cam];
                a.motion_detection = static_cast<uint8_t>(trigger);
                a.motion_indicator = indicator;
                a.sensitivity = static_cast<uint8_t>(sensitivity);
                a.target_size = static_cast<uint8_t>(target - 1);
                a.rejection = static_cast<uint8_t>(rejection);
                // A malformed grid is stored as far as it was parsed.
                uint16_t rows[MD_GRID_ROWS];
                // Starting from the stored rows lets storeMDGrid leave alone whatever it does not
                // reach; a text without any comma changes no row.
                memcpy(rows, a.grid, sizeof rows);
                storeMDGrid(grid, rows);
                memcpy(a.grid, rows, sizeof rows);
            }) < 0)
            return -1;
        post_camera();
    }
    page_header();
    static const page_marker kMarkers[] = {
        {kPageMarkerInformation, emit_motion_info},
        {"<!-- Trigger -->", emit_trigger},
        {kPageMarkerTitle, emit_motion_title},
        {kPageMarkerLanguage, page_emit_language},
    };
    if (page_render("3.htm", cgiOut, kMarkers, static_cast<int>(std::size(kMarkers)), nullptr) < 0) {
        fputs("Failed to open file\n", cgiOut);
        return -1;
    }
    return 0;
}

// ---- page 4: title ----

namespace {

void emit_title_info(FILE* out, void*) {
    // One byte more than the stored title, because a title that fills all 16 bytes has no
    // terminator of its own.
    char title[17];
    memcpy(title, is_ip() ? cam.ip[g_cam - PAGE_IP_FIRST_INDEX].title : cam.local[g_cam].title, 16);
    title[16] = 0;
    nullPadding(title, 16);
    fprintf(out, "m_Camera=%d;m_CameraTitle=\"", g_cam + 1);
    page_escape(out, title, 16, PAGE_ESC_SCRIPT);
    fputs("\";", out);
}

void emit_title_title(FILE* out, void*) { print_camera_list(out, "CAMERA_TITLE_TEXT1", CAM_LIST_ALL); }

}  // namespace

int CameraTitle(int cmd) {
    fprintf(stderr, "Camera %d\n", g_cam);
    if (cmd == 1) {
        if (page_require_token() < 0) return -1;
        char title[16];
        page_form_text("CameraTitle", title, sizeof title);
        if (store_cameras(&cam, [&](camera_setting& r) {
                memcpy(is_ip() ? r.ip[g_cam - PAGE_IP_FIRST_INDEX].title : r.local[g_cam].title, title, 16);
            }) < 0)
            return -1;
        post_camera();
    }
    page_header();
    static const page_marker kMarkers[] = {
        {kPageMarkerInformation, emit_title_info},
        {kPageMarkerTitle, emit_title_title},
        {kPageMarkerLanguage, page_emit_language},
    };
    return page_render_or_report("4.htm", cgiOut, kMarkers, static_cast<int>(std::size(kMarkers)), nullptr);
}

// ---- page 5: picture adjustment ----

namespace {

void emit_adjust_info(FILE* out, void*) {
    if (is_ip()) {
        fprintf(out, "m_Camera=%d;\n", g_cam + 1);
        return;
    }
    const analog_camera_setting& a = cam.local[g_cam];
    fprintf(out, "m_Bright=%d;\nm_Cons=%d;\nm_Sat=%d;\nm_AutoGainControl=%d;\nm_Camera=%d;\n", a.brightness, a.contrast,
            a.saturation, a.agc, g_cam + 1);
    emit_viewer_lines(out);
}

void emit_adjust_title(FILE* out, void*) {
    print_camera_list(out, "CAMERA_ADJUST_VIDEO1", is_ip() ? CAM_LIST_ALL_ADDRESS : CAM_LIST_ANALOG);
}

}  // namespace

int AdjustVideo(int cmd) {
    // Storing is skipped for an IP camera, because the fields written below are in r.local, where
    // its g_cam is not a valid index; such a request just gets the page.
    if (cmd == 1 && !is_ip()) {
        if (page_require_token() < 0) return -1;
        int bright, contrast, saturation;
        if (page_form_int("Brightness", 50, 0, 255, &bright) < 0 ||
            page_form_int("Constrast", 50, 0, 255, &contrast) < 0 ||
            page_form_int("Saturation", 50, 0, 255, &saturation) < 0)
            return -1;
        uint8_t agc = page_form_box("AutoGainControl");
        if (store_cameras(&cam, [&](camera_setting& r) {
                analog_camera_setting& a = r.local[g_cam];
                a.brightness = static_cast<uint8_t>(bright);
                a.contrast = static_cast<uint8_t>(contrast);
                a.saturation = static_cast<uint8_t>(saturation);
                a.agc = agc;
            }) < 0)
            return -1;
        post_camera();
    }
    page_header();
    static const page_marker kMarkers[] = {
        {kPageMarkerInformation, emit_adjust_info},
        {kPageMarkerTitle, emit_adjust_title},
        {kPageMarkerLanguage, page_emit_language},
    };
    return page_render_or_report("5.htm", cgiOut, kMarkers, static_cast<int>(std::size(kMarkers)), nullptr);
}

// ---- page 6: copy settings ----

namespace {

// The twelve fields that travel between an analog and an IP record.
template <class To, class From>
void copy_common(To& to, const From& from) {
    // The analog and IP records share these member names, which is all the template needs; a field
    // added here must exist in both.
    to.enable = from.enable;
    to.record_mode = from.record_mode;
    to.covert = from.covert;
    to.pre_event_duration = from.pre_event_duration;
    to.post_event_duration = from.post_event_duration;
    to.pre_alarm_duration = from.pre_alarm_duration;
    to.post_alarm_duration = from.post_alarm_duration;
    to.alarm_input = from.alarm_input;
    to.vidloss = from.vidloss;
    to.protect = from.protect;
    to.fullscreen_alarm = from.fullscreen_alarm;
    to.alarm_indicator = from.alarm_indicator;
}

// src is the section as it was before the first target changed, so a source
// that is also a target gives every later target its own settings.
void copy_to_analog(camera_setting& r, const camera_setting& src, int n) {
    // n is the camera number, 1 to 16. An IP source gives just the common fields; an analog source
    // is copied whole, and then the target's own title and picture values are put back.
    analog_camera_setting& t = r.local[n - 1];
    if (is_ip()) {
        copy_common(t, src.ip[g_cam - PAGE_IP_FIRST_INDEX]);
        return;
    }
    const analog_camera_setting& s = src.local[g_cam];
    analog_camera_setting keep = t;
    t = s;
    memcpy(t.title, keep.title, sizeof t.title);
    t.brightness = keep.brightness;
    t.contrast = keep.contrast;
    t.saturation = keep.saturation;
    t.agc = keep.agc;
    if (!page_four_relay()) {
        // Each camera is tied to its own input here, so the source's mask would not fit: camera 5
        // gets bit 4, 0x10, as AlarmInput would store.
        t.alarm_input = 1u << (n - 1);
        // Values above 1 carry a camera number and are changed to the target's own: 6 for camera
        // 5, the option emit_trigger offers there. 0 and 1 stay as copied.
        if (s.motion_detection > 1) t.motion_detection = static_cast<uint8_t>(n + 1);
    }
}

// Targets 17 to 20 are records 0 to 3 of r.ip. Only that array is written, so the target keeps its
// camera type and connection settings, which are held in other arrays.
void copy_to_ip(camera_setting& r, const camera_setting& src, int n) {
    ip_camera_setting& t = r.ip[n - 17];
    if (!is_ip()) {
        copy_common(t, src.local[g_cam]);
        return;
    }
    ip_camera_setting keep = t;
    t = src.ip[g_cam - PAGE_IP_FIRST_INDEX];
    t.ip_addr = keep.ip_addr;
    memcpy(t.title, keep.title, sizeof t.title);
}

void emit_copy_info(FILE* out, void*) { fprintf(out, "m_Camera=%d\n", g_cam + 1); }

void emit_copy_title(FILE* out, void*) { print_camera_list(out, "CAMERA_COPY_SETTING1", CAM_LIST_ALL); }

void emit_copy_select(FILE* out, void*) {
    static const char kCell[] =
        "<td align=center>%d<BR><input type='CheckBox' style='WIDTH: 25; HEIGHT: 25px;' name=InputSelect%d>\n";
    fprintf(out,
            "<table  border=\"0\" cellSpacing=\"0\" style=\"font-family: Arial; font-size: 10pt;\">\n<tr><td "
            "colspan=%d id=td2><tr>\n",
            g_channelAmt);
    for (int n = 1; n <= g_channelAmt; ++n) fprintf(out, kCell, n, n);
    fprintf(out, "<tr height=20><td colspan=%d>&nbsp;<tr><td colspan=%d id=td3><tr>\n", g_channelAmt, g_channelAmt);
    // IP boxes are labelled from 1 but named by camera number: the first shows 1 and is called
    // InputSelect17, the name CopySetting asks for.
    for (int n = 17; n <= g_IPchannelAmt; ++n) fprintf(out, kCell, n - 16, n);
    // Fills the rest of the row. g_IPchannelAmt is the last IP camera number, so 16 analog cameras
    // and a last number of 20 leave 16 - 20 + 16 = 12 columns.
    fprintf(out, "<td colspan=%d></table>\n", g_channelAmt - g_IPchannelAmt + 16);
}

}  // namespace

int CopySetting(int cmd) {
    fprintf(stderr, "Camera %d\n", g_cam);
    if (cmd == 1) {
        if (page_require_token() < 0) return -1;
        bool target[21] = {};
        char box[24];
        for (int n = 1; n <= g_channelAmt; ++n) {
            snprintf(box, sizeof box, "InputSelect%d", n);
            target[n] = page_form_box(box);
        }
        // IP targets 17 up to the model's last IP camera number.
        for (int n = 17; n <= g_IPchannelAmt && n <= 20; ++n) {
            snprintf(box, sizeof box, "InputSelect%d", n);
            target[n] = page_form_box(box);
        }
        // The program's copy stays as it was read; only the targets change.
        static camera_setting written;
        static camera_setting src;
        if (store_cameras(&written, [&](camera_setting& r) {
                // The snapshot is taken inside the callback, where r is the section being stored,
                // and not from cam, which was read earlier in the request.
                src = r;
                for (int n = 1; n <= 16; ++n)
                    if (target[n]) copy_to_analog(r, src, n);
                for (int n = 17; n <= 20; ++n)
                    if (target[n]) copy_to_ip(r, src, n);
            }) < 0)
            return -1;
        post_camera();
    }
    page_header();
    static const page_marker kMarkers[] = {
        {kPageMarkerInformation, emit_copy_info},
        {kPageMarkerTitle, emit_copy_title},
        {"<!-- Input Select -->", emit_copy_select},
        {kPageMarkerLanguage, page_emit_language},
    };
    return page_render_or_report("6.htm", cgiOut, kMarkers, static_cast<int>(std::size(kMarkers)), nullptr);
}
