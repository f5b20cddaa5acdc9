// The fish-eye case of plugin-draw: a source pane's nine boxes per frame.
#pragma once

#include <string>

// Times a 1920 x 1080 fish-eye source pane painting nine boxes per frame
// beside a pane of that size painting `osdDocument`, in the same run, and
// prints both; false when a pane could not be set up.
bool BenchFisheyeBoxes(const std::string& osdDocument);
