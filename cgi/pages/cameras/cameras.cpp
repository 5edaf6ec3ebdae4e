// Cameras: the camera settings pages. An administrator sees and changes the
// camera section of the configuration: recording (page 0), record rates (1),
// alarm input (2), motion detection (3), title (4), picture (5) and copying
// one camera's settings to others (6); any other page is the index page.
// With cmd 1 a page stores its form first (only the fields it owns, under
// one hold of the configuration lock) and posts MSG_CFG_CAMERA; every request
// then renders a page from its template in the working directory.
#include "cameras/cameras.h"

#include "cfg/cfg_access.h"
#include "cgic.h"
#include "frame/page_escape.h"
#include "frame/page_template.h"
#include "common/privilege.h"
#include "common/text_fields.h"

#include <iterator>
#include <cstring>

// Attached once by loadCameraConfig and kept until cgiMain ends, since emit_rates_info still reads
// the TV format through it while a page renders.
cfg_shm* shm_camera = nullptr;
camera_setting cam;
// Indexed by g_cam for analog and IP cameras alike, so it needs an entry for each of the 20 camera
// numbers.
uint16_t pre_rec_duration[20];
char g_pass[5];
int g_port;
// Stays -1 until cgiMain has passed the administrator check; emit_viewer_lines uses it to decide
// on the connection password.
int g_user_level = -1;
int g_vport;
// Zero-based: camera 1 is 0, and camera 17, the first IP camera, is 16. cgiMain sets it once from
// a checked number, and the pages index arrays with it without checking again.
int g_cam;

