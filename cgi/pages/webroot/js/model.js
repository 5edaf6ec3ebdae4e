// The model that the frame and the camera lists show; the serving script
// writes the running recorder's over this one.
var MODEL_NAME = "Recorder";
var MODEL_CAMERAS = 16;
var MODEL_IP_CAMERAS = 4;
