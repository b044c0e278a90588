// What the framework needs to know about Splintwood3 before it builds the four formats.
#pragma once

#define DISTRHO_PLUGIN_BRAND "Brannock"
#define DISTRHO_PLUGIN_NAME "Splintwood3"
#define DISTRHO_PLUGIN_URI "urn:brannock:splintwood3"
#define DISTRHO_PLUGIN_CLAP_ID "example.brannock.splintwood3"

// Stereo in and stereo out, nothing else: a host that is offered other layouts may pick one the
// effect does not handle and play silence.
#define DISTRHO_PLUGIN_NUM_INPUTS 2
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2

#define DISTRHO_PLUGIN_HAS_UI 0
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_IS_SYNTH 0
#define DISTRHO_PLUGIN_WANT_PROGRAMS 0
#define DISTRHO_PLUGIN_WANT_STATE 0
#define DISTRHO_PLUGIN_WANT_LATENCY 0
#define DISTRHO_PLUGIN_WANT_TIMEPOS 0
#define DISTRHO_PLUGIN_WANT_MIDI_INPUT 0
#define DISTRHO_PLUGIN_WANT_MIDI_OUTPUT 0

#define DISTRHO_PLUGIN_LV2_CATEGORY "lv2:AmplifierPlugin"
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Fx|Stereo"
#define DISTRHO_PLUGIN_CLAP_FEATURES "audio-effect", "utility", "stereo"