namespace {

// The IP camera type whose page is shown (the stored one, or the form's
// with cmd 2).
int g_show_type;

// Fills the globals the pages render from and returns the attached segment, or null before any of
// them is touched. The caller must detach it. The rw_ calls take 0 as their first argument here,
// for reading.
cfg_shm* loadCameraConfig() {
    static const page_attach_spec kSpec = {"Camera.c", "Camera.c", true, false};
    cfg_shm* shm = page_attach(&kSpec);
    if (!shm) return nullptr;
    cfg_model model;
    page_read_model(shm, &model);
    memcpy(pre_rec_duration, model.pre_rec_duration, sizeof pre_rec_duration);
    for (int c = 0; c < CFG_ANALOG_CAMERA_COUNT; ++c) rw_analog_camera_setting(0, shm, semid, &cam.local[c], c);
    for (int k = 0; k < CFG_IP_CAMERA_COUNT; ++k) rw_ip_camera_setting(0, shm, semid, &cam.ip[k], k);
    rw_ip_camera_camlino_setting(0, shm, semid, &cam);
    rw_ip_camera_camlino_II_setting(0, shm, semid, &cam);
    static network_setting net;
    rw_network_setting(0, shm, semid, &net);
    memcpy(g_pass, net.ip_settings.ethernet_password, 4);
    g_pass[4] = 0;
    g_port = net.ip_advanced.listen_port;
    g_vport = net.ip_advanced.tcp_control_port;
    return shm;
}

bool is_ip() { return page_is_ip_index(g_cam); }

// Index into the arrays kept per IP camera: cam.ip, ip_camera_type and the two connection arrays.
// Valid only while is_ip() is true; for an analog camera it is negative.
int ipk() { return g_cam - PAGE_IP_FIRST_INDEX; }

// ---- page 0: recording ----

const char* recording_template(bool ip, int type) {
    // The type has no effect for an analog camera. For an IP camera any type other than 0, 1 and 2
    // ends at the last template, so a number the other functions do not know still gets a page.
    if (!ip) return "RecordingAnalog.htm";
    if (type == 0) return "RecordingIP.htm";
    if (type == 1 || type == 2) return "RecordingIPother.htm";
    return "RecordingIPPanasonic.htm";
}

// Writes one assignment for the page's script. max is handed on as the limit for page_escape, so
// callers give the field's sizeof; the escaping is needed because the text lands inside a quoted
// string.
void script_string(FILE* out, const char* name, const uint8_t* text, size_t max) {
    fprintf(out, "%s = \"", name);
    page_escape(out, reinterpret_cast<const char*>(text), max, PAGE_ESC_SCRIPT);
    fputs("\"\n", out);
}

// Sends the values the recording page's script needs. For an IP camera the connection lines depend
// on g_show_type, not on the stored type, so with cmd 2 the browser gets what is held for the type
// it asked about. Types other than 1 to 4 add no connection lines.
void emit_recording_info(FILE* out, void*) {
    if (!is_ip()) {
        const analog_camera_setting& a = cam.local[g_cam];
        fprintf(out,
                "m_Camera=%d;\nm_Input=%d;\nm_Quality=%d;\nm_Resolution=%d;\nm_RecordMode=%d;\nm_Protect=%d\n"
                "m_Convert=%d\nm_LowLatencyMode=%d;\nm_Audio=%d;\nm_Stabilization=%d;\n",
                g_cam + 1, a.enable, a.quality, a.resolution, a.record_mode, a.protect, a.covert, a.low_latency_mode,
                a.audio, a.image_stabilization);
        return;
    }
    const int k = ipk();
    const ip_camera_setting& r = cam.ip[k];
    char addr[80];
    dotted_address(addr, r.ip_addr);
    fprintf(out, "m_Camera=%d;\nm_CameraType = %d\nm_Input=%d;\nm_Address=\"", g_cam + 1, g_show_type, r.enable);
    page_escape(out, addr, sizeof addr, PAGE_ESC_SCRIPT);
    fprintf(out, "\";\nm_RecordMode=%d;\nm_Protect=%d\nm_Convert=%d;\n", r.record_mode, r.protect, r.covert);
    // A stored camera password is never sent to the browser: the password
    // text is always empty, and an empty password field keeps the stored one.
    if (g_show_type == 1 || g_show_type == 2) {
        const camlino_media_connection_config& b = cam.camlino_setting[k];
        script_string(out, "m_UserName", b.user_name, sizeof b.user_name);
        fprintf(out,
                "m_Password = \"\"\nm_StreamingMethod = %d\nm_VideoControlPort = %d\nm_VideoStreamingPort = %d\n"
                "m_HTTPPort = %d\nm_RTSPPort = %d\n",
                b.streaming_method, b.video_control_port, b.video_streaming_port, b.http_port, b.rtsp_port);
    } else if (g_show_type == 3 || g_show_type == 4) {
        const camlinoII_media_config& b = cam.camlinoII_setting[k];
        script_string(out, "m_UserName", b.adminName, sizeof b.adminName);
        fprintf(out,
                "m_Password = \"\"\nm_StreamingMethod = %d\nm_HTTPPort = %d\nm_MaxBitRate = %d\n"
                "m_ImageCaptureSize = %d\nm_ImageQuality = %d\nm_RefreshInterval = %d\nm_Audio = %d\n",
                b.transmissionType, static_cast<int>(b.httpport), b.bitrate, b.resolution, b.frameQuality, b.ivop,
                b.audioEnable);
    }
}

void emit_recording_title(FILE* out, void*) { print_camera_list(out, "CAMERA_RECORD_IP1", CAM_LIST_ALL); }

// Holds the connection fields of both groups of camera types as plain ints, until they have been
// range-checked and are cast down into the record. Fields that a type does not use stay 0.
struct ip_connection_form {
    char user[64];
    char password[64];
    int method, control_port, streaming_port, http_port, rtsp_port;
    int bitrate, capture_size, quality, refresh, audio;
};

// Reads just the fields store_recording saves for the given type, and returns -1 at the first
// number page_form_int rejects. Types outside 1 to 4 have none, which leaves f zeroed and counts
// as success.
int read_connection_form(int type, ip_connection_form* f) {
    memset(f, 0, sizeof *f);
    if (type == 1 || type == 2) {
        page_form_text("UserName", f->user, 64);
        page_form_text("Password", f->password, 64);
        // The limits follow the casts in store_recording: 65535 for the 16-bit ports and 255 for
        // the single byte, so nothing is cut off there.
        return page_form_int("StreamingMethod", 0, 0, 255, &f->method) < 0 ||
                       page_form_int("VideoControlPort", 0, 0, 65535, &f->control_port) < 0 ||
                       page_form_int("VideoStreamingPort", 0, 0, 65535, &f->streaming_port) < 0 ||
                       page_form_int("HTTPPort", 0, 0, 65535, &f->http_port) < 0 ||
                       page_form_int("RTSPPort", 0, 0, 65535, &f->rtsp_port) < 0
                   ? -1
                   : 0;
    }
    if (type == 3 || type == 4) {
        page_form_text("UserName", f->user, 32);
        page_form_text("Password", f->password, 32);
        return page_form_int("StreamingMethod", 0, 0, 255, &f->method) < 0 ||
                       page_form_int("HTTPPort", 0, 0, 65535, &f->http_port) < 0 ||
                       page_form_int("MaxBitRate", 0, 0, 255, &f->bitrate) < 0 ||
                       page_form_int("ImageCaptureSize", 0, 0, 255, &f->capture_size) < 0 ||
                       page_form_int("ImageQuality", 0, 0, 255, &f->quality) < 0 ||
                       page_form_int("RefreshInterval", 0, 0, 255, &f->refresh) < 0 ||
                       page_form_int("Audio", 0, 0, 255, &f->audio) < 0
                   ? -1
                   : 0;
    }
    return 0;
}

// Reads and checks the whole form before calling store_cameras, so a rejected field returns -1
// with nothing changed, and no form parsing happens inside the callback.
int store_recording() {
    if (!is_ip()) {
        int enable, quality, resolution, mode;
        if (page_form_int("Input", 0, 0, 255, &enable) < 0 || page_form_int("Quality", 0, 0, 255, &quality) < 0 ||
            page_form_int("Resolution", 0, 0, 255, &resolution) < 0 ||
            page_form_int("RecordMode", 0, 0, 255, &mode) < 0)
            return -1;
        uint8_t covert = page_form_on("Convert"), low = page_form_on("LowLatencyMode"), audio = page_form_on("Audio"),
                stab = page_form_on("Stabilization");
        return store_cameras(&cam, [&](camera_setting& r) {
            analog_camera_setting& a = r.local[g_cam];
            a.covert = covert;
            a.low_latency_mode = low;
            a.audio = audio;
            a.image_stabilization = stab;
            a.enable = static_cast<uint8_t>(enable);
            a.quality = static_cast<uint8_t>(quality);
            a.resolution = static_cast<uint8_t>(resolution);
            a.record_mode = static_cast<uint8_t>(mode);
        });
    }
    int type, enable, mode;
    if (page_form_int("CameraType", 0, 0, 255, &type) < 0 || page_form_int("Input", 0, 0, 255, &enable) < 0 ||
        page_form_int("RecordMode", 0, 0, 255, &mode) < 0)
        return -1;
    ip_connection_form f;
    if (read_connection_form(type, &f) < 0) return -1;
    uint8_t protect = page_form_on("Protect"), covert = page_form_on("Convert");
    uint32_t addr = 0;
    if (page_form_address("Address", &addr) < 0) return -1;
    const int k = ipk();
    return store_cameras(&cam, [&](camera_setting& r) {
        // Only the connection block of the chosen type is written below. The other block keeps its
        // contents, so going back to a type of the other group finds its earlier settings.
        r.ip_camera_type[k] = static_cast<uint8_t>(type);
        ip_camera_setting& ip = r.ip[k];
        if (!page_four_relay()) ip.protect = protect;
        ip.covert = covert;
        ip.enable = static_cast<uint8_t>(enable);
        ip.record_mode = static_cast<uint8_t>(mode);
        ip.ip_addr = addr;
        if (type == 1 || type == 2) {
            camlino_media_connection_config& b = r.camlino_setting[k];
            memcpy(b.user_name, f.user, sizeof b.user_name);
            if (f.password[0]) memcpy(b.password, f.password, sizeof b.password);
            b.streaming_method = static_cast<uint8_t>(f.method);
            b.video_control_port = static_cast<uint16_t>(f.control_port);
            b.video_streaming_port = static_cast<uint16_t>(f.streaming_port);
            b.http_port = static_cast<uint16_t>(f.http_port);
            b.rtsp_port = static_cast<uint16_t>(f.rtsp_port);
        } else if (type == 3 || type == 4) {
            camlinoII_media_config& b = r.camlinoII_setting[k];
            // Cleared first because just 32 bytes are copied; a longer field in the record would
            // otherwise keep the tail of an earlier name.
            memset(b.adminName, 0, sizeof b.adminName);
            memcpy(b.adminName, f.user, 32);
            if (f.password[0]) {
                memset(b.adminPassword, 0, sizeof b.adminPassword);
                memcpy(b.adminPassword, f.password, 32);
            }
            b.transmissionType = static_cast<uint8_t>(f.method);
            b.httpport = static_cast<uint32_t>(f.http_port);
            b.bitrate = static_cast<uint8_t>(f.bitrate);
            b.resolution = static_cast<uint8_t>(f.capture_size);
            b.frameQuality = static_cast<uint8_t>(f.quality);
            b.ivop = static_cast<uint8_t>(f.refresh);
            b.audioEnable = static_cast<uint8_t>(f.audio);
        }
    });
}

// cmd 1 stores and then shows the result, cmd 2 shows the template for a type picked in the form
// without storing anything, and other values show the stored state. g_show_type has to be settled
// before rendering, because both the template and emit_recording_info depend on it.
int recording(int cmd) {
    fprintf(stderr, "Camera %d\n", g_cam);
    g_show_type = is_ip() ? cam.ip_camera_type[ipk()] : 0;
    if (cmd == 1) {
        if (page_require_token() < 0 || store_recording() < 0) return -1;
        post_camera();
        // Read again, because the form may have stored a new type and the value taken above is the
        // one before the change.
        g_show_type = is_ip() ? cam.ip_camera_type[ipk()] : 0;
    } else if (cmd == 2 && is_ip()) {
        if (page_form_int("CameraType", 0, 0, 255, &g_show_type) < 0) return -1;
    }
    page_header();
    static const page_marker kMarkers[] = {
        {kPageMarkerInformation, emit_recording_info},
        {kPageMarkerTitle, emit_recording_title},
        {kPageMarkerLanguage, page_emit_language},
    };
    const char* name = recording_template(is_ip(), g_show_type);
    if (page_render(name, cgiOut, kMarkers, static_cast<int>(std::size(kMarkers)), nullptr) < 0) {
        fprintf(stderr, "%s or %s file not found !\n", is_ip() ? name : "RecordingIP.htm", "RecordingAnalog.htm");
        return -1;
    }
    return 0;
}

// ---- page 1: rates ----

// enable and record_mode of the camera's record, analog or IP.
void input_and_mode(int* enable, int* mode) {
    if (is_ip()) {
        *enable = cam.ip[ipk()].enable;
        *mode = cam.ip[ipk()].record_mode;
    } else {
        *enable = cam.local[g_cam].enable;
        *mode = cam.local[g_cam].record_mode;
    }
}

void emit_rates_info(FILE* out, void*) {
    if (is_ip()) {
        const ip_camera_setting& r = cam.ip[ipk()];
        fprintf(out,
                "m_Camera=%d\nvar m_input = %d\nvar m_mode = %d\nm_Pre_Event_Duration=%d\nm_Post_Event_Duration=%d\n"
                "m_Pre_Alarm_Duration=%d\nm_Post_Alarm_Duration=%d\n",
                g_cam + 1, r.enable, r.record_mode, r.pre_event_duration, r.post_event_duration, r.pre_alarm_duration,
                r.post_alarm_duration);
        return;
    }
    const analog_camera_setting& a = cam.local[g_cam];
    uint8_t tv = 0;
    read_tv_format_setting(shm_camera, semid, &tv);
    // A pre duration is sent as 0 unless emit_pre_event or emit_pre_alarm would offer it, so the
    // value agrees with the options in the list. With enable 2 and record_mode 2, pre_event is 0
    // and pre_alarm is the stored value; with enable 1 both are 0. The IP branch sends the stored
    // values unchanged.
    int pre_event = (a.enable == 2 && a.record_mode == 1) ? a.pre_event_duration : 0;
    int pre_alarm = (a.enable == 2 && a.record_mode != 0) ? a.pre_alarm_duration : 0;
    fprintf(out,
            "m_Camera=%d\nm_TimelapseRate=%d\nm_EventRate=%d\nm_AlarmRate=%d\nm_DualStreaming=%d\n"
            "m_Pre_Event_Duration=%d\nm_Post_Event_Duration=%d\nm_Pre_Alarm_Duration=%d\nm_Post_Alarm_Duration=%d\n"
            "m_tvformat=%d\nm_Resolution=%d\nvar m_input = %d\nvar m_mode = %d\nvar m_timeTop = %d\n",
            g_cam + 1, a.timelapse_rate, a.event_rate, a.alarm_rate, a.dual, pre_event, a.post_event_duration,
            pre_alarm, a.post_alarm_duration, tv, a.resolution, a.enable, a.record_mode, pre_rec_duration[g_cam]);
}

// Writes OFF and, when offered, one more choice. Its value is the stored duration, or 1 when that
// is 0, because 0 already stands for OFF; its label comes from pre_rec_duration, not from the
// value. A stored 0 with an entry of 5 gives value 1 labelled 5 sec.
void emit_pre_select(FILE* out, const char* name, bool offered, int duration) {
    fprintf(out, "<select name=%s style='width:100px'>\n<option value=0>OFF</option>\n", name);
    if (offered) fprintf(out, "<option value=%d>%d sec</option>\n", duration ? duration : 1, pre_rec_duration[g_cam]);
    fputs("</select>\n", out);
}

void emit_pre_event(FILE* out, void*) {
    int enable, mode;
    input_and_mode(&enable, &mode);
    int d = is_ip() ? cam.ip[ipk()].pre_event_duration : cam.local[g_cam].pre_event_duration;
    // Offered in record mode 1 alone, while the pre-alarm list below accepts any mode but 0.
    // emit_rates_info repeats both tests for analog cameras, so they have to be changed together.
    emit_pre_select(out, "Pre_Event_Duration", enable == 2 && mode == 1, d);
}

void emit_pre_alarm(FILE* out, void*) {
    int enable, mode;
    input_and_mode(&enable, &mode);
    int d = is_ip() ? cam.ip[ipk()].pre_alarm_duration : cam.local[g_cam].pre_alarm_duration;
    emit_pre_select(out, "Pre_Alarm_Duration", enable == 2 && mode != 0, d);
}

void emit_rates_title(FILE* out, void*) { print_camera_list(out, "CAMERA_RATE_ANALOG1", CAM_LIST_ALL); }

// Stores the four durations for either kind of camera, and the three rates and DualStreaming for
// analog ones. The numbers are all checked before store_cameras runs, so a rejected one leaves the
// record as it was.
int rates(int cmd) {
    fprintf(stderr, "Camera %d\n", g_cam);
    if (cmd == 1) {
        if (page_require_token() < 0) return -1;
        int d[4], tl = 0, ev = 0, al = 0;
        static const char* const kDurations[4] = {"Pre_Event_Duration", "Post_Event_Duration", "Pre_Alarm_Duration",
                                                  "Post_Alarm_Duration"};
        // The order of kDurations fixes the meaning of d: 0 and 1 are pre- and post-event, 2 and 3
        // pre- and post-alarm, as the assignments in set expect.
        for (int i = 0; i < 4; ++i)
            if (page_form_int(kDurations[i], 0, 0, 255, &d[i]) < 0) return -1;
        if (!is_ip() &&
            (page_form_int("TimelapseRate", 0, 0, 255, &tl) < 0 || page_form_int("EventRate", 0, 0, 255, &ev) < 0 ||
             page_form_int("AlarmRate", 0, 0, 255, &al) < 0))
            return -1;
        uint8_t dual = page_form_on("DualStreaming");
        if (store_cameras(&cam, [&](camera_setting& r) {
                auto set = [&](auto& rec) {
                    rec.pre_event_duration = static_cast<uint8_t>(d[0]);
                    rec.post_event_duration = static_cast<uint8_t>(d[1]);
                    rec.pre_alarm_duration = static_cast<uint8_t>(d[2]);
                    rec.post_alarm_duration = static_cast<uint8_t>(d[3]);
                };
                if (is_ip()) {
                    set(r.ip[ipk()]);
                    return;
                }
                analog_camera_setting& a = r.local[g_cam];
                set(a);
                a.dual = dual;
                a.timelapse_rate = static_cast<uint8_t>(tl);
                a.event_rate = static_cast<uint8_t>(ev);
                a.alarm_rate = static_cast<uint8_t>(al);
            }) < 0)
            return -1;
        post_camera();
    }
    page_header();
    static const page_marker kMarkers[] = {
        {kPageMarkerInformation, emit_rates_info}, {kPageMarkerTitle, emit_rates_title},
        {"<!-- Pre Event -->", emit_pre_event},    {"<!-- Pre Alarm -->", emit_pre_alarm},
        {kPageMarkerLanguage, page_emit_language},
    };
    if (page_render(is_ip() ? "11.htm" : "10.htm", cgiOut, kMarkers, static_cast<int>(std::size(kMarkers)), nullptr) <
        0) {
        fprintf(stderr, "%s or %s file not found !\n", "11.htm", "10.htm");
        return -1;
    }
    return 0;
}

// ---- page 2: alarm input ----

uint32_t alarm_input_of(const camera_setting& c) {
    return is_ip() ? c.ip[ipk()].alarm_input : c.local[g_cam].alarm_input;
}

// Writes the state of the boxes that emit_input_select draws. Both use the same counts and must go
// on doing so, because each line here names a box by its number and needs that box on the page.
// When page_four_relay is false there are no boxes, and the protect flag is sent instead of the
// mask.
void emit_alarm_input_info(FILE* out, void*) {
    uint32_t mask = alarm_input_of(cam);
    int vidloss, fullscreen, indicator, protect;
    if (is_ip()) {
        const ip_camera_setting& r = cam.ip[ipk()];
        vidloss = r.vidloss, fullscreen = r.fullscreen_alarm, indicator = r.alarm_indicator, protect = r.protect;
    } else {
        const analog_camera_setting& a = cam.local[g_cam];
        vidloss = a.vidloss, fullscreen = a.fullscreen_alarm, indicator = a.alarm_indicator, protect = a.protect;
    }
    if (page_four_relay()) {
        fprintf(out, "m_Camera=%d\nAlarmInput.InputSelectNone.checked=%d\n", g_cam + 1, mask == 0 ? 1 : 0);
        int n = g_brand == 2 ? 16 : g_channelAmt;
        // Prints the masked bit itself, not 1: for input 3 a set bit gives 4, which a script takes
        // as true just like 1.
        for (int i = 0; i < n; ++i) fprintf(out, "AlarmInput.InputSelect%d.checked=%u\n", i + 1, mask & (1u << i));
        for (int i = PAGE_IP_FIRST_INDEX; i < g_IPchannelAmt; ++i)
            fprintf(out, "AlarmInput.InputSelect%d.checked=%u\n", i + 1, mask & (1u << i));
    } else {
        fprintf(out, "m_Camera=%d\nm_Protect = %d\n", g_cam + 1, protect);
    }
    fprintf(out, "m_VideoLoss=%d\n", vidloss);
    fprintf(out, "m_FullScreenAlarm=%d\n", fullscreen);
    fprintf(out, "m_Indicator=%d\n", indicator);
}

void emit_input_select(FILE* out, void*) {
    if (!page_four_relay()) return;
    int n = g_brand == 2 ? 16 : g_channelAmt;
    fputs(
        "None<table  border=\"0\" cellSpacing=\"0\" style=\"font-family: Arial; font-size: 8pt;\"><tr><td "
        "width=20>&nbsp;<td align=center><input type='CheckBox' style='WIDTH: 25; HEIGHT: 25px;' "
        "Name=InputSelectNone onClick='checkclick(0)'></table>",
        out);
    fprintf(out,
            "Analog Cameras<table  border=\"0\" cellSpacing=\"0\" style=\"font-family: Arial; font-size: "
            "8pt;\"><tr><td width=20>&nbsp;<script>for(i=1; i<=%d; i++){ document.write(\"<td "
            "align=center>\"+i+\"<BR><input type='CheckBox' style='WIDTH: 25; HEIGHT: 25px;'  "
            "Name=InputSelect\"+(i)+\" onClick='checkclick(\"+i+\")'>\");\t}</script></table>",
            n);
    // The count is of IP cameras alone: a last camera number of 20 gives 4 boxes, and 16+i in the
    // script names them InputSelect17 to InputSelect20, the names AlarmInput reads.
    fprintf(out,
            "IP Cameras<table  border=\"0\" cellSpacing=\"0\" style=\"font-family: Arial; font-size: "
            "10pt;\"><tr><td width=20>&nbsp;<script>for(i=1; i<=%d; i++){document.write(\"<td "
            "align=center>\"+i+\"<BR><input type='CheckBox' style='WIDTH: 25; HEIGHT: 25px;' "
            "Name=InputSelect\"+(16+i)+\" onClick='checkclick(\"+(16+i)+\")'>\");}</script></table>",
            g_IPchannelAmt - 16);
}

void emit_alarm_input_title(FILE* out, void*) { print_camera_list(out, "CAMERA_ALARM_INPUT1", CAM_LIST_ALL); }

// Stores the alarm inputs and three flags in the current camera's record. The mask is built anew
// from the form or the camera number and replaces the stored one; it is not merged with it.
int AlarmInput(int cmd) {
    fprintf(stderr, "Camera %d\n", g_cam);
    if (cmd == 1) {
        if (page_require_token() < 0) return -1;
        uint32_t mask = 0;
        if (page_four_relay()) {
            for (int i = 0; i < 20; ++i) {
                char box[24];
                snprintf(box, sizeof box, "InputSelect%d", i + 1);
                // Bit i stands for box i + 1, so boxes 1 and 17 together give 0x10001.
                if (page_form_box(box)) mask |= 1u << i;
            }
            if (page_form_box("InputSelectNone")) mask = 0;
        } else {
            // Without the selection boxes each camera is tied to the input of its own number:
            // camera 17 has g_cam 16 and gets 0x10000.
            mask = 1u << g_cam;
        }
        uint8_t vidloss = page_form_box("VideoLoss"), fullscreen = page_form_box("FullScreenAlarm"),
                indicator = page_form_box("Indicator");
        if (store_cameras(&cam, [&](camera_setting& r) {
                auto set = [&](auto& rec) {
                    rec.alarm_input = mask;
                    rec.vidloss = vidloss;
                    rec.fullscreen_alarm = fullscreen;
                    rec.alarm_indicator = indicator;
                };
                if (is_ip())
                    set(r.ip[ipk()]);
                else
                    set(r.local[g_cam]);
            }) < 0)
            return -1;
        post_camera();
    }
    page_header();
    static const page_marker kMarkers[] = {
        {kPageMarkerInformation, emit_alarm_input_info},
        {kPageMarkerTitle, emit_alarm_input_title},
        {"<!-- Input Select -->", emit_input_select},
        {kPageMarkerLanguage, page_emit_language},
    };
    return page_render_or_report("2.htm", cgiOut, kMarkers, static_cast<int>(std::size(kMarkers)), nullptr);
}

// Shown for a page number outside 0 to 6. It uses no camera, so it is reached even when the Camera
// field was out of range.
int LoadIndex() {
    page_header();
    static const page_marker kMarkers[] = {{kPageMarkerLanguage, page_emit_language}};
    return page_render_or_report("0.htm", cgiOut, kMarkers, static_cast<int>(std::size(kMarkers)), nullptr);
}

}  // namespace

