#include "cfg/cfg_shm.h"

const char* const modelname[CFG_BRAND_COUNT][CFG_MODEL_COUNT] = {
    {"Talvek16", "Morvane", "Morvane Pro"},
    {"Ostrel Cambry", "Ostrel Cambry", "Ostrel Cambry"},
};

const char* cfg_model_name(const cfg_model* model) {
    // The block comes from the recording application; a brand or model it
    // names outside the table has no name rather than a neighbour's.
    if (!model || model->g_brand >= CFG_BRAND_COUNT || model->g_model >= CFG_MODEL_COUNT) return nullptr;
    return modelname[model->g_brand][model->g_model];
}