void dotted_address(char out[80], uint32_t addr) { convertItoIP(out, addr); }

// The pages call this only after store_cameras has succeeded, so no message goes out for settings
// that were refused. They do not look at its result.
int post_camera() { return put_msg(msgid, MSG_CFG_CAMERA); }

// caption is written into the script as an expression, without quotes or escaping, so it must be
// the name of a script text given by the program and must not come from the request. kind decides
// whether IP cameras are listed.
void print_camera_list(FILE* out, const char* caption, cam_list_kind kind) {
    fprintf(out, "<script>document.write(%s)</script>\n", caption);
    fputs("<select name=chgCamera onchange='chgCMR()' style='width: 100px'>", out);
    for (int n = 1; n <= g_channelAmt; ++n) fprintf(out, "<option value=%d>Camera %d", n, n);
    if (kind != CAM_LIST_ANALOG)
        for (int i = PAGE_IP_FIRST_INDEX; i < g_IPchannelAmt; ++i)
            fprintf(out, "<option value=%d>IP Camera %d", i + 1, i - 15);
    fputs("</select>", out);
    char addr[80];
    if (kind == CAM_LIST_ALL_ADDRESS) {
        // Indexes cam.ip without testing g_cam, so this kind may be asked for only while an IP
        // camera is selected, as emit_adjust_title does.
        dotted_address(addr, cam.ip[g_cam - PAGE_IP_FIRST_INDEX].ip_addr);
        fputs("<b> - ", out);
        page_escape(out, addr, sizeof addr, PAGE_ESC_HTML);
        fputs("</b>", out);
        return;
    }
    fputs("<b> ", out);
    if (page_is_ip_index(g_cam)) {
        dotted_address(addr, cam.ip[g_cam - PAGE_IP_FIRST_INDEX].ip_addr);
        page_escape(out, addr, sizeof addr, PAGE_ESC_HTML);
    } else {
        page_escape(out, reinterpret_cast<const char*>(cam.local[g_cam].title), 15, PAGE_ESC_HTML);
    }
    fputs("</b>\n", out);
}

// Runs one request: attach the configuration, check the user, read the form, run one page, detach.
// The privilege check comes before the form fields are read, and a return after a successful
// attach has to detach first.
int cgiMain() {
    shm_camera = loadCameraConfig();
    if (!shm_camera) {
        page_refuse(503, "The recorder's configuration is not available.");
        return 1;
    }
    if (checkPrivilige(shm_camera, semid, cgiRemoteUser, ACCESS_LEVEL_ADMIN) < 0) {
        detach_shm(shm_camera);
        return 0;
    }
    page_set_program("Cameras", cgiRemoteUser);
    g_user_level = getUserLevel(shm_camera, semid, cgiRemoteUser);

    int cmd = 0, page = 0, number = 1;
    cgiFormInteger("cmd", &cmd, 0);
    cgiFormInteger("page", &page, 0);
    cgiFormInteger("Camera", &number, 1);
    // Checked before the index is made of it: no number overflows.
    const bool number_ok = page_camera_number_valid(number);
    // A number out of range falls back to index 0, which keeps g_cam inside the arrays and lets
    // the index page be shown; the camera pages are refused below.
    g_cam = number_ok ? number - 1 : 0;

    bool camera_page = page >= 0 && page <= 6;
    if (camera_page && !number_ok) {
        char reason[120];
        snprintf(reason, sizeof reason, "Camera number %d is out of range (1 to 20).", number);
        page_refuse(400, reason);
    } else if (page == 3 && page_is_ip_index(g_cam)) {
        page_refuse(400, "Motion detection is set on analog cameras (1 to 16) only.");
    } else {
        // The pages' results are not used: one that returns -1 has stopped early, and the request
        // then ends the same way as a completed one.
        switch (page) {
            case 0: recording(cmd); break;
            case 1: rates(cmd); break;
            case 2: AlarmInput(cmd); break;
            case 3: MotionDetection(cmd); break;
            case 4: CameraTitle(cmd); break;
            case 5: AdjustVideo(cmd); break;
            case 6: CopySetting(cmd); break;
            default: LoadIndex(); break;
        }
    }
    // Pages that return before their own page_header call still pass through here, as do refused
    // requests and finished ones.
    page_header();
    detach_shm(shm_camera);
    return 0;
}
